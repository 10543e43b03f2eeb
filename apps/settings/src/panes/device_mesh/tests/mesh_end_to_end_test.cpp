// The Devices & Sync pane inside the real root widget over a fixture device mesh, with the
// device-mesh programs replaced by the stand-ins through the folder the program takes at start:
// another program's role request ends with its apply and reshapes the pane, and a home server is
// paired and a lost device decommissioned with the pane's own buttons, as a new user would; a
// home server's rename or removal pressed while a slow status check runs starts at once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <sstream>

#include "base/programs.hpp"
#include "panes/device_mesh/continuity.hpp"
#include "panes/device_mesh/device_mesh_pane.hpp"
#include "panes/device_mesh/fixture/mesh_fixture.hpp"
#include "panes/device_mesh/mesh_locations.hpp"
#include "panes/device_mesh/tests/mesh_env.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_store/paths.hpp"
#include "settings_app/testing/control_table.hpp"
#include "settings_app/testing/root_window.hpp"
#include "pane_support/workers.hpp"
#include "zorv_relay_protocol/transport.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/widget/text.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace panes::device_mesh {
namespace mesh_end_to_end_test {

namespace fs = std::filesystem;
namespace w = zorv_ui::widget;
namespace t = zorv_ui::testing;
using namespace std::chrono_literals;

constexpr auto kPatience = 10s;

class Window : public settings_app::testing::RootWindow {
 public:
  DeviceMeshPane* pane() { return t::find_first<DeviceMeshPane>(root()); }
  std::size_t count(std::string_view text) { return std::ranges::count(t::texts(root()), text); }
};

class MeshEndToEnd : public testing::MeshEnv {
 protected:
  void SetUp() override {
    MeshEnv::SetUp();
    set("ZORV_SIM_DEVICE", (base / "device.json").string());
    set("XDG_STATE_HOME", (base / "state").string());
    set("XDG_DATA_HOME", (base / "data").string());
    helpers = base / "helpers";
    fs::create_directories(helpers);
    for (const char* name : {"pkexec", "zorv-home-peer-control", "zorv-enroll", "zorv-relay-admin"}) {
      ASSERT_EQ(::symlink(ZORV_MESH_STANDIN, (helpers / name).c_str()), 0) << name;
    }
    programs::set_standin_folder(helpers);
    set(std::string(kRelayConfigVariable), (base / "relay.toml").string());
    // What the program does at start, on a simulated device.
    const auto chosen = choose_locations_from_environment(true);
    ASSERT_TRUE(chosen.refused.empty()) << chosen.refused.front();
    auto written = fixture::write_mesh({.identity_root = root, .identity_dir = identities, .config_dir = config});
    ASSERT_TRUE(written) << written.error();
    mesh = std::move(*written);
  }
  void TearDown() override {
    set_locations({});
    programs::set_standin_folder(std::nullopt);
    EXPECT_TRUE(settings_app::workers::finish_workers(kPatience));
    MeshEnv::TearDown();
  }
  void control(const nlohmann::json& value) { write(helpers / "control.json", value.dump()); }
  // How many times the stand-ins ran the relay administration's `subcommand`.
  std::size_t admin_calls(std::string_view subcommand) {
    std::size_t n = 0;
    std::istringstream lines(read(helpers / "calls.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      const auto call = nlohmann::json::parse(line, nullptr, false);
      if (call.is_discarded() || call.value("program", "") != "zorv-relay-admin") continue;
      const auto args = call.value("args", nlohmann::json::array());
      if (!args.empty() && args[0] == subcommand) ++n;
    }
    return n;
  }
  // How many applies the stand-ins ran.
  std::size_t apply_calls() {
    std::size_t n = 0;
    std::istringstream lines(read(helpers / "calls.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      const auto call = nlohmann::json::parse(line, nullptr, false);
      if (call.is_discarded() || call.value("program", "") != "zorv-home-peer-control") continue;
      const auto args = call.value("args", nlohmann::json::array());
      if (!args.empty() && args[0] == "apply") ++n;
    }
    return n;
  }
  // The pane shown with its one home server, once the timer's status check runs.
  std::string open_while_checking(Window& window) {
    window.app().select_pane(settings_app::Pane::DevicesSync);
    EXPECT_TRUE(window.until([&] { return window.pane() != nullptr && window.pane()->home_peers().size() == 1; }));
    if (window.pane() == nullptr || window.pane()->home_peers().size() != 1) return {};
    EXPECT_TRUE(window.until([&] { return admin_calls("home-peer-status") == 1 && window.pane()->admin_running(); }));
    return window.pane()->home_peers()[0].device_node_id;
  }

  fs::path helpers;
  fixture::Mesh mesh;
};

TEST_F(MeshEndToEnd, RoleFromAnotherProgramRunsWhileItsApplyRunsThenShowsTheServerPane) {
  control({{"apply", {{"delay_ms", 800}}}});
  Window window;
  const auto answer =
      window.invoke_from_outside("settings.section:devices_sync", "role", {{"choice", "Always-on server"}});
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<w::Started>(*answer));
  EXPECT_EQ(window.app().selected_pane(), settings_app::Pane::DevicesSync);

  // Running for as long as the apply runs: no outcome while the stand-in has not written its state.
  std::optional<w::OperationOutcome> out;
  ASSERT_TRUE(window.until([&] {
    const bool applied = fs::exists(helpers / "state.json");
    out = window.poll();
    EXPECT_TRUE(applied || !out) << "an outcome before the apply ended: " << out->message;
    return out.has_value();
  }));
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  EXPECT_EQ(out->message, kSavedMessage);
  const auto state = nlohmann::json::parse(read(helpers / "state.json"));
  EXPECT_EQ(state["role"], "always-on");

  window.pass();
  ASSERT_NE(window.pane(), nullptr);
  EXPECT_TRUE(window.shows("Home peer"));
  EXPECT_TRUE(window.shows("Device services"));

  // The runner takes the next request.
  control(nlohmann::json::object());
  const auto next = window.invoke_from_outside("settings.section:devices_sync", "compute", {{"value", true}});
  ASSERT_TRUE(next && std::holds_alternative<w::Started>(*next));
  ASSERT_TRUE(window.until([&] { return (out = window.poll()).has_value(); }));
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
}

// The control program's word is not taken: a switch clicked while the stand-in ends with success
// having written nothing fails with what the relay configuration still says, and the switch shows
// the file again; clicked once more with a stand-in that writes, it is saved and the file holds it.
TEST_F(MeshEndToEnd, ASwitchIsSavedOnlyWhenTheRelayConfigurationHoldsIt) {
  namespace config = zorv_relay_protocol::config;
  const fs::path relay = base / "relay.toml";
  const std::string before = "role = \"hybrid\"\n[services]\ninbound_relay = false\n";
  write(relay, before);
  control({{"apply", {{"write", false}}}});
  Window window;
  window.app().select_pane(settings_app::Pane::DevicesSync);
  ASSERT_TRUE(window.until([&] { return window.pane() != nullptr && !window.pane()->reading(); }));
  const auto relay_switch = [&] {
    return dynamic_cast<w::Toggle*>(t::find_by_control_id(window.root(), control::kInboundRelay));
  };
  ASSERT_NE(relay_switch(), nullptr);
  EXPECT_FALSE(relay_switch()->value());

  const auto services_line = [&] { return window.pane()->relay_line(RelayPart::services); };
  ASSERT_TRUE(window.click(control::kInboundRelay));
  ASSERT_TRUE(window.until([&] { return !window.pane()->apply_running(); }));
  EXPECT_EQ(services_line(), settings_app::StatusLine::error(
                                 "Not saved: the relay configuration still says collaboration and chat relay off"));
  window.pass();
  ASSERT_NE(relay_switch(), nullptr);
  EXPECT_FALSE(relay_switch()->value()) << "the switch shows a change that was not saved";
  EXPECT_EQ(read(relay), before);

  control(nlohmann::json::object());
  ASSERT_TRUE(window.click(control::kInboundRelay));
  ASSERT_TRUE(window.until([&] { return services_line() == settings_app::StatusLine::info("Saved"); }));
  window.pass();
  ASSERT_NE(relay_switch(), nullptr);
  EXPECT_TRUE(relay_switch()->value());
  const auto saved = config::RelayConfig::load(relay);
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_TRUE(saved->services.inbound_relay) << read(relay);
  EXPECT_EQ(saved->role, config::DeviceRole::Hybrid) << read(relay);
}

TEST_F(MeshEndToEnd, AHomeServerIsPairedWithThePanesButtons) {
  const std::string device = zorv_relay_protocol::transport::public_key_text(fixture::generate_key_pair().public_key);
  const std::string service = zorv_relay_protocol::transport::public_key_text(fixture::generate_key_pair().public_key);
  control({{"candidate",
            {{"device_node_id", device}, {"relay_service_node_id", service}, {"label", "Basement NAS"},
             {"verification_code", "481 226"}}}});
  Window window;
  window.app().select_pane(settings_app::Pane::DevicesSync);
  ASSERT_TRUE(window.until([&] { return window.pane() != nullptr && !window.pane()->reading(); }));
  ASSERT_EQ(window.pane()->home_peers().size(), 1u);

  ASSERT_TRUE(window.click(control::kApproveEnrollmentEdit));
  ASSERT_TRUE(window.until([&] { return !window.pane()->enrollment_running(); }));
  EXPECT_EQ(window.pane()->status(), "Found Basement NAS. Confirm code 481 226 on both devices, then approve.");
  EXPECT_TRUE(window.shows("Approve Basement NAS \u00b7 481 226"));

  ASSERT_TRUE(window.click(control::kApproveEnrollmentEdit));
  ASSERT_TRUE(window.until([&] { return !window.pane()->enrollment_running(); }));
  EXPECT_EQ(window.pane()->status(), "Home server paired");
  window.pass();
  ASSERT_EQ(window.pane()->home_peers().size(), 2u);
  EXPECT_EQ(window.pane()->home_peers()[1].device_node_id, device);
  EXPECT_TRUE(window.shows("Basement NAS"));
  EXPECT_NE(t::find_by_control_id(window.root(), control_id("remove", device)), nullptr) << "no card for the new server";
}

TEST_F(MeshEndToEnd, APersonalDeviceIsAddedWithThePanesButtonAndJoinsTheVerifiedFleet) {
  const std::string device = zorv_relay_protocol::transport::public_key_text(fixture::generate_key_pair().public_key);
  const std::string service = zorv_relay_protocol::transport::public_key_text(fixture::generate_key_pair().public_key);
  control({{"candidate",
            {{"device_node_id", device}, {"relay_service_node_id", service}, {"label", "Work tablet"},
             {"verification_code", "905 114"}}}});
  Window window;
  window.app().select_pane(settings_app::Pane::DevicesSync);
  ASSERT_TRUE(window.until([&] { return window.pane() != nullptr && !window.pane()->fleet_devices().empty(); }));
  const auto before = window.pane()->fleet_devices().size();

  ASSERT_TRUE(window.click(control::kApprovePersonalEdit));
  ASSERT_TRUE(window.until([&] { return !window.pane()->enrollment_running(); }));
  EXPECT_TRUE(window.shows("Approve Work tablet \u00b7 905 114"));
  ASSERT_TRUE(window.click(control::kApprovePersonalEdit));
  // The fleet is read again on a worker once the pairing ended.
  ASSERT_TRUE(window.until([&] { return !window.pane()->enrollment_running() && !window.pane()->fleet_reading(); }));
  EXPECT_EQ(window.pane()->status(), "Personal device added");
  EXPECT_FALSE(window.pane()->fleet_error()) << *window.pane()->fleet_error();
  EXPECT_EQ(window.pane()->fleet_devices().size(), before + 1);
  const auto fleet = check_device_fleet();
  ASSERT_TRUE(fleet) << fleet.error().text();
  EXPECT_TRUE(std::ranges::any_of(*fleet, [](const FleetDevice& d) { return d.label == "Work tablet" && !d.revoked; }));
  window.pass();
  EXPECT_TRUE(window.shows("Work tablet"));
}

TEST_F(MeshEndToEnd, AHomeServerNameTypedIntoItsCardReachesTheRelayAdministration) {
  Window window;
  window.app().select_pane(settings_app::Pane::DevicesSync);
  ASSERT_TRUE(window.until([&] { return window.pane() != nullptr && window.pane()->home_peers().size() == 1; }));
  const std::string id = window.pane()->home_peers()[0].device_node_id;

  // The field shows the server's name; the person types the new one over it.
  ASSERT_TRUE(window.replace_text(control_id("name", id), "Attic"));
  ASSERT_TRUE(window.click(control_id("rename", id)));
  ASSERT_TRUE(window.until([&] {
    return !window.pane()->admin_running() && window.pane()->home_peers()[0].label == "Attic";
  })) << read(helpers / "calls.jsonl");
  EXPECT_TRUE(window.shows("Attic"));
}

TEST_F(MeshEndToEnd, ALostDeviceIsDecommissionedWithTwoPressesAndTheFleetStillVerifies) {
  Window window;
  window.app().select_pane(settings_app::Pane::DevicesSync);
  ASSERT_TRUE(window.until([&] { return window.pane() != nullptr && !window.pane()->fleet_devices().empty(); }));
  const auto& phone = mesh.device_keys[1];
  const std::string revoke = personal_device_control_id("revoke", phone);

  ASSERT_TRUE(window.click(revoke));
  window.pass();
  EXPECT_TRUE(window.shows("Access ends permanently"));
  EXPECT_TRUE(window.pane()->pending_revocations().contains(phone));
  const auto before = read(mesh.fleet_path);
  const auto revoked_before = window.count("Revoked");

  ASSERT_TRUE(window.click(revoke));
  // The fleet is read again on a worker once the revocation ended.
  ASSERT_TRUE(window.until([&] { return window.pane()->fleet_line().has_value() && !window.pane()->fleet_reading(); }));
  window.pass();
  EXPECT_TRUE(read(mesh.fleet_path) != before) << "the fleet file was not rewritten";
  EXPECT_EQ(window.pane()->status(), "Phone can no longer access your workspaces");
  // Said beside the devices, not only by the badge.
  auto* line = dynamic_cast<w::Text*>(t::find_by_control_id(window.root(), kFleetLineId));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), "Phone can no longer access your workspaces");
  const auto fleet = check_device_fleet();
  ASSERT_TRUE(fleet) << fleet.error().text();
  const auto entry = std::ranges::find_if(*fleet, [&](const FleetDevice& d) { return d.device_public_key == phone; });
  ASSERT_NE(entry, fleet->end());
  EXPECT_TRUE(entry->revoked);
  EXPECT_EQ(window.count("Revoked"), revoked_before + 1);
  EXPECT_EQ(t::find_by_control_id(window.root(), revoke), nullptr) << "a revoked device still offers decommission";
}

