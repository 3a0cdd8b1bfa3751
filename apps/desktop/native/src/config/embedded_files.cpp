/*
 * Finds, unpacks and labels the interface files held in memory. A request path is cleaned and
 * decoded, tried against the sorted table under several names, and the entry found can then be
 * decompressed and given a media type. Lookups return pointers into the table, so they stay valid
 * only as long as its entries do.
 */
#include "config/embedded_files.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

namespace varnello::desktop {

using mt5_bridge_core::fail;
using mt5_bridge_core::Result;

// Binary search relies on the table being sorted by path in byte order. The comparison is exact,
// so letter case matters, and null means there is no such file.
const EmbeddedFile* EmbeddedFiles::find(std::string_view path) const {
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  return it != files.end() && it->path == path ? &*it : nullptr;
}

Result<std::string> decompress(const EmbeddedFile& file) {
  // The recorded size fixes the output buffer. Content that is longer makes the decoder fail for
  // lack of room, and content that is shorter is caught by comparing the sizes.
  std::string out(file.size, '\0');
  std::size_t size = out.size();
  const auto status = BrotliDecoderDecompress(file.compressed.size(), file.compressed.data(), &size,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != file.size)
    return fail(fmt::format("embedded file {} is damaged", file.path));
  return out;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with_icase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  // Only the path's letters are lowered, so the suffix must be passed in lower case: "LOGO.PNG"
  // matches ".png".
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); });
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two more characters must follow the "%". "a%20b" becomes "a b", while the "%" in "50%" or
    // "%zz" is copied as it is. Decoding is done once, so "%2520" gives "%20".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

Result<const EmbeddedFile*> resolve_file(const EmbeddedFiles& files, std::string_view request_path) {
  std::string_view trimmed = request_path;
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);

  // "/chart/" is tried as "/chart", "/chart.html", "/chart/index.html" and "/index.html". Because
  // of the last one, an unknown path gets the entry document, and the error below arises only if
  // the table lacks it.
  const std::array candidates{"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")};
  for (const auto& candidate : candidates)
    if (const EmbeddedFile* file = files.find(candidate)) return file;
  return fail(fmt::format("asset not found: {}", path));
}

std::string media_type(std::string_view path, std::string_view content) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> by_suffix{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // Every suffix starts with its dot, so ".js" does not match "a.mjs" and the order of the table
  // does not affect the result.
  for (const auto& [suffix, type] : by_suffix)
    if (ends_with_icase(path, suffix)) return std::string(type);
  // No known suffix: tell images by their signature, else plain bytes.
  if (content.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (content.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (content.starts_with("<!DOCTYPE html") || content.starts_with("<!doctype html")) return "text/html; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace varnello::desktop
