// The cloud feature commands through the dispatcher's table against the loopback web service:
// every answer reader over the service's scripted faults, the checks that come before the
// sign-in, the query and body each command sends, and a signed-in round through the service's
// own state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands/cloud_fixture.hpp"
#include "services/fakes.hpp"
#include "shared_constants.hpp"

namespace varnello::desktop {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Kind = ipc::Answer::Kind;

// The canonical form of an id, 8-4-4-4-12 hex digits with hyphens, and the base for the malformed
// ids in the tables below: wrapped in braces, stripped of hyphens, a digit short or a digit too
// long.
constexpr std::string_view kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The same id in capitals. The id check takes it, and the mentor table shows that it goes into the
// request path as given, not lowered.
constexpr std::string_view kUpperId = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// Adds a running web service and recording doubles for folders, process spawning and notifications
// to the base fixture. A test starts signed out and picks one of two sign-ins: store_sign_in when
// scripted faults or the recorded request are all that matter, sign_in when the service's own
// routes must accept the token.
class CloudFeatureCommands : public testing::CloudCommands {
 protected:
  CloudFeatureCommands() {
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and
    // GoogleTest does not allow that in a constructor.
    EXPECT_TRUE(sim_.start());
    // The doubles are declared further down, but their default initializers have already run when
    // this body starts, so the context gets live objects and not null pointers.
    context_.services.folders = folders_;
    context_.services.spawner = spawner_;
    context_.services.notifier = notifier_;
  }

  // Signed in as far as the store goes, with a token the service does not know: the scripted
  // faults answer before any route looks at it.
  void store_sign_in(std::string api_url = {}) {
    // An empty address stands for the loopback service; passing another one points the commands
    // elsewhere, as the refused-port check does. The fatal assertion leaves this helper only, so a
    // test carries on after a failed save, with that failure recorded.
    ASSERT_TRUE(harness_.store().save_config(
        {api_url.empty() ? sim_.base_url() : api_url, "trader@example.com",
         mt5_bridge_core::cloud_sync::SecretText(mt5_bridge_core::cloud_sync::testing::kBridgeToken)}));
  }
  // Signed in through the service, whose routes then answer from their own state.
  void sign_in() {
    // The account has to exist before the login command runs, since the service checks the
    // password against it. The token then stored is one the service issued, which lets its routes
    // answer without scripted faults.
    sim_.add_account({"trader@example.com", "pw-PLANTED-SECRET-1", true});
    ASSERT_THAT(text("cloud_login", fmt::format(R"({{"apiUrl":"{}","email":"trader@example.com","password":"pw-PLANTED-SECRET-1"}})",
                                                sim_.base_url())),
                StartsWith(R"({"kind":"signedIn")"));
  }
  // The address of a port nobody listens on.
  static std::string refused_address() {
    // Starting a second service makes the system hand out a real port, and stopping it closes that
    // port again. The address is read in between, while the service still has it.
    cloud_sim::CloudSim gone;
    EXPECT_TRUE(gone.start());
    std::string address = gone.base_url();
    gone.stop();
    return address;
  }
  // Returns a copy of the newest recorded request, or nothing when none has arrived. Tests read it
  // as last_request()->body within one expression; a reference kept from that would dangle once
  // the temporary is gone.
  std::optional<cloud_sim::RecordedRequest> last_request() const {
    auto all = sim_.requests();
    if (all.empty()) return std::nullopt;
    return all.back();
  }

