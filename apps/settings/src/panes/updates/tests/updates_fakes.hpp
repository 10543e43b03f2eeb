#pragma once
// Stand-ins for the Updates pane's services: a backend and a reboot that answer from memory and
// log the commands they stand for, firmware lists and an installation the test feeds its events,
// and workers that run only when the test lets them.
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/control_doc.hpp"
#include "pane_support/work_place.hpp"
#include "panes/updates/updates_pane.hpp"

namespace updates_test {

using namespace panes::updates;

// What the fake system holds; tests change it before loading or between passes.
struct World {
  TimerState timer = TimerState::on;
  // Set: `systemctl is-enabled` fails with it, and the timer is not read.
  std::optional<std::string> timer_failure;
  // The timer state once a change was asked for; none: as asked.
  std::optional<TimerState> timer_after_change;
  Change timer_change;
  std::optional<std::string> rollback = std::string("quay.io/zorv/os:42.1");
  // Set: `bootc status` fails with it, and the previous image is not read.
  std::optional<std::string> status_failure;
  Change rollback_change;
  std::optional<std::string> schedule = std::string("Daily");
  Change schedule_change;
  // What the policy unit writes instead of the schedule asked for, when set.
  std::optional<std::string> schedule_written;
  std::optional<bool> metered = false;
  // Set: the policy file could not be read, and neither the schedule nor the metered policy is.
  std::optional<std::string> policy_failure;
  Change metered_change;
  Change update_change;
  // Not empty: the update, the firmware refresh and the changes of the policies throw it.
  std::string throws;
  Change restart_change;
  OsReleaseStatus release{"Zorv 42", std::nullopt};
  OsReleaseStatus release_after_update{"Zorv 42", std::string("42.2")};
  UpdateServiceStatus service{{"journal line"}, std::nullopt, std::string("Rollback protection state is not reported")};
  FirmwareUpdates firmware = std::vector<os_actions::firmware::FirmwareUpdate>{};
  FirmwareHistory history = std::vector<os_actions::firmware::FirmwareHistoryEntry>{};
  std::vector<std::string> commands;  // what the system was asked, in order
  int metadata_refreshes = 0;
  int saves = 0;
  // Not empty: every preference save fails with it.
  std::string save_refusal;
  settings_app::UpdatePrefs stored;
  bool updated = false;
  // The events of the installation, which hands each on as it comes until the last one, or until
  // the sender goes without one; it runs on a worker the test starts (`Jobs::start_next`).
  std::optional<base::Sender<os_actions::firmware::InstallEvent>> install_tx;
  std::optional<base::Receiver<os_actions::firmware::InstallEvent>> install_rx;
  std::atomic<int> install_events_taken = 0;
  std::string install_refusal;

