/*
 * Pins which display layouts validation accepts and how a requested layout is tried out, then
 * kept, reverted or rejected. A request only records what is wanted; the next load_from, given the
 * current time, carries the transaction on, so the tests load again after each request and then
 * compare both the state and the stored layout. Time is passed in as a number, which lets a
 * deadline pass without waiting.
 */
#include "settings_store/hardware/display_transaction.hpp"

#include <gtest/gtest.h>

#include "sim_device/tests/temp_dir.hpp"

namespace display_transaction_test {

using namespace settings_store::hardware;
using sim_device::Device;
using sim_device::testing::TempDir;

// Milliseconds. The tests rely only on offsets from it, so the value itself has no meaning.
constexpr std::uint64_t kNow = 1'000'000;

// `dir` must stay declared before `device`: the device's initialiser uses its path, and members
// are destroyed in reverse order, so the directory outlives the device.
struct Fixture {
  TempDir dir;
  Device device = sim_device::testing::seeded(dir.path() / "device.json");

  // The panel starts at x = 3840, the width of the external mode, so the two sit side by side
  // without overlap. It is also the primary, which an enabled layout must have.
  DisplayConfig layout_with_external_left() {
    DisplayConfig c;
    c.outputs["eDP-1"] = OutputConfig{.x = 3840, .primary = true};
    c.outputs["HDMI-A-1"] = OutputConfig{.mode = OutputMode{3840, 2160, 60000}};
    return c;
  }
};

TEST(DisplayConfig, ValidationRefusesWhatTheOutputsCannotDo) {
  TempDir dir;
  // Copied, not bound by reference: the snapshot is a temporary that is gone after this statement.
  const auto outputs = DisplayHardwareSnapshot::load_from(sim_device::testing::seeded(dir.path() / "d.json"))->outputs;
  // Placed at 2256, the width of the panel's mode, and primary, so that rows with a plain panel
  // differ from a valid layout in one respect only.
  const OutputConfig external{.x = 2256, .primary = true};
  struct Case {
    const char* name;
    OutputConfig panel;
    OutputConfig external;
    bool valid;
  };
  // Position limits are inclusive: -32768 and 32768 pass, 32769 and -32769 do not. Scale has to be
  // one of the offered values, not merely within a range: 1.75 passes, 1.1 does not. Rows that
  // turn on the primary rule give their own external output, as the shared one is already primary.
  const Case cases[] = {
      {"plain", OutputConfig{}, external, true},
      {"unsupported mode", OutputConfig{.mode = OutputMode{640, 480, 60000}}, external, false},
      {"hdr without support", OutputConfig{.hdr = true}, external, false},
      {"unknown profile", OutputConfig{.color_profile = "nope"}, external, false},
      {"mirrors itself", OutputConfig{.mirror_target = "eDP-1"}, external, false},
      {"disabled primary", OutputConfig{.enabled = false, .primary = true}, OutputConfig{.x = 2256}, false},
      {"scale out of range", OutputConfig{.scale = 9.0}, external, false},
      {"scale not offered", OutputConfig{.scale = 1.1}, external, false},
      {"every offered scale", OutputConfig{.scale = 1.75}, external, true},
      {"no primary among the enabled", OutputConfig{}, OutputConfig{.x = 2256}, false},
      {"primary disabled output beside", OutputConfig{.primary = true}, OutputConfig{.enabled = false}, true},
      {"mirror of a disabled output", OutputConfig{.mirror_target = "HDMI-A-1", .primary = true},
       OutputConfig{.enabled = false}, false},
      {"mirror of an enabled output", OutputConfig{.mirror_target = "HDMI-A-1"}, external, true},
      {"position at the edge", OutputConfig{.x = -32768, .y = 32768}, external, true},
      {"position past the right edge", OutputConfig{.x = 32769}, external, false},
      {"position past the top edge", OutputConfig{.y = -32769}, external, false},
  };
  for (const auto& c : cases) {
    DisplayConfig config;
    config.outputs["eDP-1"] = c.panel;
    config.outputs["HDMI-A-1"] = c.external;
    EXPECT_EQ(config.validate_for(outputs).has_value(), c.valid) << c.name;
  }
  // A configured mode cannot be checked on an output that reports none: refused, not waved through.
  std::vector<OutputDescriptor> without_modes = outputs;
  // Relies on the first output being eDP-1, the one configured below; otherwise its mode would
  // still be checked against a full list.
  without_modes[0].modes.clear();
  DisplayConfig with_mode;
  with_mode.outputs["eDP-1"] = OutputConfig{.mode = OutputMode{2256, 1504, 60000}, .primary = true};
  EXPECT_FALSE(with_mode.validate_for(without_modes));
  with_mode.outputs["eDP-1"].mode.reset();
  EXPECT_TRUE(with_mode.validate_for(without_modes));
  DisplayConfig dark;
  dark.outputs["eDP-1"] = OutputConfig{.enabled = false};
  dark.outputs["HDMI-A-1"] = OutputConfig{.enabled = false};
  EXPECT_FALSE(dark.validate_for(outputs)) << "no output left showing the desktop";
  DisplayConfig unplugged;
  // HDR is refused on the connected panel above but passes here, and so does the lack of a
  // primary.
  unplugged.outputs["DP-9"] = OutputConfig{.hdr = true};
  EXPECT_TRUE(unplugged.validate_for(outputs)) << "an output that is not connected is kept unchecked";
}

TEST(DisplayConfig, LayoutSurvivesItsJsonForm) {
  Fixture f;
  DisplayConfig c = f.layout_with_external_left();
  // Values other than the defaults, because a member lost in the JSON form would otherwise read
  // back as equal.
  c.outputs["HDMI-A-1"].transform = OutputTransform::rotate270;
  c.outputs["HDMI-A-1"].color_profile = "srgb";
  EXPECT_EQ(DisplayConfig::from_json(c.to_json()), c);
}

TEST(DisplayTransaction, AppliedLayoutIsKeptOnlyWhenConfirmed) {
  Fixture f;
  EXPECT_FALSE(DisplayTransaction::load_from(f.device, kNow));
  const DisplayConfig layout = f.layout_with_external_left();
  ASSERT_TRUE(DisplayTransaction::request_on(f.device, layout));
  EXPECT_FALSE(DisplayTransaction::request_on(f.device, layout)) << "one transaction at a time";

  // The request took no time, so the trial is counted from the time given here: 1,000,000 + 15,000
  // gives a deadline of 1,015,000.
  auto t = DisplayTransaction::load_from(f.device, kNow);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->state, TransactionState::under_test);
  EXPECT_EQ(t->deadline_ms, kNow + 15000);
  EXPECT_EQ(DisplayConfig::load_from(f.device), layout);

