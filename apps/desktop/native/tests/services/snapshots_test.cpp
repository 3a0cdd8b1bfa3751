/*
 * Checks how chart pictures are named, checked and written to disk. save_snapshot takes a body and
 * headers, picks the picture or download folder, and answers with the path of the written file or
 * with an error text. The tests run it on scratch folders and compare the bytes and names left
 * there; one swaps in a failing write function to see that no partial file stays and no earlier
 * file is lost.
 */
#include <gtest/gtest.h>

#include "fakes.hpp"
#include "services/snapshots.hpp"

namespace varnello::desktop {
namespace {

using testing::png_bytes;
using testing::raw;
using testing::TempUserFolders;

RequestHeaders named(std::string name) { return {{"x-file-name", std::move(name)}}; }

TEST(SnapshotFileName, FollowsTheNameForm) {
  struct Case {
    std::string name;
    bool ok;
  };
  // The name may have 120 characters before .png; 121 are refused. A dot is fine inside but not at
  // the start, and the ending must be in small letters. The NUL case gives its length, 7, so that
  // the bytes after the NUL are part of the name.
  for (const Case& c : std::vector<Case>{{"a.png", true},
                                         {"chart_EURUSD-M15.copy.png", true},
                                         {"Varnello_XAUUSD_M15_2025-03-05_14-07-09.png", true},
                                         {std::string(120, 'a') + ".png", true},
                                         {std::string(121, 'a') + ".png", false},
                                         {".png", false},
                                         {".a.png", false},
                                         {"chart EURUSD.png", false},
                                         {"chart.PNG", false},
                                         {"../x.png", false},
                                         {"a/b.png", false},
                                         {std::string("a\0b.png", 7), false},
                                         {"chart.png.txt", false},
                                         {"caf\xc3\xa9.png", false}}) {
    EXPECT_EQ(is_snapshot_file_name(c.name), c.ok) << c.name;
  }
}

TEST(SaveSnapshot, WritesIntoThePictureFolderAndReplacesWhole) {
  TempUserFolders folders;
  const auto first = png_bytes(100, 1);
  auto path = save_snapshot(folders, raw(first), named("chart.png"));
  ASSERT_TRUE(path.has_value()) << path.error().message;
  const auto dir = *folders.pictures() / "Varnello";
  EXPECT_EQ(*path, (dir / "chart.png").string());
  EXPECT_EQ(testing::file_bytes(*path), first);

  // A second save under one name replaces the first and answers the same path.
  const auto second = png_bytes(100, 2);
  auto again = save_snapshot(folders, raw(second), named("chart.png"));
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(*again, *path);
  EXPECT_EQ(testing::file_bytes(dir / "chart.png"), second);
  EXPECT_EQ(testing::names_in(dir), (std::vector<std::string>{"chart.png"})) << "no temporary left";
}

TEST(SaveSnapshot, FallsBackToTheDownloadFolder) {
  // The flags say whether there is a picture folder and a download folder. With neither, there is
  // nowhere to save and the call fails with kNoUserFolder.
  TempUserFolders folders(false, true);
  auto path = save_snapshot(folders, raw(png_bytes()), named("a.png"));
  ASSERT_TRUE(path.has_value()) << path.error().message;
  EXPECT_EQ(*path, (*folders.downloads() / "Varnello" / "a.png").string());
  EXPECT_EQ(journal_shots_dir(folders).value(), *folders.downloads() / "Varnello" / "Journal");
  TempUserFolders none(false, false);
  EXPECT_EQ(save_snapshot(none, raw(png_bytes()), named("a.png")).error().message, kNoUserFolder);
}

TEST(SaveSnapshot, RefusesBadRequestsInOrderAndWritesNothing) {
  TempUserFolders folders;
  const auto png = png_bytes();
  auto jpeg = testing::jpeg_bytes();
  const auto seven = png_bytes(7);
  // One byte over the snapshot limit but still within kMaxImageBodyBytes, so it gets a different
  // error from the body that breaks both.
  const auto above = png_bytes(kMaxSnapshotBytes + 1);
  const auto huge = png_bytes(kMaxImageBodyBytes + 1);
  struct Case {
    RawBody body;
    RequestHeaders headers;
    std::string error;
  };
  // The order shows in the second case, where the body is too large and the name is bad: the size
  // error wins. Seven bytes are one short of the 8-byte PNG signature.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, named("a.png"), "Expected image bytes"},
           {raw(huge), named("../x.png"), "The image is larger than 32 MiB"},
           {raw(above), named("a.png"), "Not a PNG image"},
           {raw(seven), named("a.png"), "Not a PNG image"},
           {raw(jpeg), named("a.png"), "Not a PNG image"},
           {raw(png), {}, "Invalid file name"},
           {raw(png), named("../x.png"), "Invalid file name"},
           {raw(png), named(".png"), "Invalid file name"},
           {raw(png), named("caf\xc3\xa9.png"), "Invalid file name"},
       }) {
    auto r = save_snapshot(folders, c.body, c.headers);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error().message, c.error);
  }
  // This check must come before the save below, which creates the folder.
  EXPECT_FALSE(std::filesystem::exists(*folders.pictures())) << "nothing written, not even the folder";
  // The largest picture allowed still goes through.
  EXPECT_TRUE(save_snapshot(folders, raw(png_bytes(kMaxSnapshotBytes)), named("big.png")).has_value());
}

TEST(SaveSnapshot, AFailedWriteLeavesNoFileAndGivesTheSystemText) {
  TempUserFolders folders;
  // Takes the place of the write step and fails without writing a byte, as a full disk would.
  const WriteFn full_disk = [](int, Bytes) { return std::make_error_code(std::errc::no_space_on_device); };
  auto r = save_snapshot(folders, raw(png_bytes()), named("a.png"), full_disk);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, std::make_error_code(std::errc::no_space_on_device).message());
  EXPECT_TRUE(testing::names_in(*folders.pictures() / "Varnello").empty());

  // Over an earlier file of that name, the earlier file stays whole.
  const auto kept = png_bytes(100, 7);
  ASSERT_TRUE(save_snapshot(folders, raw(kept), named("a.png")).has_value());
  // The earlier file survives only if the new bytes are not written straight into it, so they may
  // take its name only once they are complete.
  ASSERT_FALSE(save_snapshot(folders, raw(png_bytes()), named("a.png"), full_disk).has_value());
  EXPECT_EQ(testing::file_bytes(*folders.pictures() / "Varnello" / "a.png"), kept);
  EXPECT_EQ(testing::names_in(*folders.pictures() / "Varnello"), (std::vector<std::string>{"a.png"}));
}

TEST(PathText, ReplacesBytesThatAreNotUtf8) {
  // Linux paths are plain bytes and need not be UTF-8. The valid pair c3 a9 passes unchanged,
  // while ff, which never occurs in UTF-8, becomes U+FFFD, stored as ef bf bd.
  EXPECT_EQ(path_text("/tmp/caf\xc3\xa9/a.png"), "/tmp/caf\xc3\xa9/a.png");
  EXPECT_EQ(path_text("/tmp/\xff/a.png"), "/tmp/\xef\xbf\xbd/a.png");
}

}  // namespace
}  // namespace varnello::desktop
