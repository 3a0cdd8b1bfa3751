#include "mt5_bridge_core/json/raw_json.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "mt5_bridge_core/json/reader.hpp"

namespace mt5_bridge_core::json {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// The value again as compact JSON, each object's members in ascending byte order of their keys and
// a repeated key down to its last value. The parser bounds the depth of what reaches here.
void write_sorted(Writer& w, element e) {
  switch (e.type()) {
    case element_type::OBJECT: {
      const simdjson::dom::object object = e.get_object().value_unsafe();
      std::vector<std::pair<std::string_view, element>> members;
      members.reserve(object.size());
      for (auto [key, value] : object) members.emplace_back(key, value);
      // Stable, so of a repeated key the one that came last stays last.
      std::stable_sort(members.begin(), members.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      w.begin_object();
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
        w.key(members[i].first);
        write_sorted(w, members[i].second);
      }
      w.end_object();
      return;
    }
    case element_type::ARRAY: {
      const simdjson::dom::array array = e.get_array().value_unsafe();
      w.begin_array();
      for (element item : array) write_sorted(w, item);
      w.end_array();
      return;
    }
    case element_type::STRING:
      w.string(e.get_string().value_unsafe());
      return;
    case element_type::INT64:
      w.int64(e.get_int64().value_unsafe());
      return;
    case element_type::UINT64:
      w.uint64(e.get_uint64().value_unsafe());
      return;
    case element_type::DOUBLE:
      w.number(e.get_double().value_unsafe());
      return;
    case element_type::BOOL:
      w.boolean(e.get_bool().value_unsafe());
      return;
    case element_type::NULL_VALUE:
      w.null();
      return;
  }
}

}  // namespace

Result<RawJson> RawJson::read(Value v) {
  RawJson out{std::string{}};
  Writer w(out.text);
  write_sorted(w, v.raw());
  return out;
}

}  // namespace mt5_bridge_core::json
