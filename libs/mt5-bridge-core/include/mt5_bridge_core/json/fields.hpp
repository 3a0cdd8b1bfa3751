#pragma once

// Records declared once: each record is a table of its fields (key, member, presence) in wire
// order, and that table drives both its reader (the strict reader's field rules) and its writer.
// Shared by every family of records (the bridge protocol, the web service's answers). Include it
// only from the .cpp files that read records: it brings in simdjson.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/json/sequence.hpp"
#include "mt5_bridge_core/json/writer.hpp"

namespace mt5_bridge_core::json::fields {

// How a member stands on the wire.
enum class Presence : std::uint8_t {
  required,
  // May be left out (the member keeps its default); always written.
  defaulted,
  // A std::optional: absent or null reads as none; none is written as null.
  optional,
  // A std::optional: absent or null reads as none; none leaves the key out.
  omitted,
  // A double that must be present; null reads as not-a-number. The writer puts a value that is
  // not finite as null, so it reads back as one that never equals anything.
  nan_if_null,
};

inline constexpr Presence required = Presence::required;
inline constexpr Presence defaulted = Presence::defaulted;
inline constexpr Presence optional = Presence::optional;
inline constexpr Presence omitted = Presence::omitted;
inline constexpr Presence nan_if_null = Presence::nan_if_null;

template <class Record>
struct Field {
  std::string_view key;
  Presence presence;
  // Reads into the member at `address(record)`; one reader per member type.
  Status (*read)(void* member, Value);
  void* (*address)(Record&);
  // Writes `key` and the member's value, or nothing for an omitted none.
  void (*write)(json::Writer&, std::string_view key, const Record&);
  // False for a field that is only written (a member type without a reader, or a value converted
  // before writing): its table has no reader.
  bool readable;
};

template <class Pointer>
struct member_of;
template <class R, class M>
struct member_of<M R::*> {
  using record = R;
  using type = M;
};

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
Status read_into(void* member, Value v) {
  return json::read_value(v, *static_cast<T*>(member));
}

inline Status read_nan_if_null(void* member, Value v) {
  auto& out = *static_cast<double*>(member);
  if (v.is_null()) {
    out = std::numeric_limits<double>::quiet_NaN();
    return {};
  }
  return json::read_value(v, out);
}

// The reader of a field that is only written; read_record refuses such a table at compile time.
inline Status read_nothing(void*, Value) { return fail("a field that is only written"); }

template <class T>
inline constexpr bool has_reader = requires(Value v, T& t) { json::read_value(v, t); };

template <auto Member>
void* member_address(typename member_of<decltype(Member)>::record& r) {
  return &(r.*Member);
}

template <auto Member, bool Omit, auto Convert>
void write_member(json::Writer& w, std::string_view key, const typename member_of<decltype(Member)>::record& r) {
  const auto& value = r.*Member;
  if constexpr (Omit) {
    if (!value) return;
  }
  if constexpr (std::is_null_pointer_v<decltype(Convert)>) {
    json::write_field(w, key, value);
  } else {
    json::write_field(w, key, Convert(value));
  }
}

// One field of a record: `field<&Record::member>("key", presence)`. With `Convert`, the member is
// written as `Convert(member)` (a path as its text) and the field is only written.
template <auto Member, auto Convert = nullptr>
consteval Field<typename member_of<decltype(Member)>::record> field(std::string_view key,
                                                                     Presence presence = required) {
  using Type = typename member_of<decltype(Member)>::type;
  constexpr bool can_be_none = is_optional<Type>;
  // Thrown at compile time, so a table that breaks the rule does not build.
  if ((presence == optional || presence == omitted) != can_be_none)
    throw "optional and omitted fields, and only they, are std::optional";
  constexpr bool converted = !std::is_null_pointer_v<decltype(Convert)>;
  if (presence == nan_if_null && (converted || !std::is_same_v<Type, double>))
    throw "nan_if_null fields are doubles, written as they are";
  Status (*read)(void*, Value) = &read_nothing;
  constexpr bool readable = !converted && has_reader<Type>;
  if constexpr (readable) read = &read_into<Type>;
  if (presence == nan_if_null) read = &read_nan_if_null;
  if constexpr (can_be_none) {
    if (presence == omitted)
      return {key, presence, read, &member_address<Member>, &write_member<Member, true, Convert>, readable};
  }
  return {key, presence, read, &member_address<Member>, &write_member<Member, false, Convert>, readable};
}

// A record's fields in wire order, and the name its reader's errors give it.
template <class R, std::size_t N>
struct Record {
  using type = R;
  std::string_view expecting;
  std::array<Field<R>, N> fields;

