// The messages to the interface that the engine makes itself; the other ten repeat the Expert
// Advisor's messages and share their structs.

#include "protocol/wire.hpp"

namespace mt5_bridge_core::protocol {

using namespace wire;

namespace {

// This record is nested under "risk" in account_state and is no message of its own, which is why
// its write goes through write_record and adds no "type" key.
constexpr auto risk_status = record(
    "struct RiskStatus",
    field<&RiskStatus::daily_loss_used>("dailyLossUsed"),
    field<&RiskStatus::daily_loss_limit>("dailyLossLimit"),
    field<&RiskStatus::max_loss_used>("maxLossUsed"),
    field<&RiskStatus::max_loss_limit>("maxLossLimit"),
    field<&RiskStatus::is_locked>("isLocked"),
    field<&RiskStatus::permanent_lock>("permanentLock"),
    field<&RiskStatus::lock_reason>("lockReason", optional),
    field<&RiskStatus::paused_until>("pausedUntil", omitted),
    field<&RiskStatus::loss_streak>("lossStreak"),
    field<&RiskStatus::notice>("notice", omitted));

// The table must keep static storage, as write_tagged_record takes it by reference as a template
// argument and gets the struct type from it.
constexpr auto account_state = record(
    "struct variant BridgeToFrontendMessage::AccountState",
    field<&AccountState::login>("login"),
    field<&AccountState::server_time>("serverTime"),
    field<&AccountState::balance>("balance"),
    field<&AccountState::equity>("equity"),
    field<&AccountState::margin>("margin"),
    field<&AccountState::free_margin>("freeMargin"),
    field<&AccountState::risk>("risk"));

constexpr auto bridge_status = record(
    "struct variant BridgeToFrontendMessage::BridgeStatus",
    field<&BridgeStatus::mt5_connected>("mt5Connected"),
    field<&BridgeStatus::ea_version>("eaVersion", optional),
    field<&BridgeStatus::account_login>("accountLogin", optional));

constexpr auto cloud_live = record(
    "struct variant BridgeToFrontendMessage::CloudLive",
    field<&CloudLive::event>("event"),
    field<&CloudLive::mentor_id>("mentorId", omitted));

}  // namespace

Result<RiskStatus> RiskStatus::read(Value v) { return read_record<risk_status>(v); }
void RiskStatus::write(json::Writer& w) const { write_record<risk_status>(w, *this); }

Result<AccountState> AccountState::read(Value v) { return read_record<account_state>(v); }
// The tag comes from the struct, not the table: "type" is written first, then the table's keys in
// the same object.
void AccountState::write(json::Writer& w) const { write_tagged_record<account_state>(w, tag, *this); }

Result<BridgeStatus> BridgeStatus::read(Value v) { return read_record<bridge_status>(v); }
void BridgeStatus::write(json::Writer& w) const { write_tagged_record<bridge_status>(w, tag, *this); }

Result<CloudLive> CloudLive::read(Value v) { return read_record<cloud_live>(v); }
void CloudLive::write(json::Writer& w) const { write_tagged_record<cloud_live>(w, tag, *this); }

// The message carries nothing but its tag, so reading only checks the object. A failed check
// returns its error through MT5_TRY before the empty value is made.
Result<CalendarUpdated> CalendarUpdated::read(Value v) {
  MT5_TRY(read_no_members(v, "struct variant BridgeToFrontendMessage::CalendarUpdated"));
  return CalendarUpdated{};
}

// With no table to walk, the object is opened and closed by hand and holds "type" alone.
void CalendarUpdated::write(json::Writer& w) const {
  begin_tagged(w, tag);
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

// The tag picks an index into the variant, and the reader at that index gets the same object,
// "type" included. Tags and readers are both generated from the variant's alternatives, so their
// order always matches and a new alternative needs no entry here.
Result<BridgeToFrontendMessage> read_message(Value value) {
  return read_tagged<BridgeToFrontendMessage>(value, "internally tagged enum BridgeToFrontendMessage");
}

// The view refers to the alternative's static tag, not to the message, so it stays valid after the
// message is gone.
std::string_view message_tag(const BridgeToFrontendMessage& message) { return tag_of(message); }

}  // namespace mt5_bridge_core::protocol
