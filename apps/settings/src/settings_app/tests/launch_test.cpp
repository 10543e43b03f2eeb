/*
 * Checks that what is given to launch_descriptor reaches the window it builds. The first test
 * calls the descriptor's build itself and drives the resulting SettingsApp without a window: it
 * starts an operation under a request id, then polls for the outcome under the same id. The error
 * text of a fake service coming back in that outcome shows that the given service was used. The
 * second test lets a RootWindow call build and counts the pane loader's calls.
 */
#include "settings_app/launch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "app_fixture.hpp"
#include "panes/placeholder/placeholder_pane.hpp"
#include "settings_app/testing/root_window.hpp"

namespace app_test {
namespace launch_test {

class FailingProviderStore final : public settings_app::ProviderStore {
 public:
  std::expected<bool, std::string> update(const agent_provider_config::ConfigChange&) override {
    // This text is what the first test looks for at the end of the provider operation's failure
    // message.
    return std::unexpected(std::string("provider store is locked"));
  }
  std::expected<void, std::string> remove_api_key(std::string_view) override { return {}; }
};

// The window the launcher builds runs on the services the program hands it, so the accounts
// and model layers can install theirs where the shipped program uses them.
TEST_F(AppTest, TheLaunchedWindowRunsOnTheServicesItIsGiven) {
  accounts->accounts = {{"mail-1", "email", "Work"}};
  accounts->secrets["mail-1"] = "app-password";
  const settings_app::ShellServices services{.accounts = accounts,
                                             .prober = std::make_shared<FakeProber>(FakeProber::Mode::fail),
                                             .providers = std::make_shared<FailingProviderStore>()};
  const auto descriptor = settings_app::launch_descriptor(services);
  ASSERT_TRUE(descriptor.build);
  w::WidgetBox root = descriptor.build();
  // A borrowed pointer: root owns the widget and must outlive every use of app.
  auto* app = dynamic_cast<settings_app::SettingsApp*>(root.get());
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(accounts->recoveries, 1);
  // The accounts are read only after this wait, since building the app doesn't promise that the
  // store has been read.
  ASSERT_TRUE(app->settle_accounts(std::chrono::seconds(10))) << "the account store was never read";
  ASSERT_EQ(app->accounts().size(), 1U);
  EXPECT_EQ(app->accounts()[0].id, "mail-1");

  const auto answer = [&](std::string kind, std::string payload, w::RequestId id) {
    return describe(app->start_resource_operation_with_document(
        w::OperationRequest{id, w::OperationBody{1, std::move(kind), std::move(payload), {}}}));
  };
  const auto outcome_of = [&](w::RequestId id) {
    std::optional<w::OperationOutcome> outcome;
    // Polls up to 500 times with 5 ms between, about 2.5 seconds of waiting. An operation that
    // never ends gives an empty optional, which the callers assert on.
    for (int i = 0; i < 500 && !outcome; ++i) {
      outcome = app->operation_failure(id, false);
      if (!outcome) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return outcome;
  };
  // "started" only means the request was accepted; the failure arrives later under id 2. The
  // account test uses id 3, so the two outcomes can't be confused.
  ASSERT_EQ(answer("settings.agent-provider-operation", R"({"Add":{"protocol":"anthropic"}})", {2}), "started");
  const auto provider = outcome_of({2});
  ASSERT_TRUE(provider);
  EXPECT_EQ(provider->kind, w::OperationOutcome::Kind::failed);
  EXPECT_EQ(provider->message, "provider settings were not saved: provider store is locked");

  ASSERT_EQ(answer("settings.account-operation", R"({"Test":{"id":"mail-1"}})", {3}), "started");
  const auto outcome = outcome_of({3});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->message, "IMAP sign-in refused for mail-1");
}

// A start on a deep link builds the linked pane once: the descriptor's build chooses it, the
// window's first frame builds it. A pane built twice starts its readings twice, the first for a
// widget already dropped.
TEST(LaunchDeepLink, TheLinkedPaneIsBuiltOnceForTheFirstFrame) {
  // Shared, so that every copy of the loader counts into the one map the test reads.
  auto loads = std::make_shared<std::map<settings_app::Pane, int>>();
  settings_app::ShellServices services;
  services.pane_loader = [loads](settings_app::Pane pane, const settings_app::PaneCells&,
                                 std::optional<float>) -> std::optional<settings_app::BuiltPane> {
    ++(*loads)[pane];
    return settings_app::BuiltPane{panes::placeholder::PlaceholderPane::make(pane), false};
  };
  auto descriptor = settings_app::launch_descriptor(std::move(services), settings_app::Pane::Printers);
  ASSERT_TRUE(descriptor.build);
  settings_app::testing::RootWindow window(settings_app::testing::RootWindow::Options{.build = descriptor.build});
  ASSERT_NE(window.frame(), nullptr) << "the window drew no first frame";
  EXPECT_EQ(window.app().selected_pane(), settings_app::Pane::Printers);
  window.pass();
  const std::map<settings_app::Pane, int> once{{settings_app::Pane::Printers, 1}};
  // Comparing whole maps catches both mistakes: Printers built twice gives a count of 2, and any
  // other pane built adds an entry.
  EXPECT_EQ(*loads, once) << "panes built before and with the first frames: " << ::testing::PrintToString(*loads);
}

}  // namespace launch_test
}  // namespace app_test
