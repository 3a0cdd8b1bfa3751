/*
 * Checks what is handed to xdg-open and what is refused before anything starts. The link, address
 * and folder tests use a RecordingSpawner, which keeps the argument lists instead of starting
 * programs and can be told to fail. The PosixSpawner tests work with real processes, to see that
 * an argument reaches the child byte for byte, that the child is reaped, and that a failed start
 * is reported to the caller.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "fakes.hpp"
#include "services/opener.hpp"
#include "services/snapshots.hpp"

namespace varnello::desktop {
namespace {

using testing::RecordingSpawner;
using testing::TempDir;

TEST(TelegramLink, AcceptsOnlyShortLinksOfPlainCharacters) {
  const std::string prefix = "https://t.me/";
  struct Case {
    std::string url;
    bool ok;
  };
  // The prefix is 13 bytes, so 200 characters after it give the longest accepted link, and 201 are
  // refused. The NUL case passes its length, 3, because a plain literal would end at the NUL and
  // test only the letter a.
  for (const Case& c : std::vector<Case>{
           {prefix + "varnello_bot?start=abc-123", true},
           {prefix + "a", true},
           {prefix + "joinchat/AAAA_b-c=", true},
           {prefix + std::string(200, 'x'), true},  // 213 bytes
           {prefix + std::string(201, 'x'), false},
           {prefix, false},
           {prefix + "bot#frag", false},
           {prefix + "bot.name", false},
           {prefix + "bot name", false},
           {prefix + "b\u00f6t", false},
           {prefix + std::string("a\0b", 3), false},
           {prefix + "bot&x=1", false},
           {"http://t.me/bot", false},
           {"https://t.me.evil.com/bot", false},
           {"https://T.ME/bot", false},
           {"https://telegram.me/bot", false},
           {"", false},
       }) {
    EXPECT_EQ(is_telegram_link(c.url), c.ok) << c.url;
    RecordingSpawner spawner;
    auto r = open_telegram_link(spawner, c.url);
    EXPECT_EQ(r.has_value(), c.ok) << c.url;
    if (c.ok) {
      ASSERT_EQ(spawner.calls.size(), 1u);
      EXPECT_EQ(spawner.calls[0], (std::vector<std::string>{"xdg-open", c.url}));
    } else {
      EXPECT_EQ(r.error().message, "Not a Telegram link");
      EXPECT_TRUE(spawner.calls.empty()) << "nothing is started for a refused link";
    }
  }
}

TEST(WebAddress, OpensOnlyHttpAddressesWithAHost) {
  struct Case {
    std::string url;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{
           {"https://example.test/", true},
           {"http://example.test/a?b=c#d", true},
           {"https://" + std::string(2040, 'x'), true},  // 2048 bytes
           {"https://" + std::string(2041, 'x'), false},
           {"https://", false},
           {"https:///etc/passwd", false},
           {"file:///etc/passwd", false},
           {"/home/me/run.desktop", false},
           {"--help", false},
           {"javascript:alert(1)", false},
           {"HTTPS://example.test", false},
           {"https://example.test/a b", false},
           {"https://example.test/\n", false},
           {"https://exämple.test", false},
       }) {
    RecordingSpawner spawner;
    auto r = open_web_address(spawner, c.url);
    EXPECT_EQ(r.has_value(), c.ok) << c.url;
    if (c.ok) {
      EXPECT_EQ(spawner.calls, (std::vector<std::vector<std::string>>{{"xdg-open", c.url}}));
    } else {
      EXPECT_EQ(r.error().message, "Not a web address");
      EXPECT_TRUE(spawner.calls.empty()) << "nothing is started for a refused address";
    }
  }
}

TEST(Opener, StartsTheOpenerWithExactlyOneArgumentAndReportsItsFailure) {
  RecordingSpawner spawner;
  // open_in_browser accepts the space that open_web_address refuses. The text must still stay one
  // argument, because splitting it would hand the opener extra words.
  ASSERT_TRUE(open_in_browser(spawner, "https://example.test/a b;$(rm -rf x)").has_value());
  EXPECT_EQ(spawner.calls.back(), (std::vector<std::string>{"xdg-open", "https://example.test/a b;$(rm -rf x)"}));

  spawner.failure = "No such file or directory";
  EXPECT_EQ(open_in_browser(spawner, "https://x.test").error().message, "No such file or directory");
  EXPECT_EQ(open_telegram_link(spawner, "https://t.me/bot").error().message, "No such file or directory");
}

TEST(Opener, OpenFolderCreatesTheFolderFirst) {
  TempDir tmp;
  RecordingSpawner spawner;
  const auto folder = tmp.path() / "a b" / "c";
  ASSERT_TRUE(open_folder(spawner, folder).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(spawner.calls.back(), (std::vector<std::string>{"xdg-open", folder.string()}));

  // A file where a parent folder should be: the I/O error's text, and nothing started.
  std::ofstream(tmp.path() / "file") << "x";
  RecordingSpawner untouched;
  auto r = open_folder(untouched, tmp.path() / "file" / "sub");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_TRUE(untouched.calls.empty());
}

TEST(Opener, FolderCommandsOpenTheSnapshotAndJournalFolders) {
  testing::TempUserFolders folders;
  RecordingSpawner spawner;
  ASSERT_TRUE(open_journal_folder(folders, spawner).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(folders.journal()));
  ASSERT_TRUE(open_snapshot_folder(folders, spawner).has_value());
  // The journal folder lies directly inside the snapshot folder, so the second call opens its
  // parent. The list is compared in call order.
  EXPECT_EQ(spawner.calls, (std::vector<std::vector<std::string>>{{"xdg-open", folders.journal().string()},
                                                                  {"xdg-open", folders.journal().parent_path().string()}}));
  testing::TempUserFolders none(false, false);
  EXPECT_EQ(open_journal_folder(none, spawner).error().message, kNoUserFolder);
  EXPECT_EQ(open_snapshot_folder(none, spawner).error().message, kNoUserFolder);
}

// Waits up to 5 seconds, 500 tries 10 ms apart, for the process to leave /proc, and returns false
// if it is still there.
bool process_gone(pid_t pid) {
  // A zombie keeps its /proc entry; a reaped child loses it.
  for (int i = 0; i < 500; ++i) {
    struct stat st {};
    if (::stat(fmt::format("/proc/{}", pid).c_str(), &st) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(PosixSpawner, PassesTheArgumentUntouchedByAnyShellAndReapsTheChild) {
  TempDir tmp;
  const auto out = tmp.path() / "out";
  // Run by a shell, this text would create the file pwned, and the quotes at its end would break a
  // command line built by joining words.
  const std::string tricky = "a b;$(touch " + (tmp.path() / "pwned").string() + ")'\"";
  // The word after the script becomes $0, so tricky is $1 and the output path is $2. A quoted
  // expansion is not parsed again and printf %s adds no newline, so the file holds exactly the
  // bytes of tricky.
  const std::vector<std::string> argv = {"sh", "-c", "printf %s \"$1\" > \"$2\"", "sh", tricky, out.string()};
  auto pid = PosixSpawner::start_detached(argv);
  ASSERT_TRUE(pid.has_value()) << pid.error().message;
  // Once the child is gone its output is complete, so the file is read only after this wait.
  ASSERT_TRUE(process_gone(*pid)) << "the child stayed behind";
  EXPECT_EQ(testing::file_bytes(out), std::vector<std::uint8_t>(tricky.begin(), tricky.end()));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "pwned"));
}

TEST(PosixSpawner, ReportsAProgramThatCannotStart) {
  PosixSpawner spawner;
  const std::vector<std::string> argv = {"varnello-no-such-program-here", "x"};
  auto r = spawner.spawn(argv);
  ASSERT_FALSE(r.has_value());
  // The missing program must show up as an error from spawn itself, with the system's text, and
  // not as a started child that ends at once.
  EXPECT_EQ(r.error().message, std::make_error_code(std::errc::no_such_file_or_directory).message());
}

}  // namespace
}  // namespace varnello::desktop
