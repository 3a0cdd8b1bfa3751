/*
 * Ties a directory's life to one object, so whatever has files open in it should be destroyed
 * first.
 */
#pragma once

// A fresh folder under the system's temporary directory, removed with everything in it.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace mt5_bridge_core::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "risk-guard-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's in place, so the pattern holds the real path
    // afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path db() const { return path_ / "risk_guard.sqlite3"; }

 private:
  std::filesystem::path path_;
};

}  // namespace mt5_bridge_core::testing
