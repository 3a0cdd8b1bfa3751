/*
 * Checks what is built into the program: the lookup and serving of embedded files, the content
 * policy, the app's identity and main window, and which window may run which command. resolve_file
 * turns a request path into a file, and serve_file adds the media type and, for HTML, a policy
 * with the hashes of the inline scripts. The access tests send commands through access_lookup with
 * labels that match and labels that do not. Several exact texts and counts are pinned, so a
 * changed setting has to be changed here too.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <tuple>

#include "config/access_control.hpp"
#include "config/app_config.hpp"
#include "config/embedded_files.hpp"
#include "windows.hpp"

namespace varnello::desktop {
namespace {

// A file table without content: the lookup only reads the paths.
constexpr std::array<EmbeddedFile, 5> kFiles{{
    {"/assets/a b.js", {}, 0},
    {"/assets/app.js", {}, 0},
    {"/chart.html", {}, 0},
    {"/index.html", {}, 0},
    {"/review/index.html", {}, 0},
}};
const EmbeddedFiles kTable{kFiles};

TEST(FileLookup, ResolvesByTheFallbackOrder) {
  struct Case {
    std::string_view request, expected;
  };
  // The exact path is tried before an ending is added, and the entry document comes last. An
  // unknown path therefore still finds a file; the next test fails only because its table has no
  // /index.html.
  for (const Case& c : std::initializer_list<Case>{
           {"", "/index.html"},
           {"/", "/index.html"},
           {"/index.html", "/index.html"},
           {"/assets/app.js", "/assets/app.js"},
           {"/assets/app.js/", "/assets/app.js"},  // trailing slash removed
           {"/assets/a%20b.js", "/assets/a b.js"},  // percent-decoded
           {"/chart", "/chart.html"},               // ".html" appended
           {"/review", "/review/index.html"},       // "/index.html" appended
           {"/review/", "/review/index.html"},
           {"/no/such/file.js", "/index.html"},     // last resort: the entry document
       }) {
    auto file = resolve_file(kTable, c.request);
    ASSERT_TRUE(file) << c.request;
    EXPECT_EQ((*file)->path, c.expected) << c.request;
  }
}

TEST(FileLookup, UnknownPathWithoutEntryDocumentFails) {
  const std::array<EmbeddedFile, 1> files{{{"/assets/app.js", {}, 0}}};
  auto file = resolve_file(EmbeddedFiles{files}, "/missing.css");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, "asset not found: missing.css");
}

TEST(FileLookup, PercentDecoding) {
  // Decoding gives raw bytes and takes hex digits in either case. A percent sign without two hex
  // digits after it stays as it is.
  EXPECT_EQ(percent_decode("a%2Fb%c3%A9"), "a/b\xc3\xa9");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
}

TEST(FileLookup, MediaTypes) {
  EXPECT_EQ(media_type("/index.html", ""), "text/html; charset=utf-8");
  EXPECT_EQ(media_type("/assets/x.js", ""), "text/javascript; charset=utf-8");
  EXPECT_EQ(media_type("/assets/x.CSS", ""), "text/css; charset=utf-8");
  // Without a known ending the first bytes decide, here the PNG signature. The ending itself is
  // matched without regard to case.
  EXPECT_EQ(media_type("/favicon", "\x89PNG\r\n\x1a\nrest"), "image/png");
  EXPECT_EQ(media_type("/blob", "\x01\x02"), "application/octet-stream");
}

TEST(ContentPolicy, ProductionTextAsConfigured) {
  EXPECT_EQ(content_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
            "font-src 'self' data:; connect-src ipc: http://ipc.localhost https://api.anthropic.com "
            "https://generativelanguage.googleapis.com https://api.openai.com; worker-src 'self' blob:; "
            "frame-src 'none'; object-src 'none'; base-uri 'self'; form-action 'self'");
  EXPECT_EQ(content_policy().find("unsafe-eval"), std::string_view::npos);
}

TEST(ContentPolicy, HashesGoIntoScriptSrcOnly) {
  // The SHA-256 of "abc" is well known; base64 of its digest:
  EXPECT_EQ(script_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");

  const std::string html = "<html><head><script type=\"module\" src=\"/assets/app.js\"></script>"
                           "<SCRIPT>one()</SCRIPT><scripts>not a script</scripts><script>two()</script></head></html>";
  // The tag name is matched in either case but in full, so the scripts element is passed over, and
  // a script with a src has no inline text to hash.
  EXPECT_EQ(inline_scripts(html), (std::vector<std::string_view>{"one()", "two()"}));

  const std::array<std::string_view, 1> shell{"abc"};
  const std::string policy = policy_for_document(html, shell);
  // The shell's hash comes first, then those of the document in the order its scripts appear.
  EXPECT_EQ(policy.substr(0, policy.find("; style-src")),
            "default-src 'self'; script-src 'self' " + script_hash_source("abc") + " " + script_hash_source("one()") +
                " " + script_hash_source("two()"));
  // A hash in style-src would make browsers ignore 'unsafe-inline' there and block inline styles,
  // so this part must stay unchanged.
  EXPECT_NE(policy.find("; style-src 'self' 'unsafe-inline'; img-src"), std::string::npos);
  EXPECT_TRUE(policy.ends_with("form-action 'self'"));
}

TEST(AppConfig, IdentityAndMainWindow) {
  EXPECT_EQ(parse_version(kVersion), (SemanticVersion{0, 1, 14}));
  // Refused in turn: too few parts, too many, a leading zero, letters, and an empty pre-release
  // after the hyphen.
  for (std::string_view bad : {"1.2", "1.2.3.4", "01.2.3", "a.b.c", "1.2.3-"}) EXPECT_FALSE(parse_version(bad)) << bad;
  ASSERT_EQ(startup_windows().size(), 1u);
  const WindowConfig& main = startup_windows().front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Varnello MT5 Terminal");
  EXPECT_EQ(std::tie(main.width, main.height, main.min_width, main.min_height), std::tuple(1440, 900, 1080, 720));
  // At 4 bytes a pixel, 4096 bytes are 1024 pixels, as in an icon of 32 by 32.
  EXPECT_EQ(default_icon_rgba().size(), 4096u);
}

TEST(AppConfig, ContextNeedsAnIntactEntryDocument) {
  const std::array<EmbeddedFile, 1> no_entry{{{"/assets/app.js", {}, 0}}};
  EXPECT_EQ(build_app_context(EmbeddedFiles{no_entry}).error().message, "the built-in interface has no index.html");
  // The entry document is present but its three bytes cannot be read, which gives a different
  // error from a missing one.
  static constexpr unsigned char garbage[] = {0xff, 0xfe, 0x01};
  const std::array<EmbeddedFile, 1> damaged{{{"/index.html", garbage, 100}}};
  EXPECT_EQ(build_app_context(EmbeddedFiles{damaged}).error().message, "embedded file /index.html is damaged");
}

TEST(AccessControl, EveryAllowedCommandFromEachWindowPattern) {
  const auto commands = allowed_commands();
  ASSERT_EQ(commands.size(), 98u);
  for (std::string_view command : commands) {
    ASSERT_TRUE(command.starts_with("plugin:")) << command;
    // The label chart- is accepted because the star in chart-* may stand for nothing.
    for (std::string_view label : {"main", "chart-1", "chart-", "panel-risk-rules"}) {
      auto entries = access_lookup(command, label, label, PageOrigin{});
      ASSERT_EQ(entries.size(), 1u) << command << " from " << label;
      EXPECT_TRUE(entries[0]->local);
      EXPECT_EQ(std::vector<std::string_view>(entries[0]->windows.begin(), entries[0]->windows.end()),
                (std::vector<std::string_view>{"chart-*", "main", "panel-*"}));
      EXPECT_TRUE(entries[0]->webviews.empty());
      EXPECT_FALSE(entries[0]->scope);
    }
    // A remote page gets nothing, in any window.
    EXPECT_TRUE(access_lookup(command, "main", "main", PageOrigin{false, "https://example.com/"}).empty()) << command;
    // Labels outside the patterns get nothing.
    for (std::string_view label : {"mainx", "Main", "other", "xchart-1", ""})
      EXPECT_TRUE(access_lookup(command, label, label, PageOrigin{}).empty()) << command << " from " << label;
  }
}

TEST(AccessControl, UnlistedAndDifferentlySpelledCommandsAreRefused) {
  // Commands are matched as exact text: a capital letter or a trailing space is enough for a
  // refusal.
  for (std::string_view command :
       {"plugin:window|close", "plugin:window|hide", "plugin:webview|create_webview", "plugin:app|exit",
        "plugin:notification|notify", "plugin:notification|is_permission_granted", "plugin:event|LISTEN",
        "Plugin:event|listen", "plugin:event|listen ", "open_chart_window"})
    EXPECT_TRUE(access_lookup(command, "main", "main", PageOrigin{}).empty()) << command;
  // A listed command from the same window still gets its entry, so the refusals above come from
  // the names and not from the window or the page.
  EXPECT_EQ(access_lookup("plugin:window|set_title", "main", "main", PageOrigin{}).size(), 1u);
  EXPECT_EQ(not_allowed_message("plugin:event|listen"), "Command plugin:event|listen not allowed by ACL");
}

TEST(AccessControl, GlobPatterns) {
  struct Case {
    std::string_view pattern, text;
    bool match;
  };
  // The pattern must cover the whole text. In axxbyyc the stars of a*b*c take xx and yy; axxbyy
  // fails for lack of the final c.
  for (const Case& c : std::initializer_list<Case>{{"chart-*", "chart-", true},
                                                   {"chart-*", "chart-16", true},
                                                   {"chart-*", "chart", false},
                                                   {"main", "main", true},
                                                   {"main", "main2", false},
                                                   {"a*b*c", "axxbyyc", true},
                                                   {"a*b*c", "axxbyy", false},
                                                   {"*", "", true}})
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(WindowLabels, PanelChartAndHashEncoding) {
  EXPECT_EQ(panel_window_label("RISK_RULES"), "panel-risk-rules");
  EXPECT_EQ(panel_window_label("TICKET"), "panel-ticket");
  // Only ASCII letters are lowered, and the underscore becomes a hyphen; the two bytes of É pass
  // unchanged.
  EXPECT_EQ(panel_window_label("Ab_\xc3\x89"), "panel-ab-\xc3\x89");

  std::set<std::string> open;
  // Captures the set by reference, so the changes made to open below reach the next lookup.
  auto is_open = [&](std::string_view l) { return open.contains(std::string(l)); };
  EXPECT_EQ(free_chart_window_label(is_open), "chart-1");
  open = {"chart-1", "chart-2"};
  EXPECT_EQ(free_chart_window_label(is_open), "chart-3");
  open.erase("chart-1");
  EXPECT_EQ(free_chart_window_label(is_open), "chart-1");  // lowest slot first
  for (int n = 1; n <= 16; ++n) open.insert("chart-" + std::to_string(n));
  // With chart-1 to chart-16 open no slot is left, and the caller gets no label.
  EXPECT_EQ(free_chart_window_label(is_open), std::nullopt);

  // Letters, digits and -._~ stay as they are. Other bytes become a percent sign and two capital
  // hex digits, so é, two bytes in UTF-8, gives two groups.
  EXPECT_EQ(encode_hash_value("EURUSD.m"), "EURUSD.m");
  EXPECT_EQ(encode_hash_value("US 500"), "US%20500");
  EXPECT_EQ(encode_hash_value("A&B#1"), "A%26B%231");
  EXPECT_EQ(encode_hash_value("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(encode_hash_value("-._~"), "-._~");
}

}  // namespace
}  // namespace varnello::desktop

// Declared at global scope: inside the unnamed namespace this would name a different function,
// local to this file, and linking would fail.
const varnello::desktop::EmbeddedFiles& shell_fixture_files();

namespace varnello::desktop {
namespace {

TEST(Serving, PolicyOnlyOnHtmlDocuments) {
  const std::array<std::string_view, 1> shell{"shell();"};
  auto root = serve_file(shell_fixture_files(), "/", shell);
  ASSERT_TRUE(root) << root.error().message;
  EXPECT_EQ(root->path, "/index.html");
  EXPECT_EQ(root->media_type, "text/html; charset=utf-8");
  EXPECT_NE(root->content.find("<title>Varnello MT5 Terminal</title>"), std::string::npos);
  ASSERT_TRUE(root->policy);
  // The semicolon right after the second hash shows that script-src holds nothing beyond 'self',
  // the shell's hash and that of the document's one inline script.
  EXPECT_NE(root->policy->find("script-src 'self' " + script_hash_source("shell();") + " " +
                               script_hash_source("window.documentInlineRan = true;") + ";"),
            std::string::npos);

  auto script = serve_file(shell_fixture_files(), "/assets/app.js", shell);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->media_type, "text/javascript; charset=utf-8");
  // A script is served with no policy at all, which is not the same as an empty policy text.
  EXPECT_FALSE(script->policy);
  EXPECT_NE(script->content.find("Grüße"), std::string::npos);
}

}  // namespace
}  // namespace varnello::desktop
