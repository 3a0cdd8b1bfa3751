// The checks of what the trader types and peers send before it reaches the web service: the
// service's address, the e-mail's form, the ids and bodies of the mentor requests, and the relay
// host the Expert Advisor is given.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "mt5_bridge_core/cloud_sync/cloud_client.hpp"
#include "mt5_bridge_core/text/text.hpp"

namespace mt5_bridge_core::cloud_sync {

const std::string_view kCloudDomain = VARNELLO_CLOUD_DOMAIN;

namespace {

constexpr std::string_view kNotValid = "API URL is not a valid URL";
constexpr std::string_view kHttpsOnly = "API URL must use https:// (http:// only for this computer)";
constexpr std::string_view kHttpsScheme = "API URL must start with https://";
// Plain http to this computer outside test builds, without the explicit setting.
constexpr std::string_view kHttpNeedsSetting =
    "API URL must use https:// (http:// to this computer only with VARNELLO_CLOUD_API_URL set to it)";

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Gives nullopt when the URL lacks the part or curl reports an error. Curl allocates the text it
// hands out, so it is copied and then released with curl_free.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

bool is_this_computer(std::string host) {
  std::string lower = host;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "localhost") return true;
  // Curl keeps the brackets around an IPv6 host, and inet_pton refuses them: "[::1]" has to become
  // "::1".
  if (!host.empty() && host.front() == '[') host.erase(0, 1);
  if (!host.empty() && host.back() == ']') host.pop_back();
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  return false;
}

// Plain http is for a stand-in service on this computer: test builds, or the address the user set
// explicitly for this run.
bool plain_http_allowed(std::string_view normalized, PlainHttp rule) {
  if (rule == PlainHttp::to_this_computer) return true;
  const char* setting = std::getenv("VARNELLO_CLOUD_API_URL");
  if (setting == nullptr) return false;
  std::string_view configured = text::trim_unicode(setting);
  while (configured.ends_with('/')) configured.remove_suffix(1);
  return configured == normalized;
}

#ifdef VARNELLO_TEST_BUILD
constexpr PlainHttp kBuildRule = PlainHttp::to_this_computer;
#else
constexpr PlainHttp kBuildRule = PlainHttp::only_the_set_address;
#endif

}  // namespace

Result<std::string> normalize_api_url(std::string_view typed) { return normalize_api_url(typed, kBuildRule); }

// Returns the typed address without outer whitespace and trailing slashes, not curl's rewriting of
// it; curl only takes it apart for the checks. A path such as "/base" is kept.
Result<std::string> normalize_api_url(std::string_view typed, PlainHttp plain_http) {
  std::string_view text = text::trim_unicode(typed);
  while (text.ends_with('/')) text.remove_suffix(1);
  // The URL parser would take some of these out silently; an address with them is a typing slip.
  for (const char ch : text) {
    // Unsigned, because bytes of 0x80 and above would be negative where char is signed and would
    // be refused as control characters.
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) return fail(std::string(kNotValid));
  }
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return fail(std::string(kNotValid));
  const std::string owned(text);
  // The flag lets the parser accept schemes that curl has no support for, so they reach the scheme
  // check below and get its clearer message.
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return fail(std::string(kNotValid));
  const auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  const auto host = url_part(url.get(), CURLUPART_HOST);
  if (!scheme) return fail(std::string(kNotValid));
  if (*scheme == "http") {
    // The host comes before the setting: http to another computer is refused whatever the setting
    // says.
    if (!host || !is_this_computer(*host)) return fail(std::string(kHttpsOnly));
    if (!plain_http_allowed(text, plain_http)) return fail(std::string(kHttpNeedsSetting));
  } else if (*scheme != "https") {
    return fail(std::string(kHttpsScheme));
  }
  const bool plain = host && !host->empty() && !url_part(url.get(), CURLUPART_USER) &&
                     !url_part(url.get(), CURLUPART_PASSWORD) && text.find_first_of("?#") == std::string_view::npos;
  if (!plain) return fail(fmt::format("API URL must be a plain server address, like https://{}", kCloudDomain));
  return owned;
}

std::string normalized_email(std::string_view typed) {
  std::string out(text::trim_unicode(typed));
  // Only ASCII letters change, so the bytes of UTF-8 characters stay intact and the locale plays
  // no part.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Checks the 8-4-4-4-12 form with hex digits of either case. mentor_trader_id relies on it too: an
// id that passes holds only hex digits and dashes, so it can go into a request path unescaped.
bool valid_journal_image_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> ea_host(std::string_view address) {
  std::string_view rest = address;
  if (const auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) rest.remove_prefix(scheme_end + 3);
  // With no "/", "?" or "#" the search gives npos, and substr then takes all the rest.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return std::nullopt;
  std::string_view host;
  if (authority.front() == '[') {
    host = authority.substr(1);
    host = host.substr(0, host.find(']'));
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return std::nullopt;
  if (host == kCloudDomain || host == fmt::format("www.{}", kCloudDomain)) return fmt::format("ea.{}", kCloudDomain);
  return std::string(host);
}

// A body holding JSON null counts as missing; any other body is passed on without a look at its
// content.
Result<json::RawJson> mentor_body(std::optional<json::RawJson> body) {
  if (!body || body->text == "null") return fail("Missing request body");
  return std::move(*body);
}

Result<std::string> mentor_trader_id(std::optional<std::string> id) {
  if (!id || !valid_journal_image_id(*id)) return fail("Unknown trader");
  return std::move(*id);
}

// A body of exactly kMaxMentorBody bytes still passes.
Status check_mentor_body_size(const json::RawJson& body) {
  if (body.text.size() > kMaxMentorBody) return fail("Request too large");
  return {};
}

}  // namespace mt5_bridge_core::cloud_sync
