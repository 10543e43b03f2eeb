// The destructive confirmations of the panes on the simulated device, in the real root widget:
// the confirmation is drawn where the button that asked for it was, and the second press of a
// double-click on that button lands on it. It only asks, and leaves no focus on the question for a
// later Enter; a click a second later carries it out.
// (Devices & Sync, External Accounts and Agent Models check theirs beside their own peers.)
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "os_actions/users.hpp"
#include "pane_support/workers.hpp"
#include "panes/printers/printers_pane.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/control_table.hpp"
#include "settings_app/testing/root_window.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "sim_device/device.hpp"

namespace destructive_confirmation_test {

namespace fs = std::filesystem;
using settings_app::Pane;
using settings_app::testing::Confirmation;

// Looks the device up again at each call, so a condition polled after a click sees the state of
// that moment. A missing device or section gives an empty object, which the predicates below read
// as "not there" instead of failing.
nlohmann::json section(std::string_view name) {
  const auto device = sim_device::Device::from_env();
  if (!device) return nlohmann::json::object();
  return device->section(name).value_or(nlohmann::json::object());
}

bool listed(std::string_view user) {
  const auto db = os_actions::users::account_database();
  // The newline before and the colon after make this a whole-name match at the start of a line:
  // "sam" finds "\nsam:" but not "\nsamuel:". The user asked for must therefore not be the first
  // entry of the database. A database that can't be read counts as not listed.
  return db && db->passwd.find("\n" + std::string(user) + ":") != std::string::npos;
}

bool paired_headphones() {
  const auto state = section("bluetooth");
  return std::ranges::any_of(state.value("devices", nlohmann::json::array()), [](const nlohmann::json& d) {
    return d.value("name", "") == "WH-1000XM4";
  });
}

bool printer_listed() {
  const auto state = section("printing");
  return std::ranges::any_of(state.value("queues", nlohmann::json::array()), [](const nlohmann::json& q) {
    return q.value("name", "") == "Office_LaserJet";
  });
}

bool rollback_queued() {
  const auto updates = section("updates");
  // The contains check has to come first: indexing a const json object by a missing key is
  // undefined. A bootc_status that is present must also hold a "status" object; only
  // rollbackQueued may be absent, which reads as false.
  return updates.contains("bootc_status") && updates["bootc_status"]["status"].value("rollbackQueued", false);
}

class DestructiveConfirmation : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ZORV_IDENTITY_DIR", m_identities.c_str(), 1);
    for (const std::string_view id : {"home", "spare"}) {
      fs::create_directories(m_identities / id);
      // The key is 8 digits plus 56 times 'f', 64 hex digits in all. The temporary stream closes
      // at the end of the statement, so the file is complete before the next step.
      std::ofstream(m_identities / id / "identity.json")
          << R"({"label":")" << id << R"(","public_key":"0a1b2c3d)" << std::string(56, 'f')
          << R"(","threshold":2,"shares":3,"protection":0})";
    }
    // Names "home" as the active identity, so the row that removes "spare" takes away one that is
    // not in use.
    std::ofstream(m_identities / "active") << "home";
    // The simulated units answer at once.
    nlohmann::json device = sim_device::default_state();
    device["updates"]["update_delay_ms"] = 0;
    std::ofstream(m_home.device()) << device.dump();
  }
  void TearDown() override {
    // The test's window is already gone here, but its workers may still run. They are waited for
    // while the variable is set and m_home, destroyed after TearDown, still exists.
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
    ::unsetenv("ZORV_IDENTITY_DIR");
  }
  settings_app::testing::TempHome m_home{"confirmations"};
  // Must stay declared after m_home, since its initialiser calls m_home.dir().
  fs::path m_identities = m_home.dir() / "identities";
};

TEST_F(DestructiveConfirmation, ADoubleClickOnTheButtonThatAsksOnlyAsks) {
  const std::string headphones = "dev_38_18_4C_12_AB_CD";
  const std::string office = panes::printers::item_key("Office_LaserJet");
  // Each confirmation gives the asking control, the confirming control, a condition true
  // beforehand, one true once carried out, and the cancelling control if named. Removals go from
  // listed to not listed; the rollback goes the other way, from not queued to queued. Bluetooth
  // uses one id for asking and confirming, so its button is found under the same name in both
  // states.
  const struct {
    Pane pane;
    std::string before;  // clicked first, to show the button that asks
    Confirmation confirmation;
  } rows[] = {
      {Pane::Users, {},
       {"settings.users.remove.sam", "settings.users.confirm_remove.sam", [] { return listed("sam"); },
        [] { return !listed("sam"); }, "settings.users.cancel_remove.sam"}},
      {Pane::Users, {},
       {"settings.users.remove.robin", "settings.users.confirm_remove_keep.robin", [] { return listed("robin"); },
        [] { return !listed("robin"); }, "settings.users.cancel_remove.robin"}},
      {Pane::Users, {},
       {"settings.users.identity.remove.spare", "settings.users.identity.confirm_remove.spare",
        [&] { return fs::exists(m_identities / "spare"); }, [&] { return !fs::exists(m_identities / "spare"); },
        "settings.users.identity.cancel_remove.spare"}},
      {Pane::Bluetooth, "settings.bluetooth.details." + headphones,
       {"settings.bluetooth.forget." + headphones, "settings.bluetooth.forget." + headphones, paired_headphones,
        [] { return !paired_headphones(); }}},
      {Pane::Printers, {},
       {panes::printers::queue_control_id(panes::printers::control::kRemove, office),
        panes::printers::confirm_remove_control_id(office), printer_listed, [] { return !printer_listed(); },
        panes::printers::queue_control_id(panes::printers::control::kCancelRemove, office)}},
      {Pane::Updates, {},
       {"settings.updates.rollback", "settings.updates.rollback.confirm", [] { return !rollback_queued(); },
        rollback_queued}},
  };
  // One window serves all the rows, which run in order on the same device. Each row changes an
  // item of its own, so an earlier removal doesn't spoil a later row's starting condition.
  settings_app::testing::RootWindow window;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.confirmation.ask);
    window.app().select_pane(row.pane);
    if (!row.before.empty()) {
      // The control may not be in the tree right after the pane is selected, so it is awaited
      // before the click. A failed ASSERT ends the whole test, later rows included.
      ASSERT_TRUE(window.until([&] { return zorv_ui::testing::find_by_control_id(window.root(), row.before); }));
      ASSERT_TRUE(window.click(row.before));
    }
    settings_app::testing::expect_double_click_only_asks(window, row.confirmation);
  }
}

}  // namespace destructive_confirmation_test
