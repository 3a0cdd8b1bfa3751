// The shell with real windows and web views (run under Xvfb by with_display.sh).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "config/app_config.hpp"
#include "mt5_bridge_core/log/log.hpp"
#include "shell/shell.hpp"
#include "tray_host.hpp"

const varnello::desktop::EmbeddedFiles& shell_fixture_files();

namespace varnello::shell {
namespace {

using namespace std::chrono_literals;

// The value of the call's header `name` as the shell passed it (names lower-cased).
std::optional<std::string_view> header_of(const desktop::ipc::Invoke& call, std::string_view name) {
  for (const auto& header : call.headers)
    if (header.name == name) return header.value;
  return std::nullopt;
}

// The test-only commands, registered as the application's own would be.
class TestCommands : public CommandHandler {
 public:
  void handle(desktop::ipc::Invoke request, desktop::ipc::Responder reply) override {
    calls[request.command] += 1;
    last = request;
    if (request.command == "echo") return reply.json(request.body);
    if (request.command == "raw_echo") return reply.bytes(std::vector<std::uint8_t>(request.body.begin(), request.body.end()));
    if (request.command == "fail") return reply.error("Risk Guard locked: daily loss 5.2 % ≥ 5 %");
    if (request.command == "probe") return reply.json("true");
    if (request.command == "later") {
      // Answered from another thread, after the handler returned.
      std::thread([r = std::move(reply)]() mutable {
        std::this_thread::sleep_for(20ms);
        r.json("\"late\"");
      }).detach();
      return;
    }
    if (request.command == "dropped") return;  // the responder goes out of scope unanswered
    reply.error(desktop::ipc::command_not_found(request.command));
  }
  std::map<std::string, int> calls;
  desktop::ipc::Invoke last;
};

// A page that keeps the bridge events it is given, and counts the deliveries that brought them.
constexpr const char* kListenCountingDeliveries = R"(
    window.got = []; window.deliveries = 0; let inDelivery = false;
    await varnelloShell.listen('mt5:event', (p) => {
      if (!inDelivery) { inDelivery = true; window.deliveries++; queueMicrotask(() => { inDelivery = false; }); }
      window.got.push(p);
    });
    return true;)";

class ShellWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered before the shell first logs, so the shell's lines reach this test's capture.
    shell_log_->sinks().push_back(log_);
    auto context = desktop::build_app_context(shell_fixture_files());
    ASSERT_TRUE(context) << context.error().message;
    context_ = std::move(*context);
    auto shell = Shell::create({.context = &context_, .handler = &commands_, .automation = false, .web_data_dir = std::nullopt});
    ASSERT_TRUE(shell) << shell.error().message;
    shell_ = std::move(*shell);
    open("main");
  }
  void TearDown() override {
    shell_.reset();
    std::erase(shell_log_->sinks(), log_);
  }

  // True once the shell has logged `text`, the window loop running meanwhile.
  bool wait_logged(std::string_view text) {
    return shell_->iterate_until([&] {
      for (const auto& line : log_->last_formatted())
        if (line.find(text) != std::string::npos) return true;
      return false;
    }, 10s);
  }

  void open(const std::string& label, const std::string& url = "index.html",
            std::chrono::milliseconds unfocused_delivery_gap = 0ms) {
    desktop::WindowConfig config = desktop::startup_windows().front();
    config.label = label;
    config.url = url;
    config.title = "window " + label;
    config.unfocused_delivery_gap = unfocused_delivery_gap;
    ASSERT_TRUE(shell_->open_window(config));
    wait_for(label, "document.readyState === 'complete' && window.moduleRan === true");
  }

  // Runs an async function body in the page and returns its JSON result.
  std::string eval(const std::string& label, const std::string& body) {
    std::optional<Result<std::string>> result;
    shell_->run_script(label, body, [&](Result<std::string> r) { result = std::move(r); });
    EXPECT_TRUE(shell_->iterate_until([&] { return result.has_value(); }, 10s)) << body;
    if (!result) return "<timeout>";
    if (!*result) return "<error: " + result->error().message + ">";
    return **result;
  }

  void wait_for(const std::string& label, const std::string& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (eval(label, "return !!(" + condition + ");") == "true") return;
      spin(50ms);
    }
    FAIL() << "timed out waiting in " << label << " for " << condition;
  }

  void spin(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    shell_->iterate_until([&] { return std::chrono::steady_clock::now() >= until; }, d + 10ms);
  }

  std::shared_ptr<spdlog::logger> shell_log_ = mt5_bridge_core::log::logger("varnello_shell");
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
  desktop::AppContext context_;
  TestCommands commands_;
  std::unique_ptr<Shell> shell_;
};

