// Drives the desktop program through WebKitWebDriver (W3C WebDriver over loopback HTTP), as the
// whole-program tests do. Run under a display of its own by with_display.sh.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <glib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "mt5_bridge_core/json/reader.hpp"

extern char** environ;

namespace {

namespace json = mt5_bridge_core::json;
using namespace std::chrono_literals;

int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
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

Http request(const std::string& method, const std::string& url, const std::string& body = "") {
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
    out.body = std::string(method) + " " + url + ": " + curl_easy_strerror(code);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return out;
}

// The "value" member of a WebDriver answer, as a string.
std::string value_string(const std::string& body, std::string_view member = "") {
  json::Parser parser;
  auto doc = parser.parse(body);
  if (!doc) return "<unparsable: " + body + ">";
  simdjson::dom::element value;
  if (doc->raw()["value"].get(value) != simdjson::SUCCESS) return "<no value: " + body + ">";
  if (!member.empty() && value[member].get(value) != simdjson::SUCCESS) return "<no " + std::string(member) + ">";
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) return "<not a string: " + body + ">";
  return std::string(text);
}

class Driver {
 public:
  Driver() {
    port_ = free_port();
    const std::string port_arg = "--port=" + std::to_string(port_);
    const char* argv[] = {"WebKitWebDriver", port_arg.c_str(), "--host=127.0.0.1", nullptr};
    if (posix_spawnp(&pid_, "WebKitWebDriver", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
  }
  ~Driver() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  bool wait_ready() const {
    for (int i = 0; i < 200; ++i) {
      if (request("GET", url("/status")).status == 200) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
};

TEST(WebDriver, ProgramStartsUnderAutomationWithItsMainWindow) {
  Driver driver;
  ASSERT_TRUE(driver.started()) << "WebKitWebDriver is not installed";
  ASSERT_TRUE(driver.wait_ready());

  const std::string capabilities =
      R"({"capabilities":{"alwaysMatch":{"webkitgtk:browserOptions":{"binary":")" VARNELLO_DESKTOP_PROGRAM
      R"(","args":["--automation"]}}}})";
  const Http session = request("POST", driver.url("/session"), capabilities);
  ASSERT_EQ(session.status, 200) << session.body;
  const std::string id = value_string(session.body, "sessionId");
  const std::string base = "/session/" + id;

  // The page may still be loading when the session opens.
  std::string title;
  for (int i = 0; i < 100 && title != "Varnello MT5 Terminal"; ++i) {
    title = value_string(request("GET", driver.url(base + "/title")).body);
    if (title != "Varnello MT5 Terminal") std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(title, "Varnello MT5 Terminal");
  EXPECT_EQ(value_string(request("GET", driver.url(base + "/url")).body).rfind("app://localhost/", 0), 0u);

  // The program's own page interface is there (the page is the app origin's).
  const Http kind = request("POST", driver.url(base + "/execute/sync"),
                            R"({"script":"return typeof window.varnelloShell","args":[]})");
  EXPECT_EQ(value_string(kind.body), "object") << kind.body;

  const std::string png64 = value_string(request("GET", driver.url(base + "/screenshot")).body);
  gsize size = 0;
  guchar* png = g_base64_decode(png64.c_str(), &size);
  const std::string bytes(reinterpret_cast<const char*>(png), size);
  g_free(png);
  EXPECT_TRUE(bytes.starts_with("\x89PNG\r\n\x1a\n")) << png64.substr(0, 80);
  std::filesystem::create_directories(VARNELLO_TEST_ARTIFACTS);
  std::ofstream(VARNELLO_TEST_ARTIFACTS "/webdriver-main-window.png", std::ios::binary) << bytes;

  const Http closed = request("DELETE", driver.url(base));
  EXPECT_EQ(closed.status, 200) << closed.body;
}

}  // namespace
