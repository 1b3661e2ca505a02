#include "keyboard/voice_trigger_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla::keyboard {
namespace {

using policy::VoiceTriggerKey;

struct Step {
  TriggerEdge edge;
  std::uint64_t t;
};

// "T" for a toggle, "1"/"2" for a test tap, "-" for nothing.
std::string shown(const std::optional<RuntimeEmission>& emitted) {
  if (!emitted) return "-";
  if (std::holds_alternative<Toggle>(*emitted)) return "T";
  return std::to_string(std::get<TestTap>(*emitted).count);
}

// What each release emits, as shown().
std::string run(VoiceTriggerManager& manager, const std::vector<Step>& steps) {
  std::string out;
  for (const auto& step : steps) {
    const auto emitted = manager.handle(step.edge, step.t);
    if (step.edge != TriggerEdge::Release) {
      EXPECT_FALSE(emitted) << "only releases emit";
      continue;
    }
    out += shown(emitted);
  }
  return out;
}

constexpr auto P = TriggerEdge::Press;
constexpr auto R = TriggerEdge::Release;
constexpr auto O = TriggerEdge::OtherInput;

TEST(VoiceTriggerManagerTest, TapsOfAnArmedKeyToggle) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* expected;
  };
  const Case cases[] = {
      {"a plain tap", {{P, 1000}, {R, 1100}}, "T"},
      {"a hold of exactly 700 ms", {{P, 1000}, {R, 1700}}, "T"},
      {"a hold of 701 ms", {{P, 1000}, {R, 1701}}, "-"},
      {"other input while held", {{P, 1000}, {O, 1050}, {R, 1100}}, "-"},
      {"other input before the press", {{O, 900}, {P, 1000}, {R, 1100}}, "T"},
      {"key repeat keeps the first press", {{P, 1000}, {P, 1500}, {R, 1750}}, "-"},
      {"a release without a press", {{R, 1000}}, "-"},
      {"a release before its press time", {{P, 1000}, {R, 999}}, "-"},
      {"399 ms after the last tap", {{P, 1000}, {R, 1100}, {P, 1300}, {R, 1499}}, "T-"},
      {"400 ms after the last tap", {{P, 1000}, {R, 1100}, {P, 1300}, {R, 1500}}, "TT"},
      {"a rejected tap does not move the gap",
       {{P, 1000}, {R, 1100}, {P, 1200}, {R, 1300}, {P, 1400}, {R, 1500}},
       "T-T"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VoiceTriggerManager manager(VoiceTriggerKey::F13);
    EXPECT_EQ(run(manager, c.steps), c.expected);
  }
}

TEST(VoiceTriggerManagerTest, UnconfiguredIgnoresEverything) {
  VoiceTriggerManager manager;
  EXPECT_EQ(run(manager, {{P, 1000}, {R, 1100}}), "-");
  EXPECT_FALSE(manager.configured_key());
  EXPECT_FALSE(manager.committed_key());
}

TEST(VoiceTriggerManagerTest, TheTestCountsTwoTapsThenCommits) {
  VoiceTriggerManager manager;
  ASSERT_FALSE(manager.can_commit());
  EXPECT_EQ(manager.can_commit().error().text, "当前没有正在测试的按键");

  manager.begin_test(VoiceTriggerKey::ControlRight);
  EXPECT_EQ(manager.configured_key(), VoiceTriggerKey::ControlRight);
  EXPECT_FALSE(manager.committed_key()) << "a test commits nothing";
  EXPECT_EQ(run(manager, {{P, 1000}, {R, 1100}}), "1");
  EXPECT_EQ(manager.can_commit().error().text, "请先完成两次按键测试");
  EXPECT_EQ(run(manager, {{P, 1600}, {R, 1700}, {P, 2200}, {R, 2300}}), "22");
  ASSERT_TRUE(manager.can_commit());
  EXPECT_EQ(manager.can_commit().value(), VoiceTriggerKey::ControlRight);

  manager.commit_test(VoiceTriggerKey::ControlRight);
  EXPECT_EQ(manager.committed_key(), VoiceTriggerKey::ControlRight);
  EXPECT_EQ(run(manager, {{P, 5000}, {R, 5100}}), "T");
}

TEST(VoiceTriggerManagerTest, CancelReturnsToTheCommittedKeyAndClearForgetsIt) {
  VoiceTriggerManager armed(VoiceTriggerKey::F19);
  armed.begin_test(VoiceTriggerKey::F13);
  armed.cancel_test();
  EXPECT_EQ(armed.configured_key(), VoiceTriggerKey::F19);
  EXPECT_EQ(run(armed, {{P, 1000}, {R, 1100}}), "T");
  armed.clear();
  EXPECT_FALSE(armed.committed_key());
  EXPECT_FALSE(armed.configured_key());
  EXPECT_EQ(run(armed, {{P, 3000}, {R, 3100}}), "-");

  VoiceTriggerManager fresh;
  fresh.begin_test(VoiceTriggerKey::F13);
  fresh.cancel_test();
  EXPECT_FALSE(fresh.configured_key());
  EXPECT_TRUE(std::holds_alternative<PressDisabled>(fresh.snapshot().press));
}

// What each command tap emits, as shown().
std::string command_taps(VoiceTriggerManager& manager, const std::vector<std::uint64_t>& times) {
  std::string out;
  for (const std::uint64_t t : times) {
    const auto emitted = manager.command_tap(t);
    out += shown(emitted);
  }
  return out;
}

TEST(VoiceTriggerManagerTest, ACommandTapIsATapOfTheKey) {
  // Armed: toggles, 400 ms apart at the least, as taps of the key do.
  VoiceTriggerManager armed(VoiceTriggerKey::F13);
  EXPECT_EQ(command_taps(armed, {1000, 1399, 1400, 2000}), "T-TT");
  // Under test: test taps, so a desktop shortcut can be tried on the setup page.
  armed.begin_test(VoiceTriggerKey::F14);
  EXPECT_EQ(command_taps(armed, {3000, 3500, 4000}), "122");
  // A key held down meanwhile: the command's release ends that press.
  VoiceTriggerManager held(VoiceTriggerKey::F13);
  EXPECT_EQ(run(held, {{P, 1000}}), "");
  EXPECT_EQ(command_taps(held, {2000}), "-");
  EXPECT_EQ(run(held, {{P, 3000}, {R, 3100}}), "T");
  // No key set up: the command is the only trigger, and every one toggles.
  VoiceTriggerManager unconfigured;
  EXPECT_EQ(command_taps(unconfigured, {1000, 1100}), "TT");
}

TEST(VoiceTriggerPolicyTest, KeysParseByTheirIdsOnly) {
  EXPECT_EQ(policy::parse_voice_trigger_key(" F13\n").value(), VoiceTriggerKey::F13);
  for (const char* bad : {"f13", "F20", "", "Option"}) {
    SCOPED_TRACE(bad);
    auto parsed = policy::parse_voice_trigger_key(bad);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().text, "该按键不能作为 Murla 全局单键");
  }
  EXPECT_EQ(policy::display_label(VoiceTriggerKey::OptionRight), "右 ⌥ Option");
  EXPECT_EQ(compact_json(policy::trigger_descriptor(VoiceTriggerKey::ControlRight)),
            R"({"key":"ControlRight","keyId":"ControlRight","displayLabel":"右 ⌃ Control"})");
}

}  // namespace
}  // namespace murla::keyboard
