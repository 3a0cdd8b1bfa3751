#pragma once

// Shared plumbing of the protocol readers and writers. Each record is declared once, as a table of
// its fields (key, member, presence) in wire order, and that table drives both its reader and its
// writer. Also: reading or writing one member of an internally tagged family.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/json/writer.hpp"
#include "mt5_bridge_core/protocol/protocol.hpp"

namespace mt5_bridge_core::protocol::wire {

using json::FieldSpec;
using json::Value;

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

// Opens a tagged object: "type" first.
inline void begin_tagged(json::Writer& w, std::string_view tag) {
  w.begin_object();
  w.key("type");
  w.string(tag);
}

// A tagged message or command: "type" first, then the record's fields.
template <const auto& Table>
void write_tagged_record(json::Writer& w, std::string_view tag,
                         const typename std::remove_cvref_t<decltype(Table)>::type& r) {
  begin_tagged(w, tag);
  write_members<Table>(w, r);
  w.end_object();
}

template <class Variant, std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> tags_of(std::index_sequence<I...>) {
  return {std::variant_alternative_t<I, Variant>::tag...};
}

template <class Variant>
inline constexpr auto family_tags = tags_of<Variant>(std::make_index_sequence<std::variant_size_v<Variant>>{});

template <class Variant, std::size_t I>
Result<Variant> read_alternative(Value v) {
  using T = std::variant_alternative_t<I, Variant>;
  MT5_TRY_ASSIGN(auto member, T::read(v));
  return Variant(std::in_place_index<I>, std::move(member));
}

template <class Variant, std::size_t... I>
Result<Variant> read_by_index(std::size_t index, Value v, std::index_sequence<I...>) {
  using Reader = Result<Variant> (*)(Value);
  static constexpr Reader readers[] = {&read_alternative<Variant, I>...};
  return readers[index](v);
}

// Finds the "type" tag anywhere in the object, then reads the named member from the same object.
template <class Variant>
Result<Variant> read_tagged(Value v, std::string_view expecting) {
  MT5_TRY_ASSIGN(const std::size_t index, json::read_tag(v, family_tags<Variant>, expecting));
  return read_by_index<Variant>(index, v, std::make_index_sequence<std::variant_size_v<Variant>>{});
}

template <class Variant>
void write_tagged(const Variant& message, std::string& out) {
  json::Writer w(out);
  std::visit([&](const auto& m) { m.write(w); }, message);
}

template <class Variant>
std::string_view tag_of(const Variant& message) {
  return std::visit([](const auto& m) -> std::string_view { return std::decay_t<decltype(m)>::tag; }, message);
}

}  // namespace mt5_bridge_core::protocol::wire
