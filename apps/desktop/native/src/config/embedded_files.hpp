#pragma once
// The interface files compiled into the program: each one brotli-compressed, keyed by its path
// from the interface's root ("/index.html", "/assets/index-1a2b.js").
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "mt5_bridge_core/error/error.hpp"

namespace varnello::desktop {

struct EmbeddedFile {
  std::string_view path;
  std::span<const unsigned char> compressed;
  std::size_t size = 0;  // bytes once decompressed
};

struct EmbeddedFiles {
  std::span<const EmbeddedFile> files;  // sorted by path

  const EmbeddedFile* find(std::string_view path) const;
};

// The decompressed content of one file.
mt5_bridge_core::Result<std::string> decompress(const EmbeddedFile& file);

// Resolves a requested path ("/", "/chart", "/assets/a%20b.js") to an embedded file: the trailing
// "/" goes, the path is percent-decoded, an empty path means "index.html"; then the path itself,
// the path + ".html", the path + "/index.html" and last "index.html" are tried in that order.
mt5_bridge_core::Result<const EmbeddedFile*> resolve_file(const EmbeddedFiles& files, std::string_view request_path);

// Decodes %XX escapes; a "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text);

// The media type sent for a file, with charset=utf-8 for text so scripts are not read as Latin-1.
std::string media_type(std::string_view path, std::string_view content);

}  // namespace varnello::desktop

// The interface built into the program (generated from the interface's dist folder).
const varnello::desktop::EmbeddedFiles& varnello_interface_files();