TEST_F(ShellWindow, EntryDocumentLoadsUnderItsPolicy) {
  EXPECT_EQ(eval("main", "return document.title;"), "\"Varnello MT5 Terminal\"");
  EXPECT_EQ(eval("main", "return location.href;"), "\"app://localhost/index.html\"");
  // The document's own inline script carries a hash in the policy; one added later does not.
  EXPECT_EQ(eval("main", "return window.documentInlineRan === true;"), "true");
  EXPECT_EQ(eval("main", "return window.injectedInlineRan === undefined;"), "true");
  EXPECT_THAT(eval("main", "return window.violations;"), testing::HasSubstr("script-src"));
  // Scripts and documents are read as UTF-8.
  EXPECT_EQ(eval("main", "return [window.moduleText, document.getElementById('text').textContent];"),
            "[\"Grüße\",\"Prüfseite\"]");
  // Frames are produced: a frame callback right after load runs.
  EXPECT_EQ(eval("main", "return await Promise.race([new Promise((r) => requestAnimationFrame(() => r('frame'))), "
                         "new Promise((r) => setTimeout(() => r('no frame'), 5000))]);"),
            "\"frame\"");
  // No 'self' in connect-src: the page cannot fetch its own origin.
  EXPECT_EQ(eval("main", "return await fetch('/assets/app.js').then(() => 'fetched', () => 'refused');"), "\"refused\"");
}

// What the interface needs of the policy in this web view: inline styles (the chart and the forms
// set them), data: and blob: pictures (screenshots, snapshots), a blob: worker (the analyst's
// scan), and the AI providers' origins; frames and other outside origins stay shut.
TEST_F(ShellWindow, ThePolicyLetsThroughWhatTheInterfaceUsesAndNothingElse) {
  EXPECT_EQ(eval("main", R"(
    const styled = document.createElement('p');
    styled.setAttribute('style', 'color: rgb(1, 2, 3)');
    document.body.append(styled);
    const sheet = document.createElement('style');
    sheet.textContent = '#text { margin-left: 7px; }';
    document.head.append(sheet);
    return [getComputedStyle(styled).color, getComputedStyle(document.getElementById('text')).marginLeft];)"),
            "[\"rgb(1, 2, 3)\",\"7px\"]");

  EXPECT_EQ(eval("main", R"(
    const load = (src) => new Promise((done) => {
      const img = new Image();
      img.onload = () => done(img.naturalWidth);
      img.onerror = () => done('refused');
      img.src = src;
    });
    const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';
    const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
    const blob = URL.createObjectURL(new Blob([bytes], {type: 'image/png'}));
    const worker = new Worker(URL.createObjectURL(new Blob(['postMessage(6 * 7)'], {type: 'text/javascript'})));
    const answer = await new Promise((done) => { worker.onmessage = (e) => done(e.data); worker.onerror = () => done('refused'); });
    worker.terminate();
    return [await load('data:image/png;base64,' + png), await load(blob), answer];)"),
            "[1,1,42]");

  // Refusals come in the order the page asked: by the time the outside origin's refusal (asked
  // after the provider's) and the frame's have come, a refusal of the provider would be there too.
  EXPECT_EQ(eval("main", R"(
    const seen = [];
    const name = (uri) => uri.startsWith('app:') ? 'app' : uri.startsWith('https://example.com') ? 'outside'
                        : uri.startsWith('https://api.openai.com') ? 'provider' : uri;
    const both = new Promise((done) => document.addEventListener('securitypolicyviolation', (e) => {
      seen.push(e.violatedDirective + ' ' + name(e.blockedURI));
      if (seen.some((s) => s.endsWith(' app')) && seen.some((s) => s.endsWith(' outside'))) done();
    }));
    const stop = new AbortController();
    fetch('https://api.openai.com/v1/models', {signal: stop.signal}).catch(() => {});
    fetch('https://example.com/', {signal: stop.signal}).catch(() => {});
    const frame = document.createElement('iframe');
    frame.src = 'app://localhost/index.html';
    document.body.append(frame);
    await both;
    stop.abort();
    return seen.sort();)"),
            "[\"connect-src outside\",\"frame-src app\"]");
}

