/*
 * Pins how the "displays" section of a device document becomes a DisplayHardwareSnapshot, and
 * which qualifier tells outputs of the same name apart. Each test seeds a default device in its
 * own temporary directory; where other outputs are needed, the section is replaced first and the
 * snapshot loaded afterwards, since a snapshot taken earlier would still show the old outputs. The
 * last test reaches the device through the environment instead of being handed one.
 */
#include "settings_store/hardware/display_snapshot.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "sim_device/tests/temp_dir.hpp"

namespace display_snapshot_test {

using settings_store::hardware::DisplayHardwareSnapshot;
using settings_store::hardware::OutputMode;
using sim_device::Device;
using sim_device::Json;
using sim_device::testing::ScopedEnv;
using sim_device::testing::TempDir;

// Replaces the section whole, so nothing of the seeded outputs remains. The callback moves
// `displays` out and is therefore good for one call; it cannot refuse, so a failure returned here
// comes from the update itself.
std::expected<void, std::string> set_displays(const Device& device, Json displays) {
  return device.update("displays", [&](Json& s) -> std::expected<void, std::string> {
    s = std::move(displays);
    return {};
  });
}

TEST(DisplaySnapshot, DefaultDeviceHasABuiltInAndAnExternalOutput) {
  TempDir dir;
  auto snapshot = DisplayHardwareSnapshot::load_from(sim_device::testing::seeded(dir.path() / "device.json"));
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->live_capabilities);
  ASSERT_EQ(snapshot->outputs.size(), 2u);

  const auto* panel = snapshot->output("eDP-1");
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->internal && panel->leading);
  EXPECT_FALSE(panel->hdr_available);
  // The refresh rate is in thousandths of a hertz: 60000 is 60 Hz.
  EXPECT_EQ(panel->current_mode, (OutputMode{2256, 1504, 60000}));
  EXPECT_EQ(panel->card_qualifier(), std::nullopt);  // one card: nothing to tell apart

  const auto* external = snapshot->output("HDMI-A-1");
  ASSERT_NE(external, nullptr);
  EXPECT_TRUE(external->hdr_available);
  EXPECT_TRUE(external->supports_mode(OutputMode{3840, 2160, 30000}));
  // The same size is offered at 30000, so a mode has to match in refresh rate as well as in width
  // and height.
  EXPECT_FALSE(external->supports_mode(OutputMode{3840, 2160, 120000}));
  // The label must lead back to the exact mode, 59951 and not a rounded 60000. A label with the
  // size alone, as tried below, finds nothing.
  const OutputMode* mode = external->mode_by_label(OutputMode{2560, 1440, 59951}.label());
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->refresh_mhz, 59951u);
  EXPECT_EQ(external->mode_by_label("2560 × 1440"), nullptr);
  EXPECT_TRUE(external->has_color_profile("srgb"));
  EXPECT_EQ(external->color_profile_descriptions.at("srgb"), "sRGB");
  EXPECT_EQ(snapshot->output("DP-3"), nullptr);
}

TEST(DisplaySnapshot, OutputsOnSeveralCardsCarryTheirCard) {
  TempDir dir;
  Device device = sim_device::testing::seeded(dir.path() / "device.json");
  // The second output has an empty mode list and names its color profile by a bare string, so both
  // forms have to load.
  ASSERT_TRUE(set_displays(device, Json::parse(R"({"live_capabilities": true, "outputs": [
      {"connector": "DP-1", "name": "Same", "card": "card0", "modes": [{"width": 1920, "height": 1080, "refresh_mhz": 60000}]},
      {"connector": "DP-2", "name": "Same", "card": "card1", "modes": [], "color_profiles": ["plain-id"]}]})")));
  auto snapshot = DisplayHardwareSnapshot::load_from(device);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->outputs[0].card_qualifier(), "card0");
  EXPECT_EQ(snapshot->outputs[1].card_qualifier(), "card1");
  EXPECT_EQ(snapshot->outputs[0].modes, (std::vector<OutputMode>{{1920, 1080, 60000}}));
  EXPECT_TRUE(snapshot->outputs[1].has_color_profile("plain-id"));
  // A profile id can be available without a description, so code that shows descriptions needs an
  // answer for an id that has none.
  EXPECT_TRUE(snapshot->outputs[1].color_profile_descriptions.empty());
}