  std::shared_ptr<testing::TempUserFolders> folders_ = std::make_shared<testing::TempUserFolders>();
  std::shared_ptr<testing::RecordingSpawner> spawner_ = std::make_shared<testing::RecordingSpawner>();
  std::shared_ptr<testing::RecordingNotifier> notifier_ = std::make_shared<testing::RecordingNotifier>();
};

// Calls each name in the shared table with empty arguments. Many commands may reject that, and a
// rejection passes as long as it has a text; what fails is a name the dispatcher does not know or
// a handler that finishes without answering. The pinned count makes adding or removing a command a
// deliberate edit of this test too.
TEST_F(CloudFeatureCommands, EveryCommandOfTheSharedTableIsRegisteredAndAnswers) {
  ASSERT_EQ(ipc_commands::all.size(), 57u);
  for (std::string_view name : ipc_commands::all) {
    const ipc::Answer a = call(std::string(name), "{}");
    EXPECT_NE(a.text, ipc::command_not_found(name)) << name;
    EXPECT_NE(a.text, ipc::kNoAnswer) << name;
    if (a.kind == Kind::error) {
      EXPECT_FALSE(a.text.empty()) << name;
    }
  }
}

// A fault of the service, and what each answer reader makes of it.
struct Fault {
  // Used in failure labels only; the link to the expected answers is the position in the list.
  std::string name;
  cloud_sim::Fault fault;
};

// The order is a contract: entry i is matched with expected[i] of each reader, so inserting a
// fault means inserting an answer at the same place in all four tables. The bodies probe separate
// branches: an error that is a string, an HTML page, an error that is a number, a status without a
// known phrase, no body, text after valid JSON, and a body that breaks off early.
std::vector<Fault> faults() {
  return {
      {"404 json", {.status = 404, .body = R"({"error":"not found"})"}},
      {"500 html", {.status = 500, .body = "<html>down</html>", .content_type = "text/html"}},
      {"500 json without error", {.status = 500, .body = R"({"message":"x","error":5})"}},
      {"599 empty", {.status = 599, .body = ""}},
      {"200 empty", {.status = 200, .body = ""}},
      {"200 trailing", {.status = 200, .body = R"({"items":[]} x)"}},
      {"204", {.status = 204, .body = ""}},
      {"200 cut", {.status = 200, .body = R"({"items":[1,2,3,4,5,6,7,8]})", .cut_after = 9}},
  };
}

// One reader's table: the command called, the path the fault is set on, and per fault the answer
// (kind and text, or the text's beginning when it ends with "...").
struct ReaderCase {
  // The expected list holds nine entries, eight for the faults in their order and a last one for
  // the refused port, which the test reads with back().
  std::string command;
  std::string args;
  std::string method;
  std::string path;
  std::vector<std::string> expected;  // one per fault, then the refused port
};

// Puts the three kinds of answer into one comparable string, with "error: " or "bytes: " in front
// and nothing before plain text. An expected "error: Cannot reach cloud API: ..." drops its three
// dots and is compared as a beginning, so wording that comes from the network or JSON library is
// not pinned.
void expect_answer(const ipc::Answer& a, const std::string& expected, const std::string& label) {
  const std::string got = (a.kind == Kind::error ? "error: " : a.kind == Kind::bytes ? "bytes: " : "") +
                          (a.kind == Kind::bytes ? std::string(a.bytes.begin(), a.bytes.end()) : a.text);
  if (expected.ends_with("..."))
    EXPECT_THAT(got, StartsWith(expected.substr(0, expected.size() - 3))) << label;
  else
    EXPECT_EQ(got, expected) << label;
}

// Failed statuses read the same for all four readers: the service's own error string if it is one,
// else the status phrase, else "error" as for 599. They part on success. The two JSON readers
// reject an empty, trailing or cut body; the delete answers null whatever the body holds; the
// image passes the bytes on, so an empty body is a valid empty image, but a cut one counts as
// unreachable.
TEST_F(CloudFeatureCommands, EachAnswerReaderOverTheServicesFaults) {
  const std::string unexpected = "error: Unexpected cloud API response: ...";
  const std::string unreachable = "error: Cannot reach cloud API: ...";
  const std::vector<ReaderCase> cases{
      {"cloud_journal_list", "{}", "GET", "/api/v1/journal",
       {"error: Cloud API error (404): not found", "error: Cloud API error (500): Internal Server Error",
        "error: Cloud API error (500): Internal Server Error", "error: Cloud API error (599): error", unexpected,
        unexpected, unexpected, unexpected, unreachable}},
      {"cloud_drawings", "{}", "GET", "/api/v1/drawings",
       {"error: Cloud API error (404): not found", "error: Cloud API error (500): Internal Server Error",
        "error: Cloud API error (500): Internal Server Error", "error: Cloud API error (599): error", unexpected,
        unexpected, unexpected, unexpected, unreachable}},
      {"cloud_backtest_delete", fmt::format(R"({{"id":"{}"}})", kId), "DELETE", fmt::format("/api/v1/backtests/{}", kId),
       {"error: Cloud API error (404): not found", "error: Cloud API error (500): Internal Server Error",
        "error: Cloud API error (500): Internal Server Error", "error: Cloud API error (599): error", "null", "null",
        "null", "null", unreachable}},
      {"cloud_journal_image", fmt::format(R"({{"id":"{}"}})", kId), "GET", fmt::format("/api/v1/journal/images/{}", kId),
       {"error: Cloud API error (404): not found", "error: Cloud API error (500): Internal Server Error",
        "error: Cloud API error (500): Internal Server Error", "error: Cloud API error (599): error", "bytes: ",
        R"(bytes: {"items":[]} x)", "bytes: ", unreachable, unreachable}},
  };
  store_sign_in();
  for (const ReaderCase& c : cases) {
    const auto all = faults();
    for (std::size_t i = 0; i < all.size(); ++i) {
      // Set again before each call, so the answer checked belongs to this fault and not to the one
      // before it.
      sim_.fault(c.method, c.path, all[i].fault);
      expect_answer(call(c.command, c.args), c.expected[i], c.command + " / " + all[i].name);
    }
  }
  // Signing in again replaces the stored address, so the last round goes to a closed port. It has
  // to follow the fault loop, which needs the working address.
  const std::string address = refused_address();
  store_sign_in(address);
  for (const ReaderCase& c : cases) expect_answer(call(c.command, c.args), c.expected.back(), c.command + " / refused");
}

TEST_F(CloudFeatureCommands, JsonValuesComeBackCompactWithSortedKeysTheLastOfARepeatedKeyWinning) {
  store_sign_in();
  // The key b comes twice, and its later value 4 replaces 1; the nested object is sorted too, and
  // 1.50 is rewritten as 1.5.
  sim_.fault("GET", "/api/v1/journal", {.status = 200, .body = R"( {"b": 1, "a": {"d": [2, 1.50], "c": 3}, "b": 4} )"});
  EXPECT_EQ(text("cloud_journal_list"), R"({"a":{"c":3,"d":[2,1.5]},"b":4})");
  // A value sent to the service: the same form, whatever order and spacing it came in.
  sim_.fault("PUT", "/api/v1/journal/entries/7/9", {.status = 200, .body = "{}"});
  EXPECT_EQ(text("cloud_journal_save", R"({"account":7,"positionId":9,"entry":{"z":true, "m":null,"m":"last"}})"), "{}");
  EXPECT_EQ(last_request()->body, R"({"m":"last","z":true})");
  EXPECT_EQ(mt5_bridge_core::cloud_sync::reason_phrase(203), "Non-Authoritative Information");
}

TEST_F(CloudFeatureCommands, ListingsPickTheirItems) {
  store_sign_in();
  // A missing items key, or an answer that is no object, gives an empty list, while an explicit
  // null is passed through as null. Anything beside items, such as next, is dropped.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"{}", "[]"}, {"[]", "[]"}, {R"({"other":1})", "[]"}, {R"({"items":null})", "null"},
      {R"({"items":[{"b":1,"a":2}],"next":3})", R"([{"a":2,"b":1}])"}};
  for (const auto& [body, expected] : cases) {
    for (const auto& [command, path] : std::vector<std::pair<std::string, std::string>>{
             {"cloud_journal_images_all", "/api/v1/journal/images"}, {"cloud_backtest_list", "/api/v1/backtests"}}) {
      sim_.fault("GET", path, {.status = 200, .body = body});
      EXPECT_EQ(text(command), expected) << command << " " << body;
    }
  }
}