TEST_F(ShellWindow, PageInterfaceIsFrozen) {
  EXPECT_EQ(eval("main", R"(
    const before = window.varnelloShell;
    try { window.varnelloShell = {}; } catch (e) {}
    try { delete window.varnelloShell; } catch (e) {}
    try { window.varnelloShell.invoke = null; } catch (e) {}
    const deliver = window.__varnelloShellDeliver;
    try { window.__varnelloShellDeliver = () => {}; } catch (e) {}
    return [window.varnelloShell === before, Object.isFrozen(before), typeof before.invoke, typeof before.listen,
            typeof before.setTitle, window.__varnelloShellDeliver === deliver];)"),
            "[true,true,\"function\",\"function\",\"function\",true]");
}

TEST_F(ShellWindow, InvokeRoundTripsJsonAndBytes) {
  EXPECT_EQ(eval("main", R"(
    const back = await varnelloShell.invoke('echo', {a: 1, text: 'é ✓', list: [true, null]});
    return [back.a, back.text, back.list];)"),
            "[1,\"é ✓\",[true,null]]");
  EXPECT_EQ(commands_.last.body, R"({"a":1,"text":"é ✓","list":[true,null]})");
  EXPECT_EQ(commands_.last.window_label, "main");
  EXPECT_FALSE(commands_.last.raw);

  EXPECT_EQ(eval("main", R"(
    const bytes = new Uint8Array(70000).map((_, i) => (i * 7) % 256);
    const back = await varnelloShell.invoke('raw_echo', bytes, {name: 'shot 1.png', 'X-Kind': 'journal'});
    return [back instanceof Uint8Array, back.length, back.every((b, i) => b === bytes[i])];)"),
            "[true,70000,true]");
  EXPECT_TRUE(commands_.last.raw);
  EXPECT_EQ(header_of(commands_.last, "x-name"), "shot 1.png");
  EXPECT_EQ(header_of(commands_.last, "x-kind"), "journal");

  EXPECT_EQ(eval("main", "return await varnelloShell.invoke('later');"), "\"late\"");
  EXPECT_EQ(eval("main", "return await varnelloShell.invoke('plugin:app|version');"), "\"0.1.14\"");
  EXPECT_EQ(eval("main", "return await varnelloShell.invoke('plugin:app|name');"), "\"Varnello\"");
  EXPECT_EQ(eval("main", "return await varnelloShell.invoke('plugin:app|identifier');"), "\"app.varnello.desktop\"");
}

