// The dispatcher through its table, without a display: names, argument reading, the two modes,
// raw bodies and the answer of every call exactly once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>


#include "ipc/answers.hpp"
#include "ipc/dispatcher.hpp"
#include "mt5_bridge_core/secret_store/secret_store.hpp"
#include "services/fakes.hpp"
#include "support/temp_dir.hpp"

namespace varnello::desktop::ipc {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Keeps the labels the commands pass instead of showing windows. `open_window` adds to the same
// list `has_window` searches, so a label counts as open from its first opening on; nothing takes
// one out. Opening cannot fail here. `focus_window` records the label without looking whether it
// is open.
class RecordingWindows final : public WindowHost {
 public:
  bool has_window(std::string_view label) const override { return std::ranges::find(open, label) != open.end(); }
  void focus_window(std::string_view label) override { focused.emplace_back(label); }
  mt5_bridge_core::Status open_window(const WindowConfig& config) override {
    open.push_back(config.label);
    return {};
  }
  std::vector<std::string> open, focused;
};

// Runs the dispatcher with two real executors: `io_` on one thread, which is also the window
// thread, and a pool of two. A test dispatches through `call`, `answer_of` or `error_of` on its
// own thread and reads the recording fakes after the call has let go of its responder.
class Dispatcher : public ::testing::Test {
 protected:
  Dispatcher() {
    auto vault = std::make_shared<mt5_bridge_core::secret_store::MemorySecretVault>();
    // The vault is captured by value and shared by each store made here, so a key written through
    // one command's store is still there for the next command's, which gets a store object of its
    // own.
    context_.services.secrets = [vault](std::string user) {
      return std::make_unique<mt5_bridge_core::secret_store::MemorySecretStore>(vault, std::move(user));
    };
    context_.services.notifier = notifier_;
    context_.services.spawner = spawner_;
    context_.services.folders = folders_;
    // The context holds plain pointers to members of this fixture, so they must stay valid for as
    // long as a command can run. The destructor sees to that by joining both executors first.
    context_.windows = &windows_;
    // The window thread of these tests is the io thread: one thread, like the toolkit's.
    context_.post_ui = [this](std::function<void()> fn) { asio::post(io_, std::move(fn)); };
    context_.io = &io_;
    context_.pool = &pool_;
  }
  ~Dispatcher() override {
    // Without this the guard would keep `run()` waiting for more work and the join below would
    // never return. Both joins stand in the destructor's body because members are destroyed only
    // after it, so a command still running finds its context, windows and fakes alive.
    work_.reset();
    thread_.join();
    pool_.join();
  }

  // Dispatches one call; returns its index in `answers_`, or none when the name is unknown.
  std::optional<std::size_t> call(std::string command, std::string body, bool raw = false, RequestHeaders headers = {}) {
    // The responder is taken first and `next_` is raised right after it, for unknown names too.
    // That keeps `index` equal to the list `answers_` has just added: the third call of a test
    // gets list 2.
    Responder r = answers_.responder();
    const std::size_t index = next_++;
    Invoke invoke{.command = std::move(command), .raw = raw, .body = std::move(body), .headers = std::move(headers)};
    if (!dispatch_ipc_command(context_, std::move(invoke), r)) {
      // A name the table does not know leaves the responder with the caller. It is answered here,
      // so dropping it at the end of the function does not add the automatic error.
      r.json("\"not dispatched\"");
      return std::nullopt;
    }
    return index;
  }
  // The call's one answer.
  Answer answer_of(std::string command, std::string body, bool raw = false, RequestHeaders headers = {}) {
    // `call` has returned by the time of the wait below, so its own responder variable is gone and
    // only the command can still hold the sink.
    const auto index = call(std::move(command), std::move(body), raw, std::move(headers));
    EXPECT_TRUE(index.has_value());
    if (!index) return {};
    // Waiting for the release rather than for the first answer is what makes the count below mean
    // something: a second answer would already be in the list, and a missing one shows as an empty
    // list.
    const auto got = answers_.wait_released(*index);
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? Answer{} : got.front();
  }
  std::string error_of(std::string command, std::string body) {
    const Answer a = answer_of(std::move(command), std::move(body));
    // The text is printed when the kind is wrong, so a command that unexpectedly succeeded shows
    // its result. The text is returned either way, and the test goes on.
    EXPECT_EQ(a.kind, Answer::Kind::error) << a.text;
    return a.text;
  }