// A double-click on "Decommission" or "Remove server" only asks: the confirmation drawn under
// the pointer takes no press for a moment, so the signed revocation and the server's removal
// wait for a click made on the question.
TEST_F(MeshEndToEnd, ADoubleClickOnDecommissionOrRemoveServerOnlyAsks) {
  Window window;
  window.app().select_pane(settings_app::Pane::DevicesSync);
  ASSERT_TRUE(window.until([&] {
    return window.pane() != nullptr && !window.pane()->fleet_devices().empty() && window.pane()->home_peers().size() == 1;
  }));
  const std::string revoke = personal_device_control_id("revoke", mesh.device_keys[1]);
  const std::string remove = control_id("remove", window.pane()->home_peers()[0].device_node_id);
  const auto fleet_before = read(mesh.fleet_path);
  const settings_app::testing::Confirmation rows[] = {
      {revoke, revoke, [&] { return read(mesh.fleet_path) == fleet_before; },
       [&] { return read(mesh.fleet_path) != fleet_before; }},
      {remove, remove, [&] { return admin_calls("home-peer-remove") == 0; },
       [&] { return admin_calls("home-peer-remove") == 1; }},
  };
  for (const auto& row : rows) {
    settings_app::testing::expect_double_click_only_asks(window, row);
    ASSERT_TRUE(window.until([&] { return !window.pane()->admin_running(); }));
  }
}

