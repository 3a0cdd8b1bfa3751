/*
 * Stores a short list of runtime states as JSON in one of two fixed slots of a file. open reads
 * both slots and loads the newest intact one; put and remove each build a changed copy of the list
 * and hand it to write, which stores the full list in the other slot. Only after the data is
 * synced does write replace states_ and sequence_, so memory mirrors the last content known to be
 * durable. The class has no lock of its own, so calls on one object must not overlap.
 */
#include "state_store/unsaved_states.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "mt5_bridge_core/json/reader.hpp"
#include "mt5_bridge_core/json/writer.hpp"

namespace mt5_bridge_core::state_store {
namespace {

// One slot: magic, sequence number, payload length, checksum, then the payload (a JSON array).
constexpr std::size_t kSlotSize = 4096;
constexpr std::size_t kSlots = 2;
constexpr std::array<char, 8> kMagic{'V', 'R', 'U', 'N', 'S', 'A', 'V', '1'};
// The offsets follow from the field sizes: 8 bytes of magic, 8 of sequence, 4 of length and 8 of
// checksum put the payload at 28, leaving 4096 - 28 = 4068 bytes for it. Numbers are copied in the
// machine's own byte order.
constexpr std::size_t kSequenceAt = 8;
constexpr std::size_t kLengthAt = 16;
constexpr std::size_t kChecksumAt = 20;
constexpr std::size_t kPayloadAt = 28;
constexpr std::size_t kMaxPayload = kSlotSize - kPayloadAt;

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// FNV-1a over the sequence number, the length and the payload.
std::uint64_t checksum(const char* slot, std::size_t payload_size) {
  std::uint64_t h = 1469598103934665603ULL;
  auto mix = [&](const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      // The cast matters where char is signed: a byte above 127 would otherwise be sign-extended
      // and change the upper bits of the hash too.
      h ^= static_cast<unsigned char>(p[i]);
      h *= 1099511628211ULL;
    }
  };
  // Covers bytes 8 to 19, the sequence and the length. The checksum field itself is skipped, since
  // its value is not known until the hash is done.
  mix(slot + kSequenceAt, kChecksumAt - kSequenceAt);
  mix(slot + kPayloadAt, payload_size);
  return h;
}

// The payload is a view into the buffer given to read_slot, so a Slot must not outlive that
// buffer.
struct Slot {
  std::uint64_t sequence = 0;
  std::string_view payload;
};

// A slot whose magic and checksum hold; none for an empty or torn one.
std::optional<Slot> read_slot(const char* slot) {
  if (std::memcmp(slot, kMagic.data(), kMagic.size()) != 0) return std::nullopt;
  Slot s;
  std::uint32_t length = 0;
  std::uint64_t sum = 0;
  // Copied with memcpy because a field such as the checksum at offset 20 need not be aligned for
  // its type.
  std::memcpy(&s.sequence, slot + kSequenceAt, sizeof s.sequence);
  std::memcpy(&length, slot + kLengthAt, sizeof length);
  std::memcpy(&sum, slot + kChecksumAt, sizeof sum);
  // The length is tested first: a damaged one could otherwise send checksum past the end of the
  // slot.
  if (length > kMaxPayload || checksum(slot, length) != sum) return std::nullopt;
  s.payload = std::string_view(slot + kPayloadAt, length);
  return s;
}

}  // namespace

Result<UnsavedStates> UnsavedStates::open(std::filesystem::path path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fmt::format("cannot open {}: {}", path.string(), errno_text(errno)));
  // The object owns the descriptor from here on, so each early return below closes it.
  // posix_fallocate returns its error code rather than setting errno, and it leaves bytes already
  // in the file unchanged.
  UnsavedStates file(std::move(path), fd);
  // Allocated now, while there is room, so that later writes never need free space.
  if (const int e = ::posix_fallocate(fd, 0, kSlotSize * kSlots); e != 0)
    return fail(fmt::format("cannot allocate {}: {}", file.path_.string(), errno_text(e)));

  std::string bytes(kSlotSize * kSlots, '\0');
  std::size_t got = 0;
  // A read may deliver fewer bytes than asked for or be interrupted by a signal, so it continues
  // from where it stopped.
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fmt::format("cannot read {}: {}", file.path_.string(), errno_text(errno)));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::optional<Slot> newest;
  bool any_written = false;
  for (std::size_t i = 0; i < kSlots; ++i) {
    const char* slot = bytes.data() + i * kSlotSize;
    if (std::memcmp(slot, kMagic.data(), kMagic.size()) == 0) any_written = true;
    const auto s = read_slot(slot);
    // The higher sequence wins among intact slots. With 8 in slot 0 and a torn 9 in slot 1, the
    // content of 8 is loaded.
    if (s && (!newest || s->sequence > newest->sequence)) newest = s;
  }
  if (!newest) {
    // Never written is empty; written but unreadable may have held a lock, so start-up stops.
    if (any_written) return fail(fmt::format("{} is damaged", file.path_.string()));
    return file;
  }
  json::Parser parser;
  auto value = parser.parse(newest->payload);
  if (!value) return fail(fmt::format("{} is damaged: {}", file.path_.string(), value.error().message));
  simdjson::dom::array items;
  if (value->raw().get_array().get(items) != simdjson::SUCCESS)
    return fail(fmt::format("{} is damaged: not a list", file.path_.string()));
  for (simdjson::dom::element item : items) {
    // One unreadable state fails the whole open instead of being skipped, since a skipped one
    // would vanish at the next write.
    auto state = PersistedRiskState::read(json::Value(item));
    if (!state) return fail(fmt::format("{} is damaged: {}", file.path_.string(), state.error().message));
    file.states_.push_back(std::move(*state));
  }
  // Continuing from the loaded number makes the next write higher and sends it to the other slot.
  file.sequence_ = newest->sequence;
  return file;
}

