/*
 * Checks what the device mesh pane shows for given fixture, configuration and settings files, and
 * what its controls do. Most tests write the files, load a pane and compare the flat list of texts
 * from its freshly built view. Tests that click or draw wrap the pane in Shown, whose harness owns
 * it and must be settled before its tree shows a change. One test holds back the fleet source to
 * see the pane while the answer is still due.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <future>

#include "panes/device_mesh/tests/pane_env.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/layout/layout_context.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/theme/theme.hpp"

namespace panes::device_mesh::testing {
namespace mesh_view_test {

namespace tree = zorv_ui::testing;

class MeshView : public PaneEnv {
 protected:
  // The texts of the pane's view as it is built now.
  std::vector<std::string> view_texts(DeviceMeshPane& pane) {
    // The layout tree is needed only for the call and is thrown away; the texts come from the
    // content, which is read after build_layout so that it matches the pane's present state.
    zorv_ui::layout::LayoutTree layout_tree;
    zorv_ui::layout::LayoutContext ctx{layout_tree};
    (void)pane.build_layout(ctx);
    return tree::texts(*pane.content());
  }
  static bool has(const std::vector<std::string>& texts, std::string_view needle) {
    // Compares whole texts, so "Home peer" is not found inside a longer sentence, and an expected
    // description must be given in full.
    return std::ranges::any_of(texts, [&](const std::string& t) { return t == needle; });
  }
};

// The pane in a window-sized tree with a layout, as the person sees and clicks it.
struct Shown {
  std::unique_ptr<tree::Harness> harness;
  // Not an owner: the pane belongs to the harness and this pointer is valid only as long as the
  // harness lives.
  DeviceMeshPane* pane = nullptr;
  explicit Shown(std::unique_ptr<DeviceMeshPane> owned) {
    // Must be taken before the move below, which leaves `owned` null.
    pane = owned.get();
    harness = std::make_unique<tree::Harness>(std::move(owned), zorv_ui::Size{900, 2400});
    settle();
  }
  void settle() {
    harness->sync();
    harness->layout();
  }
  zorv_ui::widget::Widget& root() { return harness->root(); }
  // Writes the pane to a PNG when MESH_PNG_DIR names a folder, to look at it.
  void maybe_render(const std::string& name) {
    const char* dir = std::getenv("MESH_PNG_DIR");
    if (dir == nullptr) return;
    auto surface = harness->render(zorv_ui::theme::Theme::dark());
    // A failed ASSERT leaves only this function; the calling test is marked as failed but runs on.
    ASSERT_TRUE(zorv_ui::draw::write_png(surface.get(), std::string(dir) + "/" + name + ".png"));
  }
};

TEST_F(MeshView, APersonalDeviceHasNoHomePeerRowAndNoServicesCard) {
  write_fixture();
  struct Case {
    std::string file;
    bool serving;
  };
  const Case cases[] = {
      {"role = \"interactive\"\n", false},
      {"role = \"hybrid\"\n", true},
      {"role = \"always-on\"\n[[workspaces]]\nid = 7\nreplication = \"full\"\n", true},
  };
  for (const auto& c : cases) {
    // Only the role file changes between cases; each one loads a new pane, so nothing is carried
    // over from the pane before.
    write(config_path, c.file);
    auto pane = load();
    const auto texts = view_texts(*pane);
    EXPECT_EQ(has(texts, "Home peer"), c.serving) << c.file;
    EXPECT_EQ(has(texts, "Device services"), c.serving) << c.file;
    EXPECT_TRUE(has(texts, "Workspaces")) << c.file;
  }
}

TEST_F(MeshView, NoBindingsShowDownloadWhenOpenedAndNoReplicationChoice) {
  auto pane = load();
  const auto texts = view_texts(*pane);
  EXPECT_TRUE(has(texts, "Download when opened"));
  EXPECT_EQ(tree::find_by_control_id(*pane->content(), control::kReplication), nullptr);
  EXPECT_TRUE(has(texts, "Your workspaces appear here as soon as they are opened."));
}

// The fleet is read on a worker (finding it lists the identity folder): the first build returns
// over a reading that has not answered and says the devices are being checked rather than that
// there are none, and draws them once they are in.
TEST_F(MeshView, TheTrustedDevicesAreCheckedUntilTheFleetArrives) {
  write_fixture({.devices = {{"Laptop", true, false, false}}, .home_servers = 0});
  std::promise<void> release;
  // A shared future can be copied, and so can the lambda that holds it; a plain std::future would
  // make the lambda move-only.
  std::shared_future<void> released = release.get_future().share();
  MeshSources s = sources();
  s.fleet = [released] {
    released.wait();
    return check_device_fleet();
  };
  auto pane = load_state_with(std::move(s));
  // The source cannot answer before set_value below, so these checks do not race with the worker.
  // They are EXPECTs on purpose: returning early would destroy the pane while its reading still
  // waits for the release.
  pass(*pane);
  auto texts = view_texts(*pane);
  EXPECT_TRUE(has(texts, "Checking\u2026"));
  EXPECT_FALSE(has(texts, "This device appears here after identity setup completes."));
  EXPECT_FALSE(pane->fleet_read());
  release.set_value();
  settle(*pane);
  ASSERT_TRUE(pane->fleet_read());
  // Guards the index into the list below.
  ASSERT_EQ(pane->fleet_devices().size(), 1u);
  texts = view_texts(*pane);
  EXPECT_FALSE(has(texts, "Checking\u2026"));
  EXPECT_TRUE(has(texts, "Laptop \u00b7 certified fingerprint " + pane->fleet_devices()[0].fingerprint));
}

TEST_F(MeshView, TheRouteNamesTargetAndSource) {
  write_fixture({.devices = {{"Laptop", true, false, false}}, .home_servers = 0});
  auto pane = load();
  auto texts = view_texts(*pane);
  EXPECT_TRUE(has(texts, "No certified target"));
  EXPECT_TRUE(has(texts, "No capability can become active until another non-revoked certified device is available."));
  EXPECT_TRUE(has(texts, "Laptop \u00b7 certified fingerprint " + pane->fleet_devices()[0].fingerprint));

  // "Old" is revoked and stands before "Phone", so a choice that merely took the first other
  // device would name the wrong one.
  write_fixture({.devices = {{"Laptop", true, false, false}, {"Old", false, false, true}, {"Phone", false, false, false}},
                 .home_servers = 0});
  pane = load();
  texts = view_texts(*pane);
  EXPECT_FALSE(has(texts, "No certified target"));
  EXPECT_TRUE(has(texts, "Phone")) << "the first device that is neither this one nor revoked";
}

TEST_F(MeshView, ContinuityDescriptionsFollowTheMasterSwitch) {
  struct Case {
    bool master, capability;
    std::string suffix;
  };
  // The capability is looked at first: when it is off the text is the same with the master switch
  // on or off. No fixture is written, so the active case has no device to name and says "No
  // certified target".
  const Case cases[] = {
      {true, true, " Active for No certified target."},
      {false, true, " Prepared, but stopped by the master switch."},
      {true, false, " Off on this device."},
      {false, false, " Off on this device."},
  };
  for (const auto& c : cases) {
    write(settings_path, nlohmann::json{{"continuity", {{"enabled", c.master}, {"media", c.capability}}}}.dump());
    auto pane = load();
    EXPECT_TRUE(has(view_texts(*pane), "Continue playback and expose media transport controls." + c.suffix))
        << c.master << c.capability;
  }
}

TEST_F(MeshView, TheSixNewestAuditEntriesShowNewestFirst) {
  nlohmann::json audit = nlohmann::json::array();
  // Stored oldest first, with times 100 to 109 and the even ones enabled. Six rows are expected,
  // from 109 (stopped) down to 104 (allowed), and 103 and older are left out.
  for (int i = 0; i < 10; ++i) audit.push_back({{"recorded_at_secs", 100 + i}, {"capability", "media"}, {"enabled", i % 2 == 0}});
  write(settings_path, nlohmann::json{{"continuity", {{"audit", audit}}}}.dump());
  auto pane = load();
  std::vector<std::string> rows;
  for (const auto& t : view_texts(*pane)) {
    // Keeps the audit rows in the order of the view, so the comparison below checks their number
    // and their order together.
    if (t.find("local record") != std::string::npos) rows.push_back(t);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "Media stopped \u00b7 local record 109", "Media allowed \u00b7 local record 108",
                      "Media stopped \u00b7 local record 107", "Media allowed \u00b7 local record 106",
                      "Media stopped \u00b7 local record 105", "Media allowed \u00b7 local record 104"}));
}

TEST_F(MeshView, AClickedSwitchAsksForTheCommitOnce) {
  write_fixture();
  write(config_path, "role = \"always-on\"\n");
  Shown shown(load());
  EXPECT_FALSE(shown.pane->commit_target().has_value()) << "nothing was touched yet";
  auto* relay = tree::find_by_control_id(shown.root(), control::kRemoteRelay);
  ASSERT_NE(relay, nullptr);
  tree::click(shown.root(), *relay);
  // Reading the target also clears it, so it is kept in a variable; a second call, as below, finds
  // nothing.
  const auto target = shown.pane->commit_target();
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->resource, "settings.preference:devices-sync");
  EXPECT_FALSE(shown.pane->commit_target().has_value()) << "the mark is taken once";
  shown.settle();
  EXPECT_FALSE(shown.pane->commit_target().has_value()) << "a pass with no new event asks nothing";
}

TEST_F(MeshView, PicturesOfAPersonalDeviceAndOfAnAlwaysOnServerWithARemovalPending) {
  write_fixture();
  {
    // The inner block ends this pane before the configuration is rewritten for the server.
    Shown personal(load());
    EXPECT_FALSE(tree::contains_text(personal.root(), "Home peer"));
    personal.maybe_render("devices_sync_personal");
  }
  write(config_path, "role = \"always-on\"\n[[workspaces]]\nid = 7\nreplication = \"full\"\n");
  Shown server(load());
  ASSERT_FALSE(server.pane->home_peers().empty());
  // A copy, so the id stays valid if the press changes the pane's list of peers.
  const auto peer = server.pane->home_peers()[0];
  // The press does not remove the peer at once: it joins the pending removals, and the view then
  // offers "Revoke & remove".
  PaneEnv::press(*server.pane, control_id("remove", peer.device_node_id));
  server.settle();
  ASSERT_TRUE(server.pane->pending_removals().contains(peer.device_node_id));
  server.settle();
  EXPECT_TRUE(tree::contains_text(server.root(), "Device services"));
  EXPECT_TRUE(tree::contains_text(server.root(), "Revoke & remove"));
  server.maybe_render("devices_sync_always_on_removal_pending");
}

TEST(MeshViewBadges, HomeServerBadgeFollowsItsStatus) {
  struct Case {
    std::string status;
    PeerBadge want;
  };
  // The word before the dot is not enough: both "Online" texts start alike, but the one still
  // syncing gets the badge "Syncing". "Connecting" and "Checking" share a label and differ only in
  // the second value, 2 against 1.
  const Case cases[] = {
      {"Online \u00b7 Files ready", {"Online", 0}},
      {"Online \u00b7 Syncing files", {"Syncing", 0}},
      {"Connecting\u2026", {"Checking", 2}},
      {"Checking\u2026", {"Checking", 1}},
      {"Removed", {"Removed", 2}},
      {"Offline \u00b7 not reachable", {"Offline", 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(peer_badge(c.status), c.want) << c.status;
}

}  // namespace panes::device_mesh::testing

}  // namespace mesh_view_test
