#pragma once
// The Expert Advisor files the program carries as data, embedded at build time: its MQL5 source
// (apps/desktop/ea: BridgeEA.mq5 and the files it includes), and a compiled BridgeEA.ex5 only
// when the build was given one (VARNELLO_CARRIED_EX5). Without one, the terminal's own MetaEditor
// compiles the installed source.
#include <string>
#include <string_view>
#include <vector>

namespace varnello::desktop::mt5_setup {

inline constexpr std::string_view kEaFileName = "BridgeEA.ex5";
inline constexpr std::string_view kEaSourceName = "BridgeEA.mq5";

struct CarriedFile {
  std::string path;  // below the Expert Advisor's folder, "/" between components
  std::string bytes;
};

struct CarriedEa {
  // Empty when no compiled file is carried.
  std::string compiled;
  // BridgeEA.mq5 first, then its include files.
  std::vector<CarriedFile> sources;
};

// What this build carries; the tests may stand another set in (set_carried_for_tests).
const CarriedEa& carried();
void set_carried_for_tests(const CarriedEa* set);

// The compiled file's bytes; empty when none is carried.
std::string_view carried_ea();

// BridgeEA.mq5's text.
std::string_view carried_ea_source();

}  // namespace varnello::desktop::mt5_setup