// The source is left with -1, so that only one object closes the descriptor.
UnsavedStates::UnsavedStates(UnsavedStates&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      states_(std::move(other.states_)),
      sequence_(other.sequence_) {}

UnsavedStates& UnsavedStates::operator=(UnsavedStates&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    states_ = std::move(other.states_);
    sequence_ = other.sequence_;
  }
  return *this;
}

UnsavedStates::~UnsavedStates() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<PersistedRiskState> UnsavedStates::find(std::int64_t account_login) const {
  for (const auto& s : states_) {
    if (s.account_login == account_login) return s;
  }
  return std::nullopt;
}

// Works on a copy, so a failed write leaves the earlier list in memory, matching the file.
Status UnsavedStates::put(const PersistedRiskState& state) {
  std::vector<PersistedRiskState> next = states_;
  std::erase_if(next, [&](const auto& s) { return s.account_login == state.account_login; });
  next.push_back(state);
  return write(std::move(next));
}

// save_state calls this after each successful database write, so the early return spares the disk
// in the usual case. Removing the last state still writes an empty list, which outranks the older
// slot.
Status UnsavedStates::remove(std::int64_t account_login) {
  if (!find(account_login)) return {};
  std::vector<PersistedRiskState> next = states_;
  std::erase_if(next, [&](const auto& s) { return s.account_login == account_login; });
  return write(std::move(next));
}

Status UnsavedStates::write(std::vector<PersistedRiskState> states) {
  std::string payload;
  json::Writer w(payload);
  json::write_value(w, states);
  // Refused before the file is touched, so the earlier content stays valid.
  if (payload.size() > kMaxPayload)
    return fail(fmt::format("{} has no room for the states of {} accounts", path_.string(), states.size()));

  std::array<char, kSlotSize> slot{};
  // With sequence_ at 7, the new number is 8 and goes to slot 0, while 7 stays in slot 1. After a
  // failed write sequence_ is unchanged, so a retry uses the same number and slot.
  const std::uint64_t sequence = sequence_ + 1;
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::memcpy(slot.data(), kMagic.data(), kMagic.size());
  std::memcpy(slot.data() + kSequenceAt, &sequence, sizeof sequence);
  std::memcpy(slot.data() + kLengthAt, &length, sizeof length);
  std::memcpy(slot.data() + kPayloadAt, payload.data(), payload.size());
  // Computed last, because it reads the sequence, length and payload from the slot.
  const std::uint64_t sum = checksum(slot.data(), payload.size());
  std::memcpy(slot.data() + kChecksumAt, &sum, sizeof sum);

  // The slot not holding the newest content: a torn write leaves that content readable.
  const auto at = static_cast<off_t>((sequence % kSlots) * kSlotSize);
  std::size_t done = 0;
  while (done < slot.size()) {
    const ssize_t n = ::pwrite(fd_, slot.data() + done, slot.size() - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fmt::format("cannot write {}: {}", path_.string(), errno_text(errno)));
    done += static_cast<std::size_t>(n);
  }
  if (::fdatasync(fd_) != 0) return fail(fmt::format("cannot write {}: {}", path_.string(), errno_text(errno)));
  // Reached only after the sync succeeded; updating earlier would let find report a state that a
  // restart could lose.
  states_ = std::move(states);
  sequence_ = sequence;
  return {};
}

}  // namespace mt5_bridge_core::state_store
