// The messages to the interface that the engine makes itself; the other ten repeat the Expert
// Advisor's messages and share their structs.

#include "protocol/wire.hpp"

namespace mt5_bridge_core::protocol {

using namespace wire;
using json::write_field;
using json::write_field_omit_absent;

Result<RiskStatus> RiskStatus::read(Value v) {
  static constexpr std::array<FieldSpec, 10> fields{{{"dailyLossUsed", required},
                                                    {"dailyLossLimit", required},
                                                    {"maxLossUsed", required},
                                                    {"maxLossLimit", required},
                                                    {"isLocked", required},
                                                    {"permanentLock", required},
                                                    {"lockReason", optional},
                                                    {"pausedUntil", optional},
                                                    {"lossStreak", required},
                                                    {"notice", optional}}};
  RiskStatus r;
  MT5_TRY(read_members(v, fields, "struct RiskStatus", r.daily_loss_used, r.daily_loss_limit, r.max_loss_used,
                       r.max_loss_limit, r.is_locked, r.permanent_lock, r.lock_reason, r.paused_until,
                       r.loss_streak, r.notice));
  return r;
}

void RiskStatus::write(json::Writer& w) const {
  w.begin_object();
  write_field(w, "dailyLossUsed", daily_loss_used);
  write_field(w, "dailyLossLimit", daily_loss_limit);
  write_field(w, "maxLossUsed", max_loss_used);
  write_field(w, "maxLossLimit", max_loss_limit);
  write_field(w, "isLocked", is_locked);
  write_field(w, "permanentLock", permanent_lock);
  write_field(w, "lockReason", lock_reason);  // null when absent
  write_field_omit_absent(w, "pausedUntil", paused_until);
  write_field(w, "lossStreak", loss_streak);
  write_field_omit_absent(w, "notice", notice);
  w.end_object();
}

Result<AccountState> AccountState::read(Value v) {
  static constexpr std::array<FieldSpec, 7> fields{{{"login", required},
                                                    {"serverTime", required},
                                                    {"balance", required},
                                                    {"equity", required},
                                                    {"margin", required},
                                                    {"freeMargin", required},
                                                    {"risk", required}}};
  AccountState m;
  MT5_TRY(read_members(v, fields, "struct variant BridgeToFrontendMessage::AccountState", m.login, m.server_time,
                       m.balance, m.equity, m.margin, m.free_margin, m.risk));
  return m;
}

void AccountState::write(json::Writer& w) const {
  begin_tagged(w, tag);
  write_field(w, "login", login);
  write_field(w, "serverTime", server_time);
  write_field(w, "balance", balance);
  write_field(w, "equity", equity);
  write_field(w, "margin", margin);
  write_field(w, "freeMargin", free_margin);
  write_field(w, "risk", risk);
  w.end_object();
}

Result<BridgeStatus> BridgeStatus::read(Value v) {
  static constexpr std::array<FieldSpec, 3> fields{
      {{"mt5Connected", required}, {"eaVersion", optional}, {"accountLogin", optional}}};
  BridgeStatus m;
  MT5_TRY(read_members(v, fields, "struct variant BridgeToFrontendMessage::BridgeStatus", m.mt5_connected,
                       m.ea_version, m.account_login));
  return m;
}

void BridgeStatus::write(json::Writer& w) const {
  begin_tagged(w, tag);
  write_field(w, "mt5Connected", mt5_connected);
  write_field(w, "eaVersion", ea_version);        // null when absent
  write_field(w, "accountLogin", account_login);  // null when absent
  w.end_object();
}

Result<CalendarUpdated> CalendarUpdated::read(Value v) {
  MT5_TRY(read_no_members(v, "struct variant BridgeToFrontendMessage::CalendarUpdated"));
  return CalendarUpdated{};
}

void CalendarUpdated::write(json::Writer& w) const {
  begin_tagged(w, tag);
  w.end_object();
}

Result<CloudLive> CloudLive::read(Value v) {
  static constexpr std::array<FieldSpec, 2> fields{{{"event", required}, {"mentorId", optional}}};
  CloudLive m;
  MT5_TRY(read_members(v, fields, "struct variant BridgeToFrontendMessage::CloudLive", m.event, m.mentor_id));
  return m;
}

void CloudLive::write(json::Writer& w) const {
  begin_tagged(w, tag);
  write_field(w, "event", event);
  write_field_omit_absent(w, "mentorId", mentor_id);
  w.end_object();
}

// ---------------------------------------------------------------------------------------------

void write_message(const BridgeToFrontendMessage& message, std::string& out) { write_tagged(message, out); }

std::string write_message(const BridgeToFrontendMessage& message) {
  std::string out;
  out.reserve(128);  // most messages fit, which saves the growth steps
  write_tagged(message, out);
  return out;
}

Result<BridgeToFrontendMessage> read_message(Value value) {
  return read_tagged<BridgeToFrontendMessage>(value, "internally tagged enum BridgeToFrontendMessage");
}

std::string_view message_tag(const BridgeToFrontendMessage& message) { return tag_of(message); }

}  // namespace mt5_bridge_core::protocol
