// The test program reads SPDLOG_LEVEL as the desktop program does, so the log sweep
// (logs_hold_no_tokens.sh) sees the debug and trace lines too.

#include <spdlog/cfg/env.h>

namespace {

const bool levels_loaded = [] {
  spdlog::cfg::load_env_levels();
  return true;
}();

}  // namespace
