/*
 * Drives the Bluetooth pane in a test harness against a fake backend and checks what a user would
 * see and press. The pane starts with its first reading pending; sync passes pick up the answer
 * when the loop waker fires, and layout follows before the tree is searched. Shown wraps that
 * cycle for tests that want a settled pane, while the tests about the first reading run it by hand
 * to look at the state in between or after a failure.
 */
#include <gtest/gtest.h>

#include <future>

#include "lib/control_doc.hpp"
#include "panes/bluetooth/bluetooth_pane.hpp"
#include "panes/bluetooth/tests/bluetooth_fakes.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/wake/wake.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace bluetooth_view_test {

using namespace bluetooth_test;
namespace t = zorv_ui::testing;
using panes::bluetooth::device_control_id;
namespace word = panes::bluetooth::word;

// The pane laid out in a window, on its own document; `pane` stays valid while the harness lives.
struct Shown {
  // Shared with the pane, so a test can change the device list between clicks and read back the
  // recorded calls.
  std::shared_ptr<FakeBluez> backend;
  panes::bluetooth::BluetoothPane* pane = nullptr;
  std::unique_ptr<t::Harness> harness;

  explicit Shown(std::shared_ptr<FakeBluez> fake = std::make_shared<FakeBluez>()) : backend(std::move(fake)) {
    auto owned = panes::bluetooth::load_pending(backend);
    // Taken before the move below, which leaves owned empty; the harness then owns the pane.
    pane = owned.get();
    harness = std::make_unique<t::Harness>(std::move(owned));
    refresh();
    settle();
  }
  void refresh() {
    harness->sync();
    harness->layout();
  }
  // A click on the button with this name, then the pass that acts on it.
  void click(std::string_view name) {
    auto* target = t::find_by_control_id(harness->root(), name);
    // A fatal failure returns from this helper only, so the calling test goes on to its next line.
    ASSERT_NE(target, nullptr) << name;
    ASSERT_TRUE(t::press(*target)) << name;
    // The pane takes the press itself, through the button's document key: nothing goes on to
    // the loop, and the next pass acts on it.
    EXPECT_FALSE(harness->root().take_control_invocation().has_value()) << name;
    // This pass has to come before settle: the press is acted on here, and until then the pane may
    // not be busy yet, so settle would skip its wait.
    refresh();
    settle();
  }
  // Passes as the loop runs them until the pane's backend call has answered.
  void settle() {
    // One deadline for the whole wait, not one per wake, so a backend that never answers fails the
    // test after about 10 seconds instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto waker = zorv_ui::wake::LoopWaker::current();
    // The result of the wait is ignored because both conditions are checked again: a wake for some
    // other reason only costs one more pass.
    while (pane->busy() && std::chrono::steady_clock::now() < deadline) {
      (void)waker->wait_until(deadline);
      refresh();
    }
    // Can be fatal because settle returns void; the constructor, which calls it, could not hold
    // this assertion itself.
    ASSERT_FALSE(pane->busy());
    refresh();
  }
  bool shows(std::string_view text) { return t::contains_text(harness->root(), text); }
  std::string label(std::string_view name) {
    auto* b = dynamic_cast<zorv_ui::widget::Button*>(t::find_by_control_id(harness->root(), name));
    return b ? std::string(t::texts(*b).empty() ? "" : t::texts(*b).front()) : std::string("<none>");
  }
};

