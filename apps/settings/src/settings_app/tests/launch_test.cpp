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
namespace {

class FailingProviderStore final : public settings_app::ProviderStore {
 public:
  std::expected<bool, std::string> update(const agent_provider_config::ConfigChange&) override {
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

// A start on a deep link builds the linked pane once: the descriptor's build chooses it, the
// window's first frame builds it. A pane built twice starts its readings twice, the first for a
// widget already dropped.
TEST(LaunchDeepLink, TheLinkedPaneIsBuiltOnceForTheFirstFrame) {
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
  EXPECT_EQ(*loads, once) << "panes built before and with the first frames: " << ::testing::PrintToString(*loads);
}

// BlueZ through busctl is taken only on a machine whose daemon answers, and never over a
// simulated device named for the run.
TEST(LaunchBackends, BluetoothIsTheMachinesOnlyWhenBlueZAnswersAndNoSimulatedDeviceIsNamed) {
  constexpr std::string_view kObjects =
      R"({"type":"a{oa{sa{sv}}}","data":[{"/org/bluez/hci0":{"org.bluez.Adapter1":{"Powered":{"type":"b","data":true}}}}]})";
  struct Case {
    bool simulated_device;
    bool daemon_answers;
    bool machine;
    std::size_t runs;
  };
  const Case cases[] = {
      {false, true, true, 1},
      {false, false, false, 1},
      {true, true, false, 0},
      {true, false, false, 0},
  };
  for (const auto& c : cases) {
    std::size_t runs = 0;
    auto run = [&](std::string_view, const std::vector<std::string>&, std::chrono::milliseconds) {
      ++runs;
      bounded_command::Output out;
      if (c.daemon_answers) {
        out.stdout_bytes = std::string(kObjects);
      } else {
        out.stderr_bytes = "Call failed: The name org.bluez was not provided by any .service files\n";
        out.status.code = 1;
      }
      return bounded_command::Result(std::move(out));
    };
    auto backend = settings_app::machine_bluetooth_backend(c.simulated_device, run);
    EXPECT_EQ(backend != nullptr, c.machine) << c.simulated_device << c.daemon_answers;
    EXPECT_EQ(runs, c.runs) << c.simulated_device << c.daemon_answers;
    if (backend) {
      auto powered = backend->is_powered();
      ASSERT_TRUE(powered) << powered.error();
      EXPECT_TRUE(*powered) << "the backend reads through the runner it was chosen with";
    }
  }
}

// NetworkManager is used only when nmcli says it runs and no simulated device is named; a
// service that does not answer within the probe's limit leaves the simulated device.
TEST(ChooseBackends, NetworkManagerOnlyWhenItRunsAndNoSimulatedDevice) {
  using Kind = bounded_command::Error::Kind;
  struct Case {
    bool simulated_device;
    bounded_command::Result answer;
    bool machine;
    std::size_t runs;
  };
  const auto said = [](std::string text, int code = 0) {
    bounded_command::Output out;
    out.stdout_bytes = std::move(text);
    out.status.code = code;
    return bounded_command::Result(std::move(out));
  };
  const Case cases[] = {
      {false, said("running\n"), true, 1},
      {false, said("starting\n"), false, 1},
      {false, said("", 8), false, 1},
      {false, std::unexpected(bounded_command::Error(Kind::timed_out, "nmcli timed out")), false, 1},
      {false, std::unexpected(bounded_command::Error(Kind::start_failed, "could not start nmcli")), false, 1},
      {true, said("running\n"), false, 0},
  };
  for (const auto& c : cases) {
    std::size_t runs = 0;
    std::chrono::milliseconds limit{};
    const os_actions::network::CommandRunner run = [&](std::string_view, const std::vector<std::string>& args,
                                                       const base::SecretBuffer*, std::chrono::milliseconds timeout) {
      ++runs;
      limit = timeout;
      EXPECT_EQ(args, (std::vector<std::string>{"-t", "-f", "RUNNING", "general"}));
      return c.answer;
    };
    auto backend = settings_app::machine_network_backend(c.simulated_device, run);
    EXPECT_EQ(backend != nullptr, c.machine) << runs;
    EXPECT_EQ(runs, c.runs);
    if (runs) {
      EXPECT_LE(limit, std::chrono::seconds(1));
    }
  }
}

TEST(ChooseBackends, ModemManagerOnlyWhenMmcliAnswersAndNoSimulatedDevice) {
  const struct {
    bool simulated_device;
    int exit_code;
    bool machine;
    std::size_t runs;
  } cases[] = {{false, 0, true, 1}, {false, 1, false, 1}, {true, 0, false, 0}};
  for (const auto& c : cases) {
    std::size_t runs = 0;
    const os_actions::network::CommandRunner run = [&](std::string_view program, const std::vector<std::string>& args,
                                                       const base::SecretBuffer*, std::chrono::milliseconds timeout) {
      ++runs;
      EXPECT_EQ(program, os_actions::modem::kMmcli);
      EXPECT_EQ(args, (std::vector<std::string>{"-J", "-L"}));
      EXPECT_LE(timeout, std::chrono::seconds(1));
      bounded_command::Output out;
      out.stdout_bytes = R"({"modem-list":[]})";
      out.status.code = c.exit_code;
      return bounded_command::Result(std::move(out));
    };
    auto backend = settings_app::machine_modem_backend(c.simulated_device, run);
    EXPECT_EQ(backend != nullptr, c.machine);
    EXPECT_EQ(runs, c.runs);
  }
}

}  // namespace
}  // namespace app_test
