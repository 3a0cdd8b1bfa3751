#pragma once

// Runs blocking work (libcurl, SQLite, the keyring) on the blocking pool and resumes the awaiting
// coroutine on its own executor, so the io thread never waits for the network, the disk or D-Bus.
// The one way the cloud code, and the commands around it, hand such work to the pool.
//
// g++ 12 miscompiles a lambda that captures a coroutine's parameter by move: build the work in a
// plain function (as CloudClient::send does) or from locals of the coroutine.

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

#include "mt5_bridge_core/error/error.hpp"

namespace mt5_bridge_core::cloud_sync {

namespace detail {

// A job that throws fails its result with what it threw: escaping the pool's thread the exception
// would end the program. Work without a result to fail lets it go as before.
template <class Fn>
std::invoke_result_t<Fn&> run_job(Fn& work) {
  using R = std::invoke_result_t<Fn&>;
  try {
    return work();
  } catch (...) {
    if constexpr (std::is_convertible_v<std::unexpected<Error>, R>) {
      return fail(exception_text(std::current_exception()));
    } else {
      throw;
    }
  }
}

}  // namespace detail

template <class Fn>
asio::awaitable<std::invoke_result_t<Fn&>> on_blocking_pool(asio::any_io_executor pool, Fn fn) {
  using R = std::invoke_result_t<Fn&>;
  return asio::async_initiate<const asio::use_awaitable_t<>, void(R)>(
      [pool](auto handler, Fn work) {
        // The awaiting side keeps its executor busy until the answer is back.
        auto home = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(pool, [handler = std::move(handler), work = std::move(work), home = std::move(home)]() mutable {
          R result = detail::run_job(work);
          auto executor = home.get_executor();
          asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
          home.reset();
        });
      },
      asio::use_awaitable, std::move(fn));
}

}  // namespace mt5_bridge_core::cloud_sync
