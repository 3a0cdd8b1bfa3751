#include "mt5_setup/carried_ea.hpp"

#include <string>

#include "config/embedded_files.hpp"

// Generated from apps/desktop/ea.
const varnello::desktop::EmbeddedFiles& varnello_carried_ea_files();

namespace varnello::desktop::mt5_setup {
namespace {

// Decompressed once; a file the build did not embed reads as empty.
std::string embedded(std::string_view path) {
  const EmbeddedFile* file = varnello_carried_ea_files().find(path);
  if (file == nullptr) return {};
  auto content = decompress(*file);
  return content ? std::move(*content) : std::string();
}

}  // namespace

std::string_view carried_ea() {
  static const std::string bytes = embedded("/BridgeEA.ex5");
  return bytes;
}

std::string_view carried_ea_source() {
  static const std::string text = embedded("/BridgeEA.mq5");
  return text;
}

}  // namespace varnello::desktop::mt5_setup
