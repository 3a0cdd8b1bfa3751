/*
 * Pins the whole content security policy returned by content_policy() to one literal text,
 * including the localhost:1420 sources.
 */
#include <gtest/gtest.h>

#include "config/app_config.hpp"

namespace varnello::desktop {
namespace {

// Adjacent literals join into one string, so the spaces after the semicolons count, as does the
// order of the sources.
TEST(DevelopmentPolicy, TextAsConfigured) {
  EXPECT_EQ(content_policy(),
            "default-src 'self' http://localhost:1420 ws://localhost:1420; "
            "script-src 'self' 'unsafe-inline' 'unsafe-eval' http://localhost:1420; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost "
            "http://localhost:1420 ws://localhost:1420 https://api.anthropic.com "
            "https://generativelanguage.googleapis.com https://api.openai.com; worker-src 'self' blob:");
}

}  // namespace
}  // namespace varnello::desktop