TEST_F(ShellWindow, BuiltInsThePageReplacesChangeNothingTheInterfaceDoes) {
  // Each replacement passes through to the real one and notes its use while `watching` is set.
  // The page's own steps in that time touch none of them (`own` keeps its awaits off them, its
  // arguments have no prototype), and the events come back through the page's own emit so that
  // no other script runs meanwhile.
  EXPECT_EQ(eval("main", R"(
    const S = String, M = Map, P = Promise, R = Response, H = Headers;
    const used = []; let watching = false;
    const note = (name) => { if (watching) used.push(name); };
    const wrap = (owner, key, name) => {
      const real = owner[key];
      Object.defineProperty(owner, key, { configurable: true, writable: true, value: function (...a) {
        note(name);
        return new.target ? Reflect.construct(real, a, new.target) : Reflect.apply(real, this, a);
      } });
    };
    const spy = (owner, key, name) => {
      const real = Object.getOwnPropertyDescriptor(owner, key).get;
      Object.defineProperty(owner, key, { configurable: true, get() { note(name); return Reflect.apply(real, this, []); } });
    };
    const absent = (key, name) => Object.defineProperty(Object.prototype, key, { configurable: true, get() { note(name); } });
    wrap(S.prototype, 'toLowerCase', 'String#toLowerCase');
    wrap(S.prototype, 'startsWith', 'String#startsWith');
    for (const key of ['get', 'set', 'delete', 'values', 'forEach']) wrap(M.prototype, key, 'Map#' + key);
    wrap(P.prototype, 'then', 'Promise#then');
    wrap(P.prototype, 'catch', 'Promise#catch');
    wrap(R.prototype, 'text', 'Response#text');
    wrap(R.prototype, 'arrayBuffer', 'Response#arrayBuffer');
    wrap(H.prototype, 'get', 'Headers#get');
    spy(R.prototype, 'ok', 'Response#ok');
    spy(R.prototype, 'headers', 'Response#headers');
    for (const [owner, key] of [[window, 'String'], [window, 'TypeError'], [window, 'Error'], [window, 'setTimeout'],
                                [window, 'fetch'], [window, 'encodeURIComponent'], [Object, 'entries'], [JSON, 'parse'],
                                [JSON, 'stringify']]) wrap(owner, key, key);
    Object.defineProperty(P.prototype, 'constructor', { configurable: true, get() { note('Promise#constructor'); return P; } });
    Object.defineProperty(Uint8Array, Symbol.hasInstance, { configurable: true,
      value(v) { note('Uint8Array[hasInstance]'); return Reflect.apply(Function.prototype[Symbol.hasInstance], this, [v]); } });
    absent('mode', 'Object.prototype.mode');
    absent('toJSON', 'Object.prototype.toJSON');
    absent(Symbol.iterator, 'Object.prototype[iterator]');
    const sent = new Uint8Array([1, 2, 3]);
    const own = (p) => Object.defineProperty(p, 'constructor', { value: P });
    const got = [];
    let second = null;
    const secondTick = own(new P((resolve) => { second = resolve; }));
    wrap(Array.prototype, Symbol.iterator, 'Array#iterator');
    // The script runner calls this body's then once the body first waits for a later task.
    await own(varnelloShell.invoke('probe'));

    watching = true;
    const unlisten = await own(varnelloShell.listen('tick', (p) => { got.push(p.n); if (got.length === 2) second(); }));
    await own(varnelloShell.listen('tick', () => { throw new RangeError('a failing listener'); }));
    await own(varnelloShell.invoke('plugin:event|emit', Object.setPrototypeOf({event: 'tick', payload: Object.setPrototypeOf({n: 1}, null)}, null)));
    await own(varnelloShell.invoke('plugin:event|emit', Object.setPrototypeOf({event: 'tick', payload: Object.setPrototypeOf({n: 2}, null)}, null)));
    await secondTick;
    unlisten();
    await own(varnelloShell.setTitle('EURUSD · M5'));
    let refused = 'resolved', failed = 'resolved';
    try { await own(varnelloShell.invoke('')); } catch (e) { refused = e.message; }
    try { await own(varnelloShell.invoke('fail')); } catch (e) { failed = e.message; }
    const back = await own(varnelloShell.invoke('echo', Object.setPrototypeOf({a: 1, text: 'é'}, null)));
    const bytes = await own(varnelloShell.invoke('raw_echo', sent, Object.setPrototypeOf({Name: 'shot 1.png', 'X-Kind': 'journal'}, null)));
    watching = false;
    return [used, got, refused, failed, back.a, back.text, bytes.length, bytes[2]];)"),
            R"([[],[1,2],"invoke: command must be a non-empty string","Risk Guard locked: daily loss 5.2 % ≥ 5 %",1,"é",3,3])");
  EXPECT_TRUE(commands_.last.raw);
  EXPECT_EQ(header_of(commands_.last, "x-name"), "shot 1.png");
  EXPECT_EQ(header_of(commands_.last, "x-kind"), "journal");
  EXPECT_EQ(shell_->title("main"), "EURUSD · M5");
}