// Pins the order of checks in a command: arguments are read first, then the command's own rules,
// then the sign-in, and the network last. Each row breaks one stage and expects that stage's
// message, so moving a check shows up as a different text.
TEST_F(CloudFeatureCommands, OwnChecksComeBeforeTheSignInAndSignedOutNothingIsSent) {
  // A fragment without braces, so that rows can add further keys after it.
  const std::string id = fmt::format(R"("id":"{}")", kId);
  struct Case {
    std::string command;
    std::string args;
    std::string message;
  };
  const std::string journal = "Sign in to Varnello Cloud to use the trade journal";
  const std::string backtests = "Sign in to Varnello Cloud to save backtests";
  const std::string drawings = "Sign in to Varnello Cloud to sync drawing templates";
  // Some rows are there for what passes: the id in capitals and an entry or session of null get as
  // far as the sign-in message. An account or position must be above zero: account 0 and position
  // -1 are both unknown trades. An unknown mentor action also reaches the sign-in message, so that
  // name is checked later.
  const std::vector<Case> cases{
      {"cloud_journal_save", R"({"account":0,"positionId":5,"entry":{}})", "Unknown trade"},
      {"cloud_journal_save", R"({"account":5,"positionId":-1,"entry":{}})", "Unknown trade"},
      {"cloud_journal_save", R"({"account":5,"positionId":6,"entry":null})", journal},
      {"cloud_journal_image", fmt::format(R"({{"id":"{{{}}}"}})", kId), "Unknown screenshot"},
      {"cloud_journal_image", R"({"id":"0f8fad5bd9cb469fa16570867728950e"})", "Unknown screenshot"},
      {"cloud_journal_image", fmt::format(R"({{"id":"{} "}})", kId), "Unknown screenshot"},
      {"cloud_journal_image", R"({"id":"0f8fad5b-d9cb-469f-a165-7086772895é"})", "Unknown screenshot"},
      {"cloud_journal_image", fmt::format(R"({{"id":"{}"}})", kUpperId), journal},
      {"cloud_journal_delete_image", R"({"id":"x"})", "Unknown screenshot"},
      {"cloud_journal_list", "{}", journal},
      {"cloud_journal_images_all", "{}", journal},
      {"cloud_journal_delete_image", "{" + id + "}", journal},
      {"cloud_analytics_summary", "{}", "Sign in to Varnello Cloud to view analytics"},
      {"cloud_backtest_get", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950"})", "Unknown backtest"},
      {"cloud_backtest_get", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e0"})", "Unknown backtest"},
      {"cloud_backtest_save", R"({"id":"nope","session":{}})", "Unknown backtest"},
      {"cloud_backtest_delete", R"({"id":"nope"})", "Unknown backtest"},
      {"cloud_backtest_journal_list", R"({"id":"nope"})", "Unknown backtest"},
      {"cloud_backtest_journal_save", R"({"id":"nope","positionId":0,"entry":{}})", "Unknown backtest"},
      {"cloud_backtest_journal_save", "{" + id + R"(,"positionId":0,"entry":{}})", "Unknown trade"},
      {"cloud_backtest_list", "{}", backtests},
      {"cloud_backtest_get", "{" + id + "}", backtests},
      {"cloud_backtest_save", "{" + id + R"(,"session":null})", backtests},
      {"cloud_backtest_delete", "{" + id + "}", backtests},
      {"cloud_backtest_journal_list", "{" + id + "}", backtests},
      {"cloud_backtest_journal_save", "{" + id + R"(,"positionId":3,"entry":{}})", backtests},
      {"cloud_drawing_templates", "{}", drawings},
      {"cloud_save_drawing_template", R"({"template":{"tool":"FIB","kind":"template","style":null}})", drawings},
      {"cloud_delete_drawing_template", R"({"tool":"FIB","kind":"default","name":""})", drawings},
      {"cloud_drawings", "{}", drawings},
      {"cloud_sync_drawings", R"({"upserts":[],"deletes":[]})", drawings},
      {"cloud_mentor", R"({"action":"no such action"})", "Sign in to Varnello Cloud to use mentor sharing"},
      // The argument reader comes first of all.
      {"cloud_journal_save", R"({"account":5,"positionId":"6","entry":{}})",
       "invalid args `positionId` for command `cloud_journal_save`: ..."},
      {"cloud_backtest_save", "{" + id + "}",
       "invalid args `session` for command `cloud_backtest_save`: command cloud_backtest_save missing required key session"},
      {"cloud_save_drawing_template", R"({"template":{"tool":"FIB","kind":"template"}})",
       "invalid args `template` for command `cloud_save_drawing_template`: ..."},
      {"cloud_sync_drawings", R"({"upserts":[{"id":"d1","data":{}}],"deletes":[]})",
       "invalid args `upserts` for command `cloud_sync_drawings`: ..."},
      {"cloud_mentor", R"({"arg":"x"})", "invalid args `action` for command `cloud_mentor`: command cloud_mentor missing required key action"},
  };
  for (const Case& c : cases) expect_answer(call(c.command, c.args), "error: " + c.message, c.command + " " + c.args);
  // Covers the whole table at once: not one of the calls above reached the service.
  EXPECT_TRUE(sim_.requests().empty());

  // Signed in, the same bad ids are still refused before anything is sent.
  store_sign_in();
  // Only the rows about bad ids are repeated. With an account stored, the rows that ended at the
  // sign-in would now go through and send a request.
  for (const Case& c : cases)
    if (c.message.starts_with("Unknown")) expect_answer(call(c.command, c.args), "error: " + c.message, c.command);
  EXPECT_TRUE(sim_.requests().empty());
}