TEST(BluetoothPaneView, PrimaryActionFollowsTheDeviceState) {
  auto fake = std::make_shared<FakeBluez>();
  // The fake's own list has a connected device and an unpaired one; this adds the third state,
  // paired but not connected. The control ids below end in the last segment of the path, here
  // dev_CC_03.
  fake->list.push_back({.path = "/org/bluez/hci0/dev_CC_03", .name = "Pad", .paired = true, .connected = false});
  Shown shown(fake);
  EXPECT_EQ(shown.label("settings.bluetooth.disconnect.dev_AA_01"), "Disconnect");
  EXPECT_EQ(shown.label("settings.bluetooth.pair.dev_BB_02"), "Pair");
  EXPECT_EQ(shown.label("settings.bluetooth.connect.dev_CC_03"), "Connect");
  EXPECT_TRUE(shown.shows("Connected \u00b7 Battery 80%"));
  EXPECT_TRUE(shown.shows("Nearby"));
  EXPECT_TRUE(shown.shows("Paired"));
  EXPECT_TRUE(shown.shows("Find devices"));
  auto* power = dynamic_cast<zorv_ui::widget::Toggle*>(t::find_by_control_id(shown.harness->root(), "bluetooth.toggle"));
  ASSERT_NE(power, nullptr);
  EXPECT_TRUE(power->value());
  ASSERT_EQ(power->control_action_bindings().size(), 1u);
  // Fatal because the action is dereferenced on the next line.
  ASSERT_TRUE(power->control_action_bindings()[0].action);
  EXPECT_EQ(power->control_action_bindings()[0].action->resource, "settings.section:bluetooth");
}

TEST(BluetoothPaneView, DetailsOfAPairedDeviceOfferTrustRenameAndForgetAnUnpairedOneDoesNot) {
  Shown shown;
  shown.click("settings.bluetooth.details.dev_AA_01");
  EXPECT_EQ(shown.label("settings.bluetooth.details.dev_AA_01"), "Less");
  for (auto text : {"Address", "AA:01", "Signal", "-50 dBm", "Trust this device", "Rename", "Forget\u2026",
                    "Sound exposes profiles and codecs only when PipeWire reports selectable capabilities."}) {
    EXPECT_TRUE(shown.shows(text)) << text;
  }
  // The first press only asks for confirmation by changing the label. The second press is not made
  // here.
  shown.click("settings.bluetooth.forget.dev_AA_01");
  EXPECT_EQ(shown.label("settings.bluetooth.forget.dev_AA_01"), "Confirm forget");

  // Closes the first device's details before opening the second's. The text search covers the
  // whole tree, so a "Trust this device" left open there would break the negative check below.
  shown.click("settings.bluetooth.details.dev_AA_01");
  shown.click("settings.bluetooth.details.dev_BB_02");
  EXPECT_TRUE(shown.shows("BB:02"));
  EXPECT_FALSE(shown.shows("Trust this device"));
  EXPECT_EQ(t::find_by_control_id(shown.harness->root(), "settings.bluetooth.rename.dev_BB_02"), nullptr);
}

TEST(BluetoothPaneView, EmptyListSaysWhetherDiscoveryRuns) {
  for (const bool scanning : {false, true}) {
    auto fake = std::make_shared<FakeBluez>();
    fake->list.clear();
    fake->scanning_flag = scanning;
    Shown shown(fake);
    // Comparing with the flag checks both directions: each text must appear in its own state and
    // be absent in the other.
    EXPECT_EQ(shown.shows("Looking for nearby devices\u2026"), scanning);
    EXPECT_EQ(shown.shows("No devices found. Put a device in pairing mode, then start discovery."), !scanning);
    EXPECT_EQ(shown.shows("Stop discovery"), scanning);
  }
}