// Against a server that does not answer, the status check takes long (here 5 s); a removal
// confirmed meanwhile stops the check, which only reads, and runs at once, exactly once.
TEST_F(MeshEndToEnd, RevokeAndRemovePressedDuringAStatusCheckRunsAtOnce) {
  control({{"home-peer-status", {{"delay_ms", 5000}}}});
  Window window;
  const std::string id = open_while_checking(window);
  ASSERT_FALSE(id.empty());

  ASSERT_TRUE(window.click(control_id("remove", id)));
  ASSERT_TRUE(window.pane()->pending_removals().contains(id));
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(window.click(control_id("remove", id)));
  ASSERT_TRUE(window.until([&] { return admin_calls("home-peer-remove") == 1; })) << read(helpers / "calls.jsonl");
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, 3s) << "the removal waited for the status check";
  ASSERT_TRUE(window.until([&] { return !window.pane()->admin_running(); }));
  EXPECT_EQ(window.pane()->peer_status().at(id), "Removed");
  window.pass();
  EXPECT_EQ(admin_calls("home-peer-remove"), 1u);
  EXPECT_TRUE(window.pane()->home_peers().empty()) << "the removed server is still listed";
}

// A rename pressed during the check runs at once; a removal confirmed while the rename runs waits
// for it and then runs; each once.
TEST_F(MeshEndToEnd, RenamePressedDuringAStatusCheckRunsAtOnceAndARemovalMeanwhileWaitsForIt) {
  control({{"home-peer-status", {{"delay_ms", 5000}}},
           {"home-peer-rename", {{"delay_ms", 1000}}},
           {"home-peer-remove", {{"delay_ms", 1000}}}});
  Window window;
  const std::string id = open_while_checking(window);
  ASSERT_FALSE(id.empty());

  ASSERT_TRUE(window.type(control_id("name", id), " Attic"));
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(window.click(control_id("rename", id)));
  ASSERT_TRUE(window.until([&] { return admin_calls("home-peer-rename") == 1; })) << read(helpers / "calls.jsonl");
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, 3s) << "the rename waited for the status check";

  ASSERT_TRUE(window.click(control_id("remove", id)));
  ASSERT_TRUE(window.click(control_id("remove", id)));
  EXPECT_EQ(admin_calls("home-peer-remove"), 0u) << "the removal did not wait for the running rename";
  // The renamed card is shown while the removal runs (the name typed was added to the shown one).
  ASSERT_TRUE(window.until([&] {
    return window.pane()->home_peers().size() == 1 && window.pane()->home_peers()[0].label.ends_with(" Attic");
  })) << read(helpers / "calls.jsonl");
  EXPECT_TRUE(window.shows(window.pane()->home_peers()[0].label));
  ASSERT_TRUE(window.until([&] { return admin_calls("home-peer-remove") == 1 && !window.pane()->admin_running(); }))
      << read(helpers / "calls.jsonl");
  EXPECT_EQ(window.pane()->peer_status().at(id), "Removed");
  EXPECT_EQ(admin_calls("home-peer-rename"), 1u);
  EXPECT_EQ(admin_calls("home-peer-remove"), 1u);
}