// The query order is fixed by the command and not by the arguments: account, to, from still goes
// out as from, to, account. A null or missing argument is left out, while an empty string stays as
// "to=". Spaces become +, and a colon becomes %3A. Account 0 is a legal filter, although saving an
// entry refuses it.
TEST_F(CloudFeatureCommands, QueriesAreFormEncodedInTheirFixedOrder) {
  store_sign_in();
  struct Case {
    std::string command;
    std::string args;
    std::string target;
  };
  const std::vector<Case> cases{
      {"cloud_journal_list", "{}", "/api/v1/journal"},
      {"cloud_journal_list", R"({"from":null,"to":null,"account":null})", "/api/v1/journal"},
      {"cloud_journal_list", R"({"account":0})", "/api/v1/journal?account=0"},
      {"cloud_journal_list", R"({"account":-3,"to":"","from":"2000-01-01T00:00:00Z"})",
       "/api/v1/journal?from=2000-01-01T00%3A00%3A00Z&to=&account=-3"},
      {"cloud_analytics_summary", R"({"tz":"Europe/Berlin","account":12345,"from":"2000-01-01T00:00:00Z"})",
       "/api/v1/analytics/summary?from=2000-01-01T00%3A00%3A00Z&account=12345&tz=Europe%2FBerlin"},
      {"cloud_delete_drawing_template", R"({"name":"My fib & co","kind":"template","tool":"FIB"})",
       "/api/v1/drawing-templates?tool=FIB&kind=template&name=My+fib+%26+co"},
      {"cloud_delete_drawing_template", R"({"tool":"FIB","kind":"default","name":""})",
       "/api/v1/drawing-templates?tool=FIB&kind=default&name="},
  };
  for (const Case& c : cases) {
    (void)call(c.command, c.args);
    // Guards the dereference below it. The answer itself is ignored, since only the target that
    // was recorded matters.
    ASSERT_TRUE(last_request()) << c.args;
    EXPECT_EQ(last_request()->target, c.target) << c.args;
  }
}

