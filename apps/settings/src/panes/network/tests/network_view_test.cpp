// What the Network pane shows for a given state. With NETWORK_RENDER_DIR set the pane is drawn
// there for a person to look at.
#include <gtest/gtest.h>

#include <cstdlib>

#include "network_fakes.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/testing/tree.hpp"

namespace network_test {
namespace {

namespace t = zorv_ui::testing;
namespace control = panes::network::control;

struct Shown {
  NetworkPane* pane = nullptr;
  std::unique_ptr<t::Harness> harness;

  explicit Shown(World& world) {
    auto owned = NetworkPane::load(world.providers());
    owned->set_wake(std::nullopt);
    pane = owned.get();
    harness = std::make_unique<t::Harness>(std::move(owned), zorv_ui::Size{900, 2000});
    refresh();
  }
  void refresh() {
    harness->sync();
    harness->layout();
  }
  void press(const std::string& control_id) {
    ASSERT_TRUE(t::press(harness->root(), control_id)) << control_id;
    while (auto inv = harness->root().take_control_invocation()) {
      if (inv->handler) (*inv->handler)();
    }
    refresh();
    refresh();
  }
  bool shows(std::string_view text) { return t::contains_text(harness->root(), text); }
  bool has(std::string_view control_id) { return t::find_by_control_id(harness->root(), control_id) != nullptr; }
  void render(std::string_view name) {
    const char* dir = std::getenv("NETWORK_RENDER_DIR");
    if (!dir) return;
    auto surface = harness->render(zorv_ui::theme::Theme::dark());
    (void)zorv_ui::draw::write_png(surface.get(), std::string(dir) + "/" + std::string(name) + ".png");
  }
};

TEST(NetworkPaneView, ShowsTheCardsWithTheirRowsAndControls) {
  World world;
  Shown shown(world);
  shown.render("network");
  for (auto text : {"Internet access", "Connected to the internet", "Wi-Fi", "Connected to Home", "Wired",
                    "Connected \u00b7 Wired connection 1", "enp2s0", "10.0.0.2/24", "Automatic IPv4", "Apply IP settings",
                    "Connection profiles", "Connection policy", "Share with my devices", "Forget", "Refresh"}) {
    EXPECT_TRUE(shown.shows(text)) << text;
  }
  EXPECT_TRUE(shown.has("network.wifi"));
  EXPECT_TRUE(shown.has("network.wired"));
  EXPECT_TRUE(shown.has("settings.network.connect.Attic"));
  EXPECT_TRUE(shown.has("network.ipv4.address"));
  EXPECT_FALSE(shown.has("settings.network.password.Attic"));
  EXPECT_FALSE(shown.shows("Apply policy"));
}

TEST(NetworkPaneView, ExpandedRowAndPolicyEditor) {
  World world;
  Shown shown(world);
  shown.pane->set_expanded_network(shown.pane->document(), "Attic");
  shown.press("settings.network.advanced");
  EXPECT_TRUE(shown.pane->advanced_open());
  shown.render("network-expanded-policy");
  auto* entry = t::find_by_control_id(shown.harness->root(), "settings.network.password.Attic");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->entry_kind(), std::uint8_t{9}) << "a masked password entry";
  EXPECT_TRUE(shown.has("settings.network.join.Attic"));
  EXPECT_TRUE(shown.shows("Cancel"));
  for (auto text : {"Hide connection policy", "Edit profile", "Connection policy for Home. NetworkManager remains the "
                                                              "source of truth.",
                    "Metered", "Wi-Fi address", "Automatic proxy URL", "Apply policy"}) {
    EXPECT_TRUE(shown.shows(text)) << text;
  }
}

TEST(NetworkPaneView, WifiOffNoInterfaceAndUnreadableProfiles) {
  World world;
  world.service->wifi_on = false;
  world.service->wired = WiredState{};
  world.service->profiles = {{"Lab", kUnreadUuid, std::string(kWiredProfileType), false}};
  world.service->connectivity = 2;
  Shown shown(world);
  EXPECT_TRUE(shown.shows("Wi-Fi is off"));
  EXPECT_FALSE(shown.has("settings.network.connect.Attic"));
  EXPECT_TRUE(shown.has("settings.network.refresh"));
  EXPECT_FALSE(shown.has("network.wired")) << "no switch without an interface";
  EXPECT_TRUE(shown.shows("Plug in an Ethernet cable to use a wired connection."));
  EXPECT_TRUE(shown.shows("No saved Wi-Fi networks."));
  EXPECT_TRUE(shown.shows("Open sign-in page"));

  World unread;
  unread.service->profiles = {{"Lab", kUnreadUuid, std::string(kWiredProfileType), false}};
  Shown other(unread);
  EXPECT_TRUE(other.shows(
      "This profile's IPv4 method is unsupported or could not be read; Settings will leave it unchanged."));
  EXPECT_FALSE(other.has("network.ipv4.address"));
  EXPECT_FALSE(other.shows("Edit profile")) << "one wired profile offers no choice";
}

}  // namespace
}  // namespace network_test
