#include "mt5_setup/carried_ea.hpp"

#include <algorithm>
#include <string>

#include "config/embedded_files.hpp"

// Generated from apps/desktop/ea, and from the compiled file the build was given.
const varnello::desktop::EmbeddedFiles& varnello_carried_ea_files();
const varnello::desktop::EmbeddedFiles& varnello_carried_ex5_files();

namespace varnello::desktop::mt5_setup {
namespace {

std::string content(const EmbeddedFile& file) {
  auto bytes = decompress(file);
  return bytes ? std::move(*bytes) : std::string();
}

CarriedEa embedded() {
  CarriedEa set;
  if (const EmbeddedFile* ex5 = varnello_carried_ex5_files().find("/BridgeEA.ex5")) set.compiled = content(*ex5);
  for (const EmbeddedFile& file : varnello_carried_ea_files().files) {
    const std::string_view path = file.path.substr(1);
    if (!path.ends_with(".mq5") && !path.ends_with(".mqh")) continue;
    set.sources.push_back({std::string(path), content(file)});
  }
  std::ranges::stable_partition(set.sources, [](const CarriedFile& f) { return f.path == kEaSourceName; });
  return set;
}

const CarriedEa* g_for_tests = nullptr;

}  // namespace

const CarriedEa& carried() {
  if (g_for_tests != nullptr) return *g_for_tests;
  static const CarriedEa set = embedded();
  return set;
}

void set_carried_for_tests(const CarriedEa* set) { g_for_tests = set; }

std::string_view carried_ea() { return carried().compiled; }

std::string_view carried_ea_source() {
  const auto& sources = carried().sources;
  if (sources.empty() || sources.front().path != kEaSourceName) return {};
  return sources.front().bytes;
}

}  // namespace varnello::desktop::mt5_setup