// Every switch and list of the pane, and the buttons the tests above do not press, as a person
// uses them in the window: the Continuity choices saved in the settings file, the configuration
// the apply program took (the stand-in keeps it), and what the next frame draws. Some twenty
// switches and lists in one window, each one save or one apply program run to its end: about
// twenty seconds under the sanitizers, less than a window per card would take.
TEST_F(MeshEndToEnd, EveryControlActsOnceAndIsDrawnWithWhatItSaved) {
  using settings_app::testing::ControlRow;
  using settings_app::testing::Input;
  // The configuration object the last apply handed over; null before the first.
  const auto applied = [&]() -> nlohmann::json {
    const auto state = nlohmann::json::parse(read(helpers / "state.json"), nullptr, false);
    if (!state.is_object() || !state.contains("config")) return nullptr;
    return nlohmann::json::parse(state["config"].get<std::string>(), nullptr, false);
  };
  const auto applied_flag = [&](std::string_view name, bool wanted) {
    return [&, name = std::string(name), wanted] {
      const auto config = applied();
      return config.is_object() && config.value(name, !wanted) == wanted;
    };
  };
  const auto continuity = [] { return load_continuity(settings_store::settings_path()); };
  // The rows name their controls by view; the ids made here live as long as the rows.
  std::deque<std::string> ids;
  const auto id = [&](std::string made) -> std::string_view { return ids.emplace_back(std::move(made)); };

  std::vector<ControlRow> rows;
  rows.push_back({control::kContinuityEnabled, Input::click, {}, {}, [&] { return continuity().enabled; }, "on"});
  for (const auto& info : kContinuityCapabilities) {
    rows.push_back({id("device_mesh.continuity." + std::string(info.key)), Input::click, {}, {},
                    [&, c = info.capability] { return continuity().capability(c); }, "on"});
  }
  rows.push_back({control::kRole, Input::list_by_keys, "Always-on server", {},
                  [&] { return applied().is_object() && applied().value("role", "") == "always-on"; },
                  "Always-on server"});
  // An always-on server keeps every workspace in full copies; one is then taken off it.
  rows.push_back({id(workspace_control_id(11)), Input::click, {}, {},
                  [&] {
                    const auto config = applied();
                    return config.is_object() && config["workspace_ids"] == nlohmann::json::array({7});
                  },
                  "off"});
  rows.push_back({control::kReplication, Input::list_by_click, "Workspace state", {},
                  [&] { return applied().is_object() && applied().value("replication", "") == "workspace-only"; },
                  "Workspace state"});
  rows.push_back({control::kInboundRelay, Input::click, {}, {}, applied_flag("inbound_relay", false), "off"});
  rows.push_back({control::kRemoteRelay, Input::click, {}, {}, applied_flag("remote_control_relay", true), "on"});
  rows.push_back({control::kAppServing, Input::click, {}, {}, applied_flag("app_serving", true), "on"});
  rows.push_back({control::kCompute, Input::click, {}, {}, applied_flag("compute", true), "on"});
  rows.push_back({control::kContinuityEnabled, Input::click, {}, {}, [&] { return !continuity().enabled; }, "off"});

  Window window;
  window.app().select_pane(settings_app::Pane::DevicesSync);
  ASSERT_TRUE(window.until([&] { return window.pane() != nullptr && window.pane()->home_peers().size() == 1; }));
  const std::string peer = window.pane()->home_peers()[0].device_node_id;
  for (const auto& row : rows) {
    settings_app::testing::drive(window, row);
    ASSERT_TRUE(window.until([&] { return !window.app().running() && !window.pane()->apply_running(); }));
  }

  // A removal asked for and cancelled removes nothing.
  ASSERT_TRUE(window.click(control_id("remove", peer)));
  ASSERT_TRUE(window.until([&] { return window.shows("Revoke & remove"); }));
  ASSERT_TRUE(window.click(control_id("cancel_remove", peer)));
  ASSERT_TRUE(window.until([&] { return window.shows("Remove server"); }));
  EXPECT_TRUE(window.pane()->pending_removals().empty());
  EXPECT_EQ(admin_calls("home-peer-remove"), 0u);

  // A device's revocation opened, its reason chosen, then cancelled: the fleet keeps the device.
  const auto& phone = mesh.device_keys[1];
  const std::string revoke = personal_device_control_id("revoke", phone);
  const std::string reason = personal_device_control_id("reason", phone);
  const auto fleet_before = read(mesh.fleet_path);
  ASSERT_TRUE(window.click(revoke));
  ASSERT_TRUE(window.until([&] { return t::find_by_control_id(window.root(), reason) != nullptr; }));
  const ControlRow reason_row{reason, Input::list_by_keys, "Stolen", {},
                              [&] { return read(mesh.fleet_path) == fleet_before; }, "Stolen"};
  settings_app::testing::drive(window, reason_row);
  ASSERT_TRUE(window.click(personal_device_control_id("cancel", phone)));
  ASSERT_TRUE(window.until([&] { return window.pane()->pending_revocations().empty(); }));
  EXPECT_EQ(read(mesh.fleet_path), fleet_before);
  EXPECT_EQ(t::find_by_control_id(window.root(), reason), nullptr) << "the cancelled revocation still asks for a reason";
}

