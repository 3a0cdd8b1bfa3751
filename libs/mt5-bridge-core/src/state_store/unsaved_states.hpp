#pragma once

// The runtime states that the database could not take, kept in a small file beside it so that a
// lock set while the disk was full survives a restart. The file is allocated once, while there is
// room, and afterwards only overwritten in place: that needs no free space. It holds two slots,
// written alternately with a sequence number and a checksum, so a write torn by a crash leaves
// the previous content readable.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "mt5_bridge_core/error/error.hpp"
#include "mt5_bridge_core/state_store/state_store.hpp"

namespace mt5_bridge_core::state_store {

class UnsavedStates {
 public:
  // Creates and allocates the file when missing and reads what it holds.
  static Result<UnsavedStates> open(std::filesystem::path path);

  UnsavedStates(UnsavedStates&& other) noexcept;
  UnsavedStates& operator=(UnsavedStates&& other) noexcept;
  UnsavedStates(const UnsavedStates&) = delete;
  UnsavedStates& operator=(const UnsavedStates&) = delete;
  ~UnsavedStates();

  std::optional<PersistedRiskState> find(std::int64_t account_login) const;
  // Keeps `state` in place of the account's earlier one; durable when it returns.
  Status put(const PersistedRiskState& state);
  // Forgets the account's state (the database holds it now); nothing to write when none is kept.
  Status remove(std::int64_t account_login);

 private:
  UnsavedStates(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  Status write(std::vector<PersistedRiskState> states);

  std::filesystem::path path_;
  int fd_ = -1;
  std::vector<PersistedRiskState> states_;
  std::uint64_t sequence_ = 0;  // of the slot written last
};

}  // namespace mt5_bridge_core::state_store
