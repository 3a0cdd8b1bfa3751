/*
 * Checks how trade screenshots are saved, listed, read and deleted as files under a journal
 * folder, where scope, owner and trade each give one folder level and the file name carries kind,
 * time and format. One fixture calls the functions that take the journal root; the fixture derived
 * from it goes through the commands, which take request headers and a body and find the root from
 * the user folders. The id returned by a save is the handle for later reads and deletes. Refusals
 * are compared by exact text, which also pins down the order of the checks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "fakes.hpp"
#include "services/journal_shots.hpp"

namespace varnello::desktop::journal_shots {
namespace {

namespace fs = std::filesystem;
using testing::jpeg_bytes;
using testing::png_bytes;
using testing::raw;
using testing::webp_bytes;

const Owner kAccount501 = Owner::parse("live", "501").value();
// Spelled in upper case, while the id and folder made from it are expected in lower case.
constexpr std::string_view kBacktest = "0F8FAD5B-D9CB-469F-A165-70867728950E";

class JournalShots : public ::testing::Test {
 protected:
  testing::TempUserFolders folders;
  // Needs folders to be declared first, as members are initialised in that order. The path does
  // not exist until something creates it, which the refusal tests rely on.
  fs::path root = folders.journal();

  // Reports a failed save without ending the test: the empty Shot returned then makes the later
  // comparisons fail too, instead of value() throwing here.
  Shot save_ok(const Owner& owner, std::int64_t position, std::string_view kind, const std::vector<std::uint8_t>& bytes,
               std::int64_t created) {
    auto r = save(root, owner, position, kind, bytes, created);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r.value_or(Shot{});
  }
  std::vector<std::string> ids(std::string_view scope, std::optional<std::string> owner) {
    std::vector<std::string> out;
    // Kept in a variable so that the vector outlives the loop; looping straight over value() of a
    // temporary could leave a dangling reference.
    const auto shots = list(root, scope, owner);
    for (const Shot& s : shots.value()) out.push_back(s.id);
    return out;
  }
};

TEST_F(JournalShots, SaveListReadDeleteRoundTripForEachFormat) {
  const auto png = png_bytes(40);
  const auto jpeg = jpeg_bytes(30);
  const auto webp = webp_bytes(20);
  // The times do not follow the order of saving (3000, 1000, 2000), so the expected list of exit,
  // manual, entry can only come from sorting by time.
  const Shot entry = save_ok(kAccount501, 77, "entry", png, 3000);
  const Shot exit = save_ok(kAccount501, 77, "exit", jpeg, 1000);
  const Shot manual = save_ok(kAccount501, 77, "manual", webp, 2000);
  EXPECT_EQ(mt5_bridge_core::json::to_json(entry),
            R"({"id":"live/501/77/entry-3000.png","account":501,"positionId":77,"kind":"entry","mime":"image/png",)"
            R"("size":40,"createdMs":3000})");
  EXPECT_EQ(exit.id, "live/501/77/exit-1000.jpg");
  EXPECT_EQ(exit.mime, "image/jpeg");
  EXPECT_EQ(manual.id, "live/501/77/manual-2000.webp");
  EXPECT_EQ(manual.mime, "image/webp");

  EXPECT_EQ(list(root, "live", "501").value(), (std::vector<Shot>{exit, manual, entry})) << "by createdMs";
  EXPECT_EQ(read(root, entry.id).value(), png);
  EXPECT_EQ(read(root, exit.id).value(), jpeg);
  EXPECT_EQ(read(root, manual.id).value(), webp);
  EXPECT_EQ(testing::names_in(root / "Live" / "501" / "77"),
            (std::vector<std::string>{"entry-3000.png", "exit-1000.jpg", "manual-2000.webp"}))
      << "no temporary file stays behind";

  ASSERT_TRUE(remove(root, exit.id).has_value());
  // For the same well-formed id, read says that the picture is gone, while remove treats the id as
  // unknown.
  EXPECT_EQ(read(root, exit.id).error().message, "This screenshot is no longer on this computer");
  EXPECT_EQ(remove(root, exit.id).error().message, "Unknown screenshot") << "an id whose file is gone";
  EXPECT_EQ(remove(root, "live/501/78/exit-1000.jpg").error().message, "Unknown screenshot") << "no such trade";
  ASSERT_TRUE(remove(root, manual.id).has_value());
  // The entry picture is still inside, so the folder must stay. Only the last delete empties it
  // and takes the trade and account folders along; the scope folder remains.
  EXPECT_TRUE(fs::is_directory(root / "Live" / "501" / "77"));
  ASSERT_TRUE(remove(root, entry.id).has_value());
  EXPECT_FALSE(fs::exists(root / "Live" / "501")) << "the emptied trade and account folders go";
  EXPECT_TRUE(fs::exists(root / "Live"));
}

TEST_F(JournalShots, DeleteKeepsAnAccountFolderThatHoldsOtherTrades) {
  const Shot a = save_ok(kAccount501, 1, "manual", png_bytes(), 1);
  // Trade 2 keeps the account folder from being empty, so deleting the picture of trade 1 may
  // remove only that trade's folder.
  save_ok(kAccount501, 2, "manual", png_bytes(), 1);
  ASSERT_TRUE(remove(root, a.id).has_value());
  EXPECT_FALSE(fs::exists(root / "Live" / "501" / "1"));
  EXPECT_EQ(ids("live", "501"), (std::vector<std::string>{"live/501/2/manual-1.png"}));
}

TEST_F(JournalShots, NewEntryOrExitReplacesTheEarlierOneWhileManualAccumulates) {
  save_ok(kAccount501, 9, "entry", png_bytes(), 1000);
  save_ok(kAccount501, 9, "exit", png_bytes(), 1100);
  const Shot newer = save_ok(kAccount501, 9, "entry", jpeg_bytes(), 5000);
  // The replacement crosses formats: the old .png must go although the new file is a .jpg, and the
  // exit picture is left alone.
  EXPECT_EQ(ids("live", "501"), (std::vector<std::string>{"live/501/9/exit-1100.png", "live/501/9/entry-5000.jpg"}));
  // Even a replacement with an older time replaces.
  save_ok(kAccount501, 9, "entry", png_bytes(), 10);
  EXPECT_EQ(ids("live", "501"), (std::vector<std::string>{"live/501/9/entry-10.png", "live/501/9/exit-1100.png"}));
  EXPECT_EQ(read(root, newer.id).error().message, "This screenshot is no longer on this computer");

  save_ok(kAccount501, 9, "manual", png_bytes(), 1000);
  // A second manual picture for the same millisecond finds its name taken and moves on to 1001
  // instead of overwriting the first.
  save_ok(kAccount501, 9, "manual", png_bytes(), 1000);
  EXPECT_EQ(ids("live", "501"), (std::vector<std::string>{"live/501/9/entry-10.png", "live/501/9/manual-1000.png",
                                                          "live/501/9/manual-1001.png", "live/501/9/exit-1100.png"}));
}

TEST_F(JournalShots, AFailedWriteKeepsTheEarlierEntryPicture) {
  const auto earlier = png_bytes(50, 7);
  const Shot kept = save_ok(kAccount501, 5, "entry", earlier, 1000);
  // Used in place of the normal write step. For the 60-byte picture below it writes 30 bytes and
  // then reports the error, so there is a partial file to clean up.
  const WriteFn full_disk = [](int fd, Bytes bytes) {
    // Half the picture reaches the disk, then the disk is full.
    (void)write_all(fd, bytes.first(bytes.size() / 2));
    return std::make_error_code(std::errc::no_space_on_device);
  };
  auto r = save(root, kAccount501, 5, "entry", png_bytes(60, 9), 2000, full_disk);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "Could not save the screenshot: " +
                                   std::make_error_code(std::errc::no_space_on_device).message());
  // Holds only if the earlier entry is removed after the new picture is completely written;
  // removing it first would lose both here.
  EXPECT_EQ(list(root, "live", "501").value(), std::vector<Shot>{kept});
  EXPECT_EQ(read(root, kept.id).value(), earlier);
  EXPECT_EQ(testing::names_in(root / "Live" / "501" / "5"), std::vector<std::string>{"entry-1000.png"});
}

TEST_F(JournalShots, ConcurrentSavesOfOneKindAndMillisecondKeepEveryFile) {
  constexpr int kSavers = 8;
  std::vector<std::vector<std::uint8_t>> pictures;
  // Size and filler differ for each picture, so bytes swapped or mixed between threads show up as
  // a mismatch.
  for (int i = 0; i < kSavers; ++i) pictures.push_back(png_bytes(64 + i, static_cast<std::uint8_t>(i)));
  // Sized before the threads start, and each thread writes only its own slot, so no lock is
  // needed.
  std::vector<std::optional<Shot>> results(kSavers);
  {
    // A jthread joins when destroyed, so the end of this block waits for every saver before the
    // results are read.
    std::vector<std::jthread> savers;
    for (int i = 0; i < kSavers; ++i) {
      // The index is captured by value because the loop changes it while earlier threads are
      // running.
      savers.emplace_back([&, i] {
        auto r = save(root, kAccount501, 3, "manual", pictures[i], 1000);
        if (r) results[i] = *r;
      });
    }
  }
  std::set<std::string> names;
  for (int i = 0; i < kSavers; ++i) {
    ASSERT_TRUE(results[i].has_value()) << i;
    EXPECT_EQ(read(root, results[i]->id).value(), pictures[i]) << "each save kept its own bytes";
    names.insert(results[i]->id);
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kSavers));
  const auto listed = list(root, "live", "501").value();
  ASSERT_EQ(listed.size(), static_cast<std::size_t>(kSavers));
  // All eight asked for 1000, and each had to step past the names already taken, so the times must
  // run from 1000 to 1007 without a gap.
  for (int i = 0; i < kSavers; ++i) EXPECT_EQ(listed[i].created_ms, 1000 + i);
}

TEST_F(JournalShots, ConcurrentEntrySavesLeaveOneEntryPicture) {
  save_ok(kAccount501, 4, "entry", png_bytes(), 500);
  {
    std::vector<std::jthread> savers;
    for (int i = 0; i < 6; ++i) {
      // The result is dropped because what counts is the folder after all six have finished:
      // whatever the order, one entry may remain.
      savers.emplace_back([&] { (void)save(root, kAccount501, 4, "entry", png_bytes(), 1000); });
    }
  }
  const auto listed = list(root, "live", "501").value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].kind, "entry");
  // A saver that finds 1000 taken may move to a later time, so only the lower bound is fixed. A
  // value of 500 would mean the original entry was never replaced.
  EXPECT_GE(listed[0].created_ms, 1000);
}

TEST_F(JournalShots, TwelvePicturesPerTradeWithReplacementsStillAccepted) {
  save_ok(kAccount501, 8, "entry", png_bytes(), 1);
  // One entry and eleven manual pictures make twelve, which is the limit.
  for (int i = 0; i < 11; ++i) save_ok(kAccount501, 8, "manual", png_bytes(), 100 + i);
  auto refused = save(root, kAccount501, 8, "manual", png_bytes(), 500);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "12 screenshots is the most per trade");
  // There is no exit picture to replace, so this would be the thirteenth. The entry below is
  // accepted because it takes the place of the old one and the count stays at twelve.
  EXPECT_EQ(save(root, kAccount501, 8, "exit", png_bytes(), 500).error().message,
            "12 screenshots is the most per trade");
  EXPECT_TRUE(save(root, kAccount501, 8, "entry", png_bytes(), 600).has_value()) << "replaces the old entry";
  EXPECT_EQ(list(root, "live", "501").value().size(), 12u);
}

TEST_F(JournalShots, ForeignFilesAndFoldersAreInvisibleAndUncounted) {
  const fs::path trade = root / "Live" / "501" / "6";
  fs::create_directories(trade);
  fs::create_directories(root / "Live" / "501" / "old");
  fs::create_directories(root / "Live" / "notanumber" / "1");
  fs::create_directories(trade / "manual-7.png");  // a folder with a screenshot's name
  // Near misses of a valid name, among them an upper-case extension, an extra suffix, an unknown
  // kind, no digits at all and seventeen digits.
  for (const char* name : {"notes.txt", "entry-5.PNG", "manual-5.png.tmp", "note-1.png", "entry-.png",
                           "entry-12345678901234567.png", ".tmp-1-2-3"}) {
    std::ofstream(trade / name) << "x";
  }
  // The file names are valid here; it is the folder above that is not a number.
  std::ofstream(root / "Live" / "501" / "old" / "entry-1.png") << "x";
  std::ofstream(root / "Live" / "notanumber" / "1" / "entry-1.png") << "x";
  // A number with a leading zero is another spelling, not the trade or account it reads as.
  fs::create_directories(root / "Live" / "501" / "06");
  fs::create_directories(root / "Live" / "0501" / "6");
  std::ofstream(root / "Live" / "501" / "06" / "entry-1.png") << "x";
  std::ofstream(root / "Live" / "0501" / "6" / "entry-1.png") << "x";
  EXPECT_TRUE(list(root, "live", "501").value().empty());
  EXPECT_TRUE(list(root, "live", std::nullopt).value().empty());
  // All twelve must fit, so nothing foreign may use up a place in the limit. The save for time 7
  // finds its name held by the folder made above and has to take another.
  for (int i = 0; i < 12; ++i) save_ok(kAccount501, 6, "manual", png_bytes(), i);
  EXPECT_EQ(list(root, "live", "501").value().size(), 12u);
}

TEST_F(JournalShots, ListsEveryLiveAccountButNeedsABacktestNamed) {
  save_ok(kAccount501, 1, "entry", png_bytes(), 10);
  save_ok(Owner::parse("live", "9002").value(), 2, "exit", png_bytes(), 20);
  auto all = ids("live", std::nullopt);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"live/501/1/entry-10.png", "live/9002/2/exit-20.png"}));
  EXPECT_EQ(list(root, "backtest", std::nullopt).error().message, "Choose a backtest");

  const Owner backtest = Owner::parse("backtest", kBacktest).value();
  const Shot shot = save_ok(backtest, 3, "manual", jpeg_bytes(), 30);
  EXPECT_EQ(shot.id, "backtest/0f8fad5b-d9cb-469f-a165-70867728950e/3/manual-30.jpg");
  // A backtest has no account number, so the field is 0.
  EXPECT_EQ(shot.account, 0);
  EXPECT_TRUE(fs::exists(root / "Backtest" / "0f8fad5b-d9cb-469f-a165-70867728950e" / "3" / "manual-30.jpg"));
  // Listing by the upper-case spelling has to find the folder that was stored in lower case.
  EXPECT_EQ(ids("backtest", std::string(kBacktest)), std::vector<std::string>{shot.id});
  EXPECT_EQ(read(root, shot.id).value(), jpeg_bytes());
}

TEST_F(JournalShots, SaveRefusesBadInputInOrder) {
  const std::vector<std::uint8_t> empty;
  const std::vector<std::uint8_t> two = {0xFF, 0xD8};
  const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
  const auto webp12 = webp_bytes(12);
  // One byte over the limit with a correct PNG signature, so size is the only reason to refuse it.
  const auto too_big = png_bytes(kMaxShotBytes + 1);
  struct Case {
    std::int64_t position;
    std::string kind;
    const std::vector<std::uint8_t>* bytes;
    std::string error;
  };
  // Rows with several faults fix the order: trade number, then kind, then size, then format. The
  // first row is wrong in the first three and must name the trade. An empty picture gets the same
  // text as one that is too large.
  for (const Case& c : std::vector<Case>{
           {0, "nope", &empty, "Unknown trade"},
           {-3, "entry", &two, "Unknown trade"},
           {1, "Entry", &two, "Unknown screenshot kind: Entry"},
           {1, "", &two, "Unknown screenshot kind: "},
           {1, "manual", &empty, "The screenshot is too large"},
           {1, "manual", &too_big, "The screenshot is too large"},
           {1, "manual", &two, "Not a PNG, JPEG or WebP image"},
           {1, "manual", &gif, "Not a PNG, JPEG or WebP image"},
           {1, "manual", &webp12, "Not a PNG, JPEG or WebP image"},
       }) {
    auto r = save(root, kAccount501, c.position, c.kind, *c.bytes, 1);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error().message, c.error);
  }
  // The refusals must come before any folder is made.
  EXPECT_FALSE(fs::exists(root));
  // A picture of exactly the limit is accepted.
  EXPECT_TRUE(save(root, kAccount501, 1, "manual", png_bytes(kMaxShotBytes), 1).has_value());
  // Three leading bytes are enough to be taken for a JPEG, while the first two alone were refused
  // above.
  EXPECT_TRUE(save(root, kAccount501, 1, "manual", std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF}, 1).has_value());
}

TEST_F(JournalShots, ATradeFolderThatCannotBeMadeGivesItsPathAndTheSystemText) {
  fs::create_directories(root / "Live");
  // A plain file holds the account folder's name, so the trade folder below it cannot be created.
  std::ofstream(root / "Live" / "501") << "a file where the account folder belongs";
  auto r = save(root, kAccount501, 1, "manual", png_bytes(), 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "Could not create " + (root / "Live" / "501" / "1").string() + ": " +
                                   std::make_error_code(std::errc::not_a_directory).message());
}

TEST_F(JournalShots, ACreatedTimeAboveSixteenDigitsIsNotRecognised) {
  // Seventeen digits. The file name would not be recognised again, so the save must fail and leave
  // nothing that list can show.
  auto r = save(root, kAccount501, 1, "manual", png_bytes(), 12345678901234567);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "Could not save the screenshot");
  EXPECT_TRUE(list(root, "live", "501").value().empty());
}

TEST_F(JournalShots, OwnersAndIdsAreReadStrictly) {
  struct OwnerCase {
    std::string scope, owner, error;
  };
  // Live owners have one accepted spelling: a positive signed 64-bit number without sign or
  // leading zero. The last backtest digits show both a missing character and a letter outside
  // hexadecimal; others put a slash where it could split the path.
  for (const OwnerCase& c : std::vector<OwnerCase>{
           {"live", "0", "Unknown MT5 account"},
           {"live", "-5", "Unknown MT5 account"},
           {"live", "+5", "Unknown MT5 account"},
           {"live", "01", "Unknown MT5 account"},
           {"live", "00", "Unknown MT5 account"},
           {"live", "9223372036854775808", "Unknown MT5 account"},
           {"live", "", "Unknown MT5 account"},
           {"live", "../501", "Unknown MT5 account"},
           {"live", "501/../../x", "Unknown MT5 account"},
           {"backtest", "0f8fad5b-d9cb-469f-a165-70867728950", "Unknown backtest"},
           {"backtest", "0f8fad5b-d9cb-469f-a165-70867728950g", "Unknown backtest"},
           {"backtest", "0f8fad5b/d9cb-469f-a165-70867728950e", "Unknown backtest"},
           {"backtest", "../../../../../../../../../../etc/x", "Unknown backtest"},
           {"Live", "501", "Unknown screenshot scope"},
           {"", "501", "Unknown screenshot scope"},
       }) {
    auto o = Owner::parse(c.scope, c.owner);
    ASSERT_FALSE(o.has_value()) << c.scope << " " << c.owner;
    EXPECT_EQ(o.error().message, c.error);
    // Listing has to refuse a bad owner with the same text as parsing, not answer with an empty
    // list.
    EXPECT_EQ(list(root, c.scope, c.owner).error().message, c.error);
  }
  // The largest signed 64-bit value is still accepted; one more was refused above.
  EXPECT_EQ(Owner::parse("live", "9223372036854775807").value().account(), 9223372036854775807);

  save_ok(kAccount501, 77, "entry", png_bytes(), 1000);
  // This file really exists, so "live/501/77/../secret.txt" would reach it if the id were simply
  // joined to the root.
  std::ofstream(root / "Live" / "501" / "secret.txt") << "outside any trade";
  // An id must have exactly the scope, owner, trade and file name in their one accepted spelling.
  // The picture saved above exists, so "live/0501/77/entry-1000.png" is refused for its leading
  // zero and not for want of a picture.
  for (const char* id : {"live/501/77/entry-1000.png/x", "Live/501/77/entry-1000.png", "live/501/0/entry-1000.png",
                         "live/501/77/entry-1000.gif", "live/501/77", "live/501/77/../secret.txt",
                         "live/501/../77/entry-1000.png", "live/501/77/..", "live//77/entry-1000.png",
                         "/live/501/77/entry-1000.png", "live/501/077x/entry-1000.png", "live/0501/77/entry-1000.png",
                         "live/501/077/entry-1000.png", ""}) {
    EXPECT_EQ(path_of(root, id).error().message, "Unknown screenshot") << id;
    EXPECT_EQ(read(root, id).error().message, "Unknown screenshot") << id;
    EXPECT_EQ(remove(root, id).error().message, "Unknown screenshot") << id;
  }
  EXPECT_EQ(path_of(root, "live/501/77/entry-1000.png").value(), root / "Live" / "501" / "77" / "entry-1000.png");
  EXPECT_TRUE(fs::exists(root / "Live" / "501" / "secret.txt"));
  // The saved picture has come through every remove call in the loop.
  EXPECT_EQ(list(root, "live", "501").value().size(), 1u);
}

TEST(JournalFileName, ParsesOnlyScreenshotNames) {
  EXPECT_EQ(parse_file("entry-1000.png"), (FileName{"entry", 1000, "image/png"}));
  EXPECT_EQ(parse_file("exit-0.jpg"), (FileName{"exit", 0, "image/jpeg"}));
  // Sixteen digits is the longest time accepted; a seventeen-digit one is among the refused names
  // below.
  EXPECT_EQ(parse_file("manual-1234567890123456.webp"), (FileName{"manual", 1234567890123456, "image/webp"}));
  for (const char* bad : {"entry-1000.PNG", "entry-1000.png.bak", "note-1.png", "entry-.png", "entry1000.png",
                          "entry-12345678901234567.png", "entry-+1.png", "entry--1.png", "entry-1", "entry-1.jpeg",
                          "-1.png", ""}) {
    EXPECT_FALSE(parse_file(bad).has_value()) << bad;
  }
}

// Inherits folders and root, so what the commands do with folders can be checked under root. That
// works only while the commands resolve the same journal folder as TempUserFolders::journal().
class JournalShotCommands : public JournalShots {
 protected:
  static RequestHeaders headers(std::string scope, std::string owner, std::string position, std::string kind,
                                std::optional<std::string> created) {
    RequestHeaders h = {{"x-scope", std::move(scope)},
                        {"x-owner", std::move(owner)},
                        {"x-position", std::move(position)},
                        {"x-kind", std::move(kind)}};
    // With nullopt the header is left out altogether, which is a different request from sending it
    // empty.
    if (created) h.push_back({"x-created", *created});
    return h;
  }
};

TEST_F(JournalShotCommands, SaveReadsItsHeaders) {
  const auto png = png_bytes();
  // A plus sign is accepted for the trade number, although Owner::parse refuses one for the
  // account; the id holds plain 77.
  auto plus = journal_shot_save(folders, raw(png), headers("live", "501", "+77", "entry", "-5"));
  ASSERT_TRUE(plus.has_value()) << plus.error().message;
  EXPECT_EQ(plus->id, "live/501/77/entry-0.png") << "a negative time becomes 0";

  // Read just before and after the save, in the same unit as created_ms, so the time chosen by the
  // command must lie between the two, ends included.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  auto now = journal_shot_save(folders, raw(png), headers("live", "501", "77", "manual", std::nullopt));
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  ASSERT_TRUE(now.has_value()) << now.error().message;
  EXPECT_GE(now->created_ms, before);
  EXPECT_LE(now->created_ms, after);
  auto empty_time = journal_shot_save(folders, raw(png), headers("live", "501", "77", "manual", ""));
  ASSERT_TRUE(empty_time.has_value());
  // Has no upper bound, because this save runs after the second clock reading and may also step
  // past a time already taken.
  EXPECT_GE(empty_time->created_ms, before);

  // The entry at time 0 and the two manual pictures make three; deleting the entry leaves two.
  EXPECT_EQ(journal_shot_list(folders, "live", "501").value().size(), 3u);
  EXPECT_EQ(journal_shot_read(folders, plus->id).value(), png);
  ASSERT_TRUE(journal_shot_delete(folders, plus->id).has_value());
  EXPECT_EQ(journal_shot_list(folders, "live", std::nullopt).value().size(), 2u);
}

TEST_F(JournalShotCommands, SaveRefusesBadRequestsInOrder) {
  const auto png = png_bytes();
  // One byte over the body limit. Its row below has nothing but bad headers, so the size must be
  // checked before they are read.
  const auto huge = png_bytes(kMaxImageBodyBytes + 1);
  struct Case {
    RawBody body;
    RequestHeaders headers;
    std::string error;
  };
  // The first faulty part decides the text: body, then owner, then trade number, then time, then
  // kind. A number too large for 64 bits counts as an unknown trade, just like text that is no
  // number.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, headers("live", "501", "1", "entry", "1"), "Expected image bytes"},
           {raw(huge), headers("Live", "x", "y", "z", "w"), "The image is larger than 32 MiB"},
           {raw(png), headers("live", "../../x", "1", "entry", "1"), "Unknown MT5 account"},
           {raw(png), headers("backtest", "x", "1", "entry", "1"), "Unknown backtest"},
           {raw(png), headers("", "501", "1", "entry", "1"), "Unknown screenshot scope"},
           {raw(png), headers("live", "501", "", "entry", "1"), "Unknown trade"},
           {raw(png), headers("live", "501", "12abc", "entry", "1"), "Unknown trade"},
           {raw(png), headers("live", "501", "+-1", "entry", "1"), "Unknown trade"},
           {raw(png), headers("live", "501", "../1", "entry", "1"), "Unknown trade"},
           {raw(png), headers("live", "501", "99999999999999999999", "entry", "1"), "Unknown trade"},
           {raw(png), headers("live", "501", "1", "entry", "12abc"), "Invalid time"},
           {raw(png), headers("live", "501", "1", "entry", "+"), "Invalid time"},
           {raw(png), headers("live", "501", "0", "entry", "1"), "Unknown trade"},
           {raw(png), headers("live", "501", "-4", "entry", "1"), "Unknown trade"},
           {raw(png), headers("live", "501", "1", "../entry", "1"), "Unknown screenshot kind: ../entry"},
           {raw(png), headers("live", "501", "1", "", "1"), "Unknown screenshot kind: "},
       }) {
    auto r = journal_shot_save(folders, c.body, c.headers);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error().message, c.error);
  }
  // As with direct saves, a refused request must not leave even the journal folder behind.
  EXPECT_FALSE(fs::exists(root));

  // With neither folder available the commands give one common text. The save request is otherwise
  // valid, so the missing folder is the only possible cause.
  testing::TempUserFolders none(false, false);
  EXPECT_EQ(journal_shot_save(none, raw(png), headers("live", "501", "1", "entry", "1")).error().message,
            kNoUserFolder);
  EXPECT_EQ(journal_shot_list(none, "live", std::nullopt).error().message, kNoUserFolder);
  EXPECT_EQ(journal_shot_read(none, "live/501/1/entry-1.png").error().message, kNoUserFolder);
  EXPECT_EQ(journal_shot_delete(none, "live/501/1/entry-1.png").error().message, kNoUserFolder);
}

}  // namespace
}  // namespace varnello::desktop::journal_shots
