// The Power pane inside the real root widget: requests another program sends travel the
// catalogue, the executor, the root's device-local runner and the pane, and end in the local
// settings document, the power-profile service and the battery of the simulated device.
#include <chrono>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "actions/operation_keys.hpp"
#include "os_actions/battery.hpp"
#include "os_actions/power.hpp"
#include "panes/power/power_pane.hpp"
#include "records/local_settings.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/root_window.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "settings_app/workers.hpp"

namespace {

namespace fs = std::filesystem;
namespace w = zorv_ui::widget;
using records::PowerOperation;
using settings_app::OperationStatus;
using settings_app::Pane;

using Window = settings_app::testing::RootWindow;

constexpr const char* kSection = "settings.section:power";

// What a choice in a dropdown of the pane hands over: the action the dropdown is bound to, and
// the root's answer to it.
struct Choice {
  std::optional<w::BoundAction> invoked;
  std::optional<w::RouteAnswer> answer;
};

// Chooses an option in a dropdown of the pane as a person would; the window hands the control's
// invocation over as its event loop does.
Choice choose(Window& window, std::string_view control_id, std::string option) {
  Choice choice;
  auto* found = zorv_ui::testing::find_by_control_id(window.root(), control_id);
  if (found == nullptr) return choice;
  if (!found->perform_action(w::Action::set_value, {.text = option, .number = {}}, w::ActionOrigin::test)) {
    return choice;
  }
  auto invocation = found->take_control_invocation();
  if (!invocation) return choice;
  choice.invoked = invocation->action;
  choice.answer = window.deliver(*invocation);
  return choice;
}

class PowerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "power-e2e-XXXXXX").string();
    m_dir = ::mkdtemp(tmpl.data());
    ::setenv("ZORV_SIM_DEVICE", (m_dir / "device.json").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
  }
  void TearDown() override {
    // A listing read the program started may still be reading this folder's device.
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
    fs::remove_all(m_dir);
  }
  fs::path m_dir;
};

TEST_F(PowerEndToEnd, OutsideRequestSavesTheLockTimeout) {
  Window window;
  const auto answer = window.invoke_from_outside(kSection, "lock-after", {{"choice", "Never"}});
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<w::Started>(*answer));
  EXPECT_EQ(window.app().selected_pane(), Pane::Power);
  const std::string key = actions::power_operation_key(PowerOperation{PowerOperation::SetLockTimeout{"Never"}});
  EXPECT_EQ(local_state::get_status(window.app().status_cell()), OperationStatus::running(key));

  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  EXPECT_EQ(out->message, "Automatic lock timeout saved.");
  EXPECT_EQ(settings_app::load_local_settings().power.lock_minutes, 0U);
  EXPECT_FALSE(window.app().running());
  window.pass();
  auto* lock = zorv_ui::testing::find_by_control_id(window.root(), "power.lock");
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->accessibility()->value, "Never");
}

// A choice in the pane's own "Lock after" dropdown travels the road another program's request
// takes: the bound catalogue action, the runner, the pane, the saved document.
TEST_F(PowerEndToEnd, LockAfterDropdownChoiceTravelsTheCatalogueAction) {
  Window window;
  window.app().select_pane(Pane::Power);
  window.pass();
  const auto [invoked, answer] = choose(window, "power.lock", "15 minutes");
  ASSERT_TRUE(invoked.has_value()) << "the dropdown is bound to an action";
  EXPECT_EQ(invoked->resource, "settings.section:power");
  EXPECT_EQ(invoked->action, "lock-after");
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<w::Started>(*answer));
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  EXPECT_EQ(out->message, "Automatic lock timeout saved.");
  EXPECT_EQ(settings_app::load_local_settings().power.lock_minutes, 15U);
  EXPECT_FALSE(window.app().running());
  window.pass();
  auto* lock = zorv_ui::testing::find_by_control_id(window.root(), "power.lock");
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->accessibility()->value, "15 minutes");
}

TEST_F(PowerEndToEnd, OutsideRequestsChangeTheProfileAndTheChargeCap) {
  Window window;
  ASSERT_TRUE(window.invoke_from_outside(kSection, "profile", {{"choice", "Performance"}}).has_value());
  auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->message, "Performance is now active.");
  EXPECT_EQ(os_actions::power::get_power_profile(), os_actions::power::PowerProfile::performance);

  const auto answer = window.invoke_from_outside(kSection, "set-charge-cap", {{"percent", "60%"}});
  ASSERT_TRUE(answer && std::holds_alternative<w::Started>(*answer)) << "the runner takes the next request";
  out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  EXPECT_EQ(out->message, "hardware confirmed a 60% charge cap");
  auto battery = os_actions::battery::info();
  ASSERT_TRUE(battery.has_value());
  EXPECT_EQ(battery->charge_limit, 60U);
}

TEST_F(PowerEndToEnd, RequestForTheCurrentValueSucceedsAndAnUnlistedOneIsRefused) {
  Window window;
  ASSERT_TRUE(window.invoke_from_outside(kSection, "blank-after", {{"choice", "10 minutes"}}).has_value());
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded);
  EXPECT_EQ(out->message, "Screen blank timeout saved.");

  // A choice the action does not list is refused before the pane or the runner sees it.
  const auto outside = zorv_actions::context::Caller::external(::geteuid());
  (void)window.execute(outside, kSection, "lid", {{"choice", "Hibernate"}});
  EXPECT_FALSE(window.answer().has_value()) << "never handed to the root";
  EXPECT_EQ(window.refusal(), "argument \"choice\" is not one of the action's choices");
  EXPECT_FALSE(window.app().running());
  EXPECT_EQ(settings_app::load_local_settings().power.lid_close_action, settings_app::PowerPrefs{}.lid_close_action);
}

}  // namespace