TEST(BluetoothPaneView, WhileTheFirstReadingRunsItSaysCheckingAndNothingAboutTheList) {
  auto fake = std::make_shared<FakeBluez>();
  std::promise<void> release;
  // Holds back the fake's answer until release is set, which keeps the pane in its first reading
  // while the checks below run.
  fake->call_gate = release.get_future().share();
  // Built by hand because Shown settles in its constructor, which would wait out the deadline with
  // the gate still closed.
  auto owned = panes::bluetooth::load_pending(fake);
  auto* pane = owned.get();
  t::Harness harness(std::move(owned));
  harness.sync();
  harness.layout();
  EXPECT_TRUE(t::contains_text(harness.root(), "Checking\u2026"));
  EXPECT_FALSE(t::contains_text(harness.root(), "No devices found. Put a device in pairing mode, then start discovery."));
  auto* power = dynamic_cast<zorv_ui::widget::Toggle*>(t::find_by_control_id(harness.root(), "bluetooth.toggle"));
  ASSERT_NE(power, nullptr);
  EXPECT_TRUE(power->state_unknown()) << "a switch never read is drawn neither on nor off";
  EXPECT_FALSE(power->is_enabled());
  ASSERT_TRUE(power->accessibility());
  EXPECT_EQ(power->accessibility()->value, "unknown");
  EXPECT_FALSE(t::press(*power)) << "it takes no flip";
  // Only now can the reading finish and the loop below see the pane stop being busy.
  release.set_value();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto waker = zorv_ui::wake::LoopWaker::current();
  while (pane->busy() && std::chrono::steady_clock::now() < deadline) {
    (void)waker->wait_until(deadline);
    harness.sync();
  }
  harness.sync();
  harness.layout();
  EXPECT_FALSE(t::contains_text(harness.root(), "Checking\u2026"));
  EXPECT_TRUE(t::contains_text(harness.root(), "Headset"));
  // Looked up again instead of reusing the earlier pointer, as the passes in between may have
  // replaced the widget.
  power = dynamic_cast<zorv_ui::widget::Toggle*>(t::find_by_control_id(harness.root(), "bluetooth.toggle"));
  ASSERT_NE(power, nullptr);
  EXPECT_FALSE(power->state_unknown());
  EXPECT_TRUE(power->value());
}

TEST(BluetoothPaneView, AFailedFirstReadingIsSaidInTheKeptLineAndNoListIsClaimed) {
  auto fake = std::make_shared<FakeBluez>();
  // The text set here must appear unchanged after the pane's own "could not be read" prefix.
  fake->errors["read"] = "busctl timed out after 10 seconds";
  auto owned = panes::bluetooth::load_pending(fake);
  auto* pane = owned.get();
  t::Harness harness(std::move(owned));
  harness.sync();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto waker = zorv_ui::wake::LoopWaker::current();
  while (pane->busy() && std::chrono::steady_clock::now() < deadline) {
    (void)waker->wait_until(deadline);
    harness.sync();
  }
  harness.sync();
  harness.layout();
  EXPECT_TRUE(t::contains_text(harness.root(), "Bluetooth devices could not be read: busctl timed out after 10 seconds"));
  EXPECT_NE(t::find_by_control_id(harness.root(), "bluetooth.devices.refresh"), nullptr) << "no Refresh offered";
  // A failed reading must not look like an empty list: the pane says "Not read", and the power
  // switch stays unknown instead of showing off.
  EXPECT_TRUE(t::contains_text(harness.root(), "Not read"));
  EXPECT_FALSE(t::contains_text(harness.root(), "No devices found. Put a device in pairing mode, then start discovery."));
  auto* scan = dynamic_cast<zorv_ui::widget::Button*>(t::find_by_control_id(harness.root(), "settings.bluetooth.scan"));
  ASSERT_NE(scan, nullptr);
  EXPECT_FALSE(scan->is_enabled()) << "discovery was never read: its button takes no press";
  auto* power = dynamic_cast<zorv_ui::widget::Toggle*>(t::find_by_control_id(harness.root(), "bluetooth.toggle"));
  ASSERT_NE(power, nullptr);
  EXPECT_TRUE(power->state_unknown());
}

TEST(BluetoothPaneView, ClickOnFindDevicesStartsDiscoveryAndRefreshShowsTheNewDevice) {
  Shown shown;
  shown.click("settings.bluetooth.scan");
  // The whole record is compared, so one click must give exactly one call, and the reading done at
  // load does not count in it.
  EXPECT_EQ(shown.backend->calls(), std::vector<std::string>{"start_scan"});
  EXPECT_TRUE(shown.shows("Stop discovery"));
  // The previous click has settled, so the pane has no call running while the list changes. The
  // new device is expected after the Refresh press.
  shown.backend->list.push_back({.path = "/org/bluez/hci0/dev_CC_03", .name = "Keyboard"});
  shown.click("settings.bluetooth.refresh");
  EXPECT_TRUE(shown.shows("Keyboard"));
}

}  // namespace bluetooth_view_test
