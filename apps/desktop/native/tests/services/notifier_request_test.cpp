/*
 * Checks the desktop notification helpers and the request header lookup. A recording notifier
 * shows that notify_os passes the two texts on and returns the sender's error unchanged, while the
 * real sender is pointed at a dead bus to see what it reports. The header test reads one list of
 * headers through header_str.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "fakes.hpp"
#include "services/notifier.hpp"
#include "services/request.hpp"

namespace varnello::desktop {
namespace {

TEST(NotifyOs, ShowsTitleAndBodyAndPassesTheServicesErrorOn) {
  testing::RecordingNotifier notifier;
  ASSERT_TRUE(notify_os(notifier, "Price alert", "EURUSD crossed 1.1000").has_value());
  EXPECT_EQ(notifier.shown, (std::vector<std::pair<std::string, std::string>>{{"Price alert", "EURUSD crossed 1.1000"}}));
  notifier.failure = "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: no daemon";
  EXPECT_EQ(notify_os(notifier, "t", "b").error().message, *notifier.failure);
}

TEST(LibnotifyNotifier, ReportsTheBusErrorTextWhenNoServiceAnswers) {
  // A bus address that leads nowhere: the real sender must fail with the bus layer's own words.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/varnello-no-bus", 1);
  LibnotifyNotifier notifier;
  auto r = notifier.show("Varnello", "test");
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().message.empty());
  // The fixed fallback sentence would also pass the non-empty check, so it is ruled out by name.
  EXPECT_NE(r.error().message, "the notification service did not show it") << r.error().message;
}

TEST(HeaderStr, GivesVisibleAsciiTextOrNothing) {
  // X-Scope and x-scope are one name to the lookup, which ignores case and answers with the first
  // match, live. A tab is kept in a value, while DEL, a line feed or a byte above 0x7f turns the
  // answer into empty text, the same as for a missing header.
  const RequestHeaders headers = {
      {"X-Scope", "live"},       {"x-owner", "501\t"},         {"x-kind", "entr\x7f"},
      {"x-created", "caf\xc3\xa9"}, {"x-position", "12\n"},    {"x-file-name", ""},
      {"x-scope", "second"},
  };
  struct Case {
    std::string name;
    std::string value;
  };
  for (const Case& c : std::vector<Case>{{"x-scope", "live"},
                                         {"X-SCOPE", "live"},
                                         {"x-owner", "501\t"},
                                         {"x-kind", ""},
                                         {"x-created", ""},
                                         {"x-position", ""},
                                         {"x-file-name", ""},
                                         {"x-missing", ""}}) {
    EXPECT_EQ(header_str(headers, c.name), c.value) << c.name;
  }
}

}  // namespace
}  // namespace varnello::desktop
