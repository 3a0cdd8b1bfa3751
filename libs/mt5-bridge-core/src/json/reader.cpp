/*
 * Parses JSON text into simdjson DOM values and reads typed C++ values out of them, returning
 * failures as error results. Parser yields the root Value, find_field and read_tag pick members
 * from an object, and the read_value overloads and read_name convert them. The error builders they
 * share show the refused value through describe. A Value points into its Parser's document, so it
 * must be used before that Parser parses again.
 */
#include "mt5_bridge_core/json/reader.hpp"

#include <fmt/format.h>

#include <cstring>
#include <limits>

namespace mt5_bridge_core::json {

namespace {

using simdjson::dom::element_type;

// simdjson counts levels as we do (the outermost container is the first); the depth tests pin it.
constexpr std::size_t kSimdjsonDepth = kMaxDepth;
constexpr std::size_t kInitialCapacity = 64 * 1024;

// Leaves out untouched on failure. A number written with a fraction, such as 5.0, is a double to
// simdjson and fails as a wrong type, while 300 read as u8 has the right type and fails as an
// invalid value.
template <class Int>
Status read_integer(Value v, Int& out, std::string_view expected) {
  switch (v.type()) {
    case element_type::INT64: {
      const std::int64_t x = v.raw().get_int64().value_unsafe();
      if constexpr (std::is_signed_v<Int>) {
        if (x < std::numeric_limits<Int>::min() || x > std::numeric_limits<Int>::max())
          return std::unexpected(invalid_value(v, expected));
      } else {
        // Negatives are ruled out before the cast, which would wrap -1 to the largest 64-bit
        // value.
        if (x < 0 || static_cast<std::uint64_t>(x) > std::numeric_limits<Int>::max())
          return std::unexpected(invalid_value(v, expected));
      }
      out = static_cast<Int>(x);
      return {};
    }
    case element_type::UINT64: {
      // simdjson yields UINT64 only above the int64 range.
      const std::uint64_t x = v.raw().get_uint64().value_unsafe();
      if (x > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::unexpected(invalid_value(v, expected));
      out = static_cast<Int>(x);
      return {};
    }
    default:
      return std::unexpected(invalid_type(v, expected));
  }
}

}  // namespace

// A constructor has no result to return, so failure throws here; when parse_at has to grow the
// parser later, failure comes back as an error.
Parser::Parser() {
  if (parser_.allocate(kInitialCapacity, kSimdjsonDepth) != simdjson::SUCCESS) throw std::bad_alloc();
}

Result<Value> Parser::parse(std::string_view text) {
  // simdjson reads up to SIMDJSON_PADDING bytes past the end; keep our own padded copy so callers
  // can hand in any view.
  if (!buffer_ || buffer_capacity_ < text.size()) {
    // The buffer only grows, so short texts reuse one allocation. The recorded capacity leaves the
    // padding out.
    std::size_t capacity = std::max<std::size_t>(text.size(), 4096);
    buffer_.reset(new char[capacity + simdjson::SIMDJSON_PADDING]);
    buffer_capacity_ = capacity;
  }
  // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
  if (!text.empty()) std::memcpy(buffer_.get(), text.data(), text.size());
  std::memset(buffer_.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
  return parse_at(buffer_.get(), text.size());
}

// Parses in place, without the copy parse makes: the caller must provide SIMDJSON_PADDING readable
// bytes after the text.
Result<Value> Parser::parse_padded(std::string_view text) { return parse_at(text.data(), text.size()); }

Result<Value> Parser::parse_at(const char* data, std::size_t size) {
  if (parser_.capacity() < size) {
    // The depth is passed again so that growing keeps the same nesting limit.
    if (parser_.allocate(size, kSimdjsonDepth) != simdjson::SUCCESS) return fail("JSON too large to parse");
  }
  simdjson::dom::element root;
  // The false tells simdjson not to make a padded copy itself, which is why both callers must
  // supply the padding.
  const auto error = parser_.parse(data, size, false).get(root);
  switch (error) {
    case simdjson::SUCCESS:
      return Value(root);
    case simdjson::DEPTH_ERROR:
      return fail(fmt::format("nesting too deep: more than {} levels", kMaxDepth));
    case simdjson::EMPTY:
      return fail("EOF while parsing a value");
    case simdjson::UTF8_ERROR:
      return fail("invalid UTF-8 in JSON text");
    default:
      return fail(fmt::format("JSON syntax error: {}", simdjson::error_message(error)));
  }
}

// Scalars show their content, as in integer `5`, while containers give only their kind, so a large
// array cannot swell the message.
std::string describe(Value v) {
  const auto e = v.raw();
  switch (v.type()) {
    case element_type::NULL_VALUE:
      return "null";
    case element_type::BOOL:
      return fmt::format("boolean `{}`", e.get_bool().value_unsafe());
    case element_type::INT64:
      return fmt::format("integer `{}`", e.get_int64().value_unsafe());
    case element_type::UINT64:
      return fmt::format("integer `{}`", e.get_uint64().value_unsafe());
    case element_type::DOUBLE: {
      const double d = e.get_double().value_unsafe();
      // Keep a fraction visible so "5.0" does not read like the integer 5 in the message.
      std::string text = fmt::format("{}", d);
      if (text.find_first_of(".eE") == std::string::npos) text += ".0";
      return fmt::format("floating point `{}`", text);
    }
    case element_type::STRING: {
      std::string quoted;
      // Writer adds the quotes and escapes control characters, so a line break in the value cannot
      // split the message.
      Writer w(quoted);
      w.string(e.get_string().value_unsafe());
      return fmt::format("string {}", quoted);
    }
    case element_type::ARRAY:
      return "sequence";
    case element_type::OBJECT:
      return "map";
  }
  return "value";
}

Error invalid_type(Value v, std::string_view expected) {
  return Error{fmt::format("invalid type: {}, expected {}", describe(v), expected)};
}

Error invalid_value(Value v, std::string_view expected) {
  return Error{fmt::format("invalid value: {}, expected {}", describe(v), expected)};
}

Error missing_field(std::string_view key) { return Error{fmt::format("missing field `{}`", key)}; }

Error duplicate_field(std::string_view key) { return Error{fmt::format("duplicate field `{}`", key)}; }

// For "hold" against buy and sell the message is: unknown variant `hold`, expected one of `buy`,
// `sell`. Even an empty tag is written as two quotes, so cutting them off cannot underflow.
Error unknown_variant(std::string_view got, std::span<const std::string_view> names) {
  std::string quoted;
  Writer w(quoted);
  w.string(got);
  // The tag as it came, without the JSON quotes.
  std::string message = fmt::format("unknown variant `{}`, expected ", std::string_view(quoted).substr(1, quoted.size() - 2));
  if (names.size() == 1) {
    message += fmt::format("`{}`", names[0]);
  } else {
    message += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) message += ", ";
      message += fmt::format("`{}`", names[i]);
    }
  }
  return Error{std::move(message)};
}

Status read_value(Value v, std::string& out) {
  std::string_view s;
  if (v.raw().get_string().get(s) != simdjson::SUCCESS) return std::unexpected(invalid_type(v, "a string"));
  // Copies the text, since the view points into the parser's document.
  out.assign(s);
  return {};
}

Status read_value(Value v, std::int64_t& out) { return read_integer(v, out, "i64"); }
Status read_value(Value v, std::int32_t& out) { return read_integer(v, out, "i32"); }
Status read_value(Value v, std::uint32_t& out) { return read_integer(v, out, "u32"); }
Status read_value(Value v, std::uint8_t& out) { return read_integer(v, out, "u8"); }

// Whole numbers are accepted too, so 5 reads as 5.0. Beyond 2^53 they may round: 9007199254740993
// becomes 9007199254740992.
Status read_value(Value v, double& out) {
  switch (v.type()) {
    case element_type::DOUBLE:
      out = v.raw().get_double().value_unsafe();
      return {};
    case element_type::INT64:
      out = static_cast<double>(v.raw().get_int64().value_unsafe());
      return {};
    case element_type::UINT64:
      out = static_cast<double>(v.raw().get_uint64().value_unsafe());
      return {};
    default:
      return std::unexpected(invalid_type(v, "f64"));
  }
}

Status read_value(Value v, bool& out) {
  if (v.raw().get_bool().get(out) != simdjson::SUCCESS) return std::unexpected(invalid_type(v, "a boolean"));
  return {};
}

// The result is an index into names, so callers depend on the order of that list. The match is
// exact, including case.
Result<std::size_t> read_name(Value v, std::span<const std::string_view> names) {
  std::string_view s;
  if (v.raw().get_string().get(s) != simdjson::SUCCESS) return std::unexpected(invalid_type(v, "variant identifier"));
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == s) return i;
  }
  return std::unexpected(unknown_variant(s, names));
}

// An absent key gives an empty optional, not an error; a member holding null counts as present.
Result<std::optional<Value>> find_field(Value object, std::string_view key, std::string_view expecting) {
  simdjson::dom::object obj;
  if (object.raw().get_object().get(obj) != simdjson::SUCCESS) return std::unexpected(invalid_type(object, expecting));
  std::optional<Value> found;
  for (auto [name, value] : obj) {
    if (name != key) continue;
    // The scan runs on after a hit because a repeat may come later: in {"a":1,"b":2,"a":3} looking
    // up a fails, while b gives 2.
    if (found) return std::unexpected(duplicate_field(key));
    found = Value(value);
  }
  return found;
}

// The tag may stand anywhere in the object. Unlike in find_field, its absence is an error.
Result<std::size_t> read_tag(Value object, std::span<const std::string_view> tags, std::string_view expecting) {
  MT5_TRY_ASSIGN(const std::optional<Value> tag, find_field(object, "type", expecting));
  if (!tag) return std::unexpected(missing_field("type"));
  return read_name(*tag, tags);
}

}  // namespace mt5_bridge_core::json
