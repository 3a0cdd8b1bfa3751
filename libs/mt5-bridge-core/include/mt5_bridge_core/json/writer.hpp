#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace mt5_bridge_core::json {

// A closed set of names carried as JSON strings. Specialise with
//   static constexpr std::array<std::string_view, N> names;  (declaration order)
template <class E>
struct EnumTraits;

template <class E>
concept JsonEnum = std::is_enum_v<E> && requires { EnumTraits<E>::names; };

template <JsonEnum E>
constexpr std::string_view enum_name(E e) {
  return EnumTraits<E>::names[static_cast<std::size_t>(e)];
}

// Streaming writer of compact JSON (no spaces, no line breaks) into a caller's string.
// Keys come out in the order the caller writes them, so each record's write states its wire order.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);

  void string(std::string_view s);
  void int64(std::int64_t v);
  void uint64(std::uint64_t v);
  // Shortest text that reads back to the same double; a non-finite value becomes null.
  void number(double v);
  void boolean(bool v);
  void null();
  // Inserts an already-written JSON value as it is.
  void raw(std::string_view json);

  std::string& out() { return out_; }

 private:
  void comma();
  std::string& out_;
  bool need_comma_ = false;
};

// Field helpers: key plus value, one overload per wire type.
inline void write_value(Writer& w, std::string_view v) { w.string(v); }
inline void write_value(Writer& w, const std::string& v) { w.string(v); }
inline void write_value(Writer& w, const char* v) { w.string(v); }
inline void write_value(Writer& w, bool v) { w.boolean(v); }
inline void write_value(Writer& w, double v) { w.number(v); }
inline void write_value(Writer& w, std::int64_t v) { w.int64(v); }
inline void write_value(Writer& w, std::int32_t v) { w.int64(v); }
inline void write_value(Writer& w, std::uint32_t v) { w.uint64(v); }
inline void write_value(Writer& w, std::uint64_t v) { w.uint64(v); }
inline void write_value(Writer& w, std::uint8_t v) { w.uint64(v); }

template <JsonEnum E>
void write_value(Writer& w, E e) {
  w.string(enum_name(e));
}

template <class T>
  requires requires(const T& t, Writer& w) { t.write(w); }
void write_value(Writer& w, const T& v) {
  v.write(w);
}

template <class T>
void write_value(Writer& w, const std::vector<T>& items) {
  w.begin_array();
  for (const auto& item : items) write_value(w, item);
  w.end_array();
}

// Optional written as null when absent.
template <class T>
void write_value(Writer& w, const std::optional<T>& v) {
  if (v) {
    write_value(w, *v);
  } else {
    w.null();
  }
}

template <class T>
void write_field(Writer& w, std::string_view key, const T& v) {
  w.key(key);
  write_value(w, v);
}

// Optional left out of the object when absent.
template <class T>
void write_field_omit_absent(Writer& w, std::string_view key, const std::optional<T>& v) {
  if (v) write_field(w, key, *v);
}

// Writes one record to a fresh string.
template <class T>
std::string to_json(const T& v) {
  std::string out;
  Writer w(out);
  write_value(w, v);
  return out;
}

}  // namespace mt5_bridge_core::json
