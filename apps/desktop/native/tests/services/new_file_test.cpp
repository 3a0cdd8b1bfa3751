/*
 * Tests writing bytes to a file under a name that is still free, and the check that a path
 * component is plain. write_new_file asks a name function for candidates by attempt number,
 * starting at 0, until one can be taken or the function gives nullopt. The tests supply that
 * function and can replace the write step to force a race or an error. Comparing the folder's full
 * list of names reveals any temporary file left behind.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <set>
#include <thread>

#include "fakes.hpp"
#include "services/new_file.hpp"

namespace varnello::desktop {
namespace {

namespace fs = std::filesystem;

// Gives "shot-0", "shot-1" and so on for the stem "shot", and ends after 100 candidates so that a
// search cannot run forever. The stem is copied into the lambda, which outlives this call.
NameFn numbered(std::string stem) {
  return [stem](std::uint32_t attempt) -> std::optional<std::string> {
    if (attempt >= 100) return std::nullopt;
    return fmt::format("{}-{}", stem, attempt);
  };
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(WriteNewFile, TakesTheNextNameWhenAnotherWriterGotThereFirst) {
  testing::TempDir tmp;
  // Another writer creates the first candidate while this one is still writing its bytes.
  const WriteFn racing = [&](int fd, Bytes b) {
    // The rival file appears during the write, so a check made beforehand would have found the
    // name free. Only claiming the name afterwards, without overwriting, leads to "shot-1".
    std::ofstream(tmp.path() / "shot-0") << "theirs";
    return write_all(fd, b);
  };
  const auto mine = bytes_of("mine");
  auto name = write_new_file(tmp.path(), mine, numbered("shot"), racing);
  ASSERT_TRUE(name.has_value()) << name.error().message();
  EXPECT_EQ(*name, "shot-1");
  EXPECT_EQ(testing::file_bytes(tmp.path() / "shot-0"), bytes_of("theirs"));
  EXPECT_EQ(testing::file_bytes(tmp.path() / "shot-1"), mine);
  EXPECT_EQ(testing::names_in(tmp.path()), (std::vector<std::string>{"shot-0", "shot-1"}));
}

TEST(WriteNewFile, ConcurrentWritersNeverShareAName) {
  testing::TempDir tmp;
  constexpr int kWriters = 16;
  std::vector<std::string> names(kWriters);
  {
    std::vector<std::jthread> writers;
    for (int i = 0; i < kWriters; ++i) {
      writers.emplace_back([&, i] {
        const auto b = bytes_of(std::to_string(i));
        // A failed write yields the name "failed", which has no file behind it, so the byte
        // comparison below catches it.
        names[i] = write_new_file(tmp.path(), b, numbered("n")).value_or("failed");
      });
    }
  }
  for (int i = 0; i < kWriters; ++i) EXPECT_EQ(testing::file_bytes(tmp.path() / names[i]), bytes_of(std::to_string(i)));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), static_cast<std::size_t>(kWriters));
  EXPECT_EQ(testing::names_in(tmp.path()).size(), static_cast<std::size_t>(kWriters)) << "no temporary left";
}

TEST(WriteNewFile, FailsWithoutLeavingAnythingWhenOutOfNamesOrTheWriteFails) {
  testing::TempDir tmp;
  std::ofstream(tmp.path() / "only") << "x";
  const auto b = bytes_of("y");
  // The one candidate exists and the second attempt has no name to offer; running out of names is
  // reported as file_exists.
  auto taken = write_new_file(tmp.path(), b, [](std::uint32_t a) -> std::optional<std::string> {
    if (a == 0) return "only";
    return std::nullopt;
  });
  EXPECT_EQ(taken.error(), std::errc::file_exists);
  // Free names remain, yet a write error must end the attempt and come back unchanged.
  auto broken = write_new_file(tmp.path(), b, numbered("z"),
                               [](int, Bytes) { return std::make_error_code(std::errc::io_error); });
  EXPECT_EQ(broken.error(), std::errc::io_error);
  EXPECT_EQ(testing::names_in(tmp.path()), std::vector<std::string>{"only"});
  // A missing parent folder is an error; it is not created.
  auto missing = write_new_file(tmp.path() / "absent", b, numbered("z"));
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(JoinComponent, AdmitsOnlyOnePlainComponent) {
  // Dots are refused only when they make up the whole component, as "." or ".."; "..a" is an
  // ordinary name.
  for (const char* ok : {"a", "501", "entry-1.png", "..a", "a..b", ".hidden"}) EXPECT_TRUE(is_plain_component(ok)) << ok;
  // The explicit length of 3 keeps the embedded null character; without it the string would end at
  // "a" and be accepted.
  for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"), std::string("/"),
                          std::string("../x"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(is_plain_component(bad)) << bad;
    EXPECT_EQ(join_component("/r", bad, "refused").error().message, "refused");
  }
  EXPECT_EQ(join_component("/r", "x", "refused").value(), fs::path("/r/x"));
}

}  // namespace
}  // namespace varnello::desktop
