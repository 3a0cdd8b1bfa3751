/*
 * Holds the program's built-in settings and turns embedded interface files into responses for the
 * pages. Start-up builds a context, which parses the version and test-decompresses every file so
 * that bad data stops the program early. Each page request then goes through file lookup,
 * decompression and media type detection. For an HTML document, the hashes of its inline scripts
 * and of the shell's scripts are added to the policy. The icon is computed by the compiler and
 * only handed out at run time.
 */
#include "config/app_config.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

// The development policy allows inline and evaluated scripts; it must never reach a release.
#if defined(VARNELLO_DEV_SERVER) && defined(NDEBUG)
#error "a release build cannot carry the development content security policy"
#endif

namespace varnello::desktop {

using mt5_bridge_core::fail;
using mt5_bridge_core::Result;

// Accepts exactly three dot-separated numbers: "0.1.14" gives 0, 1 and 14, while "1.2", "01.2.3"
// and "1.2.3-beta" are refused.
Result<SemanticVersion> parse_version(std::string_view text) {
  SemanticVersion v;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return fail(fmt::format("invalid version: {}", text));
      ++p;
    }
    // No leading zeros, as semantic versions require.
    if (p != end && *p == '0' && p + 1 != end && std::isdigit(static_cast<unsigned char>(p[1])))
      return fail(fmt::format("invalid version: {}", text));
    // For an unsigned target this takes digits only, with no sign or blank. An empty part or a
    // number too large for the type comes back as an error.
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc{}) return fail(fmt::format("invalid version: {}", text));
    p = next;
  }
  // Text after the third number is an error, so suffixes are not silently dropped.
  if (p != end) return fail(fmt::format("invalid version: {}", text));
  return v;
}

const std::vector<WindowConfig>& startup_windows() {
  static const std::vector<WindowConfig> windows{WindowConfig{
      .label = "main",
      .url = "index.html",
      .title = "Varnello MT5 Terminal",
      .width = 1440,
      .height = 900,
      .min_width = 1080,
      .min_height = 720,
  }};
  return windows;
}

namespace {

// The three AI providers' API origins: the only outside hosts pages reach directly.
#define VARNELLO_AI_ORIGINS "https://api.anthropic.com https://generativelanguage.googleapis.com https://api.openai.com"

#ifdef VARNELLO_DEV_SERVER
constexpr std::string_view kPolicy =
    "default-src 'self' http://localhost:1420 ws://localhost:1420; "
    "script-src 'self' 'unsafe-inline' 'unsafe-eval' http://localhost:1420; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; "
    "font-src 'self' data:; "
    "connect-src 'self' ipc: http://ipc.localhost http://localhost:1420 ws://localhost:1420 " VARNELLO_AI_ORIGINS "; "
    "worker-src 'self' blob:";
#else
constexpr std::string_view kPolicy =
    "default-src 'self'; "
    "script-src 'self'; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; "
    "font-src 'self' data:; "
    "connect-src ipc: http://ipc.localhost " VARNELLO_AI_ORIGINS "; "
    "worker-src 'self' blob:; "
    "frame-src 'none'; "
    "object-src 'none'; "
    "base-uri 'self'; "
    "form-action 'self'";
#endif

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 7F can be where char is signed.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// A start beyond the end is clamped to the end, so the search finds nothing instead of reading
// past the text.
std::size_t find_icase(std::string_view text, std::string_view needle, std::size_t from) {
  auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(std::min(from, text.size())), text.end(),
                        needle.begin(), needle.end(), [](char a, char b) { return lower(a) == lower(b); });
  return it == text.end() ? std::string_view::npos : static_cast<std::size_t>(it - text.begin());
}

}  // namespace

std::string_view content_policy() { return kPolicy; }

// The browser hashes the exact text between the tags, so a single changed space or line break
// gives a hash that no longer matches.
std::string script_hash_source(std::string_view script) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(script.data()), static_cast<gssize>(script.size()));
  guint8 digest[32];
  // The length goes in as the buffer's capacity and comes back as the number of bytes written, 32
  // for SHA-256.
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  // GLib allocates this string, so it is copied into the result before it is released.
  gchar* base64 = g_base64_encode(digest, length);
  std::string out = fmt::format("'sha256-{}'", base64);
  g_free(base64);
  return out;
}

// The results are views into the given document and are valid only as long as its text is. An
// unfinished tag or a missing end tag ends the scan, and the scripts found so far are returned.
std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  std::size_t pos = 0;
  while ((pos = find_icase(html, "<script", pos)) != std::string_view::npos) {
    const std::size_t tag_end = html.find('>', pos);
    if (tag_end == std::string_view::npos) break;
    const std::string_view tag = html.substr(pos, tag_end - pos);
    const std::size_t close = find_icase(html, "</script", tag_end);
    if (close == std::string_view::npos) break;
    // The character after "<script" must end the name ("<scripts>" is another element).
    const char after = tag.size() > 7 ? tag[7] : '>';
    const bool is_script = after == '>' || std::isspace(static_cast<unsigned char>(after)) || after == '/';
    if (is_script && find_icase(tag, " src", 0) == std::string_view::npos &&
        find_icase(tag, "\tsrc", 0) == std::string_view::npos && find_icase(tag, "\nsrc", 0) == std::string_view::npos)
      scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    // Goes on after the 8 characters of "</script", so markup inside a script's text is not taken
    // for another element.
    pos = close + 8;
  }
  return scripts;
}