TEST_F(ShellWindow, ErrorsRejectWithTheirTextUnchanged) {
  auto rejection = [&](const std::string& call) {
    return eval("main", "try { await varnelloShell.invoke(" + call +
                            "); return 'resolved'; } catch (e) { return [e instanceof Error, e.message]; }");
  };
  EXPECT_EQ(rejection("'fail'"), "[true,\"Risk Guard locked: daily loss 5.2 % ≥ 5 %\"]");
  EXPECT_EQ(rejection("'plugin:window|close'"), "[true,\"Command plugin:window|close not allowed by ACL\"]");
  EXPECT_EQ(rejection("'plugin:notification|notify', {}"), "[true,\"Command plugin:notification|notify not allowed by ACL\"]");
  EXPECT_EQ(rejection("'plugin:event|listen', {}"), "[true,\"missing field `event`\"]");
  EXPECT_EQ(rejection("'no_such_command'"), "[true,\"Command no_such_command not found\"]");
  EXPECT_EQ(rejection("'dropped'"), "[true,\"the command ended without an answer\"]");
}

TEST_F(ShellWindow, ListenReceivesNativeEventsInOrderAndBatched) {
  eval("main", R"(
    window.got = []; window.deliveries = 0; let inDelivery = false;
    window.unlistenTick = await varnelloShell.listen('tick', (p) => {
      if (!inDelivery) { inDelivery = true; window.deliveries++; queueMicrotask(() => { inDelivery = false; }); }
      window.got.push(p);
    });
    window.bridge = [];
    await varnelloShell.listen('mt5:event', (p) => window.bridge.push(p));
    return true;)");
  for (int i = 0; i < 500; ++i) shell_->emit("tick", fmt::format("{{\"n\":{}}}", i));
  shell_->emit("not-listened", "1");
  std::thread other([&] { shell_->emit_text("mt5:event", R"({"type":"TICK","symbol":"EURUSD"})"); });
  other.join();
  wait_for("main", "window.got.length === 500 && window.bridge.length === 1");
  EXPECT_EQ(eval("main", "return window.got.every((p, i) => p.n === i);"), "true");
  EXPECT_EQ(eval("main", "return window.deliveries;"), "1");  // one turn, one call
  EXPECT_EQ(eval("main", "return window.bridge[0];"), "\"{\\\"type\\\":\\\"TICK\\\",\\\"symbol\\\":\\\"EURUSD\\\"}\"");

  // After unlisten the handler gets nothing more; an event emitted by a page reaches listeners.
  eval("main", "window.unlistenTick(); await varnelloShell.invoke('plugin:event|emit', {event: 'tick', payload: {n: -1}}); return true;");
  eval("main", "await varnelloShell.invoke('plugin:event|emit', {event: 'mt5:event', payload: 'from page'}); return true;");
  wait_for("main", "window.bridge.length === 2");
  EXPECT_EQ(eval("main", "return [window.got.length, window.bridge[1]];"), "[500,\"from page\"]");
}

TEST_F(ShellWindow, AnotherThreadsBurstReachesEveryWindowInOneDeliveryEach) {
  open("chart-1");
  eval("main", kListenCountingDeliveries);
  eval("chart-1", kListenCountingDeliveries);
  // The whole burst is emitted while the GTK thread is busy elsewhere (here: waiting for the join).
  std::thread quotes([&] {
    for (int i = 0; i < 300; ++i) {
      shell_->emit_text("mt5:event", fmt::format("q{}", i));
      if (i == 150) shell_->emit_to("chart-1", "mt5:event", "\"chart only\"");
    }
  });
  quotes.join();
  wait_for("main", "window.got.length === 300");
  wait_for("chart-1", "window.got.length === 301");
  EXPECT_EQ(eval("main", "return window.got.every((p, i) => p === 'q' + i);"), "true");
  EXPECT_EQ(eval("chart-1", "return [window.got[151], window.got.filter((p) => p.startsWith('q')).every((p, i) => p === 'q' + i)];"),
            "[\"chart only\",true]");
  EXPECT_EQ(eval("main", "return window.deliveries;"), "1");
  EXPECT_EQ(eval("chart-1", "return window.deliveries;"), "1");
}

