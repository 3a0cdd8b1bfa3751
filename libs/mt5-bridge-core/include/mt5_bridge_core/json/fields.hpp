#pragma once

// Records declared once: each record is a table of its fields (key, member, presence) in wire
// order, and that table drives both its reader (the strict reader's field rules) and its writer.
// Shared by every family of records (the bridge protocol, the web service's answers). Include it
// only from the .cpp files that read records: it brings in simdjson.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "mt5_bridge_core/json/reader.hpp"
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
};

inline constexpr Presence required = Presence::required;
inline constexpr Presence defaulted = Presence::defaulted;
inline constexpr Presence optional = Presence::optional;
inline constexpr Presence omitted = Presence::omitted;

template <class Record>
struct Field {
  std::string_view key;
  Presence presence;
  // Reads into the member at `address(record)`; one reader per member type.
  Status (*read)(void* member, Value);
  void* (*address)(Record&);
  // Writes `key` and the member's value, or nothing for an omitted none.
  void (*write)(json::Writer&, std::string_view key, const Record&);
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

template <auto Member>
void* member_address(typename member_of<decltype(Member)>::record& r) {
  return &(r.*Member);
}

template <auto Member, bool Omit>
void write_member(json::Writer& w, std::string_view key, const typename member_of<decltype(Member)>::record& r) {
  const auto& value = r.*Member;
  if constexpr (Omit) {
    if (!value) return;
  }
  json::write_field(w, key, value);
}

// One field of a record: `field<&Record::member>("key", presence)`.
template <auto Member>
consteval Field<typename member_of<decltype(Member)>::record> field(std::string_view key,
                                                                     Presence presence = required) {
  constexpr bool can_be_none = is_optional<typename member_of<decltype(Member)>::type>;
  // Thrown at compile time, so a table that breaks the rule does not build.
  if ((presence == optional || presence == omitted) != can_be_none)
    throw "optional and omitted fields, and only they, are std::optional";
  using Type = typename member_of<decltype(Member)>::type;
  if constexpr (can_be_none) {
    if (presence == omitted) return {key, presence, &read_into<Type>, &member_address<Member>, &write_member<Member, true>};
  }
  return {key, presence, &read_into<Type>, &member_address<Member>, &write_member<Member, false>};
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
      out[i] = {fields[i].key, p == required    ? json::Presence::required
                               : p == defaulted ? json::Presence::defaulted
                                                : json::Presence::optional};
    }
    return out;
  }
};

template <class R, class... More>
consteval Record<R, 1 + sizeof...(More)> record(std::string_view expecting, Field<R> first, More... more) {
  return {expecting, {{first, more...}}};
}

// Reads a record by its table (the kit's field rules: unknown keys skipped, a key twice refused,
// the first missing required key in record order reported).
template <const auto& Table>
Result<typename std::remove_cvref_t<decltype(Table)>::type> read_record(Value v) {
  static constexpr auto specs = Table.specs();
  constexpr std::size_t n = Table.fields.size();
  typename std::remove_cvref_t<decltype(Table)>::type r;
  // The members' addresses up front, so that the call per key goes to one reader per member type;
  // one reader per member would give the indirect call ten targets to guess among.
  void* targets[n];
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((targets[I] = Table.fields[I].address(r)), ...);
  }(std::make_index_sequence<n>{});
  MT5_TRY(json::read_fields(v, specs, Table.expecting, [&](std::size_t index, Value field) -> Status {
    return Table.fields[index].read(targets[index], field);
  }));
  return r;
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

// An object with no fields of its own: any keys are skipped, but it must be an object.
inline Status read_no_members(Value v, std::string_view expecting) {
  return json::read_fields(v, std::array<FieldSpec, 0>{}, expecting, [](std::size_t, Value) -> Status { return {}; });
}

}  // namespace mt5_bridge_core::json::fields