// {"p":"xx..."}: a session whose compact text is `size` bytes.
std::string session_of(std::size_t size) { return R"({"p":")" + std::string(size - 8, 'x') + R"("})"; }

// The limit is 1 MiB of compact JSON, inclusive. The wrapper {"p":""} takes 8 bytes, so session_of
// fills in size minus 8 letters and needs a size of at least 8, as the subtraction is unsigned and
// would wrap.
TEST_F(CloudFeatureCommands, ABacktestSessionIsMeasuredByItsCompactText) {
  store_sign_in();
  const std::string path = fmt::format("/api/v1/backtests/{}", kId);
  // With times set to 0 this one fault answers all three saves that reach the service in this
  // test.
  sim_.fault("PUT", path, {.status = 200, .body = R"({"saved":true})", .times = 0});
  const auto save = [&](const std::string& session) {
    return text("cloud_backtest_save", fmt::format(R"({{"id":"{}","session":{}}})", kId, session));
  };
  EXPECT_EQ(save(session_of(1'048'576)), R"({"saved":true})");
  EXPECT_EQ(last_request()->body.size(), 1'048'576u);
  EXPECT_EQ(save(session_of(1'048'577)), "error: This backtest is too large to save");
  // Still one hit after two saves: the session one byte over the limit was refused before sending.
  EXPECT_EQ(sim_.hits("PUT", path), 1u);
  // Pretty-printed over 1 MiB, it fits once compact and goes out compact with sorted keys.
  std::string pretty = "{\n";
  // Keys are written from k49999 down to k00000, with "a" last, the reverse of the sorted order.
  // The spaced text comes to 1,288,908 bytes and the compact one to 838,900, so measuring the raw
  // argument would wrongly refuse it.
  for (int i = 0; i < 50'000; ++i) pretty += fmt::format("    \"k{:05}\" :   \"{}\",\n", 49'999 - i, i);
  pretty += "    \"a\" : null\n}";
  ASSERT_GT(pretty.size(), 1'048'576u);
  EXPECT_EQ(save(pretty), R"({"saved":true})");
  EXPECT_LE(last_request()->body.size(), 1'048'576u);
  EXPECT_THAT(last_request()->body, StartsWith(R"({"a":null,"k00000":"49999","k00001":"49998",)"));
  // A null session is a value and is sent as such; only a missing key is refused, by the argument
  // reader.
  EXPECT_EQ(save("null"), R"({"saved":true})");
  EXPECT_EQ(last_request()->body, "null");
}

