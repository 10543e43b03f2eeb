// The account check behind the real root widget: a stored account, its credential in the real
// vault, the root's "test" route and its worker, against the real servers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "account_records/transaction.hpp"
#include "probe_fixture.hpp"
#include "records/account_operation.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/account_root.hpp"
#include "settings_store/testing/temp_config.hpp"
#include "zorv_ui/wake/wake.hpp"

namespace root_check_test {

using namespace probe_test;
using namespace std::chrono_literals;
namespace w = zorv_ui::widget;

constexpr std::string_view kAccountKind = "settings.account-operation";

class RootAccountCheck : public ::testing::Test {
 protected:
  void TearDown() override {
    app.reset();
  }

  void store(const std::string& id, const std::string& type, const std::string& config_json,
             const std::string& password) {
    ASSERT_TRUE(settings::accounts::save_account(
        std::nullopt, {.id = id, .type_id = type, .display_name = id, .config = {config_json}},
        accounts::AccountSecret{.password = base::SecretBuffer(password)}));
  }

  void make_app() {
    settings_app::SettingsAppServices services;
    services.prober = std::make_shared<const account_probe::Prober>(
        account_probe::ProbeOptions{.roots = Peers::get().ca().roots(), .step_limit = kServerStepLimit});
    app = settings_app::SettingsApp::create(std::nullopt, std::move(services));
  }

  w::RouteAnswer test(const std::string& id, std::uint8_t request) {
    records::AccountOperation op{records::AccountOperation::Test{id}};
    return app->start_resource_operation_with_document(
        w::OperationRequest{{request}, w::OperationBody{w::kModeEffect, std::string(kAccountKind), op.serialize(), {}}});
  }

  // Waits for a wake-up, then asks once, as the loop does when woken: by the worker's end for a
  // pass, or poked by the end of the store's reading a request waited for.
  std::optional<w::OperationOutcome> outcome_after_wake(std::uint8_t request) {
    const auto loop = zorv_ui::wake::LoopWaker::current();
    const auto until = std::chrono::steady_clock::now() + 45s;
    while (std::chrono::steady_clock::now() < until) {
      (void)loop->wait_until(until);
      if (auto outcome = app->operation_failure({request}, false)) return outcome;
    }
    return std::nullopt;
  }

  settings_store::testing::TempConfig config;
  settings_app::testing::AccountRootEnv env{config.root};
  std::unique_ptr<settings_app::SettingsApp> app;
};

std::string describe(const std::optional<w::OperationOutcome>& outcome) {
  if (!outcome) return "none";
  const char* kinds[] = {"succeeded", "failed", "cancelled"};
  return std::string(kinds[static_cast<int>(outcome->kind)]) + " [" + outcome->code + "] " + outcome->message;
}

std::string describe(const w::RouteAnswer& answer) {
  if (std::holds_alternative<w::Started>(answer)) return "started";
  if (const auto* failed = std::get_if<w::Failed>(&answer)) return "failed: " + failed->message;
  return "other";
}

TEST_F(RootAccountCheck, MailAccountSignsInToDovecotThroughTheRoot) {
  auto& peers = Peers::get();
  const Server& dovecot = peers.dovecot();
  PROBE_REQUIRE_SERVER(dovecot);
  store("mail-1", "email", imap_config("localhost", dovecot.port, "alice@example.test"), "s3cret");
  store("mail-2", "email", imap_config("localhost", dovecot.port, "alice@example.test"), "s3cret-not");
  make_app();
  (void)zorv_ui::wake::LoopWaker::current()->take_pending();

  ASSERT_EQ(describe(test("mail-1", 3)), "started");
  EXPECT_EQ(describe(test("mail-1", 4)), "failed: an account connection check is already running");
  EXPECT_EQ(describe(outcome_after_wake(3)), "succeeded [] IMAP sign-in succeeded");
  EXPECT_NE(peers.dovecot_log().find("Login: user=<alice@example.test>"), std::string::npos);

  ASSERT_EQ(describe(test("mail-2", 5)), "started");
  EXPECT_EQ(describe(outcome_after_wake(5)),
            "failed [account_connection_failed] IMAP server rejected the saved credential");
}

TEST_F(RootAccountCheck, WebDavAccountSignsInToRadicaleThroughTheRoot) {
  auto& peers = Peers::get();
  const Server& radicale = peers.radicale();
  PROBE_REQUIRE_SERVER(radicale);
  store("dav-1", "webdav",
        R"({"base_url":"https://localhost:)" + std::to_string(radicale.port) + R"(/carol/","username":"carol"})",
        "s3cret");
  make_app();
  (void)zorv_ui::wake::LoopWaker::current()->take_pending();
  ASSERT_EQ(describe(test("dav-1", 7)), "started");
  EXPECT_EQ(describe(outcome_after_wake(7)), "succeeded [] Server accepted the signed-in DAV request");
}

}  // namespace root_check_test
