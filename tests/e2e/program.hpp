#pragma once
// Starting the desktop program for a whole-program test: pointed at the simulated Expert Advisor's
// port, opened through WebKitWebDriver, and past the MetaTrader 5 set-up that opens by itself on a
// first run. Call its steps with ASSERT_NO_FATAL_FAILURE: each stops at the first failure.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "e2e/webdriver.hpp"

namespace varnello::e2e {

// `artifacts`/<the running test's name>.log, with the folder made.
inline std::filesystem::path test_log(const std::filesystem::path& artifacts) {
  std::filesystem::create_directories(artifacts);
  return artifacts / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".log");
}

inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The Secret Service of this run's D-Bus session, with an unlocked keyring in the scratch home.
inline bool unlock_keyring() {
  return std::system("printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1") == 0;
}

// An xdg-open that notes what the program opens instead of starting a browser; first on PATH.
// Gives the file where each opened address is a line.
inline std::filesystem::path fake_opener() {
  const char* home = std::getenv("HOME");
  const std::filesystem::path bin = std::filesystem::path(home ? home : "/tmp") / "bin";
  std::filesystem::create_directories(bin);
  const std::filesystem::path opened = bin / "opened.txt";
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << opened.string() << "'\n";
  chmod((bin / "xdg-open").c_str(), 0755);
  setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
  return opened;
}

struct WindowSize {
  int width = 0;
  int height = 0;
};

class ProgramRun {
 public:
  // Points the program at the bridge on `bridge_port` and starts the driver; the driver's and the
  // program's output go to `log_file`.
  void start_driver(const std::filesystem::path& log_file, std::uint16_t bridge_port) {
    setenv("VARNELLO_TEST_BRIDGE_ADDR", ("127.0.0.1:" + std::to_string(bridge_port)).c_str(), 1);
    setenv("NO_COLOR", "1", 1);
    driver_.emplace(log_file);
    ASSERT_TRUE(driver_->started()) << "WebKitWebDriver is not installed";
    ASSERT_TRUE(driver_->wait_ready());
  }
  // Starts the program in a session, its window at `size` when one is given.
  void open(std::optional<WindowSize> size = std::nullopt) {
    session_.emplace(*driver_, VARNELLO_DESKTOP_PROGRAM);
    ASSERT_TRUE(session_->ok()) << session_->error();
    if (size) {
      ASSERT_TRUE(session_->set_window_size(size->width, size->height));
    }
  }
  // Waits for the top bar and marks the set-up done before the program looks whether to open it.
  void skip_mt5_setup(std::chrono::milliseconds timeout = 20s) {
    ASSERT_TRUE(eventually([&] { return session_->find("[data-testid=connection-badge]").has_value(); }, timeout));
    mark_mt5_setup_done(*session_);
  }
  // All three: the program on its top bar, the set-up out of the way.
  void start(const std::filesystem::path& log_file, std::uint16_t bridge_port, std::optional<WindowSize> size = std::nullopt) {
    ASSERT_NO_FATAL_FAILURE(start_driver(log_file, bridge_port));
    ASSERT_NO_FATAL_FAILURE(open(size));
    ASSERT_NO_FATAL_FAILURE(skip_mt5_setup());
  }
  // Ends the program; the driver stays for a later open().
  void close() { session_.reset(); }
  // Ends the program and the driver.
  void stop() {
    session_.reset();
    driver_.reset();
  }

  Session& session() { return *session_; }
  const Session& session() const { return *session_; }

 private:
  // Declared in this order so that the session ends before its driver.
  std::optional<Driver> driver_;
  std::optional<Session> session_;
};

// Waits until the top bar shows the simulated Expert Advisor's account (its default login).
inline bool shows_sim_account(const Session& s) {
  return eventually([&] { return s.text("[data-testid=connection-badge]") == "MT5 #5001234"; }, 20s);
}

// Waits until the ticket's buy price is a quote, not the placeholder.
inline bool shows_quote(const Session& s) {
  return eventually([&] { return s.text("[data-testid=ticket-buy]").find("---") == std::string::npos; }, 20s);
}

// Heights (CSS pixels in the window) of the rows where a colour covers `min`..`max` of one of
// the chart's pane canvases, as "y1,y2,..|x": how a trader finds a line on the chart.
inline std::string line_rows_script(const std::string& hex, double min, double max) {
  return "const want=[1,3,5].map((i)=>parseInt(" + json_string(hex) + ".slice(i,i+2),16));"
         "const rows=new Set();let left=0;"
         "for(const c of document.querySelectorAll('[data-testid=chart-container] canvas')){const r=c.getBoundingClientRect();"
         "if(r.width<400||r.height<300)continue;left=Math.round(r.left+r.width/3);"
         "const d=c.getContext('2d').getImageData(0,0,c.width,c.height).data;"
         "for(let y=0;y<c.height;y++){let n=0;for(let x=0;x<c.width;x++){const i=(y*c.width+x)*4;"
         "if(Math.abs(d[i]-want[0])+Math.abs(d[i+1]-want[1])+Math.abs(d[i+2]-want[2])<40)n++;}"
         "const share=n/c.width;if(share>=" + std::to_string(min) + "&&share<=" + std::to_string(max) + ")rows.add(Math.round(r.top+y*r.height/c.height));}}"
         "const out=[];let last=-9;for(const y of [...rows].sort((a,b)=>a-b)){if(y-last>2)out.push(y);last=y;}"
         "arguments[0](out.join(',')+'|'+left);";
}

}  // namespace varnello::e2e
