#include "platform/state_registry.h"

#include <gtest/gtest.h>

namespace murla::platform {
namespace {

struct Probe {
  static constexpr std::string_view kStateTypeName = "murla::testing::Probe";
  int value = 0;
};
struct Other {
  static constexpr std::string_view kStateTypeName = "murla::testing::Other";
};

TEST(StateRegistryTest, LooksObjectsUpByType) {
  StateRegistry registry;
  auto probe = std::make_shared<Probe>();
  probe->value = 7;
  registry.manage(probe);
  EXPECT_EQ(registry.get<Probe>().value, 7);
  EXPECT_EQ(registry.shared<Probe>(), probe);
  EXPECT_FALSE(registry.contains<Other>());
}

TEST(StateRegistryDeathTest, RegisteringATypeTwiceStopsTheProcess) {
  EXPECT_EXIT(
      {
        StateRegistry registry;
        registry.manage(std::make_shared<Probe>());
        registry.manage(std::make_shared<Probe>());
      },
      ::testing::ExitedWithCode(101), "state for type 'murla::testing::Probe' is already being managed");
}

TEST(StateRegistryDeathTest, AskingForAnUnregisteredTypeStopsTheProcess) {
  EXPECT_EXIT(
      {
        StateRegistry registry;
        registry.manage(std::make_shared<Probe>());
        (void)registry.get<Other>();
      },
      ::testing::ExitedWithCode(101), "state\\(\\) called before manage\\(\\) for murla::testing::Other");
}

}  // namespace
}  // namespace murla::platform
