// Drives the desktop program through WebKitWebDriver (W3C WebDriver over loopback HTTP), with the
// same client as the whole-program tests. Run under a display of its own by with_display.sh.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/webdriver.hpp"

namespace {

using namespace varnello::e2e;

TEST(WebDriver, ProgramStartsUnderAutomationWithItsMainWindow) {
  std::filesystem::create_directories(VARNELLO_TEST_ARTIFACTS);
  Driver driver(std::filesystem::path(VARNELLO_TEST_ARTIFACTS) / "webdriver-smoke.log");
  ASSERT_TRUE(driver.started()) << "WebKitWebDriver is not installed";
  ASSERT_TRUE(driver.wait_ready());

  Session session(driver, VARNELLO_DESKTOP_PROGRAM);
  ASSERT_TRUE(session.ok()) << session.error();

  // The page may still be loading when the session opens.
  EXPECT_TRUE(eventually([&] { return session.title() == "Varnello MT5 Terminal"; }, 10s)) << session.title();
  EXPECT_EQ(value_of(session.get("/url").body).rfind("app://localhost/", 0), 0u);

  // The program's own page interface is there (the page is the app origin's).
  const Http kind = session.post("/execute/sync", R"({"script":"return typeof window.varnelloShell","args":[]})");
  EXPECT_EQ(value_of(kind.body), "object") << kind.body;

  // Once the page has drawn and gone idle (no Expert Advisor: nothing moves), a screenshot still comes.
  session.run_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(1)));");
  const auto failed = session.screenshot(std::filesystem::path(VARNELLO_TEST_ARTIFACTS) / "webdriver-main-window.png");
  EXPECT_FALSE(failed.has_value()) << *failed;
}

}  // namespace