// The wheel turned over the pane until `id` lies whole in the window, as a person scrolls to a
// card; false when it never does.
bool scroll_to(Window& window, std::string_view id) {
  for (int notch = 0; notch < 60; ++notch) {
    window.pass();
    auto* found = t::find_by_control_id(window.root(), id);
    if (found == nullptr) return false;
    const auto r = found->get_rect();
    if (r.y0 >= 0 && r.y1 <= 800) return true;
    window.wheel(800, 400, r.y0 < 0 ? -1 : 1);
  }
  return false;
}

std::optional<settings_app::StatusLine> line_of(Window& window, RelayPart part) {
  auto* text = dynamic_cast<w::Text*>(t::find_by_control_id(window.root(), relay_line_id(part)));
  if (text == nullptr || text->text().empty()) return std::nullopt;
  return settings_app::StatusLine{text->text(), window.pane()->relay_line(part).value_or(settings_app::StatusLine{}).tone};
}

// The role saved, then another tool leaves relay.toml half written: a relay change now fails
// and runs nothing, and the role the file last held stays drawn, with why beside it, where the
// person scrolled to. A start over the broken file draws no role at all, and says why.
TEST_F(MeshEndToEnd, ARelayConfigurationThatNoLongerReadsKeepsWhatWasReadAndSaysWhyBesideIt) {
  namespace config = zorv_relay_protocol::config;
  const fs::path relay = base / "relay.toml";
  const auto role_list = [](Window& window) {
    return dynamic_cast<zorv_ui::widget::Dropdown*>(t::find_by_control_id(window.root(), control::kRole));
  };
  const auto shown_role = [&](Window& window) -> std::string {
    auto* list = role_list(window);
    if (list == nullptr) return "<no list>";
    const std::string* chosen = list->model().chosen_text();
    return chosen == nullptr ? "<none> " + list->placeholder() : *chosen;
  };
  const auto applies = [&] {
    std::size_t n = 0;
    std::istringstream lines(read(helpers / "calls.jsonl"));
    for (std::string line; std::getline(lines, line);) n += line.find("\"zorv-home-peer-control\"") != std::string::npos;
    return n;
  };
  {
    Window window;
    const auto answer =
        window.invoke_from_outside("settings.section:devices_sync", "role", {{"choice", "Always-on server"}});
    ASSERT_TRUE(answer && std::holds_alternative<w::Started>(*answer));
    auto out = window.outcome();
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
    ASSERT_TRUE(scroll_to(window, control::kRole)) << "the role list never came into view";
    EXPECT_EQ(shown_role(window), "Always-on server");

    const std::size_t applied = applies();
    { std::ofstream(relay, std::ios::app) << "role = [broken\n"; }
    const std::string broken = read(relay);
    const auto next = window.invoke_from_outside("settings.section:devices_sync", "compute", {{"value", true}});
    ASSERT_TRUE(next && std::holds_alternative<w::Started>(*next));
    out = window.outcome();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->kind, w::OperationOutcome::Kind::failed) << out->message;
    EXPECT_TRUE(out->message.starts_with("Not saved: the relay configuration could not be read: ")) << out->message;
    window.pass();
    EXPECT_EQ(applies(), applied) << "an apply ran over the unreadable file";
    EXPECT_EQ(read(relay), broken);

    ASSERT_TRUE(window.until([&] { return window.pane()->relay_failure().has_value(); }))
        << "the file was never read again";
    const std::string failure = *window.pane()->relay_failure();
    EXPECT_TRUE(failure.starts_with("Relay configuration could not be read: ")) << failure;
    ASSERT_TRUE(scroll_to(window, std::string(kRelayPart) + ".refresh"));
    ASSERT_TRUE(scroll_to(window, control::kRole));
    EXPECT_EQ(shown_role(window), "Always-on server") << "the role read before is no longer drawn";
    EXPECT_FALSE(window.shows("Choose Always-on server to make this device your always-on sync home."));
    EXPECT_TRUE(window.shows(failure)) << "nothing says why beside the role";
    // In view, right under the list the person looks at, with the Refresh that reads it again.
    const auto list_rect = role_list(window)->get_rect();
    const auto refresh = t::find_by_control_id(window.root(), std::string(kRelayPart) + ".refresh");
    ASSERT_NE(refresh, nullptr);
    const auto refresh_rect = refresh->get_rect();
    EXPECT_GE(refresh_rect.y0, list_rect.y1 - 1);
    EXPECT_LT(refresh_rect.y1, list_rect.y1 + 120);
    EXPECT_LE(refresh_rect.y1, 800);
    ASSERT_TRUE(scroll_to(window, control::kCompute));
    auto* compute = dynamic_cast<w::Toggle*>(t::find_by_control_id(window.root(), control::kCompute));
    ASSERT_NE(compute, nullptr);
    EXPECT_FALSE(compute->value()) << "the switch shows a change that was not saved";
    EXPECT_FALSE(line_of(window, RelayPart::replication)) << "the failure is drawn in the first card";
  }

  // Stopped and started on the broken file: nothing of the file is drawn as known.
  Window window;
  window.app().select_pane(settings_app::Pane::DevicesSync);
  ASSERT_TRUE(window.until([&] { return window.pane() != nullptr; }));
  ASSERT_TRUE(scroll_to(window, control::kRole));
  EXPECT_EQ(shown_role(window), "<none> Not read");
  EXPECT_FALSE(window.shows("Personal device"));
  ASSERT_TRUE(window.until([&] { return window.pane()->relay_failure().has_value(); }));
  EXPECT_TRUE(window.shows(*window.pane()->relay_failure()));
  EXPECT_NE(t::find_by_control_id(window.root(), std::string(kRelayPart) + ".refresh"), nullptr) << "no Refresh offered";
  EXPECT_EQ(t::find_by_control_id(window.root(), control::kCompute), nullptr) << "a service switch claims a state";
}

