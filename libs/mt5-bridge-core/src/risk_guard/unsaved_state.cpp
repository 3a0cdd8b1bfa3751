// The runtime state while the database fails. A state built while the stored row could not be
// read is never written over that row (which may hold a permanent lock) until a read succeeds, and
// a state that could not be saved blocks new orders until saving works again.

#include "mt5_bridge_core/log/log.hpp"
#include "internal.hpp"

namespace mt5_bridge_core::risk_guard {

RiskGuard::RuntimeState RiskGuard::load_runtime_state(std::int64_t login, const PersistedRiskState& fresh) {
  const bool have_own = state_ && state_->account_login == login;
  if (have_own && !state_unconfirmed_) return {*state_, std::nullopt};
  // Until a read succeeds, every update tries it again.
  auto loaded = store_.load_state(login);
  if (!loaded) {
    log::core()->warn("failed to load risk runtime state of account {}: {}", login, loaded.error().message);
    state_unconfirmed_ = true;
    return {have_own ? *state_ : fresh, std::nullopt};
  }
  std::optional<PersistedRiskState> carried;
  if (have_own) carried = *state_;  // built while the row was unreadable
  state_unconfirmed_ = false;
  if (*loaded) return {**loaded, std::move(carried)};
  if (carried) return {*carried, std::nullopt};
  return {fresh, std::nullopt, true};
}

void restore_carried_lock(PersistedRiskState& st, const std::optional<PersistedRiskState>& carried, std::int64_t day) {
  if (carried && carried->is_locked && (carried->permanent_lock || carried->lock_day_key == day) &&
      (!st.is_locked || (carried->permanent_lock && !st.permanent_lock))) {
    st.is_locked = true;
    st.permanent_lock = carried->permanent_lock;
    st.lock_reason = carried->lock_reason;
    st.lock_day_key = carried->lock_day_key;
  }
}

Status RiskGuard::save_state(const PersistedRiskState& state) {
  Status saved = store_.save_state(state);
  if (saved) {
    save_failure_.reset();
  } else {
    save_failure_ = saved.error().message;
  }
  return saved;
}

}  // namespace mt5_bridge_core::risk_guard
