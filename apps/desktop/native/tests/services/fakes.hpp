/*
 * Gives tests substitutes for the user folders, the process spawner and the notifier, with
 * builders for image bytes and readers for what ended up on disk. The folder substitute points
 * into a temporary directory it owns. The spawner and notifier record a call first and then return
 * an error if failure is set, so a test can check both what was asked and how the caller copes
 * with a refusal.
 */
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "services/notifier.hpp"
#include "support/temp_dir.hpp"
#include "services/opener.hpp"
#include "services/request.hpp"
#include "services/user_folders.hpp"

namespace varnello::desktop::testing {

// A folder of the test's own, removed with everything in it.
using mt5_bridge_core::testing::TempDir;

// Picture and download folders inside a temporary folder; either may be left out.
class TempUserFolders final : public UserFolders {
 public:
  explicit TempUserFolders(bool has_pictures = true, bool has_downloads = true)
      : has_pictures_(has_pictures), has_downloads_(has_downloads) {}
  // Only builds the path; nothing here creates the folder, so a test can check that refused work
  // left no folder behind.
  std::optional<std::filesystem::path> pictures() const override {
    if (!has_pictures_) return std::nullopt;
    return dir_.path() / "Pictures";
  }
  std::optional<std::filesystem::path> downloads() const override {
    if (!has_downloads_) return std::nullopt;
    return dir_.path() / "Downloads";
  }
  // Prefers Pictures and otherwise uses Downloads, so a test can work out where the journal should
  // be without asking the code under test.
  std::filesystem::path journal() const { return dir_.path() / (has_pictures_ ? "Pictures" : "Downloads") / "Varnello" / "Journal"; }

 private:
  // The directory goes when this object is destroyed, so paths handed out must not be used after
  // that.
  TempDir dir_;
  bool has_pictures_;
  bool has_downloads_;
};

class RecordingSpawner final : public Spawner {
 public:
  mt5_bridge_core::Status spawn(std::span<const std::string> argv) override {
    // Copies the strings, because the span only borrows the caller's arguments. The call is
    // recorded even when it is about to fail.
    calls.emplace_back(argv.begin(), argv.end());
    if (failure) return mt5_bridge_core::fail(*failure);
    return {};
  }
  std::vector<std::vector<std::string>> calls;
  std::optional<std::string> failure;
};

class RecordingNotifier final : public Notifier {
 public:
  mt5_bridge_core::Status show(std::string_view title, std::string_view body) override {
    shown.emplace_back(std::string(title), std::string(body));
    if (failure) return mt5_bridge_core::fail(*failure);
    return {};
  }
  std::vector<std::pair<std::string, std::string>> shown;
  std::optional<std::string> failure;
};

// Tiny pictures: the format's leading bytes followed by filler, as many bytes as asked.
inline std::vector<std::uint8_t> with_magic(std::initializer_list<std::uint8_t> magic, std::size_t size,
                                            std::uint8_t fill) {
  std::vector<std::uint8_t> b(size, fill);
  std::size_t i = 0;
  for (std::uint8_t m : magic) {
    // Stops at the requested size, so a short picture gets a cut-off signature: webp_bytes(12)
    // ends right after "WEBP".
    if (i == size) break;
    b[i++] = m;
  }
  return b;
}
inline std::vector<std::uint8_t> png_bytes(std::size_t size = 64, std::uint8_t fill = 0x11) {
  return with_magic({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, size, fill);
}
inline std::vector<std::uint8_t> jpeg_bytes(std::size_t size = 32) { return with_magic({0xFF, 0xD8, 0xFF, 0xE0}, size, 0x22); }
inline std::vector<std::uint8_t> webp_bytes(std::size_t size = 32) {
  return with_magic({'R', 'I', 'F', 'F', 24, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '}, size, 0x33);
}

inline RawBody raw(const std::vector<std::uint8_t>& bytes) { return Bytes(bytes); }

inline std::vector<std::uint8_t> file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overloads keep iteration from throwing: a missing folder gives an empty list,
  // and a later error ends the loop with the names found so far.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // Directory order is unspecified, so sorting lets tests compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace varnello::desktop::testing