std::string policy_for_document(std::string_view html, std::span<const std::string_view> shell_scripts) {
  std::string added;
  for (std::string_view script : shell_scripts) added += " " + script_hash_source(script);
  for (std::string_view script : inline_scripts(html)) added += " " + script_hash_source(script);

  std::string policy(content_policy());
  const std::string_view directive = "script-src ";
  // Searching with the leading "; " makes sure a whole directive name is found, not the end of a
  // longer one.
  const std::size_t start = policy.starts_with(directive) ? 0 : policy.find("; script-src ");
  if (start == std::string::npos || added.empty()) return policy;
  // The start is the position of the "; " before the directive, so the search skips 2 characters
  // to find the semicolon that closes it. "script-src 'self'; style-src" becomes "script-src
  // 'self' 'sha256-...'; style-src".
  std::size_t end = policy.find(';', start == 0 ? 0 : start + 2);
  if (end == std::string::npos) end = policy.size();
  policy.insert(end, added);
  return policy;
}

Result<ServedFile> serve_file(const EmbeddedFiles& files, std::string_view request_path,
                              std::span<const std::string_view> shell_scripts) {
  MT5_TRY_ASSIGN(const EmbeddedFile* file, resolve_file(files, request_path));
  ServedFile served;
  // The resolved path can differ from the requested one, as "/" is served from "/index.html"; the
  // media type and the policy follow the resolved file.
  served.path = file->path;
  MT5_TRY_ASSIGN(served.content, decompress(*file));
  served.media_type = media_type(file->path, served.content);
  if (file->path.ends_with(".html")) served.policy = policy_for_document(served.content, shell_scripts);
  return served;
}

namespace {

// A teal rounded square with a white "V", drawn once at compile time.
constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> draw_icon() {
  std::array<std::uint8_t, kIconSize * kIconSize * 4> px{};
  // Projects the point onto the segment, clamps the position to its two ends and compares squared
  // distances, which gives a stroke with round ends and needs no square root.
  auto near_segment = [](double x, double y, double ax, double ay, double bx, double by, double r) {
    const double dx = bx - ax, dy = by - ay;
    double t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy);
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    const double ex = x - (ax + t * dx), ey = y - (ay + t * dy);
    return ex * ex + ey * ey <= r * r;
  };
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      // Distances are measured from the pixel's centre. Pixel (1, 1) lies 4.5 from the corner
      // circle's centre on both axes, and 40.5 exceeds 36, so it stays transparent; pixel (2, 2)
      // gives 24.5 and is painted.
      const double cx = x + 0.5, cy = y + 0.5;
      // Rounded corners of radius 6.
      const double qx = cx < 6 ? 6 - cx : (cx > 26 ? cx - 26 : 0);
      const double qy = cy < 6 ? 6 - cy : (cy > 26 ? cy - 26 : 0);
      std::uint8_t* p = px.data() + (y * kIconSize + x) * 4;
      if (qx * qx + qy * qy > 36) continue;  // transparent
      const bool letter = near_segment(cx, cy, 8.5, 8, 16, 24.5, 2.2) || near_segment(cx, cy, 23.5, 8, 16, 24.5, 2.2);
      if (letter) {
        p[0] = 0xf8, p[1] = 0xfa, p[2] = 0xfc;
      } else {
        // Green rises by one a row, from 118 to 149, which makes a slight vertical gradient that
        // fits in a byte.
        p[0] = 0x0f, p[1] = static_cast<std::uint8_t>(0x76 + y), p[2] = 0x6e;
      }
      p[3] = 0xff;
    }
  }
  return px;
}

constexpr auto kIcon = draw_icon();
static_assert(kIcon.size() == 4096);

}  // namespace

const std::array<std::uint8_t, kIconSize * kIconSize * 4>& default_icon_rgba() { return kIcon; }

Result<AppContext> build_app_context(const EmbeddedFiles& files) {
  AppContext context;
  MT5_TRY_ASSIGN(context.version, parse_version(kVersion));
  if (!files.find("/index.html")) return fail("the built-in interface has no index.html");
  for (std::size_t i = 1; i < files.files.size(); ++i)
    if (!(files.files[i - 1].path < files.files[i].path)) return fail("the built-in interface files are not in order");
  // Every file must decompress: a damaged table would otherwise fail page by page later.
  for (const EmbeddedFile& file : files.files) MT5_TRY(decompress(file));
  // Only the address is kept, so the file table must outlive the context.
  context.files = &files;
  context.windows = startup_windows();
  return context;
}

}  // namespace varnello::desktop