// The pane opened over a relay.toml another tool left half written: no role is chosen, no
// service switch is drawn, and the relay configuration's line offers its Refresh. Once the file
// reads again, the pane draws what it holds within 6 s with no input, and the line goes.
TEST_F(MeshEndToEnd, ARelayConfigurationMendedAfterThePaneOpenedIsDrawnWithNoInput) {
  const fs::path relay = base / "relay.toml";
  const std::string refresh = std::string(kRelayPart) + ".refresh";
  write(relay, "role = [broken\n");
  Window window;
  window.app().select_pane(settings_app::Pane::DevicesSync);
  ASSERT_TRUE(window.until([&] { return window.pane() != nullptr && window.pane()->relay_failure().has_value(); }));
  window.pass();
  const auto role_list = [&] {
    return dynamic_cast<zorv_ui::widget::Dropdown*>(t::find_by_control_id(window.root(), control::kRole));
  };
  ASSERT_TRUE(scroll_to(window, control::kRole));
  ASSERT_NE(role_list(), nullptr);
  EXPECT_EQ(role_list()->model().chosen_text(), nullptr) << "a role drawn that was never read";
  EXPECT_NE(t::find_by_control_id(window.root(), refresh), nullptr) << "no Refresh offered";
  EXPECT_EQ(t::find_by_control_id(window.root(), control::kCompute), nullptr) << "a service switch claims a state";

  write(relay, "role = \"hybrid\"\n[services]\ncompute = true\n");
  const auto mended = std::chrono::steady_clock::now();
  ASSERT_TRUE(window.until([&] {
    const auto* list = role_list();
    const std::string* chosen = list == nullptr ? nullptr : list->model().chosen_text();
    return chosen != nullptr && *chosen == "Available while active";
  })) << "the mended file was never drawn";
  EXPECT_LT(std::chrono::steady_clock::now() - mended, 6s);
  window.pass();
  EXPECT_EQ(t::find_by_control_id(window.root(), refresh), nullptr);
  auto* compute = dynamic_cast<w::Toggle*>(t::find_by_control_id(window.root(), control::kCompute));
  ASSERT_NE(compute, nullptr);
  EXPECT_TRUE(compute->value());
}

// A relay change the administrator dismisses, clicked in the services card: while it waits and
// once it failed, its line says so inside that card, in view, and no control moves.
TEST_F(MeshEndToEnd, ARefusedRelayChangeSaysSoBesideItsSwitchAndMovesNothing) {
  write(base / "relay.toml", "role = \"hybrid\"\n[services]\ninbound_relay = false\n");
  control({{"apply", {{"exit", 126}, {"stderr", "Request dismissed"}, {"delay_ms", 1500}}}});
  Window window;
  window.app().select_pane(settings_app::Pane::DevicesSync);
  ASSERT_TRUE(window.until([&] { return window.pane() != nullptr && !window.pane()->reading(); }));
  // The card's switches and its line in view, as the person sees them.
  ASSERT_TRUE(scroll_to(window, relay_line_id(RelayPart::services)));
  ASSERT_TRUE(scroll_to(window, control::kInboundRelay));
  const auto before = window.control_rects();

  ASSERT_TRUE(window.click(control::kInboundRelay));
  ASSERT_TRUE(window.until([&] { return window.pane()->apply_running(); }));
  EXPECT_EQ(line_of(window, RelayPart::services), settings_app::StatusLine::info("Saving changes\u2026"));
  const auto during = window.control_rects();
  ASSERT_TRUE(window.until([&] { return !window.pane()->apply_running(); }));
  const auto after = window.control_rects();

  EXPECT_EQ(line_of(window, RelayPart::services), settings_app::StatusLine::error("Not saved: Request dismissed"));
  EXPECT_FALSE(line_of(window, RelayPart::replication)) << "the failure is drawn in the first card";
  const auto line = t::find_by_control_id(window.root(), relay_line_id(RelayPart::services))->get_rect();
  const auto toggle = t::find_by_control_id(window.root(), control::kCompute)->get_rect();
  EXPECT_GE(line.y0, toggle.y1 - 1) << "the line is not under the card's switches";
  EXPECT_LT(line.y1, toggle.y1 + 60);
  EXPECT_LE(line.y1, 800) << "the line is out of view";
  for (const auto& [when, rects] : {std::pair{"during", during}, std::pair{"after", after}}) {
    const auto moved = settings_app::testing::RootWindow::moved(before, rects);
    EXPECT_TRUE(moved.empty()) << when << ": " << ::testing::PrintToString(moved);
  }
}

