#pragma once
// A Devices & Sync pane over a fixture mesh in temporary folders, with stub programs the test
// writes in place of the device-mesh programs and a clock the test moves.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "lib/control_doc.hpp"
#include "panes/device_mesh/device_mesh_pane.hpp"
#include "panes/device_mesh/fixture/mesh_fixture.hpp"
#include "panes/device_mesh/tests/mesh_env.hpp"

namespace panes::device_mesh::testing {

class PaneEnv : public MeshEnv {
 protected:
  void SetUp() override {
    MeshEnv::SetUp();
    bin = base / "bin";
    std::filesystem::create_directories(bin);
    config_path = base / "relay.toml";
    settings_path = base / "settings.json";
    // The apply stub has the stand-in write the relay configuration, as the real program does.
    ASSERT_EQ(::symlink(ZORV_MESH_STANDIN, (bin / "zorv-home-peer-control").c_str()), 0);
  }

  // Writes the fixture mesh: identity, fleet, home servers and the workspaces.
  fixture::Mesh write_fixture(fixture::MeshOptions options = {}) {
    options.identity_root = root;
    options.identity_dir = identities;
    options.config_dir = config;
    auto mesh = fixture::write_mesh(options);
    EXPECT_TRUE(mesh) << (mesh ? "" : mesh.error());
    return mesh ? std::move(*mesh) : fixture::Mesh{};
  }

  // A stub program: a shell script body run with the program's arguments.
  std::string stub(const std::string& name, const std::string& body) {
    const auto path = bin / name;
    write(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path.string();
  }

  // The apply stub: records each object it reads, one per line, runs `tail` (a delay, or an exit
  // that ends it before anything is written) and then writes the configuration the object asks
  // for where the pane reads it.
  std::string apply_stub(const std::string& log, const std::string& tail = "true") const {
    return "[ \"$1\" = apply ] || exit 9\ninput=$(cat)\nprintf '%s\\n' \"$input\" >> '" + log + "'\n" + tail +
           "\nprintf '%s' \"$input\" | ZORV_RELAY_CONFIG='" + config_path.string() + "' '" +
           (bin / "zorv-home-peer-control").string() + "' apply";
  }

  MeshSources sources() {
    MeshSources s;
    s.config_path = config_path;
    s.identity_root = [r = root] { return r; };
    s.settings_path = settings_path;
    s.provenance_path = base / "provenance.json";
    // /usr/bin/env runs the program named next with the rest as its arguments, as pkexec does
    // once the administrator agreed.
    s.programs.pkexec = "/usr/bin/env";
    s.programs.home_peer_control = (bin / "control").string();
    s.programs.enroll = (bin / "enroll").string();
    s.programs.relay_admin = (bin / "relay-admin").string();
    s.steady_now = [this] { return steady; };
    s.wall_now = [this] { return wall; };
    return s;
  }

  std::unique_ptr<DeviceMeshPane> load(MeshSources s) {
    auto pane = load_state_with(std::move(s));
    intent = local_state::new_device_mesh_intent();
    status = local_state::new_status();
    pane = attach_app_operation_slot(attach_app_wake_slot(std::move(pane), intent), status);
    // Its parts are read on workers: what the tests look at is the pane once they are in.
    settle(*pane);
    return pane;
  }
  std::unique_ptr<DeviceMeshPane> load() { return load(sources()); }

  static void pass(DeviceMeshPane& pane) {
    zorv_ui::widget::SyncContext ctx{nullptr, {}};
    pane.sync(ctx);
  }

  // Passes until no change of the pane's place, no command and no reading of its parts runs (at
  // most ten seconds of real time).
  static void settle(DeviceMeshPane& pane) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pass(pane);
    while ((pane.work().changing() || pane.admin_running() || pane.reading()) &&
           std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      pass(pane);
    }
  }

  // The runner's part: the request runs under its key and waits in the intent cell.
  void request(const records::DeviceMeshOperation& op);

  static void press(DeviceMeshPane& pane, const std::string& control) {
    (void)pane.document().put(control_doc::ROOT, control, collab_doc::ScalarValue(true));
  }

  std::filesystem::path bin;
  std::filesystem::path config_path;
  std::filesystem::path settings_path;
  std::chrono::steady_clock::time_point steady{std::chrono::hours(1)};
  std::chrono::system_clock::time_point wall{std::chrono::seconds(1'700'000'000)};
  settings_app::DeviceMeshIntentCell intent = local_state::new_device_mesh_intent();
  settings_app::StatusCell status = local_state::new_status();
};

}  // namespace panes::device_mesh::testing