  // Confirming is itself a request: the outcome is read from a fresh load, here 1 ms later and
  // well before the deadline.
  ASSERT_TRUE(t->request_confirmation_on(f.device));
  t = DisplayTransaction::load_from(f.device, kNow + 1);
  EXPECT_EQ(t->state, TransactionState::kept);
  EXPECT_EQ(DisplayConfig::load_from(f.device), layout);
  EXPECT_FALSE(t->request_revert_on(f.device)) << "a kept transaction cannot be reverted";
}

TEST(DisplayTransaction, PreviousLayoutReturnsOnRevertOrDeadline) {
  for (const bool by_deadline : {false, true}) {
    Fixture f;
    const DisplayConfig before = DisplayConfig::load_from(f.device);
    ASSERT_TRUE(DisplayTransaction::request_on(f.device, f.layout_with_external_left()));
    auto t = DisplayTransaction::load_from(f.device, kNow);
    ASSERT_TRUE(t);
    if (!by_deadline) {
      ASSERT_TRUE(t->request_revert_on(f.device));
    }
    // The deadline itself already counts as passed: at exactly kNow + 15000 an unconfirmed layout
    // is reverted, with no request needed.
    t = DisplayTransaction::load_from(f.device, by_deadline ? kNow + 15000 : kNow + 1);
    EXPECT_EQ(t->state, TransactionState::reverted) << by_deadline;
    EXPECT_EQ(DisplayConfig::load_from(f.device), before) << by_deadline;
  }
}

TEST(DisplayTransaction, InvalidLayoutIsRejectedWithAMessage) {
  Fixture f;
  DisplayConfig bad;
  bad.outputs["eDP-1"] = OutputConfig{.hdr = true};
  // The request is accepted although the layout is invalid; the refusal shows up as a state on the
  // next load.
  ASSERT_TRUE(DisplayTransaction::request_on(f.device, bad));
  auto t = DisplayTransaction::load_from(f.device, kNow);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->state, TransactionState::rejected);
  ASSERT_TRUE(t->message);
  // The layout names no primary either, so this expects the HDR complaint to be the one reported.
  EXPECT_NE(t->message->find("HDR"), std::string::npos);
  EXPECT_TRUE(DisplayConfig::load_from(f.device).outputs.empty());
}

}  // namespace display_transaction_test