// A part's "Saved" stays while the file holds what was saved: once another tool has turned the
// service off again, the next reading (taken for a change of the role) takes the line away.
TEST_F(MeshEndToEnd, ASavedLineGoesOnceAReadingShowsTheFileNoLongerHoldsIt) {
  const fs::path relay = base / "relay.toml";
  write(relay, "role = \"hybrid\"\n[services]\ninbound_relay = false\n");
  Window window;
  window.app().select_pane(settings_app::Pane::DevicesSync);
  ASSERT_TRUE(window.until([&] { return window.pane() != nullptr && !window.pane()->reading(); }));
  ASSERT_TRUE(scroll_to(window, relay_line_id(RelayPart::services)));
  ASSERT_TRUE(scroll_to(window, control::kInboundRelay));
  ASSERT_TRUE(window.click(control::kInboundRelay));
  ASSERT_TRUE(window.until([&] { return !window.pane()->apply_running(); }));
  window.pass();
  EXPECT_EQ(line_of(window, RelayPart::services), settings_app::StatusLine::info("Saved"));
  std::optional<w::OperationOutcome> out;

  write(relay, "role = \"hybrid\"\n[services]\ninbound_relay = false\n");
  const auto answer =
      window.invoke_from_outside("settings.section:devices_sync", "role", {{"choice", "Always-on server"}});
  ASSERT_TRUE(answer && std::holds_alternative<w::Started>(*answer));
  ASSERT_TRUE(window.until([&] { return (out = window.poll()).has_value(); }));
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  window.pass();
  EXPECT_FALSE(line_of(window, RelayPart::services)) << "the line still says the switch's change is saved";
}

