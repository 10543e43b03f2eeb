#pragma once
// Stand-ins for the Power pane's services: profiles, battery and settings kept in memory, and a
// dispatcher that records the profiles it was asked for.
#include <memory>
#include <string>
#include <vector>

#include "lib/control_doc.hpp"
#include "panes/power/power_pane.hpp"
#include "pane_support/work_place.hpp"
#include "settings_app/testing/temp_home.hpp"

namespace power_test {

using os_actions::power::PowerProfile;

class RecordingDispatcher final : public os_actions::Dispatcher {
 public:
  std::expected<void, std::string> set_volume(float) override { return {}; }
  std::expected<void, std::string> set_mute(bool) override { return {}; }
  std::expected<void, std::string> set_power_profile(PowerProfile profile) override {
    requested.push_back(profile);
    if (!error.empty()) return std::unexpected(error);
    return {};
  }
  std::vector<PowerProfile> requested;
  std::string error;
};

// What the fake services hold; tests change it before loading or between passes.
struct World {
  std::expected<PowerProfile, std::string> active = PowerProfile::balanced;
  std::expected<std::vector<PowerProfile>, std::string> available =
      std::vector<PowerProfile>{PowerProfile::power_saver, PowerProfile::balanced, PowerProfile::performance};
  os_actions::battery::BatteryInfo battery{.present = true,
                                           .percentage = 76,
                                           .cycle_count = 212,
                                           .charge_limit = 80,
                                           .state = "discharging",
                                           .health = 91};
  std::vector<zorv_power_mgmt::history::BatterySample> history{{1, 90}, {2, 70}, {3, 76}};
  std::vector<os_actions::battery::PowerDevice> devices;
  std::optional<os_actions::battery::ChargeCapability> capability =
      os_actions::battery::ChargeCapability{.supported_caps = {60, 80, 100}, .current_cap = 80};
  std::string cap_error;
  std::vector<std::uint32_t> caps_set;
  settings_app::LocalSettings stored;
  std::string save_error;
  int saves = 0;
};

inline panes::power::PowerSources sources_for(const std::shared_ptr<World>& world) {
  return panes::power::PowerSources{
      .active_profile = [world] { return world->active; },
      .available_profiles = [world] { return world->available; },
      .battery = [world] { return world->battery; },
      .history = [world] { return world->history; },
      .devices = [world] { return world->devices; },
      .charge_capability = [world] { return world->capability; },
      .set_charge_limit = [world](std::uint32_t percent)
          -> std::expected<os_actions::battery::ChargeCapability, std::string> {
        world->caps_set.push_back(percent);
        if (!world->cap_error.empty()) return std::unexpected(world->cap_error);
        world->capability->current_cap = percent;
        return *world->capability;
      },
      .load_settings = [world] { return world->stored; },
      .update_prefs = [world](const panes::power::PowerSources::PrefsChange& change) -> std::expected<void, std::string> {
        ++world->saves;
        if (!world->save_error.empty()) return std::unexpected(world->save_error);
        change(world->stored.power);
        return {};
      },
  };
}

// A work place whose jobs run on the spot, for a pane built under it (`WorkPlace::Building`): its
// readings and changes are taken at its next pass.
inline std::shared_ptr<settings_app::WorkPlace> place_on_the_spot() {
  return std::make_shared<settings_app::WorkPlace>(local_state::new_status(),
                                                   [](std::optional<std::string>, std::move_only_function<void()> job) {
                                                     job();
                                                     return true;
                                                   });
}

// The pane over `sources` as its first pass leaves it: the profiles read, the controls seeded.
inline std::unique_ptr<panes::power::PowerPane> loaded(std::shared_ptr<os_actions::Dispatcher> dispatcher,
                                                       panes::power::PowerSources sources) {
  const settings_app::WorkPlace::Building building(place_on_the_spot());
  auto pane = panes::power::PowerPane::load(std::move(dispatcher), std::move(sources));
  collab_doc::Document outside = control_doc::new_document();
  zorv_ui::widget::SyncContext ctx{&outside, {}};
  pane->sync(ctx);
  return pane;
}

}  // namespace power_test

#include <filesystem>
#include <unistd.h>

#include <gtest/gtest.h>

namespace power_test {

// A private simulated device and configuration directory per test: the catalogue's Power
// section reads the battery's charge-cap control when the view binds its controls.
class TempHome : public ::testing::Test {
 protected:
  settings_app::testing::TempHome home{"power-pane"};
};

}  // namespace power_test