TEST_F(ShellWindow, AWindowOutOfFocusTakesItsEventsTogetherWhenDueOrWhenItComesToTheFront) {
  // chart-1 would wait a minute between deliveries, so whatever reaches it early came by the focus.
  open("chart-1", "index.html", 60s);
  open("chart-2", "index.html", 200ms);
  for (const char* label : {"main", "chart-1", "chart-2"}) eval(label, kListenCountingDeliveries);
  shell_->focus_window("main");
  wait_for("main", "document.hasFocus()");
  const auto burst = [&](int from) {
    std::thread quotes([&] {
      for (int i = from; i < from + 100; ++i) shell_->emit_text("mt5:event", fmt::format("q{}", i));
    });
    quotes.join();
  };
  const std::string in_order = "return window.got.every((p, i) => p === 'q' + i);";

  // The first events since the windows opened reach every window at once.
  burst(0);
  for (const char* label : {"main", "chart-1", "chart-2"}) wait_for(label, "window.got.length === 100");
  // The next ones wait in the windows out of focus: chart-2's come together when its time is due,
  // chart-1's when it comes to the front.
  burst(100);
  wait_for("main", "window.got.length === 200");
  wait_for("chart-2", "window.got.length === 200");
  EXPECT_EQ(eval("chart-1", "return window.got.length;"), "100");
  shell_->focus_window("chart-1");
  wait_for("chart-1", "window.got.length === 200");
  // In front, a window takes each delivery as it comes again.
  burst(200);
  wait_for("chart-1", "window.got.length === 300");
  for (const char* label : {"main", "chart-1", "chart-2"}) {
    if (std::string_view(label) != "main") wait_for(label, "window.got.length === 300");
    EXPECT_EQ(eval(label, in_order), "true") << label;
  }
  EXPECT_EQ(eval("chart-1", "return window.deliveries;"), "3");
  EXPECT_EQ(eval("chart-2", "return window.deliveries;"), "3");
}

#ifdef VARNELLO_TEST_BUILD
TEST_F(ShellWindow, RequestsFromAnotherOriginAreRefusedBeforeTheirHandler) {
  EXPECT_EQ(eval("main", "return await varnelloShell.invoke('probe');"), "true");
  ASSERT_EQ(commands_.calls["probe"], 1);

  shell_->load_foreign_page_for_test("main", "<!doctype html><title>elsewhere</title><p>remote</p>", "http://127.0.0.1:9/");
  wait_for("main", "location.origin === 'http://127.0.0.1:9' && document.readyState === 'complete'");
  EXPECT_EQ(eval("main", "return typeof window.varnelloShell;"), "\"undefined\"");
  // CORS would hide any answer from such a page; what matters is that no command ran.
  const std::string outcome = eval("main", R"(
    const r = await fetch('ipc://localhost/probe', {method: 'POST', body: '{}', mode: 'no-cors'})
      .then((res) => 'answered ' + res.type, () => 'failed');
    const s = await fetch('ipc://localhost/plugin%3Aevent%7Cemit', {method: 'POST', mode: 'no-cors',
      headers: {'Content-Type': 'application/json'}, body: '{"event":"x"}'}).then(() => 'answered', () => 'failed');
    return [r, s];)");
  EXPECT_THAT(outcome, testing::Not(testing::HasSubstr("<"))) << outcome;  // the script itself ran
  // Both fetches have settled, and a handler runs before its answer goes out.
  EXPECT_EQ(commands_.calls["probe"], 1);  // the handler never ran for the foreign page
}

#endif

TEST_F(ShellWindow, OutsideNavigationAndPageOpenedWindowsAreDenied) {
  eval("main", "window.marker = 42; return true;");
  eval("main", "location.href = 'https://example.com/'; return true;");
  ASSERT_TRUE(wait_logged("denied navigation to https://example.com/"));
  EXPECT_EQ(eval("main", "return [location.href, window.marker];"), "[\"app://localhost/index.html\",42]");
  // The shell refuses a page's new window while the page waits in window.open.
  EXPECT_EQ(eval("main", "return window.open('app://localhost/index.html') === null;"), "true");
  EXPECT_EQ(shell_->window_labels(), std::vector<std::string>{"main"});
}

