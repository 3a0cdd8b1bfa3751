// MetaTrader 5's text files: the two encodings read, UTF-16LE written whole or not at all, the
// ini lookup and the Windows path comparison.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/app_fixture.hpp"
#include "e2e/wine_prefix.hpp"
#include "mt5_setup/mt5_text.hpp"
#include "services/fakes.hpp"

namespace varnello::desktop::mt5_setup {
namespace {

using desktop::testing::TempDir;
using namespace std::string_literals;
namespace fs = std::filesystem;

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Mt5Text, ReadsUtf16AfterItsMarkAndEverythingElseAsUtf8) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"\xFF\xFE", ""},
      {"\xFF\xFE\x41", ""},  // the odd byte is dropped
      {std::string("\xFF\xFE\x41\x00", 4), "A"},
      {"\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},  // a surrogate pair: U+1F600
      {"\xFF\xFE\x3D\xD8", "\xEF\xBF\xBD"},              // a lone surrogate
      {std::string("\xFF\xFE\x00\xDE\x41\x00", 6), "\xEF\xBF\xBD" "A"},
      {std::string("\xFF\xFE\x41\x00\x0D\x00\x0A\x00", 8), "A\r\n"},
      {"plain\r\nascii", "plain\r\nascii"},
      {"\xEF\xBB\xBF[Common]", "\xEF\xBB\xBF[Common]"},  // no other mark is removed
      {"\xFE\xFF\x00\x41"s, "\xEF\xBF\xBD\xEF\xBF\xBD\x00\x41"s},
      {"a\xC3(b\xE2\x82", "a\xEF\xBF\xBD(b\xEF\xBF\xBD"},
      {std::string("nul\0kept", 8), std::string("nul\0kept", 8)},
  };
  TempDir dir;
  for (const Case& c : cases) {
    e2e::write_bytes(dir.path() / "f.txt", c.bytes);
    EXPECT_EQ(read_mt5_text(dir.path(), dir.path() / "f.txt"), c.text) << c.text;
  }
  EXPECT_FALSE(read_mt5_text(dir.path(), dir.path() / "missing.txt"));
  EXPECT_FALSE(read_mt5_text(dir.path(), dir.path() / "sub"));
  fs::create_directory(dir.path() / "sub");
  EXPECT_FALSE(read_mt5_text(dir.path(), dir.path() / "sub"));
}

// A file far bigger than any of the terminal's is skipped, not read whole on every listing, and
// said once in the log however often it is met; one at the cap is still read.
TEST(Mt5Text, AFileAboveTheCapIsSkippedAndLoggedOnce) {
  TempDir dir;
  desktop::testing::LogCapture log;
  const fs::path big = dir.path() / "chart01.chr";
  e2e::write_bytes(big, "");
  fs::resize_file(big, std::size_t{100} << 20);  // sparse: nothing is written
  for (int i = 0; i < 3; ++i) {
    const auto read = read_mt5_text(dir.path(), big);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message,
              "Skipped " + big.native() + ": it is 104857600 bytes, more than the 4194304 bytes a MetaTrader 5 file is read to.");
  }
  EXPECT_EQ(log.count("skipped"), 1u);

  fs::resize_file(big, kWholeFileCap);
  const auto at_cap = read_file_bytes(dir.path(), big);
  ASSERT_TRUE(at_cap) << at_cap.error().message;
  EXPECT_EQ(at_cap->size(), kWholeFileCap);
}

TEST(Mt5Text, WritesTheMarkAndLittleEndianUnitsThroughARename) {
  TempDir dir;
  const fs::path file = dir.path() / "common.ini";
  ASSERT_TRUE(write_mt5_text(dir.path(), file, "A\r\n"));
  EXPECT_EQ(file_bytes(file), std::string("\xFF\xFE\x41\x00\x0D\x00\x0A\x00", 8));
  ASSERT_TRUE(write_mt5_text(dir.path(), file, ""));
  EXPECT_EQ(file_bytes(file), "\xFF\xFE");
  ASSERT_TRUE(write_mt5_text(dir.path(), file, "\xF0\x9F\x98\x80\xC3\xA9"));
  EXPECT_EQ(file_bytes(file), "\xFF\xFE\x3D\xD8\x00\xDE\xE9\x00"s);
  EXPECT_EQ(read_mt5_text(dir.path(), file), "\xF0\x9F\x98\x80\xC3\xA9");
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(desktop::testing::names_in(dir.path()), std::vector<std::string>{"common.ini"});

  // A replaced file keeps its permissions; an owner-only one is 0600 whatever it was.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(write_mt5_text(dir.path(), file, "x"));
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_TRUE(write_mt5_text(dir.path(), dir.path() / "secret.set", "t", FileAccess::owner_only));
  ASSERT_EQ(::stat((dir.path() / "secret.set").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // No folder is created: the system's error comes back and nothing is written.
  const auto missing = write_mt5_text(dir.path(), dir.path() / "no" / "f.ini", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_FALSE(fs::exists(dir.path() / "no"));
}

TEST(Mt5Text, IniValueFindsTheFirstEntryOfTheSectionIgnoringCase) {
  struct Case {
    const char* text;
    const char* section;
    const char* key;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"[Common]\r\nLogin = 123\r\n", "common", "LOGIN", "123"},
      {"[Common]\nLogin=\n", "Common", "Login", ""},
      {"Login=1\n[Common]\nServer=x\n", "Common", "Login", std::nullopt},
      {"[Common] ; main\nLogin=1\n", "Common", "Login", std::nullopt},
      {"[ Common ]\nLogin=1\n", "Common", "Login", std::nullopt},
      {"[Common]\nLogin=a=b\n", "Common", "Login", "a=b"},
      {"\xEF\xBB\xBF[Common]\nLogin=1\n", "Common", "Login", std::nullopt},
      {"[Common]\nLogin=1\n[Common]\nLogin=2\n", "Common", "Login", "1"},
      {"[Charts]\nLogin=9\n[Common]\nNoEquals\n  Login  =\t7 \u00A0\n", "Common", "Login", "7"},
      {"[Common]\nLogin=1\n[Other]\nServer=x", "Common", "Server", std::nullopt},
      {"  [Common]  \r\nServer=last line without end", "Common", "Server", "last line without end"},
  };
  for (const Case& c : cases) EXPECT_EQ(ini_value(c.text, c.section, c.key), c.value) << c.text;
}

TEST(Mt5Text, SamePathIgnoresOnlyAsciiLetterCase) {
  EXPECT_TRUE(same_path("C:\\Program Files\\MT5\\terminal64.exe", "c:\\program files\\mt5\\TERMINAL64.EXE"));
  EXPECT_FALSE(same_path("C:\\MT5\\terminal64.exe", "C:/MT5/terminal64.exe"));
  EXPECT_FALSE(same_path("/opt/mt5/", "/opt/mt5"));
  EXPECT_FALSE(same_path("/opt/\xC3\x89", "/opt/\xC3\xA9"));  // É and é are not ASCII
}

TEST(Mt5Text, LinesAndTrimming) {
  EXPECT_EQ(text_lines("a\r\nb\n\nc"), (std::vector<std::string_view>{"a", "b", "", "c"}));
  EXPECT_EQ(text_lines("a\r\n"), (std::vector<std::string_view>{"a"}));
  EXPECT_TRUE(text_lines("").empty());
  EXPECT_EQ(trim_unicode("\u3000\t x y\u00A0\u2029\r"), "x y");
  EXPECT_EQ(trim_unicode("\u00A0"), "");
}

}  // namespace
}  // namespace varnello::desktop::mt5_setup
