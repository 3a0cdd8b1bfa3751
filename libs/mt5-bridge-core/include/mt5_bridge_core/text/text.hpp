#pragma once

// Text helpers shared by the modules that read what people type or peers send.

#include <string_view>

namespace mt5_bridge_core::text {

// Removes Unicode white space at both ends. Safe on any bytes: it removes only whole, valid
// encodings of white space, so what it leaves is valid UTF-8 exactly when the text was.
std::string_view trim_unicode(std::string_view line);

}  // namespace mt5_bridge_core::text