TEST_F(ShellWindow, SetTitleChangesAChartWindowsTitleWhereTheTableAllows) {
  open("chart-1", "index.html#symbol=EURUSD");
  EXPECT_EQ(eval("chart-1", "return location.hash;"), "\"#symbol=EURUSD\"");
  EXPECT_EQ(eval("chart-1", "await varnelloShell.setTitle('EURUSD · M5'); return true;"), "true");
  EXPECT_EQ(shell_->title("chart-1"), "EURUSD · M5");
  EXPECT_EQ(shell_->title("main"), "window main");

  // A window whose label no pattern covers gets no shell command, but the application's own ones.
  open("scratch");
  EXPECT_EQ(eval("scratch", "return await varnelloShell.setTitle('x').then(() => 'set', (e) => e.message);"),
            "\"Command plugin:window|set_title not allowed by ACL\"");
  EXPECT_EQ(shell_->title("scratch"), "window scratch");
  EXPECT_EQ(eval("scratch", "return await varnelloShell.invoke('probe');"), "true");

  // A chart window closes for good and frees its label.
  shell_->request_close("chart-1");
  EXPECT_TRUE(shell_->iterate_until([&] { return !shell_->has_window("chart-1"); }, 5s));
}

TEST_F(ShellWindow, ClosingMainHidesItWhileATrayHostShowsTheIcon) {
  test::TrayHost host;
  ASSERT_TRUE(shell_->iterate_until([&] { return host.owns_name(); }, 5s));
  ASSERT_TRUE(shell_->build_tray());
  ASSERT_TRUE(shell_->iterate_until([&] { return shell_->tray_connected(); }, 10s)) << "the tray never registered";
  EXPECT_EQ(host.items().size(), 1u);

  eval("main", "window.marker = 'kept'; return true;");
  shell_->request_close("main");
  ASSERT_TRUE(shell_->iterate_until([&] { return !shell_->is_visible("main"); }, 5s));
  // Hidden, not gone: the same page comes back below with its marker.
  EXPECT_TRUE(shell_->has_window("main"));
  EXPECT_FALSE(shell_->exit_requested());

  // The tray's menu as the host reads it; "Show Varnello" brings back the same window.
  auto spin = [&](const std::function<bool()>& done) { return shell_->iterate_until(done, 5s); };
  const auto items = host.menu(spin);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].label, "Show Varnello");
  EXPECT_EQ(items[1].label, "Quit (stops Risk Guard)");
  ASSERT_TRUE(host.click(items[0].id, spin));
  ASSERT_TRUE(shell_->iterate_until([&] { return shell_->is_visible("main"); }, 5s));
  EXPECT_EQ(eval("main", "return window.marker;"), "\"kept\"");
  EXPECT_FALSE(shell_->exit_requested());

  ASSERT_TRUE(host.click(items[1].id, spin));
  ASSERT_TRUE(shell_->iterate_until([&] { return shell_->exit_requested().has_value(); }, 5s));
  EXPECT_EQ(shell_->exit_requested(), 0);
}

TEST_F(ShellWindow, ClosingMainQuitsWhenNoTrayHostShowsTheIcon) {
  ASSERT_TRUE(shell_->build_tray());
  // No host on this bus: had one taken the icon, the close below would hide instead of quitting.
  ASSERT_FALSE(shell_->tray_connected());
  shell_->request_close("main");
  ASSERT_TRUE(shell_->iterate_until([&] { return shell_->exit_requested().has_value(); }, 5s));
  EXPECT_EQ(shell_->exit_requested(), 0);
}

TEST_F(ShellWindow, LocalStorageChangesReachOtherWindows) {
  open("chart-2");
  eval("chart-2", "window.storageEvents = []; addEventListener('storage', (e) => storageEvents.push([e.key, e.newValue])); return true;");
  eval("main", "localStorage.setItem('varnello:drawings:v2', '[1,2]'); return true;");
  wait_for("chart-2", "window.storageEvents.length === 1");
  EXPECT_EQ(eval("chart-2", "return [storageEvents[0], localStorage.getItem('varnello:drawings:v2')];"),
            "[[\"varnello:drawings:v2\",\"[1,2]\"],\"[1,2]\"]");
}

}  // namespace
}  // namespace varnello::shell
