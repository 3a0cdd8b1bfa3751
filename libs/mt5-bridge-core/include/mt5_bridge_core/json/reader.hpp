#pragma once

// The strict JSON reader shared by every boundary (bridge lines, IPC arguments, web service answers).
// Include it only from the .cpp files that read records: it brings in simdjson.

#include <simdjson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/error/error.hpp"
#include "mt5_bridge_core/json/writer.hpp"

namespace mt5_bridge_core::json {

// Arrays and objects nest at most this deep, the outermost counting as the first level.
inline constexpr std::size_t kMaxDepth = 127;
// The readable bytes Parser::parse_padded needs after its text.
inline constexpr std::size_t kPadding = simdjson::SIMDJSON_PADDING;

// One node of a parsed document. Valid while the Parser that produced it is neither destroyed nor reused.
class Value {
 public:
  explicit Value(simdjson::dom::element e) : e_(e) {}
  simdjson::dom::element raw() const { return e_; }
  simdjson::dom::element_type type() const { return e_.type(); }
  bool is_null() const { return e_.is_null(); }
  bool is_object() const { return e_.type() == simdjson::dom::element_type::OBJECT; }
  bool is_array() const { return e_.type() == simdjson::dom::element_type::ARRAY; }

 private:
  simdjson::dom::element e_;
};

// Strict parser: RFC 8259, nesting bounded by kMaxDepth, only white space after the value.
// One per connection or task, reused; it keeps its buffers between lines.
class Parser {
 public:
  Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  Result<Value> parse(std::string_view text);
  // The same without the copy: `text` must be followed by at least kPadding readable bytes, whose
  // content does not matter (the parser may read them but never takes them as input).
  Result<Value> parse_padded(std::string_view text);

 private:
  Result<Value> parse_at(const char* data, std::size_t size);

  simdjson::dom::parser parser_;
  std::unique_ptr<char[]> buffer_;
  std::size_t buffer_capacity_ = 0;
};

// Describes a JSON value for an error text ("floating point `5.5`", "string \"x\"", "null").
std::string describe(Value v);

Error invalid_type(Value v, std::string_view expected);
Error invalid_value(Value v, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error unknown_variant(std::string_view got, std::span<const std::string_view> names);

// Scalar readers. Integers take only JSON integers (no fraction, no exponent) within range;
// doubles take any number; strings and booleans only their own kind.
Status read_value(Value v, std::string& out);
Status read_value(Value v, std::int64_t& out);
Status read_value(Value v, std::int32_t& out);
Status read_value(Value v, std::uint32_t& out);
Status read_value(Value v, std::uint8_t& out);
Status read_value(Value v, double& out);
Status read_value(Value v, bool& out);

// Reads the string of an enumeration value and returns its index among `names`.
Result<std::size_t> read_name(Value v, std::span<const std::string_view> names);

template <JsonEnum E>
Status read_value(Value v, E& out) {
  MT5_TRY_ASSIGN(auto index, read_name(v, EnumTraits<E>::names));
  out = static_cast<E>(index);
  return {};
}

// Records: a static `T::read(Value)` returning Result<T>.
template <class T>
  requires requires(Value v) {
    { T::read(v) } -> std::same_as<Result<T>>;
  }
Status read_value(Value v, T& out) {
  MT5_TRY_ASSIGN(out, T::read(v));
  return {};
}

// Null and absence both give none; any other value is read by the field's rule.
template <class T>
Status read_value(Value v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  MT5_TRY(read_value(v, inner));
  out = std::move(inner);
  return {};
}

template <class T>
Status read_value(Value v, std::vector<T>& out) {
  simdjson::dom::array array;
  if (v.raw().get_array().get(array) != simdjson::SUCCESS) return std::unexpected(invalid_type(v, "a sequence"));
  out.clear();
  out.reserve(array.size());
  for (simdjson::dom::element item : array) {
    T element{};
    MT5_TRY(read_value(Value(item), element));
    out.push_back(std::move(element));
  }
  return {};
}

// Key equality for the field passes: keys are a few bytes, where two overlapping word loads
// beat a call to memcmp.
inline bool same_key(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  auto word4 = [](const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  };
  auto word8 = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8)
      if (word8(a.data() + i) != word8(b.data() + i)) return false;
    return word8(a.data() + n - 8) == word8(b.data() + n - 8);
  }
  if (n >= 4) return word4(a.data()) == word4(b.data()) && word4(a.data() + n - 4) == word4(b.data() + n - 4);
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

enum class Presence : std::uint8_t {
  required,
  // Absent or null gives none (std::optional fields).
  optional,
  // May be left out; the member keeps its default. Present, it must hold a valid value.
  defaulted,
};

struct FieldSpec {
  std::string_view key;
  Presence presence;
};

// Reads an object's fields in one pass over its keys, in the order they come: a key the record
// lacks is skipped, a known key twice is an error, and after the last key the first missing
// required field in record order is reported. `on_field(index, value)` reads field `index`.
// `tag`, when given, is a key read apart (a tagged family's "type"): skipped, but refused twice.
template <std::size_t N, class OnField>
Status read_fields(Value object, const std::array<FieldSpec, N>& fields, std::string_view expecting,
                   OnField&& on_field, std::string_view tag = {}) {
  static_assert(N <= 64);
  simdjson::dom::object obj;
  if (object.raw().get_object().get(obj) != simdjson::SUCCESS) return std::unexpected(invalid_type(object, expecting));
  std::uint64_t seen = 0;
  // Senders mostly write the keys in record order, so the search starts after the last match.
  std::size_t next = 0;
  bool tag_seen = false;
  for (auto [key, value] : obj) {
    bool known = false;
    for (std::size_t j = 0; j < N; ++j) {
      const std::size_t i = next + j < N ? next + j : next + j - N;
      if (!same_key(fields[i].key, key)) continue;
      if (seen & (std::uint64_t{1} << i)) return std::unexpected(duplicate_field(key));
      seen |= std::uint64_t{1} << i;
      MT5_TRY(on_field(i, Value(value)));
      next = i + 1 < N ? i + 1 : 0;
      known = true;
      break;
    }
    if (!known && !tag.empty() && same_key(key, tag)) {
      if (tag_seen) return std::unexpected(duplicate_field(key));
      tag_seen = true;
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].presence == Presence::required && !(seen & (std::uint64_t{1} << i)))
      return std::unexpected(missing_field(fields[i].key));
  }
  return {};
}

// The value of `key` in an object, or none when the key is absent. A key twice is an error, as in
// read_fields; `expecting` names the object for the error of a value that is not one.
Result<std::optional<Value>> find_field(Value object, std::string_view key, std::string_view expecting);

// Finds the "type" tag of an internally tagged object and returns its index among `tags`.
// `expecting` names the family for the error of a value that is not an object.
Result<std::size_t> read_tag(Value object, std::span<const std::string_view> tags, std::string_view expecting);

}  // namespace mt5_bridge_core::json
