#pragma once

#include <concepts>
#include <exception>
#include <expected>
#include <string>
#include <utility>

namespace mt5_bridge_core {

// What a caller may need to act on besides showing the text. Almost every error is a plain
// failure; a kind is added only where some caller branches on it.
enum class ErrorKind {
  failure,
  // The Risk Guard refused because the account's recent trades are not in yet: the caller asks
  // the Expert Advisor for them at once.
  history_loading,
  // A peer's file was left untouched because reaching it meant leaving the folder it must lie
  // in (a link, a name that climbs out): the caller stops and shows why, where it would skip a
  // file that is merely missing.
  refused,
};

// The one error type of the system. `message` is written for the user where the failure is known
// and passed on unchanged, so the text the interface shows is the text the fault produced.
struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::failure;

  friend bool operator==(const Error&, const Error&) = default;
};

// A value or the error that kept it from being made. It must be looked at: a dropped result is a
// failure nobody hears of, so a call that drops one on purpose says why with a `(void)` cast.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result() = default;
  Result(Base base) : Base(std::move(base)) {}

  // Compared as the expected it is. Without this the base's comparisons, reached through a
  // conversion, would tie with their own reversed forms.
  template <class U>
  friend bool operator==(const Result& a, const U& b) {
    if constexpr (std::same_as<U, Result>) {
      return static_cast<const Base&>(a) == static_cast<const Base&>(b);
    } else {
      return static_cast<const Base&>(a) == b;
    }
  }
};
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::failure) {
  return std::unexpected(Error{std::move(message), kind});
}

// What a task that ended by an exception says of it, for the one who waited on the task.
inline std::string exception_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "the task ended abnormally";
  }
}

}  // namespace mt5_bridge_core

#define MT5_CONCAT_INNER(a, b) a##b
#define MT5_CONCAT(a, b) MT5_CONCAT_INNER(a, b)

// Returns the error of a Status or Result expression from the enclosing function.
#define MT5_TRY(expr) MT5_TRY_WITH(return, expr)

// Declares or assigns `lhs` from a Result expression, or returns its error.
#define MT5_TRY_ASSIGN(lhs, expr) MT5_TRY_ASSIGN_WITH(return, MT5_CONCAT(mt5_try_v, __LINE__), lhs, expr)

// The coroutine forms of the two: a coroutine cannot `return`, so these `co_return` the error.
// The expression may itself `co_await`.
#define MT5_CO_TRY(expr) MT5_TRY_WITH(co_return, expr)
#define MT5_CO_TRY_ASSIGN(lhs, expr) MT5_TRY_ASSIGN_WITH(co_return, MT5_CONCAT(mt5_try_v, __LINE__), lhs, expr)

#define MT5_TRY_WITH(leave, expr)                                  \
  do {                                                             \
    if (auto mt5_try_r = (expr); !mt5_try_r) [[unlikely]]          \
      leave std::unexpected(std::move(mt5_try_r).error());         \
  } while (0)
#define MT5_TRY_ASSIGN_WITH(leave, tmp, lhs, expr)                 \
  auto tmp = (expr);                                               \
  if (!tmp) [[unlikely]]                                           \
    leave std::unexpected(std::move(tmp).error());                 \
  lhs = std::move(*tmp)
