#pragma once

// Shared plumbing of the protocol readers and writers: the record tables of the JSON kit, and
// reading or writing one member of an internally tagged family.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "mt5_bridge_core/json/fields.hpp"
#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/json/writer.hpp"
#include "mt5_bridge_core/protocol/protocol.hpp"

namespace mt5_bridge_core::protocol::wire {

using json::FieldSpec;
using json::Value;

using namespace json::fields;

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