TEST(DisplaySnapshot, OutputsThatWouldReadTheSameCarryTheirConnector) {
  TempDir dir;
  Device device = sim_device::testing::seeded(dir.path() / "device.json");
  // All four share card0, so the card cannot tell the twins apart and the connector has to.
  // "Other" and the single empty name occur once each and need no qualifier.
  ASSERT_TRUE(set_displays(device, Json::parse(R"({"live_capabilities": true, "outputs": [
      {"connector": "DP-1", "name": "Twin", "card": "card0"},
      {"connector": "DP-2", "name": "Twin", "card": "card0"},
      {"connector": "HDMI-A-1", "name": "Other", "card": "card0"},
      {"connector": "DP-3", "name": "", "card": "card0"}]})")));
  auto snapshot = DisplayHardwareSnapshot::load_from(device);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->outputs[0].card_qualifier(), "DP-1");
  EXPECT_EQ(snapshot->outputs[1].card_qualifier(), "DP-2");
  EXPECT_EQ(snapshot->outputs[2].card_qualifier(), std::nullopt);
  EXPECT_EQ(snapshot->outputs[3].card_qualifier(), std::nullopt);

  // Across cards the card tells two apart, unless two of the same model share a card.
  ASSERT_TRUE(set_displays(device, Json::parse(R"({"live_capabilities": true, "outputs": [
      {"connector": "DP-1", "name": "Twin", "card": "card0"},
      {"connector": "DP-2", "name": "Twin", "card": "card1"},
      {"connector": "DP-3", "name": "Twin", "card": "card1"}]})")));
  snapshot = DisplayHardwareSnapshot::load_from(device);
  ASSERT_TRUE(snapshot);
  // DP-1 is the only twin on card0, so its card is enough. "card1" would fit both DP-2 and DP-3,
  // so these two fall back to their connectors.
  EXPECT_EQ(snapshot->outputs[0].card_qualifier(), "card0");
  EXPECT_EQ(snapshot->outputs[1].card_qualifier(), "DP-2");
  EXPECT_EQ(snapshot->outputs[2].card_qualifier(), "DP-3");
}

TEST(DisplaySnapshot, MalformedSectionGivesNoSnapshot) {
  TempDir dir;
  Device device = sim_device::testing::seeded(dir.path() / "device.json");
  // The mode is an array where the other tests give an object with named members. Storing it
  // succeeds; the shape is judged only on loading, and then the whole snapshot is given up, not
  // just the one output.
  ASSERT_TRUE(set_displays(device, Json::parse(R"({"outputs": [{"connector": "DP-1", "modes": [[1920, 1080]]}]})")));
  base::log::TestSink sink;
  EXPECT_EQ(DisplayHardwareSnapshot::load_from(device), std::nullopt);
  EXPECT_TRUE(sink.contains("display hardware snapshot unavailable", "display_snapshot_load"));
}

TEST(DisplaySnapshot, LoadAndSnapshotPathFollowTheEnvironment) {
  TempDir dir;
  auto path = dir.path() / "env.json";
  // Has to be set before the calls below, which take no path and so depend on the environment to
  // find the seeded file.
  ScopedEnv env(sim_device::kPathEnv, path.c_str());
  (void)sim_device::testing::seeded(path);
  EXPECT_EQ(settings_store::hardware::display_snapshot_path(), path);
  auto snapshot = DisplayHardwareSnapshot::load();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->outputs.size(), 2u);
}

}  // namespace display_snapshot_test