  asio::io_context io_;
  // Declared before `thread_`, because members are built in this order: with no guard in place
  // `run()` could find nothing to do and return before the first command is posted.
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  // The thread starts while the members below it are still being built. That works because it
  // touches only `io_`, and nothing is posted there until a test dispatches.
  std::thread thread_{[this] { io_.run(); }};
  asio::thread_pool pool_{2};
  std::shared_ptr<testing::RecordingNotifier> notifier_ = std::make_shared<testing::RecordingNotifier>();
  std::shared_ptr<testing::RecordingSpawner> spawner_ = std::make_shared<testing::RecordingSpawner>();
  std::shared_ptr<testing::TempUserFolders> folders_ = std::make_shared<testing::TempUserFolders>();
  RecordingWindows windows_;
  CommandContext context_;
  Answers answers_;
  // The index the next responder will get in `answers_`. It stays in step only while responders
  // are taken through `call`; one taken straight from `answers_` would shift the later indexes.
  std::size_t next_ = 0;
};

TEST_F(Dispatcher, NamesAreMatchedExactly) {
  // Near misses of real names: other capitals, a trailing space, the empty name and a name in the
  // shell's plugin form. Each must be turned down by the dispatcher itself, with no trimming or
  // case folding.
  for (const char* name : {"Notify_os", "NOTIFY_OS", "notify_os ", "", "Save_bridge_ea", "plugin:event|listen"})
    EXPECT_FALSE(call(name, "{}").has_value()) << name;
  // Only the dispatch is checked here. The answer is not waited for, so the call may still be
  // running when the test body ends.
  EXPECT_TRUE(call("notify_os", R"({"title":"a","body":"b"})").has_value());
  EXPECT_THAT(command_names(), ::testing::Contains("send_bridge_command"));
}

TEST_F(Dispatcher, ArgumentsAreReadInTableOrderWithTheShellsArgumentError) {
  struct Case {
    const char* command;
    const char* body;
    const char* error;
  };
  // The duplicate cases fix the order of the checks. With `body` given as 7 and then as a string,
  // the error is the duplicate and not the wrong type. A null copy counts as well, as `owner`
  // shows. A payload that is no object is reported against the first key, `title`.
  const Case cases[] = {
      {"ai_key_get", "{}", "invalid args `provider` for command `ai_key_get`: command ai_key_get missing required key provider"},
      {"ai_key_get", R"({"provider":null})", "invalid args `provider` for command `ai_key_get`: invalid type: null, expected a string"},
      {"ai_key_get", R"({"provider":7})", "invalid args `provider` for command `ai_key_get`: invalid type: integer `7`, expected a string"},
      // The first key of the table is reported, whatever the payload's order.
      {"open_chart_window", R"({"timeframe":5})", "invalid args `symbol` for command `open_chart_window`: command open_chart_window missing required key symbol"},
      {"open_chart_window", R"({"timeframe":5,"symbol":"EURUSD"})", "invalid args `timeframe` for command `open_chart_window`: invalid type: integer `5`, expected a string"},
      {"journal_shot_list", R"({"owner":"5"})", "invalid args `scope` for command `journal_shot_list`: command journal_shot_list missing required key scope"},
      {"notify_os", "[1]", "invalid args `title` for command `notify_os`: invalid type: sequence, expected a map"},
      {"send_bridge_command", R"({"command":{"type":"NOPE"}})", "invalid args `command` for command `send_bridge_command`: unknown variant `NOPE`"},
      // A key twice is refused whichever copy would be read, as the bridge's readers refuse it.
      {"notify_os", R"({"title":"a","body":"b","title":"c"})", "invalid args `title` for command `notify_os`: duplicate field `title`"},
      {"notify_os", R"({"title":"a","body":7,"body":"b"})", "invalid args `body` for command `notify_os`: duplicate field `body`"},
      {"journal_shot_list", R"({"scope":"live","owner":null,"owner":"501"})", "invalid args `owner` for command `journal_shot_list`: duplicate field `owner`"},
  };
  // Compared by prefix, so a message may go on after the part given in the table.
  for (const Case& c : cases) EXPECT_THAT(error_of(c.command, c.body), ::testing::StartsWith(c.error)) << c.body;
  // None of them ran.
  EXPECT_TRUE(notifier_->shown.empty());
  // Several cases above name `notify_os` and `open_chart_window`, which would have left traces in
  // the fakes. The lists are read after each of those calls has released its responder, so none of
  // them can still add something.
  EXPECT_TRUE(windows_.open.empty());
}

// Texts are bounded before any command sees them; the error gives the size, never the text (a
// password's among them).
TEST_F(Dispatcher, ArgumentsAboveTheirSizeLimitsAreRefusedByTheirSize) {
  // 10 MiB is 10485760 bytes, and the JSON around it in the first case adds 57, which gives the
  // 10485817 of the expected error. The bound on the whole body is hit before single texts are
  // measured, so the error names the first key, `apiUrl`, although `email` is the long one.
  const std::string long_email(std::size_t{10} << 20, 'e');
  // The fillers are one-byte characters, so a limit plus one gives a text exactly one byte too
  // long: 1025 for 1024 here, 4097 for 4096 below.
  const std::string long_password(kSecretArgLimit + 1, 'p');
  const std::string long_id(kTextArgLimit + 1, 'i');
  struct Case {
    std::string command;
    std::string body;
    std::string error;
  };
  // Each kind of text has its own limit: 254 bytes for an email, 1024 for a secret, 4096 for other
  // texts. An optional key such as `owner` is bounded like a required one.
  const Case cases[] = {
      {"cloud_login", R"({"apiUrl":"http://127.0.0.1:1","email":")" + long_email + R"(","password":"x"})",
       "invalid args `apiUrl` for command `cloud_login`: the arguments are 10485817 bytes, more than the 1048576 allowed"},
      {"cloud_login", R"({"apiUrl":"http://127.0.0.1:1","email":")" + std::string(kEmailArgLimit + 1, 'e') + R"(","password":"x"})",
       "invalid args `email` for command `cloud_login`: a text of 255 bytes, longer than the 254 allowed"},
      {"cloud_login", R"({"apiUrl":"http://127.0.0.1:1","email":"a@b.c","password":")" + long_password + R"("})",
       "invalid args `password` for command `cloud_login`: a text of 1025 bytes, longer than the 1024 allowed"},
      {"mt5_diagnose", R"({"id":")" + long_id + R"("})",
       "invalid args `id` for command `mt5_diagnose`: a text of 4097 bytes, longer than the 4096 allowed"},
      {"journal_shot_list", R"({"scope":"live","owner":")" + long_id + R"("})",
       "invalid args `owner` for command `journal_shot_list`: a text of 4097 bytes, longer than the 4096 allowed"},
  };
  // The whole message is compared, not a prefix, so an error that also quoted the long text would
  // fail here.
  for (const Case& c : cases) EXPECT_EQ(error_of(c.command, c.body), c.error) << c.command;
  // At the limits they pass the reading (and fail later, on their content).
  EXPECT_THAT(error_of("journal_shot_read", R"({"id":")" + std::string(kTextArgLimit, 'i') + R"("})"),
              ::testing::Not(::testing::HasSubstr("allowed")));
}

TEST_F(Dispatcher, UnknownKeysAreIgnoredAndOptionalKeysTakeNullAndAbsenceAlike) {
  // `extra` comes twice and with two types. Repeats are refused only for keys the command reads,
  // so this payload still runs.
  const Answer shown = answer_of("notify_os", R"({"title":"Filled","extra":[1,2],"body":"EURUSD","extra":3})");
  EXPECT_EQ(shown.kind, Answer::Kind::json);
  EXPECT_EQ(shown.text, "null");
  ASSERT_EQ(notifier_->shown.size(), 1u);
  EXPECT_EQ(notifier_->shown[0], std::make_pair(std::string("Filled"), std::string("EURUSD")));

  // A missing `owner` and a null one must give the same result, here the empty list of a folder
  // with no pictures.
  for (const char* body : {R"({"scope":"live"})", R"({"scope":"live","owner":null})"}) {
    const Answer listed = answer_of("journal_shot_list", body);
    EXPECT_EQ(listed.kind, Answer::Kind::json) << listed.text;
    EXPECT_EQ(listed.text, "[]");
  }
  // Present, the optional key is read by its type.
  EXPECT_THAT(error_of("journal_shot_list", R"({"scope":"live","owner":3})"),
              ::testing::StartsWith("invalid args `owner` for command `journal_shot_list`: invalid type: integer `3`"));
}

TEST_F(Dispatcher, SyncAndAsyncCommandsAnswerOnceWithTheirResults) {
  // The calls build on each other: no key gives null, the key is stored without the spaces around
  // it, and the next read gives the trimmed text back as JSON. Each call is finished before the
  // next is dispatched.
  EXPECT_EQ(answer_of("ai_key_get", R"({"provider":"openai"})").text, "null");
  EXPECT_EQ(answer_of("ai_key_set", R"({"provider":"openai","key":"  sk-1 "})").text, "null");
  EXPECT_EQ(answer_of("ai_key_get", R"({"provider":"openai"})").text, R"("sk-1")");
  EXPECT_EQ(error_of("ai_key_get", R"({"provider":"other"})"), "unknown AI provider: other");

  // A raw body with its headers, then the same picture listed, read back as bytes and deleted.
  const auto png = testing::png_bytes(64);
  const std::string body(png.begin(), png.end());
  // The headers stand in for JSON arguments, as the body is the picture itself. The id is put
  // together from them: scope `live`, owner `501`, position `77`, then kind and creation time as
  // `entry-1000.png`.
  const Answer saved = answer_of("journal_shot_save", body, true,
                                 {{"x-scope", "live"}, {"x-owner", "501"}, {"x-position", "77"}, {"x-kind", "entry"}, {"x-created", "1000"}});
  ASSERT_EQ(saved.kind, Answer::Kind::json) << saved.text;
  EXPECT_THAT(saved.text, HasSubstr(R"("id":"live/501/77/entry-1000.png")"));
  EXPECT_THAT(answer_of("journal_shot_list", R"({"scope":"live","owner":"501"})").text, HasSubstr("entry-1000.png"));
  const Answer read = answer_of("journal_shot_read", R"({"id":"live/501/77/entry-1000.png"})");
  // A picture comes back as bytes rather than as JSON text, so the kind is checked before the
  // content.
  EXPECT_EQ(read.kind, Answer::Kind::bytes);
  EXPECT_EQ(read.bytes, png);
  EXPECT_EQ(answer_of("journal_shot_delete", R"({"id":"live/501/77/entry-1000.png"})").text, "null");
  EXPECT_FALSE(error_of("journal_shot_read", R"({"id":"live/501/77/entry-1000.png"})").empty());
  // Deleting the same picture again is an error, not a silent success.
  EXPECT_EQ(error_of("journal_shot_delete", R"({"id":"live/501/77/entry-1000.png"})"), "Unknown screenshot");

  // Window commands run on the window thread and answer from there.
  EXPECT_EQ(answer_of("open_panel_window", R"({"panel":"POSITIONS"})").text, "null");
  // The label is the panel's name in lower case behind `panel-`. The argument itself is matched
  // exactly, which is why `positions` is refused below.
  EXPECT_EQ(windows_.open, std::vector<std::string>{"panel-positions"});
  EXPECT_EQ(error_of("open_panel_window", R"({"panel":"positions"})"), "Unknown panel: positions");

  // Folder commands start the desktop's opener.
  EXPECT_EQ(answer_of("open_snapshot_folder", "{}").text, "null");
  ASSERT_EQ(spawner_->calls.size(), 1u);
  EXPECT_EQ(spawner_->calls[0][0], "xdg-open");
  EXPECT_EQ(answer_of("open_in_browser", R"({"url":"https://example.test/x"})").text, "null");
  // The complete argument list is compared: the address reaches the opener as one argument of its
  // own, with nothing added.
  EXPECT_EQ(spawner_->calls.back(), (std::vector<std::string>{"xdg-open", "https://example.test/x"}));
  EXPECT_EQ(error_of("open_in_browser", R"({"url":"file:///etc/passwd"})"), "Not a web address");
}

TEST_F(Dispatcher, RawBodyCommandsGivenJsonAreRefusedByTheCommand) {
  // The call gets past the dispatcher, as its error is the command's own and not an `invalid args`
  // text. Even an empty JSON object is not taken for an empty picture.
  EXPECT_EQ(error_of("journal_shot_save", R"({"scope":"live"})"), "Expected image bytes");
  EXPECT_EQ(error_of("save_snapshot", "{}"), "Expected image bytes");
}

TEST(Responder, AnswersOnceAndRejectsWhenDroppedUnanswered) {
  std::vector<Answer> got;
  {
    // The blocks end the responders' lives before the count below. The first was answered with
    // `json`, so neither the later `error` nor its destruction may add another answer.
    Responder r([&](Answer a) { got.push_back(std::move(a)); });
    r.json("1");
    r.error("late");
  }
  {
    Responder dropped([&](Answer a) { got.push_back(std::move(a)); });
    // The move takes the duty to answer along. Both objects are destroyed unanswered at the end of
    // the block, yet only `moved` may send the error; an answer from `dropped` as well would make
    // three in all.
    Responder moved(std::move(dropped));
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, "1");
  EXPECT_EQ(got[1].kind, Answer::Kind::error);
  EXPECT_EQ(got[1].text, kNoAnswer);
}

// The display times' zone data: the machine's files, read on the pool, one entry per zone asked.
TEST_F(Dispatcher, ZoneTransitionsAnswersFromTheZoneFolder) {
  mt5_bridge_core::testing::TempDir zones;
  std::filesystem::create_directories(zones.path() / "Etc");
  // The copy gives the zone a name that exists only in this folder, while `Asia/Kolkata` is left
  // out of it. Its error in the answer thus shows that the machine's own folder was not consulted.
  std::filesystem::copy_file(std::filesystem::path(zone_data::kSystemZoneFolder) / "Asia/Kolkata", zones.path() / "Etc/Here");
  context_.zone_folder = zones.path();

  // The range is the first day of 1970, in which the zone has no change, so `transitions` is
  // empty. The offset is 5.5 hours: 5.5 * 3600 = 19800 seconds. An unknown zone fails in its own
  // entry and leaves the rest of the answer whole.
  const Answer a = answer_of("zone_transitions", R"({"zones":["Etc/Here","Asia/Kolkata"],"from":0,"to":86400})");
  EXPECT_EQ(a.kind, Answer::Kind::json);
  EXPECT_EQ(a.text, R"([{"zone":"Etc/Here","offset":19800,"transitions":[]},)"
                    R"({"zone":"Asia/Kolkata","error":"Unknown time zone: Asia/Kolkata"}])");
  EXPECT_EQ(error_of("zone_transitions", R"({"zones":"Etc/Here","from":0,"to":1})"),
            "invalid args `zones` for command `zone_transitions`: invalid type: string \"Etc/Here\", expected a sequence");
  EXPECT_EQ(error_of("zone_transitions", R"({"zones":["Etc/Here"],"from":5,"to":5})"), "The time range must end after it starts");
}

}  // namespace
}  // namespace varnello::desktop::ipc
