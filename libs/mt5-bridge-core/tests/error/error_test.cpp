/*
 * Checks that the coroutine forms of the error-passing macros return a failure to the caller
 * unchanged and stop the coroutine at that point. Small coroutines use the macros on a ready value
 * and on awaited ones, and a helper runs each to its end on a private context.
 */
#include "mt5_bridge_core/error/error.hpp"

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>

namespace mt5_bridge_core {
namespace {

// Runs a coroutine to its end on a context of its own and gives what it returned.
template <class T>
T run(asio::awaitable<T> coroutine) {
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(io, std::move(coroutine), [&](std::exception_ptr error, T value) {
    // Rethrown inside the handler, an exception leaves through io.run() and reaches the test. The
    // value is not stored in that case.
    if (error) std::rethrow_exception(error);
    out = std::move(value);
  });
  io.run();
  // run() returns once the context has no work left, by which time the handler has filled `out`.
  return std::move(*out);
}

asio::awaitable<Result<std::string>> produced(Result<std::string> value) { co_return value; }

// Passes the awaited result on; `steps` counts the lines reached after each pass-on.
asio::awaitable<Result<std::string>> passes_on(Status first, Result<std::string> second, int& steps) {
  // On an error this returns from the coroutine, so `steps` stays at 0. The counter is a reference
  // and must outlive the coroutine, which holds because the test waits in run().
  MT5_CO_TRY(first);
  ++steps;
  MT5_CO_TRY_ASSIGN(std::string text, co_await produced(std::move(second)));
  ++steps;
  co_return text + "!";
}

asio::awaitable<Status> passes_on_awaited(Status value) {
  // The lambda captures nothing and takes its value as a parameter, so the coroutine does not
  // depend on the temporary lambda object.
  MT5_CO_TRY(co_await [](Status v) -> asio::awaitable<Status> { co_return v; }(std::move(value)));
  co_return Status{};
}

TEST(error, CoTryPassesTheErrorOnUnchangedAndStopsThere) {
  const Error refused{"history is loading", ErrorKind::history_loading};
  struct Case {
    Status first;
    Result<std::string> second;
    Result<std::string> expected;
    int steps;
  };
  // The step count shows where the coroutine stopped: 2 when both values are good, 0 when the
  // first fails and 1 when the second does.
  const Case cases[] = {
      {Status{}, std::string("ok"), std::string("ok!"), 2},
      {std::unexpected(refused), std::string("ok"), std::unexpected(refused), 0},
      {Status{}, fail("no answer"), fail("no answer"), 1},
  };
  for (const auto& c : cases) {
    int steps = 0;
    EXPECT_EQ(run(passes_on(c.first, c.second, steps)), c.expected);
    EXPECT_EQ(steps, c.steps);
  }
}

TEST(error, CoTryTakesAnAwaitedExpression) {
  EXPECT_EQ(run(passes_on_awaited(Status{})), Status{});
  EXPECT_EQ(run(passes_on_awaited(fail("gone"))), Status(fail("gone")));
}

}  // namespace
}  // namespace mt5_bridge_core