  constexpr std::array<FieldSpec, N> specs() const {
    std::array<FieldSpec, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      const Presence p = fields[i].presence;
      out[i] = {fields[i].key, p == required || p == nan_if_null ? json::Presence::required
                               : p == defaulted                  ? json::Presence::defaulted
                                                                 : json::Presence::optional};
    }
    return out;
  }

  constexpr bool readable() const {
    for (const auto& f : fields)
      if (!f.readable) return false;
    return true;
  }

  // How many fields lead the table that must be present; none of the others must be.
  constexpr std::size_t leading_required() const {
    std::size_t n = 0;
    while (n < N && specs()[n].presence == json::Presence::required) ++n;
    for (std::size_t i = n; i < N; ++i)
      if (specs()[i].presence == json::Presence::required) return N + 1;
    return n;
  }
};

template <class R, class... More>
consteval Record<R, 1 + sizeof...(More)> record(std::string_view expecting, Field<R> first, More... more) {
  return {expecting, {{first, more...}}};
}

// Reads a record by its table (the kit's field rules: unknown keys skipped, a key twice refused,
// the first missing required key in record order reported).
template <const auto& Table, bool Sequence = false>
Result<typename std::remove_cvref_t<decltype(Table)>::type> read_record_as(Value v) {
  static_assert(Table.readable(), "a table with fields that are only written has no reader");
  static constexpr auto specs = Table.specs();
  constexpr std::size_t n = Table.fields.size();
  typename std::remove_cvref_t<decltype(Table)>::type r;
  // The members' addresses up front, so that the call per key goes to one reader per member type;
  // one reader per member would give the indirect call ten targets to guess among.
  void* targets[n];
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((targets[I] = Table.fields[I].address(r)), ...);
  }(std::make_index_sequence<n>{});
  auto on_field = [&](std::size_t index, Value field) -> Status { return Table.fields[index].read(targets[index], field); };
  if constexpr (Sequence) {
    constexpr std::size_t required_count = Table.leading_required();
    static_assert(required_count <= n, "a record read from a sequence has its required fields first");
    static const std::string expecting = fmt::format("{} with {} elements", Table.expecting, n);
    MT5_TRY(json::read_sequence(v, n, required_count, expecting, on_field));
  } else {
    MT5_TRY(json::read_fields(v, specs, Table.expecting, on_field));
  }
  return r;
}

template <const auto& Table>
Result<typename std::remove_cvref_t<decltype(Table)>::type> read_record(Value v) {
  return read_record_as<Table>(v);
}

// An object by the table, or an array of the values in field order (the shorter form some
// senders use for rule records), which must hold at least the leading required fields.
template <const auto& Table>
Result<typename std::remove_cvref_t<decltype(Table)>::type> read_record_or_sequence(Value v) {
  if (v.is_array()) return read_record_as<Table, true>(v);
  return read_record_as<Table>(v);
}

// Only the key-value pairs, into an object the caller has opened.
template <const auto& Table>
void write_members(json::Writer& w, const typename std::remove_cvref_t<decltype(Table)>::type& r) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (Table.fields[I].write(w, Table.fields[I].key, r), ...);
  }(std::make_index_sequence<Table.fields.size()>{});
}

template <const auto& Table>
void write_record(json::Writer& w, const typename std::remove_cvref_t<decltype(Table)>::type& r) {
  w.begin_object();
  write_members<Table>(w, r);
  w.end_object();
}

// The fields and "type": `tag` in byte-wise ascending order of their keys, for a peer that reads
// the keys sorted (the table keeps the record's own order).
template <const auto& Table>
void write_record_sorted(json::Writer& w, const typename std::remove_cvref_t<decltype(Table)>::type& r,
                         std::string_view tag) {
  constexpr std::size_t n = Table.fields.size();
  // Positions into the table, n standing for the tag.
  static constexpr auto order = [] {
    std::array<std::size_t, n + 1> out{};
    for (std::size_t i = 0; i <= n; ++i) out[i] = i;
    const auto key = [](std::size_t i) { return i == n ? std::string_view("type") : Table.fields[i].key; };
    std::sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    return out;
  }();
  w.begin_object();
  for (const std::size_t i : order) {
    if (i == n) {
      json::write_field(w, "type", tag);
    } else {
      Table.fields[i].write(w, Table.fields[i].key, r);
    }
  }
  w.end_object();
}

// An object with no fields of its own: any keys are skipped, but it must be an object.
inline Status read_no_members(Value v, std::string_view expecting) {
  return json::read_fields(v, std::array<FieldSpec, 0>{}, expecting, [](std::size_t, Value) -> Status { return {}; });
}

}  // namespace mt5_bridge_core::json::fields
