// The Power pane inside the real root widget: requests another program sends travel the
// catalogue, the executor, the root's device-local runner and the pane, and end in the local
// settings document, the power-profile service and the battery of the simulated device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "actions/operation_keys.hpp"
#include "os_actions/battery.hpp"
#include "os_actions/power.hpp"
#include "panes/power/power_pane.hpp"
#include "records/local_settings.hpp"
#include "settings_app/settings_app.hpp"
#include "zorv_actions/executor.hpp"
#include "zorv_ui/action_endpoint/widget_root.hpp"
#include "zorv_ui/testing/tree.hpp"

namespace {

namespace fs = std::filesystem;
namespace w = zorv_ui::widget;
using records::PowerOperation;
using settings_app::OperationStatus;
using settings_app::Pane;

// The window as the action endpoint serves it: an executor that resolves the root's catalogue and
// hands every operation to the root, and the UI passes in between.
class Window {
 public:
  Window() {
    auto owned = settings_app::SettingsApp::create();
    m_app = owned.get();
    m_harness = std::make_unique<zorv_ui::testing::Harness>(std::move(owned));
    m_executor.set_resolver(
        [this](std::string_view id) { return m_app->resolve_catalogue_resource(nullptr, id); });
    m_executor.set_operation_sink([this](const zorv_actions::executor::Operation& op)
                                      -> std::expected<void, zorv_actions::ActionError> {
      ++m_next[0];
      m_request = m_next;
      m_answer = m_app->start_resource_operation_with_document(zorv_ui::action_endpoint::operation_request(m_next, op));
      if (const auto* failed = std::get_if<w::Failed>(&*m_answer)) {
        return std::unexpected(zorv_actions::ActionError::failed(failed->message));
      }
      return {};
    });
    pass();
  }

  settings_app::SettingsApp& app() { return *m_app; }
  w::Widget& root() { return m_harness->root(); }

  void pass() {
    m_harness->sync();
    m_harness->layout();
  }

  // Invokes an action of the Power section as another program of the same user would.
  std::optional<w::RouteAnswer> invoke(std::string action, nlohmann::json args) {
    m_answer.reset();
    zorv_actions::context::ActionContext ctx{zorv_actions::context::Caller::external(::geteuid()), {}, {}};
    auto done = m_executor.invoke(ctx, {"settings.section:power", std::move(action)},
                                  zorv_actions::ActionArgs(std::move(args)), nullptr);
    m_refusal = done ? std::nullopt : std::optional<std::string>(done.error().message);
    return m_answer;
  }

  // Why the executor refused the last request before the root saw it, if it did.
  const std::optional<std::string>& refusal() const { return m_refusal; }

  // The outcome the runtime would collect for the last request; the profile service answers on
  // a worker, so passes run until it is there or a deadline passes.
  std::optional<w::OperationOutcome> outcome() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      if (auto out = m_app->operation_failure(m_request, false)) return out;
      pass();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

  // Chooses an option in a dropdown of the pane as a person would, and hands the control's
  // invocation to the executor as the application's own control dispatch does.
  std::optional<w::RouteAnswer> choose(std::string_view control_id, std::string option) {
    m_answer.reset();
    auto* found = zorv_ui::testing::find_by_control_id(root(), control_id);
    if (found == nullptr) return std::nullopt;
    if (!found->perform_action(w::Action::set_value, {.text = option, .number = {}}, w::ActionOrigin::test)) {
      return std::nullopt;
    }
    auto invocation = found->take_control_invocation();
    if (!invocation || !invocation->action) return std::nullopt;
    m_invoked = invocation->action;
    const auto* text = std::get_if<std::string>(&invocation->value);
    if (text == nullptr) return std::nullopt;
    zorv_actions::context::ActionContext ctx{zorv_actions::context::Caller::in_process(std::string(settings_app::kAppId)), {}, {}};
    (void)m_executor.invoke(ctx, {invocation->action->resource, invocation->action->action},
                            zorv_actions::ActionArgs(nlohmann::json{{"choice", *text}}), nullptr);
    return m_answer;
  }
  const std::optional<w::BoundAction>& invoked() const { return m_invoked; }

 private:
  settings_app::SettingsApp* m_app = nullptr;
  std::unique_ptr<zorv_ui::testing::Harness> m_harness;
  zorv_actions::executor::Executor m_executor;
  w::RequestId m_next{};
  w::RequestId m_request{};
  std::optional<w::RouteAnswer> m_answer;
  std::optional<std::string> m_refusal;
  std::optional<w::BoundAction> m_invoked;
};

class PowerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "power-e2e-XXXXXX").string();
    m_dir = ::mkdtemp(tmpl.data());
    ::setenv("ZORV_SIM_DEVICE", (m_dir / "device.json").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  fs::path m_dir;
};

TEST_F(PowerEndToEnd, OutsideRequestSavesTheLockTimeout) {
  Window window;
  const auto answer = window.invoke("lock-after", {{"choice", "Never"}});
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
  const auto answer = window.choose("power.lock", "15 minutes");
  ASSERT_TRUE(window.invoked().has_value()) << "the dropdown is bound to an action";
  EXPECT_EQ(window.invoked()->resource, "settings.section:power");
  EXPECT_EQ(window.invoked()->action, "lock-after");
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
  ASSERT_TRUE(window.invoke("profile", {{"choice", "Performance"}}).has_value());
  auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->message, "Performance is now active.");
  EXPECT_EQ(os_actions::power::get_power_profile(), os_actions::power::PowerProfile::performance);

  const auto answer = window.invoke("set-charge-cap", {{"percent", "60%"}});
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
  ASSERT_TRUE(window.invoke("blank-after", {{"choice", "10 minutes"}}).has_value());
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded);
  EXPECT_EQ(out->message, "Screen blank timeout saved.");

  // A choice the action does not list is refused before the pane or the runner sees it.
  const auto refused = window.invoke("lid", {{"choice", "Hibernate"}});
  EXPECT_FALSE(refused.has_value()) << "never handed to the root";
  EXPECT_EQ(window.refusal(), "argument \"choice\" is not one of the action's choices");
  EXPECT_FALSE(window.app().running());
  EXPECT_EQ(settings_app::load_local_settings().power.lid_close_action, settings_app::PowerPrefs{}.lid_close_action);
}

}  // namespace