TEST_F(CloudFeatureCommands, TheMentorActionsMapToTheirRequests) {
  store_sign_in();
  struct Case {
    std::string args;
    std::string expected;  // "METHOD target body" or "error: message"
  };
  // Far above the body limit; the rows after it find the exact edge. With 8 bytes of wrapper,
  // 65,528 letters make 65,536 bytes and pass, and one more is refused, even for "get", which
  // sends no body.
  const std::string big(70'000, 'x');
  // Limits and names are strict, but the followers filter is lenient: a value of the wrong type, a
  // text over 200 characters or an unknown key is left out without an error. "follow" builds its
  // own body from arg and ignores the one given, while "save" and "feed" insist on a body.
  // Expected texts for requests without a body end in a space, because the comparison joins
  // method, target and body with spaces.
  const std::vector<Case> cases{
      {R"({"action":"get"})", "GET /api/v1/mentor "},
      {R"({"action":"get","arg":")" + std::string(200, 'a') + R"("})", "GET /api/v1/mentor "},
      {R"({"action":"get","arg":")" + std::string(201, 'a') + R"("})", "error: That's too long"},
      {R"({"action":"get","body":{"p":")" + big + R"("}})", "error: Request too large"},
      {R"({"action":"get","body":{"p":")" + std::string(65'528, 'x') + R"("}})", "GET /api/v1/mentor "},
      {R"({"action":"get","body":{"p":")" + std::string(65'529, 'x') + R"("}})", "error: Request too large"},
      {R"({"action":"Get"})", "error: Unknown mentor action"},
      {R"({"action":"get "})", "error: Unknown mentor action"},
      {R"({"action":"save","body":{"handle":"abc","b":[1]}})", R"(PUT /api/v1/mentor {"b":[1],"handle":"abc"})"},
      {R"({"action":"save","body":{}})", "PUT /api/v1/mentor {}"},
      {R"({"action":"save","body":null})", "error: Missing request body"},
      {R"({"action":"save"})", "error: Missing request body"},
      {R"({"action":"delete","body":{"x":1}})", "DELETE /api/v1/mentor "},
      {R"({"action":"check_handle"})", "GET /api/v1/mentor/handles/check?handle= "},
      {R"({"action":"check_handle","arg":"a b&c"})", "GET /api/v1/mentor/handles/check?handle=a+b%26c "},
      {R"({"action":"suggest_handle","arg":"Jo Ann"})", "GET /api/v1/mentor/handles/suggest?name=Jo+Ann "},
      {R"({"action":"followers","body":{"status":"pending","limit":20,"q":true,"sort":"","extra":1}})",
       "GET /api/v1/mentor/followers?status=pending&sort=&limit=20 "},
      {R"({"action":"followers","body":{"offset":2.5,"q":")" + std::string(201, 'q') + R"("}})",
       "GET /api/v1/mentor/followers?offset=2.5 "},
      {R"({"action":"followers","body":[1]})", "GET /api/v1/mentor/followers "},
      {R"({"action":"followers"})", "GET /api/v1/mentor/followers "},
      {fmt::format(R"({{"action":"approve","arg":"{}"}})", kUpperId),
       fmt::format("POST /api/v1/mentor/followers/{}/approve ", kUpperId)},
      {fmt::format(R"({{"action":"approve","arg":"{{{}}}"}})", kId), "error: Unknown trader"},
      {R"({"action":"approve","arg":"0f8fad5bd9cb469fa16570867728950e"})", "error: Unknown trader"},
      {R"({"action":"approve"})", "error: Unknown trader"},
      {fmt::format(R"({{"action":"remove_follower","arg":"{}"}})", kId),
       fmt::format("DELETE /api/v1/mentor/followers/{} ", kId)},
      {R"({"action":"following"})", "GET /api/v1/following "},
      {R"({"action":"follow","body":{"x":1}})", R"(POST /api/v1/following {"handle":""})"},
      {R"({"action":"follow","arg":"coach_1"})", R"(POST /api/v1/following {"handle":"coach_1"})"},
      {fmt::format(R"({{"action":"unfollow","arg":"{}"}})", kId), fmt::format("DELETE /api/v1/following/{} ", kId)},
      {R"({"action":"unfollow","arg":null})", "error: Unknown trader"},
      {R"({"action":"feed","body":{"cursors":{"m2":2,"m1":1}}})",
       R"(POST /api/v1/following/drawings {"cursors":{"m1":1,"m2":2}})"},
      {R"({"action":"feed"})", "error: Missing request body"},
  };
  for (const Case& c : cases) {
    // The count is taken first, so a refused action can be shown to send nothing and an accepted
    // one to send exactly one request.
    const std::size_t before = sim_.requests().size();
    const ipc::Answer a = call("cloud_mentor", c.args);
    if (c.expected.starts_with("error: ")) {
      EXPECT_EQ("error: " + a.text, c.expected) << c.args.substr(0, 120);
      EXPECT_EQ(sim_.requests().size(), before) << c.args.substr(0, 120);
      continue;
    }
    ASSERT_EQ(sim_.requests().size(), before + 1) << c.args.substr(0, 120);
    const auto sent = *last_request();
    EXPECT_EQ(sent.method + " " + sent.target + " " + sent.body, c.expected) << c.args.substr(0, 120);
  }
  // 204 is null without a body; a 2xx without one is not an answer.
  sim_.fault("DELETE", "/api/v1/mentor", {.status = 204, .body = ""});
  EXPECT_EQ(text("cloud_mentor", R"({"action":"delete"})"), "null");
  // Stricter than cloud_backtest_delete, which takes an empty 200 as null.
  sim_.fault("DELETE", "/api/v1/mentor", {.status = 200, .body = ""});
  EXPECT_THAT(text("cloud_mentor", R"({"action":"delete"})"), StartsWith("error: Unexpected cloud API response: "));
  sim_.fault("POST", "/api/v1/following/drawings", {.status = 200, .body = R"({"mentors":[{"z":1,"a":2}]})"});
  EXPECT_EQ(text("cloud_mentor", R"({"action":"feed","body":[]})"), R"({"mentors":[{"a":2,"z":1}]})");
}

TEST_F(CloudFeatureCommands, DrawingRecordsAreReadAndWrittenByTheirRules) {
  store_sign_in();
  // A record is written in the fixed order id, symbol, data, updatedAt, and only the free-form
  // data inside is sorted. A null updatedAt disappears, a null data stays, and unknown keys are
  // dropped.
  sim_.fault("GET", "/api/v1/drawings",
             {.status = 200,
              .body = R"({"drawings":[{"id":"d1","symbol":"EURUSD","data":{"b":1,"a":2},"updatedAt":null,"x":1},)"
                      R"({"id":"d2","symbol":"XAUUSD","data":null,"updatedAt":"2026-01-02T03:04:05Z"}],"more":true})"});
  EXPECT_EQ(text("cloud_drawings"), R"([{"id":"d1","symbol":"EURUSD","data":{"a":2,"b":1}},)"
                                    R"({"id":"d2","symbol":"XAUUSD","data":null,"updatedAt":"2026-01-02T03:04:05Z"}])");
  // The record has no symbol, and that one gap rejects the whole answer instead of skipping the
  // record.
  sim_.fault("GET", "/api/v1/drawings", {.status = 200, .body = R"({"drawings":[{"id":"d1","data":{}}]})"});
  EXPECT_THAT(text("cloud_drawings"), StartsWith("error: Unexpected cloud API response: "));
  sim_.fault("GET", "/api/v1/drawing-templates", {.status = 200, .body = R"({"templates":[]})"});
  EXPECT_EQ(text("cloud_drawing_templates"), "[]");

  // The reply lacks a name, which is read as an empty one. The same rule shapes what is sent: name
  // is filled in, while the null updatedAt and the unknown x are removed.
  sim_.fault("PUT", "/api/v1/drawing-templates", {.status = 200, .body = R"({"tool":"FIB","kind":"template","style":1,"extra":2})"});
  EXPECT_EQ(text("cloud_save_drawing_template", R"({"template":{"tool":"FIB","kind":"template","style":null,"updatedAt":null,"x":1}})"),
            R"({"tool":"FIB","kind":"template","name":"","style":1})");
  EXPECT_EQ(last_request()->body, R"({"tool":"FIB","kind":"template","name":"","style":null})");

  sim_.fault("POST", "/api/v1/drawings/sync", {.status = 204, .body = ""});
  EXPECT_EQ(text("cloud_sync_drawings", R"({"upserts":[],"deletes":[]})"), "null");
  EXPECT_EQ(last_request()->body, R"({"upserts":[],"deletes":[]})");
}

TEST_F(CloudFeatureCommands, SignedInTheServicesOwnStateAnswersEveryFeature) {
  // No faults are scripted in this test, so each route checks the token and works on stored state.
  // The steps build on one another: a later line often reads what an earlier one saved, and their
  // order matters.
  sign_in();
  // Drawings and templates.
  EXPECT_EQ(text("cloud_drawings"), "[]");
  // Deleting an id the service never had is no error, so a sync can be repeated.
  EXPECT_EQ(text("cloud_sync_drawings",
                 R"({"upserts":[{"id":"d1","symbol":"EURUSD","data":{"kind":"TRENDLINE"}}],"deletes":["gone"]})"),
            "null");
  // Compared up to updatedAt only, because the service stamps that time itself.
  EXPECT_THAT(text("cloud_drawings"), StartsWith(R"([{"id":"d1","symbol":"EURUSD","data":{"kind":"TRENDLINE"},"updatedAt":")"));
  EXPECT_THAT(text("cloud_save_drawing_template", R"({"template":{"tool":"FIB","kind":"template","name":"Wide & tall","style":{"w":2}}})"),
              StartsWith(R"({"tool":"FIB","kind":"template","name":"Wide & tall","style":{"w":2},"updatedAt":")"));
  EXPECT_THAT(text("cloud_drawing_templates"), StartsWith(R"([{"tool":"FIB")"));
  EXPECT_EQ(text("cloud_delete_drawing_template", R"({"tool":"FIB","kind":"template","name":"Wide & tall"})"), "null");
  EXPECT_EQ(text("cloud_drawing_templates"), "[]");

  // Backtests and their notes.
  const std::string id = fmt::format(R"("id":"{}")", kId);
  EXPECT_EQ(text("cloud_backtest_get", "{" + id + "}"), "error: Cloud API error (404): not found");
  EXPECT_THAT(text("cloud_backtest_save", "{" + id + R"(,"session":{"symbol":"EURUSD","trades":[{"net":5},{"net":-2}]}})"),
              HasSubstr(R"("symbol":"EURUSD")"));
  // The service sums the trades of the saved session: 5 and -2 give 3.0.
  EXPECT_THAT(text("cloud_backtest_list"), HasSubstr(R"("netProfit":3.0,"symbol":"EURUSD")"));
  EXPECT_THAT(text("cloud_backtest_journal_save", "{" + id + R"(,"positionId":4,"entry":{"note":"late"}})"),
              StartsWith(R"({"note":"late","positionId":4,"updatedAt":")"));
  EXPECT_THAT(text("cloud_backtest_journal_list", "{" + id + "}"), StartsWith(R"([{"note":"late","positionId":4)"));
  EXPECT_EQ(text("cloud_backtest_delete", "{" + id + "}"), "null");
  // A second delete finds nothing and reports 404, unlike the drawing sync, which lets unknown ids
  // pass.
  EXPECT_EQ(text("cloud_backtest_delete", "{" + id + "}"), "error: Cloud API error (404): not found");

  // The journal and its screenshots.
  EXPECT_THAT(text("cloud_journal_save", R"({"account":42,"positionId":7,"entry":{"setup":"breakout"}})"),
              StartsWith(R"({"account":42,"positionId":7,"setup":"breakout","updatedAt":")"));
  // Eight signature bytes and the seven of "-image-" make the 15 that the listing later reports as
  // size. Line breaks and bytes above 127 show that the image travels as raw bytes, not as text.
  const std::string png("\x89PNG\r\n\x1a\n-image-", 15);
  // Placed straight into the service's state, and the id it returns is used for the listing, the
  // download and the delete that follow.
  const std::string shot = sim_.add_journal_image("trader@example.com", 42, 7, "entry", "image/png", png);
  // This listing keeps its items wrapper and nests each note under entry, while
  // cloud_journal_images_all returns the bare array.
  EXPECT_THAT(text("cloud_journal_list", R"({"account":42})"),
              StartsWith(fmt::format(R"({{"items":[{{"entry":{{"account":42,"positionId":7,"setup":"breakout",)")));
  EXPECT_THAT(text("cloud_journal_images_all"), StartsWith(R"([{"account":42,"createdAt":")"));
  EXPECT_THAT(text("cloud_journal_images_all"), HasSubstr(fmt::format(R"("id":"{}","kind":"entry","mime":"image/png","positionId":7,"size":15}}])", shot)));
  const ipc::Answer image = call("cloud_journal_image", fmt::format(R"({{"id":"{}"}})", shot));
  // Fatal, since the bytes compared next mean something only for an answer of that kind.
  ASSERT_EQ(image.kind, Kind::bytes);
  EXPECT_EQ(std::string(image.bytes.begin(), image.bytes.end()), png);
  EXPECT_EQ(text("cloud_journal_delete_image", fmt::format(R"({{"id":"{}"}})", shot)), "null");
  EXPECT_EQ(text("cloud_journal_images_all"), "[]");
  EXPECT_THAT(text("cloud_analytics_summary", R"({"tz":"Europe/Berlin"})"), HasSubstr(R"("timeZone":"Europe/Berlin")"));

  // Mentor sharing: the profile, a free handle, no followers yet.
  EXPECT_EQ(text("cloud_mentor", R"({"action":"get"})"), R"({"mentor":null})");
  EXPECT_EQ(text("cloud_mentor", R"({"action":"check_handle","arg":"coach_1"})"),
            R"({"available":true,"handle":"coach_1","reason":null,"valid":true})");
  EXPECT_EQ(text("cloud_mentor", R"({"action":"save","body":{"handle":"coach_1","displayName":"Coach","autoApprove":true,"paused":false}})"),
            R"({"mentor":{"autoApprove":true,"displayName":"Coach","followers":0,"handle":"coach_1","paused":false,"pending":0}})");
  EXPECT_EQ(text("cloud_mentor", R"({"action":"followers","body":{"limit":50}})"), R"({"followers":[],"total":0})");
  // The one profile in the service belongs to this same account, and following its handle is
  // answered as if no mentor had it.
  EXPECT_EQ(text("cloud_mentor", R"({"action":"follow","arg":"coach_1"})"), "error: Cloud API error (404): No mentor has that handle");
  EXPECT_EQ(text("cloud_mentor", R"({"action":"feed","body":{"cursors":{}}})"), R"({"mentors":[]})");
  EXPECT_EQ(text("cloud_mentor", R"({"action":"delete"})"), "null");
}

}  // namespace
}  // namespace varnello::desktop