// A pairing that fails says how on its own card's kept line, whether discovery failed, returned
// an identity that cannot be used, or the approval failed; and the line coming moves no control
// of the cards below. The personal device's card keeps its line the same way.
TEST_F(MeshEndToEnd, AFailedPairingIsToldOnItsCardAndMovesNothingBelow) {
  const std::string device = zorv_relay_protocol::transport::public_key_text(fixture::generate_key_pair().public_key);
  const std::string service = zorv_relay_protocol::transport::public_key_text(fixture::generate_key_pair().public_key);
  const nlohmann::json good = {{"device_node_id", device}, {"relay_service_node_id", service},
                               {"label", "New home server"}, {"verification_code", "123456"}};
  const nlohmann::json invalid = {{"device_node_id", "-rf"}, {"relay_service_node_id", "x"}, {"label", "a"},
                                  {"verification_code", "1"}};
  struct Case {
    std::string name;
    PairingMode mode;
    nlohmann::json control;
    int presses;  // discovery alone, or discovery then approval
    std::string line;
  };
  const Case cases[] = {
      {"discovery fails", PairingMode::home_server,
       {{"discover", {{"exit", 3}, {"stderr", "no home server answered"}}}}, 1,
       "Device was not paired: no home server answered. Choose the pairing action to retry."},
      {"invalid candidate", PairingMode::home_server, {{"candidate", invalid}}, 1,
       "Nearby discovery returned an invalid identity"},
      {"approval fails", PairingMode::home_server,
       {{"candidate", good}, {"approve-enrollment", {{"exit", 1}, {"stderr", "the code was refused"}}}}, 2,
       "Device was not paired: the code was refused. Choose the pairing action to retry."},
      {"personal discovery fails", PairingMode::personal_device,
       {{"discover-device", {{"exit", 3}, {"stderr", "no device answered"}}}}, 1,
       "Device was not paired: no device answered. Choose the pairing action to retry."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control(c.control);
    Window window;
    window.app().select_pane(settings_app::Pane::DevicesSync);
    ASSERT_TRUE(window.until([&] { return window.pane() != nullptr && window.pane()->home_peers().size() == 1; }));
    const std::string_view button =
        c.mode == PairingMode::home_server ? control::kApproveEnrollmentEdit : control::kApprovePersonalEdit;
    const std::string line_id = pairing_line_id(c.mode);
    ASSERT_TRUE(scroll_to(window, line_id));
    ASSERT_TRUE(scroll_to(window, button));
    const auto before = window.control_rects();
    for (int i = 0; i < c.presses; ++i) {
      ASSERT_TRUE(window.click(button));
      ASSERT_TRUE(window.until([&] { return !window.pane()->enrollment_running(); }));
    }
    window.pass();
    auto* text = dynamic_cast<w::Text*>(t::find_by_control_id(window.root(), line_id));
    ASSERT_NE(text, nullptr) << "the card keeps no line";
    EXPECT_EQ(text->text(), c.line);
    ASSERT_TRUE(window.pane()->pairing_line(c.mode));
    EXPECT_EQ(window.pane()->pairing_line(c.mode)->tone, settings_app::StatusTone::error);
    EXPECT_FALSE(window.pane()->pairing_line(c.mode == PairingMode::home_server ? PairingMode::personal_device
                                                                               : PairingMode::home_server))
        << "the outcome is drawn on the other card too";
    // The pressed button's label says where the pairing stands; every other control stays put.
    auto after = window.control_rects();
    after.erase(std::string(button));
    const auto moved = settings_app::testing::RootWindow::moved(before, after);
    EXPECT_TRUE(moved.empty()) << ::testing::PrintToString(moved);
  }
}

// Three of the services' switches clicked while the first one's apply runs (held until the test
// lets it end): the two later ones fold into one more apply, whose request each ends with, so two
// applies in all carry the three, and relay.toml holds them; the services' line says "Saving
// latest changes…" and then "Saved". Continuity, which needs no apply, clicked meanwhile is saved
// while the apply still runs.
TEST_F(MeshEndToEnd, SwitchesClickedWhileAnApplyRunsFoldIntoOneMoreApplyAndContinuityIsSavedAtOnce) {
  namespace config = zorv_relay_protocol::config;
  const fs::path relay = base / "relay.toml";
  write(relay, "role = \"hybrid\"\n[services]\ninbound_relay = false\n");
  const fs::path hold = helpers / "apply.hold";
  write(hold, "");
  control({{"apply", {{"hold_while", hold.string()}}}});
  Window window;
  window.set_patience(20s);
  window.app().select_pane(settings_app::Pane::DevicesSync);
  ASSERT_TRUE(window.until([&] { return window.pane() != nullptr && !window.pane()->reading(); }));
  ASSERT_TRUE(scroll_to(window, relay_line_id(RelayPart::services)));

  for (const std::string_view id : {control::kInboundRelay, control::kAppServing, control::kCompute}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(scroll_to(window, id));
    ASSERT_TRUE(window.click(id));
    if (id == control::kInboundRelay) {
      ASSERT_TRUE(window.until([&] { return window.pane()->apply_running(); }));
    } else {
      ASSERT_TRUE(window.until([&] { return window.pane()->apply_again(); })) << "the click was not folded";
    }
  }
  EXPECT_EQ(line_of(window, RelayPart::services), settings_app::StatusLine::info("Saving latest changes\u2026"));

  const auto continuity = [] { return load_continuity(settings_store::settings_path()); };
  const bool continuity_was = continuity().enabled;
  ASSERT_TRUE(scroll_to(window, control::kContinuityEnabled));
  ASSERT_TRUE(window.click(control::kContinuityEnabled));
  ASSERT_TRUE(window.until([&] { return continuity().enabled != continuity_was; }))
      << "Continuity waited for the relay apply";
  EXPECT_TRUE(window.pane()->apply_running());
  EXPECT_TRUE(window.until([&] { return apply_calls() == 1U; })) << read(helpers / "calls.jsonl");

  fs::remove(hold);
  ASSERT_TRUE(window.until([&] { return !window.pane()->apply_running() && !window.pane()->apply_again(); }));
  EXPECT_EQ(apply_calls(), 2U) << read(helpers / "calls.jsonl");
  const auto saved = config::RelayConfig::load(relay);
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_TRUE(saved->services.inbound_relay) << read(relay);
  EXPECT_TRUE(saved->services.app_serving) << read(relay);
  EXPECT_TRUE(saved->services.compute) << read(relay);
  ASSERT_TRUE(scroll_to(window, relay_line_id(RelayPart::services)));
  EXPECT_EQ(line_of(window, RelayPart::services), settings_app::StatusLine::info("Saved"));
  // The clicks held no request: the runner takes the next one.
  EXPECT_FALSE(window.app().running());
}

// A relay switch clicked while an apply runs (held until the test lets it end), started by a click
// in the window or by another program, folds into the apply that follows it; the person moves to
// Sound 0.3 s later and comes back. The folded change still runs once the first apply ended: two applies, relay.toml
// holds both changes, the other program's request ends saved, and the pane drawn again shows both
// switches on with "Saved" on the services' line, with no input. A Continuity switch clicked while
// the other program's apply runs is saved at once.
TEST_F(MeshEndToEnd, ARelayClickFoldedIntoAnyApplyIsCarriedOutAfterThePersonMovesOn) {
  namespace config = zorv_relay_protocol::config;
  const fs::path relay = base / "relay.toml";
  for (const bool from_outside : {false, true}) {
    SCOPED_TRACE(from_outside ? "another program's apply" : "the window's apply");
    write(relay, "role = \"hybrid\"\n[services]\ninbound_relay = false\n");
    fs::remove(helpers / "calls.jsonl");
    const fs::path hold = helpers / "apply.hold";
    write(hold, "");
    control({{"apply", {{"hold_while", hold.string()}}}});
    Window window;
    window.set_patience(20s);
    window.app().select_pane(settings_app::Pane::DevicesSync);
    ASSERT_TRUE(window.until([&] { return window.pane() != nullptr && !window.pane()->reading(); }));
    if (from_outside) {
      const auto answer = window.invoke_from_outside("settings.section:devices_sync", "compute", {{"value", true}});
      ASSERT_TRUE(answer && std::holds_alternative<w::Started>(*answer));
    } else {
      ASSERT_TRUE(scroll_to(window, control::kCompute));
      ASSERT_TRUE(window.click(control::kCompute));
    }
    ASSERT_TRUE(window.until([&] { return window.pane() != nullptr && window.pane()->apply_running(); }));
    ASSERT_TRUE(scroll_to(window, control::kAppServing));
    ASSERT_TRUE(window.click(control::kAppServing));
    ASSERT_TRUE(window.until([&] { return window.pane()->apply_again(); })) << "the click was not folded";
    if (from_outside) {
      const auto continuity = [] { return load_continuity(settings_store::settings_path()); };
      const bool was = continuity().enabled;
      ASSERT_TRUE(scroll_to(window, control::kContinuityEnabled));
      ASSERT_TRUE(window.click(control::kContinuityEnabled));
      ASSERT_TRUE(window.until([&] { return continuity().enabled != was; }));
      EXPECT_TRUE(window.pane()->apply_again()) << "Continuity waited for the other program's apply";
    }
    const auto folded = std::chrono::steady_clock::now() + 300ms;
    (void)window.until([&] { return std::chrono::steady_clock::now() >= folded; });
    window.app().select_pane(settings_app::Pane::Sound);
    ASSERT_TRUE(window.until([&] { return window.pane() == nullptr; }));
    // The helper says it was called once it runs, which on a busy machine can follow its start by
    // pkexec by a while; the second apply cannot start while the first is held.
    EXPECT_TRUE(window.until([&] { return apply_calls() == 1U; })) << read(helpers / "calls.jsonl");
    fs::remove(hold);

    ASSERT_TRUE(window.until([&] { return apply_calls() == 2U; })) << read(helpers / "calls.jsonl");
    ASSERT_TRUE(window.until([&] { return !window.app().work_place(settings_app::Pane::DevicesSync).changing(); }));
    const auto saved = config::RelayConfig::load(relay);
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_TRUE(saved->services.compute) << read(relay);
    EXPECT_TRUE(saved->services.app_serving) << read(relay);
    if (from_outside) {
      const auto out = window.outcome();
      ASSERT_TRUE(out.has_value());
      EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
    }

    window.app().select_pane(settings_app::Pane::DevicesSync);
    ASSERT_TRUE(window.until([&] { return window.pane() != nullptr && !window.pane()->reading(); }));
    ASSERT_TRUE(scroll_to(window, relay_line_id(RelayPart::services)));
    EXPECT_EQ(line_of(window, RelayPart::services), settings_app::StatusLine::info("Saved"));
    EXPECT_TRUE(window.pane()->config().services.compute);
    EXPECT_TRUE(window.pane()->config().services.app_serving);
    EXPECT_EQ(apply_calls(), 2U);
  }
}

}  // namespace panes::device_mesh

}  // namespace mesh_end_to_end_test
