#pragma once

// The service's state behind the cloud features: the journal and its screenshots, the closed
// trades the analytics summary is computed from, backtests and their notes, drawing templates,
// drawings and mentor sharing. Internal to cloud-sim; the routes are in feature_routes.cpp.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "mt5_bridge_core/json/reader.hpp"

namespace varnello::cloud_sim {

struct FeatureState {
  // One closed trade as uploaded, and what the summary and the journal read of it.
  struct Trade {
    std::int64_t login = 0;
    std::int64_t position_id = 0;
    std::string side;
    std::string close_time;
    double net = 0;
    std::string json;
  };
  struct Image {
    std::int64_t account = 0;
    std::int64_t position_id = 0;
    std::string kind;
    std::string mime;
    std::string bytes;
    std::string created_at;
  };
  struct Drawing {
    std::string symbol;
    std::string data;  // JSON text
    std::string updated_at;
    std::uint64_t change = 0;  // the feed's cursor at its last change
    bool shared = false;
  };
  struct Follower {
    std::string user_id;
    std::string status;  // "pending" or "approved"
    std::string requested_at;
    std::optional<std::string> approved_at;
  };
  struct Mentor {
    std::string handle;
    std::string display_name;
    bool auto_approve = false;
    bool paused = false;
    std::vector<Follower> followers;
  };
  struct User {
    std::string id;  // UUID text: the trader id of mentor sharing
    std::vector<Trade> trades;
    std::map<std::pair<std::int64_t, std::int64_t>, std::string> journal;  // (account, position) -> entry
    std::map<std::string, Image> images;                                   // by id
    std::map<std::string, std::string> backtests;                          // id -> stored session
    std::map<std::string, std::map<std::int64_t, std::string>> backtest_notes;
    std::map<std::tuple<std::string, std::string, std::string>, std::string> templates;  // (tool, kind, name)
    std::map<std::string, Drawing> drawings;
    std::vector<std::pair<std::string, std::uint64_t>> removed_drawings;  // id, change
    std::optional<Mentor> mentor;
    std::vector<std::string> following;  // mentor user ids, in the order followed
  };
  std::map<std::string, User> users;  // by e-mail
  std::uint64_t changes = 0;          // the drawing change counter all feeds' cursors count
};

// Keeps the closed trades of an upload (a JSON array of trades) for the account's summary and
// journal; trades the summary cannot read are skipped.
void keep_trades(FeatureState& features, const std::string& email, mt5_bridge_core::json::Value trades);
// Adds a screenshot to the account's journal (for tests and the demo; the service's own upload
// road is not the desktop's). Returns its id.
std::string add_journal_image(FeatureState& features, const std::string& email, std::int64_t account,
                              std::int64_t position_id, std::string kind, std::string mime, std::string bytes);

}  // namespace varnello::cloud_sim
