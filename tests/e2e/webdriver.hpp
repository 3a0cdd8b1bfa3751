#pragma once
// A small W3C WebDriver client over loopback HTTP for whole-program runs: starts WebKitWebDriver,
// opens a session on the desktop program, and drives its windows.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <glib.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/json/writer.hpp"

extern char** environ;

namespace varnello::e2e {

namespace json = mt5_bridge_core::json;
using namespace std::chrono_literals;

inline std::uint16_t free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

struct Http {
  long status = 0;
  std::string body;  // the answer, or curl's error text when there was none
};

inline Http http(const std::string& method, const std::string& url, const std::string& body = "") {
  Http out;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
    static_cast<std::string*>(u)->append(p, s * n);
    return s * n;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  if (const CURLcode code = curl_easy_perform(curl); code == CURLE_OK)
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  else
    out.body = method + " " + url + ": " + curl_easy_strerror(code);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return out;
}

// The text as a JSON string.
inline std::string json_string(std::string_view text) {
  std::string out;
  json::Writer w(out);
  w.string(text);
  return out;
}

// The "value" member of an answer: a string as is, anything else as its JSON text.
inline std::string value_of(const std::string& body, std::string_view member = "") {
  json::Parser parser;
  auto doc = parser.parse(body);
  if (!doc) return "<unparsable: " + body + ">";
  simdjson::dom::element value;
  if (doc->raw()["value"].get(value) != simdjson::SUCCESS) return "<no value: " + body + ">";
  if (!member.empty() && value[member].get(value) != simdjson::SUCCESS) return "<no " + std::string(member) + ">";
  std::string_view text;
  if (value.get_string().get(text) == simdjson::SUCCESS) return std::string(text);
  return simdjson::to_string(value);
}

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// WebKitWebDriver on a port of its own; the program it starts inherits this environment and
// writes its output to `log_file`.
class Driver {
 public:
  explicit Driver(const std::filesystem::path& log_file) : port_(free_port()) {
    const std::string port_arg = "--port=" + std::to_string(port_);
    const char* argv[] = {"WebKitWebDriver", port_arg.c_str(), "--host=127.0.0.1", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, "WebKitWebDriver", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Driver() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  bool started() const { return pid_ > 0; }
  bool wait_ready() const {
    return eventually([&] { return http("GET", url("/status")).status == 200; }, 10s);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  std::uint16_t port_;
  pid_t pid_ = 0;
};

// One session on the program.
class Session {
 public:
  Session(const Driver& driver, const std::string& program) : driver_(driver) {
    const std::string capabilities = R"({"capabilities":{"alwaysMatch":{"webkitgtk:browserOptions":{"binary":)" +
                                     json_string(program) + R"(,"args":["--automation"]}}}})";
    const Http opened = http("POST", driver_.url("/session"), capabilities);
    if (opened.status == 200) base_ = "/session/" + value_of(opened.body, "sessionId");
    else error_ = opened.body;
  }
  ~Session() {
    if (!base_.empty()) http("DELETE", driver_.url(base_));
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool ok() const { return !base_.empty(); }
  const std::string& error() const { return error_; }

  Http get(const std::string& path) const { return http("GET", driver_.url(base_ + path)); }
  Http post(const std::string& path, const std::string& body) const { return http("POST", driver_.url(base_ + path), body); }

  std::string title() const { return value_of(get("/title").body); }
  // The element's id, none when no element matches.
  std::optional<std::string> find(const std::string& css) const {
    const Http found = post("/element", R"({"using":"css selector","value":)" + json_string(css) + "}");
    if (found.status != 200) return std::nullopt;
    return value_of(found.body, "element-6066-11e4-a52e-4f735466cecf");
  }
  std::string text(const std::string& css) const {
    const auto id = find(css);
    return id ? value_of(get("/element/" + *id + "/text").body) : std::string();
  }
  bool click(const std::string& css) const {
    const auto id = find(css);
    return id && post("/element/" + *id + "/click", "{}").status == 200;
  }
  // Types into the field as the keyboard would, after emptying it.
  bool type(const std::string& css, const std::string& text) const {
    const auto id = find(css);
    return id && post("/element/" + *id + "/clear", "{}").status == 200 &&
           post("/element/" + *id + "/value", R"({"text":)" + json_string(text) + "}").status == 200;
  }
  // The element's box in CSS pixels ("x,y,width,height"), empty when no element matches.
  std::string rect(const std::string& css) const {
    const auto id = find(css);
    if (!id) return {};
    json::Parser parser;
    auto doc = parser.parse(get("/element/" + *id + "/rect").body);
    if (!doc) return {};
    std::string out;
    for (const char* key : {"x", "y", "width", "height"}) {
      double v = 0;
      if (doc->raw()["value"][key].get_double().get(v) != simdjson::SUCCESS) return {};
      out += (out.empty() ? "" : ",") + std::to_string(v);
    }
    return out;
  }
  // A real press of the mouse on the element's centre: move there, press, hold `hold`, release.
  bool press(const std::string& css, std::chrono::milliseconds hold) const {
    const auto id = find(css);
    if (!id) return false;
    const std::string origin = R"({"element-6066-11e4-a52e-4f735466cecf":)" + json_string(*id) + "}";
    const std::string body = R"({"actions":[{"type":"pointer","id":"mouse","parameters":{"pointerType":"mouse"},"actions":[)"
                             R"({"type":"pointerMove","duration":0,"origin":)" + origin + R"(,"x":0,"y":0},)"
                             R"({"type":"pointerDown","button":0},{"type":"pause","duration":)" +
                             std::to_string(hold.count()) + R"(},{"type":"pointerUp","button":0}]}]})";
    const bool ok = post("/actions", body).status == 200;
    http("DELETE", driver_.url(base_ + "/actions"));
    return ok;
  }
  bool set_window_size(int width, int height) const {
    return post("/window/rect", R"({"width":)" + std::to_string(width) + R"(,"height":)" + std::to_string(height) + "}")
               .status == 200;
  }
  Http run_sync(const std::string& script) const {
    return post("/execute/sync", R"({"script":)" + json_string(script) + R"(,"args":[]})");
  }
  // Runs an async script body; `arguments[0]` is the callback for its result.
  Http run_async(const std::string& script) const {
    return post("/execute/async", R"({"script":)" + json_string(script) + R"(,"args":[]})");
  }
  std::vector<std::string> window_handles() const {
    json::Parser parser;
    std::vector<std::string> out;
    const Http got = get("/window/handles");
    auto doc = parser.parse(got.body);
    if (!doc) return out;
    simdjson::dom::array handles;
    if (doc->raw()["value"].get_array().get(handles) != simdjson::SUCCESS) return out;
    for (auto h : handles) out.emplace_back(std::string_view(h.get_string().value_unsafe()));
    return out;
  }
  // Saves the current window's screenshot as a PNG file; the driver's answer when it is none.
  std::optional<std::string> screenshot(const std::filesystem::path& file) const {
    // WebKit answers a screenshot after the page's next presented frame; a page with nothing to
    // draw presents none and the request would wait forever. A one-pixel corner that changes every
    // frame while the request is open gives it that frame, and goes away afterwards.
    run_sync(
        "const d = document.createElement('div');"
        "d.id = 'webdriver-frame-tick';"
        "d.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';"
        "document.documentElement.appendChild(d);"
        "let n = 0;"
        "const tick = () => {"
        "  if (!d.isConnected) return;"
        "  d.style.background = n++ % 2 ? 'rgba(0,0,0,0.01)' : 'rgba(0,0,0,0.02)';"
        "  requestAnimationFrame(tick);"
        "};"
        "requestAnimationFrame(tick);");
    const Http shot = get("/screenshot");
    run_sync("document.getElementById('webdriver-frame-tick')?.remove();");
    const std::string png64 = value_of(shot.body);
    gsize size = 0;
    guchar* png = g_base64_decode(png64.c_str(), &size);
    const std::string bytes(reinterpret_cast<const char*>(png), size);
    g_free(png);
    if (!bytes.starts_with("\x89PNG\r\n\x1a\n")) return shot.body.substr(0, 300);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return std::nullopt;
  }

 private:
  const Driver& driver_;
  std::string base_;
  std::string error_;
};

// The trader has set up MetaTrader 5 before: the set-up dialog does not open by itself over the
// screens a test drives. The program looks 4 s after its top bar shows, so call this as soon as
// the connection badge is found.
inline void mark_mt5_setup_done(const Session& s) {
  s.run_sync("localStorage.setItem('varnello:mt5-setup-done', '1');");
}

}  // namespace varnello::e2e
