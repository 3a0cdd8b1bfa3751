/*
 * Turns the shared JSON file into typed cases that tests can loop over. The three functions at the
 * end walk a named list in the file; every partial record in it is merged over a base record and
 * then parsed by the rule type's own reader. The file is loaded on first use and kept for the life
 * of the process. A malformed file throws, so a faulty case is not skipped unnoticed.
 */
#pragma once

// The rule-change and discipline-check cases of rule_cases.json (beside the test folders), which
// the interface's simulated Risk Guard runs too: each side meets every case, so the two cannot
// drift. Each case gives only the keys it is about; the file's base record fills in the rest.

#include <simdjson.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/discipline/discipline.hpp"
#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/json/writer.hpp"
#include "mt5_bridge_core/state_store/state_store.hpp"

namespace mt5_bridge_core::testing::rule_cases {

// The expected outcome, in_force, is spelled out in the file and not worked out here, so a test
// compares the code with it directly.
template <class Rules>
struct Change {
  std::string name;
  Rules current;
  Rules requested;
  Rules in_force;
  bool pending = false;  // the request waits (whole) for the next broker day
};

struct Check {
  std::string name;
  discipline::DisciplineRules rules;
  std::string error;  // empty: valid
};

namespace detail {

// Elements are only views into the parser's memory, so the parser is static and must not parse
// anything else: a second parse would invalidate each element handed out before.
inline simdjson::dom::element document() {
  static simdjson::dom::parser parser;
  static const simdjson::dom::element root = [] {
    // The path comes from where this header was compiled, two levels up from it, so the source
    // tree must still be there when the tests run.
    const auto path = std::filesystem::path(__FILE__).parent_path().parent_path() / "rule_cases.json";
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    simdjson::dom::element e;
    if (parser.parse(text.str()).get(e) != simdjson::SUCCESS) throw std::runtime_error(path.string() + " is not JSON");
    return e;
  }();
  return root;
}

// Throws with the name of the missing key, so even a key whose value may be null has to be
// present.
inline simdjson::dom::element at(simdjson::dom::element e, std::string_view key) {
  simdjson::dom::element out;
  if (e[key].get(out) != simdjson::SUCCESS) throw std::runtime_error("rule_cases.json: no `" + std::string(key) + "`");
  return out;
}

inline simdjson::dom::array list(std::string_view key) {
  simdjson::dom::array out;
  if (at(document(), key).get_array().get(out) != simdjson::SUCCESS)
    throw std::runtime_error("rule_cases.json: `" + std::string(key) + "` is no list");
  return out;
}

inline simdjson::dom::object object(simdjson::dom::element e) {
  simdjson::dom::object out;
  if (e.get_object().get(out) != simdjson::SUCCESS) throw std::runtime_error("rule_cases.json: " + simdjson::to_string(e) + " is no object");
  return out;
}

// The base record with the case's keys put over it, read by the record's own reader.
template <class Rules>
Rules over_base(std::string_view base_key, simdjson::dom::element partial) {
  const simdjson::dom::object base = object(at(document(), base_key));
  // The merge below walks only the base's keys, so a misspelt key in a case would be dropped
  // without a word. This check makes it an error.
  for (auto [key, value] : object(partial)) {
    if (base[key].error()) throw std::runtime_error("rule_cases.json: `" + std::string(key) + "` is no key of the base");
  }
  std::string text;
  json::Writer w(text);
  w.begin_object();
  for (auto [key, value] : base) {
    simdjson::dom::element given;
    w.key(key);
    // Each base key is written once, with the case's value if it has one: base {"a":1,"b":2} and
    // case {"b":5} give {"a":1,"b":5}. A null in the case counts as given and replaces the base
    // value.
    w.raw(simdjson::to_string(partial[key].get(given) == simdjson::SUCCESS ? given : value));
  }
  w.end_object();
  json::Parser parser;
  auto read = Rules::read(parser.parse(text).value());
  if (!read) throw std::runtime_error("rule_cases.json: " + text + ": " + read.error().message);
  return *read;
}

template <class Rules>
std::vector<Change<Rules>> changes(std::string_view list_key, std::string_view base_key) {
  std::vector<Change<Rules>> out;
  for (simdjson::dom::element c : list(list_key)) {
    out.push_back({std::string(at(c, "name").get_string().value()), over_base<Rules>(base_key, at(c, "current")),
                   over_base<Rules>(base_key, at(c, "requested")), over_base<Rules>(base_key, at(c, "inForce")),
                   at(c, "pending").get_bool().value()});
  }
  // A test looping over an empty list would pass without having checked anything.
  if (out.empty()) throw std::runtime_error("rule_cases.json: no " + std::string(list_key));
  return out;
}

}  // namespace detail

inline std::vector<Change<state_store::RiskRules>> risk_changes() {
  return detail::changes<state_store::RiskRules>("riskChanges", "riskBase");
}

inline std::vector<Change<discipline::DisciplineRules>> discipline_changes() {
  return detail::changes<discipline::DisciplineRules>("disciplineChanges", "disciplineBase");
}

// The rules of a check must still be readable, even where an error is expected: a record that the
// reader refuses throws here and never becomes a case.
inline std::vector<Check> discipline_checks() {
  std::vector<Check> out;
  for (simdjson::dom::element c : detail::list("disciplineChecks")) {
    const simdjson::dom::element error = detail::at(c, "error");
    // A null error in the file becomes the empty string, which stands for valid rules.
    out.push_back({std::string(detail::at(c, "name").get_string().value()),
                   detail::over_base<discipline::DisciplineRules>("disciplineBase", detail::at(c, "rules")),
                   error.is_null() ? std::string() : std::string(error.get_string().value())});
  }
  if (out.empty()) throw std::runtime_error("rule_cases.json: no disciplineChecks");
  return out;
}

}  // namespace mt5_bridge_core::testing::rule_cases
