#pragma once
// The Expert Advisor files the program carries as data (apps/desktop/ea, embedded at build time):
// the compiled BridgeEA.ex5 that the set-up installs and compares, and its MQL5 source, of which
// only the version line is read.
#include <string_view>

namespace varnello::desktop::mt5_setup {

inline constexpr std::string_view kEaFileName = "BridgeEA.ex5";

// The compiled file's bytes.
std::string_view carried_ea();

// The source's text.
std::string_view carried_ea_source();

}  // namespace varnello::desktop::mt5_setup