  World() {
    auto [tx, rx] = base::channel<os_actions::firmware::InstallEvent>();
    install_tx.emplace(std::move(tx));
    install_rx.emplace(std::move(rx));
  }
  // Waits until the installation handed on `count` events in all.
  [[nodiscard]] bool installation_took(int count) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (install_events_taken.load() < count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

class FakeBackend final : public UpdateBackend {
 public:
  explicit FakeBackend(std::shared_ptr<World> world) : m_world(std::move(world)) {}
  TimerReading read_auto_update_timer() const override {
    m_world->commands.push_back("timer?");
    if (m_world->timer_failure) return std::unexpected(*m_world->timer_failure);
    return m_world->timer;
  }
  Change set_auto_update_timer(bool enabled) const override {
    m_world->commands.push_back(enabled ? "enable" : "disable");
    if (!m_world->timer_change) return m_world->timer_change;
    m_world->timer = m_world->timer_after_change.value_or(enabled ? TimerState::on : TimerState::off);
    return {};
  }
  RollbackReading read_update_status() const override {
    m_world->commands.push_back("status?");
    if (m_world->status_failure) return std::unexpected(*m_world->status_failure);
    return m_world->rollback;
  }
  Change run_deployment_rollback() const override {
    m_world->commands.push_back("rollback");
    if (m_world->rollback_change) m_world->rollback = std::string("quay.io/zorv/os:42.2");
    return m_world->rollback_change;
  }
  std::expected<std::optional<std::string>, std::string> parse_schedule() const override {
    if (m_world->policy_failure) return std::unexpected(*m_world->policy_failure);
    return m_world->schedule;
  }
  Change set_update_schedule(std::string_view label) const override {
    m_world->commands.push_back("schedule " + std::string(label));
    if (m_world->schedule_change) m_world->schedule = m_world->schedule_written.value_or(std::string(label));
    return m_world->schedule_change;
  }
  std::expected<std::optional<bool>, std::string> read_metered_policy() const override {
    if (m_world->policy_failure) return std::unexpected(*m_world->policy_failure);
    return m_world->metered;
  }
  Change set_metered_policy(bool allow) const override {
    throw_when_asked();
    m_world->commands.push_back(allow ? "metered-allow" : "metered-avoid");
    if (m_world->metered_change) m_world->metered = allow;
    return m_world->metered_change;
  }
  Change run_deployment_update() const override {
    throw_when_asked();
    m_world->commands.push_back("update");
    if (m_world->update_change) m_world->updated = true;
    return m_world->update_change;
  }
  std::expected<FirmwareInventory, std::string> firmware_inventory() const override {
    throw_when_asked();
    ++m_world->metadata_refreshes;
    if (!m_world->firmware) return std::unexpected(m_world->firmware.error());
    if (!m_world->history) return std::unexpected(m_world->history.error());
    return FirmwareInventory{*m_world->firmware, *m_world->history};
  }

 private:
  void throw_when_asked() const {
    if (!m_world->throws.empty()) throw std::runtime_error(m_world->throws);
  }
  std::shared_ptr<World> m_world;
};

class FakeReboot final : public RebootBackend {
 public:
  explicit FakeReboot(std::shared_ptr<World> world) : m_world(std::move(world)) {}
  Change restart() const override {
    m_world->commands.push_back("reboot");
    return m_world->restart_change;
  }

 private:
  std::shared_ptr<World> m_world;
};

// Workers that run when the test says so, in the order they were started.
struct Jobs {
  std::deque<std::move_only_function<void()>> pending;
  bool refuse = false;
  std::vector<std::string> names;

  settings_app::workers::Spawner spawner() {
    return [this](std::optional<std::string> name, std::move_only_function<void()> body) {
      if (refuse) return false;
      names.push_back(name.value_or(""));
      pending.push_back(std::move(body));
      return true;
    };
  }
  void run_all() {
    while (!pending.empty()) {
      auto body = std::move(pending.front());
      pending.pop_front();
      body();
    }
  }
  // Runs the worker started first on a thread of its own (one that waits on the test, as an
  // installation does), leaving the rest waiting.
  [[nodiscard]] std::jthread start_next() {
    auto body = std::move(pending.front());
    pending.pop_front();
    return std::jthread(std::move(body));
  }
};

inline UpdatesServices services_for(const std::shared_ptr<World>& world) {
  return UpdatesServices{
      .backend = std::make_shared<const FakeBackend>(world),
      .reboot = std::make_shared<const FakeReboot>(world),
      .read_os_release = [world] { return world->updated ? world->release_after_update : world->release; },
      .probe_update_service_status = [world](const std::optional<std::string>&) { return world->service; },
      .current_timestamp_text = [] { return std::string("2026-12-14 10:30"); },
      .firmware_updates = [world] { return world->firmware; },
      .firmware_history = [world] { return world->history; },
      .install_firmware = [world](const std::vector<os_actions::firmware::FirmwareUpdate>&,
                                  const os_actions::firmware::InstallEmit& emit) -> std::expected<void, std::string> {
        if (!world->install_refusal.empty()) return std::unexpected(world->install_refusal);
        while (auto event = world->install_rx->recv()) {
          const bool last = os_actions::firmware::is_final(*event);
          emit(std::move(*event));
          ++world->install_events_taken;
          if (last) break;
        }
        return {};
      },
      .load_settings =
          [world] {
            settings_app::LocalSettings settings;
            settings.updates = world->stored;
            return settings;
          },
      .save_prefs =
          [world](const UpdatesServices::PrefsChange& change) -> std::expected<void, std::string> {
        ++world->saves;
        if (!world->save_refusal.empty()) return std::unexpected(world->save_refusal);
        change(world->stored);
        return {};
      },
  };
}

// The pane as the root builds it, on a work place of its own whose workers are `jobs`.
inline std::unique_ptr<UpdatesPane> load_on(Jobs& jobs, UpdatesServices services) {
  const settings_app::WorkPlace::Building building(
      std::make_shared<settings_app::WorkPlace>(local_state::new_status(), jobs.spawner()));
  return UpdatesPane::load_with(std::move(services));
}

inline os_actions::firmware::FirmwareUpdate firmware_update(std::string name) {
  os_actions::firmware::FirmwareUpdate u;
  u.device_id = "d174ea06ef7e24da6d61a63d4fdc5588f8a4da3f";
  u.device_name = std::move(name);
  u.current_version = "0.1.25";
  u.available_version = "0.1.27";
  return u;
}

}  // namespace updates_test
