// The set-up's tests work with a carried compiled file unless a test stands in the source road.

#include <gtest/gtest.h>

#include "mt5_setup/fake_host.hpp"

namespace varnello::desktop::mt5_setup::testing {

const CarriedEa& CarriedStandIn::compiled_test_set() {
  static const CarriedEa set = [] {
    CarriedEa s;
    s.compiled = "EX5";
    for (std::size_t i = s.compiled.size(); i < 111'864; ++i) s.compiled.push_back(static_cast<char>(i * 31 % 251));
    // The build's own sources, whatever it carries compiled.
    for (const CarriedFile& f : carried().sources) s.sources.push_back(f);
    return s;
  }();
  return set;
}

namespace {

class CompiledByDefault final : public ::testing::Environment {
 public:
  void SetUp() override { set_carried_for_tests(&CarriedStandIn::compiled_test_set()); }
};

const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new CompiledByDefault);

}  // namespace
}  // namespace varnello::desktop::mt5_setup::testing
