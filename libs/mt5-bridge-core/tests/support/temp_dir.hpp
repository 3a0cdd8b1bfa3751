#pragma once

// A fresh folder under the system's temporary directory, removed with everything in it. The one
// temporary-folder helper of every test program.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace mt5_bridge_core::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varnello-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  // Where the risk database lives inside it.
  std::filesystem::path db() const { return path_ / "risk_guard.sqlite3"; }

 private:
  std::filesystem::path path_;
};

}  // namespace mt5_bridge_core::testing
