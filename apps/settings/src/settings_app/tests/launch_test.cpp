#include "settings_app/launch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_fixture.hpp"

namespace app_test {
namespace {

class FailingProviderStore final : public settings_app::ProviderStore {
 public:
  std::expected<settings_app::ProviderConfig, std::string> load() override {
    return std::unexpected(std::string("provider store is locked"));
  }
  std::expected<void, std::string> save(const settings_app::ProviderConfig&) override { return {}; }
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
  auto* app = dynamic_cast<settings_app::SettingsApp*>(root.get());
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(accounts->recoveries, 1);
  ASSERT_EQ(app->accounts().size(), 1U);
  EXPECT_EQ(app->accounts()[0].id, "mail-1");

  const auto answer = [&](std::string kind, std::string payload, w::RequestId id) {
    return describe(app->start_resource_operation_with_document(
        w::OperationRequest{id, w::OperationBody{1, std::move(kind), std::move(payload), {}}}));
  };
  EXPECT_EQ(answer("settings.agent-provider-operation", R"({"Add":{"protocol":"anthropic"}})", {2}),
            "failed: provider settings were not saved: provider store is locked");

  ASSERT_EQ(answer("settings.account-operation", R"({"Test":{"id":"mail-1"}})", {3}), "started");
  std::optional<w::OperationOutcome> outcome;
  for (int i = 0; i < 500 && !outcome; ++i) {
    outcome = app->operation_failure({3}, false);
    if (!outcome) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->message, "IMAP sign-in refused for mail-1");
}

}  // namespace
}  // namespace app_test
