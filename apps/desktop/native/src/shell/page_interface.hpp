#pragma once
// The script injected at document start into every application page: defines the frozen
// `window.varnelloShell` and the delivery function native events arrive through.
#include <span>
#include <string>
#include <string_view>

namespace varnello::shell {

inline constexpr std::string_view kDeliverFunction = "__varnelloShellDeliver";

// `local_origins`: the origins whose pages get the interface (the app origin, plus the
// development server in development builds).
std::string page_interface_script(std::span<const std::string_view> local_origins);

}  // namespace varnello::shell
