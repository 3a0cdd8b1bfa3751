#pragma once

#include <expected>
#include <string>
#include <utility>

namespace mt5_bridge_core {

// The one error type of the system. `message` is written for the user where the failure is known
// and passed on unchanged, so the text the interface shows is the text the fault produced.
struct Error {
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

}  // namespace mt5_bridge_core

#define MT5_CONCAT_INNER(a, b) a##b
#define MT5_CONCAT(a, b) MT5_CONCAT_INNER(a, b)

// Returns the error of a Status or Result expression from the enclosing function.
#define MT5_TRY(expr)                                              \
  do {                                                             \
    if (auto mt5_try_r = (expr); !mt5_try_r) [[unlikely]]          \
      return std::unexpected(std::move(mt5_try_r).error());        \
  } while (0)

// Declares or assigns `lhs` from a Result expression, or returns its error.
#define MT5_TRY_ASSIGN(lhs, expr) MT5_TRY_ASSIGN_IMPL(MT5_CONCAT(mt5_try_v, __LINE__), lhs, expr)
#define MT5_TRY_ASSIGN_IMPL(tmp, lhs, expr)                        \
  auto tmp = (expr);                                               \
  if (!tmp) [[unlikely]]                                           \
    return std::unexpected(std::move(tmp).error());                \
  lhs = std::move(*tmp)
