// The accounts layer behind the real root widget: built over a private configuration folder with
// its default services, nothing faked.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "account_records/journal.hpp"
#include "accounts/paths.hpp"
#include "accounts/testing/fault_file_ops.hpp"
#include "account_records/tests/accounts_fixture.hpp"
#include "account_records/transaction.hpp"
#include "base/log.hpp"
#include "records/account_operation.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/account_root.hpp"
#include "settings_store/testing/temp_config.hpp"

namespace root_widget_test {

using namespace accounts_test;
namespace w = zorv_ui::widget;

// Sent as the kind of each request below, together with a serialized account operation.
constexpr std::string_view kAccountKind = "settings.account-operation";
// Distinctive enough that finding these bytes in a file or a log event means the password leaked,
// not a chance match.
constexpr const char* kTypedPassword = "typed-Pa55word-e2e";

// Gives each test its own configuration folder. The tests store accounts first and create the root
// widget afterwards, because creating it is what runs recovery and starts the reading of the
// store.
class RootWidgetAccounts : public ::testing::Test {
 protected:
  // Ends the widget while its folder and environment are still in place.
  void TearDown() override {
    app.reset();
  }

  // The tests pass no root to the account functions, which then find this folder through the
  // configuration folder; reading it directly here checks that both mean the same place.
  [[nodiscard]] fs::path accounts_root() const { return config.root / "zorv"; }
  [[nodiscard]] fs::path journal() const { return accounts::accounts_dir_in(accounts_root()) / "mutation-journal.json"; }

  // Two stored accounts as the pane's save leaves them, the WebDAV one with a typed password.
  void seed() {
    // dav-1 is saved before cal-1, and the tests rely on that order when they index the lists.
    ASSERT_TRUE(settings::accounts::save_account(
        std::nullopt, {.id = "dav-1", .type_id = "webdav", .display_name = "Files"}, secret_of(kTypedPassword)));
    ASSERT_TRUE(settings::accounts::save_account(std::nullopt, {.id = "cal-1", .type_id = "caldav", .display_name = "Cal"},
                                                 std::nullopt));
  }

  // The removal runs on a worker: the request is answered as started, and its outcome is read
  // the way the runtime reads it. "succeeded: …" or "failed: …".
  std::string remove(const std::string& id) {
    records::AccountOperation op{records::AccountOperation::Remove{id}};
    const auto answer = app->start_resource_operation_with_document(
        w::OperationRequest{{1}, w::OperationBody{w::kModeEffect, std::string(kAccountKind), op.serialize(), {}}});
    // A refusal comes back in the answer itself; a failure of the removal proper arrives later as
    // an outcome. The different prefixes let a test tell them apart.
    if (const auto* failed = std::get_if<w::Failed>(&answer)) return "refused: " + failed->message;
    if (!std::holds_alternative<w::Started>(answer)) return "not started";
    // Asks up to 1000 times with 5 ms between, so about 5 s before giving up.
    for (int i = 0; i < 1000; ++i) {
      if (auto outcome = app->operation_failure({1}, false)) {
        const bool ok = outcome->kind == w::OperationOutcome::Kind::succeeded;
        return std::string(ok ? "succeeded: " : "failed: ") + outcome->message;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "no outcome";
  }

  // Waits at most 10 s for `done`: the root lists the store from a reading on a worker.
  static bool within(const std::function<bool()>& done) {
    // A steady clock keeps the limit right even if the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::string password(const std::string& id) const {
    auto secret = accounts::SecretVault::open_in(accounts_root()).get(id);
    if (!secret) return "<none>";
    // The text is copied into a string inside the callback, so that no view of the secret's memory
    // is used after it.
    return secret->password.with_text([](std::string_view t) { return std::string(t); });
  }

  // Members are destroyed in reverse order: the widget first, then the environment, and the folder
  // last.
  settings_store::testing::TempConfig config;
  settings_app::testing::AccountRootEnv env{config.root};
  std::unique_ptr<settings_app::SettingsApp> app;
};

TEST_F(RootWidgetAccounts, BuildingTheRootRollsBackAnInterruptedSaveAndListsTheStore) {
  seed();
  const auto store_before = read_file(accounts::accounts_dir_in(accounts_root()) / accounts::kAccountStoreFile);
  const auto vault_before = read_file(accounts::vault_dir_in(accounts_root()) / accounts::kVaultFile);
  // A save cut off after the vault and the store were written: its journal is still there.
  {
    auto ops = std::make_shared<accounts::testing::FaultFileOps>();
    // The save writes everything but cannot delete its journal, so it tries to roll back. That
    // needs a second write of accounts.json, which fails too, and the journal stays beside the new
    // store and vault.
    ops->faults = {{accounts::testing::Step::unlink, "mutation-journal.json"},
                   {accounts::testing::Step::write, "accounts.json", 2}};
    accounts::ScopedFileOps scoped(ops);
    ASSERT_FALSE(settings::accounts::save_account(std::nullopt, {.id = "new-1", .type_id = "email"},
                                                  secret_of("half-saved")));
  }
  ASSERT_TRUE(fs::exists(journal()));
  // Makes sure that the vault really changed; otherwise the comparison after recovery would prove
  // nothing.
  ASSERT_NE(read_file(accounts::vault_dir_in(accounts_root()) / accounts::kVaultFile), vault_before);

  app = settings_app::SettingsApp::create();
  // Checked without waiting, since recovery is finished by the time the widget is created. The
  // list comes from a worker and needs the wait below.
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_EQ(read_file(accounts::accounts_dir_in(accounts_root()) / accounts::kAccountStoreFile), store_before);
  EXPECT_EQ(read_file(accounts::vault_dir_in(accounts_root()) / accounts::kVaultFile), vault_before);
  ASSERT_TRUE(within([&] { return app->accounts().size() == 2u; })) << "the store was never listed";
  EXPECT_EQ(app->accounts()[0].id, "dav-1");
  EXPECT_EQ(app->accounts()[1].id, "cal-1");
}

TEST_F(RootWidgetAccounts, RemoveRequestRemovesTheAccountFromAllThreeStores) {
  seed();
  auto statuses = accounts::AccountSyncStatusStore::load_in(accounts_root()).value();
  // Saved before the removal so that there is a status to delete; otherwise the check for its
  // absence would pass without any work.
  statuses.statuses["dav-1"] = {.health = accounts::AccountSyncHealth::healthy};
  ASSERT_TRUE(statuses.save_in(accounts_root()));
  app = settings_app::SettingsApp::create();
  ASSERT_EQ(password("dav-1"), kTypedPassword);

  ASSERT_EQ(remove("dav-1"), "succeeded: Account removed.");
  const auto store = accounts::AccountStore::load_in(accounts_root()).value();
  ASSERT_EQ(store.accounts.size(), 1u);
  EXPECT_EQ(store.accounts[0].id, "cal-1");
  EXPECT_FALSE(accounts::AccountSyncStatusStore::load_in(accounts_root())->get("dav-1"));
  EXPECT_EQ(password("dav-1"), "<none>");
  ASSERT_TRUE(within([&] { return app->accounts().size() == 1u; })) << "the store was not listed again";
  EXPECT_FALSE(fs::exists(journal()));
}

// The root lists the store, then another program changes the account's type on disk before the
// removal reads it again under the lock.
TEST_F(RootWidgetAccounts, RemovalOfAnAccountWhoseStoredTypeChangedFailsAndChangesNothing) {
  seed();
  app = settings_app::SettingsApp::create();
  // The root must have listed dav-1 as webdav before the file changes. Without this wait it might
  // read the new type at once, and there would be no mismatch to detect.
  ASSERT_TRUE(within([&] { return app->accounts().size() == 2u; })) << "the store was never listed";
  const fs::path store_file = accounts::accounts_dir_in(accounts_root()) / accounts::kAccountStoreFile;
  std::string changed = read_file(store_file);
  const auto at = changed.find(R"("type_id":"webdav")");
  ASSERT_NE(at, std::string::npos) << changed;
  // 18 is the length of the text found: 9 characters for the quoted key, 1 for the colon and 8 for
  // the quoted value.
  changed.replace(at, 18, R"("type_id":"caldav")");
  write_file(store_file, changed);
  EXPECT_EQ(remove("dav-1"), "failed: account type changed before removal; refresh Settings and try again");
  const auto store = accounts::AccountStore::load_in(accounts_root()).value();
  ASSERT_EQ(store.accounts.size(), 2u);
  EXPECT_EQ(store.accounts[0].type_id, "caldav");
  EXPECT_EQ(password("dav-1"), kTypedPassword);
  EXPECT_FALSE(fs::exists(journal()));
}

TEST_F(RootWidgetAccounts, TypedPasswordIsOnlyEncipheredInTheVaultAndNeverLogged) {
  // Installed before seeding, so that events logged by the first saves are caught as well.
  base::log::TestSink sink;
  seed();
  app = settings_app::SettingsApp::create();
  // The account check reads the saved credential through the root.
  records::AccountOperation test{records::AccountOperation::Test{"dav-1"}};
  const auto answer = app->start_resource_operation_with_document(
      w::OperationRequest{{2}, w::OperationBody{w::kModeEffect, std::string(kAccountKind), test.serialize(), {}}});
  EXPECT_TRUE(std::holds_alternative<w::Started>(answer));
  // Asking for the outcome lets the check come to its end, for at most about 2 s. The outcome
  // itself is dropped, because the test looks at where the password went and not at whether the
  // check succeeded.
  for (int i = 0; i < 400 && app->account_check_in_flight(); ++i) {
    (void)app->operation_failure({2}, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(app->account_check_in_flight());
  // Adds a removal to what is searched below. It takes the other account, so the typed password
  // must still be in the vault afterwards.
  ASSERT_TRUE(settings::accounts::remove_account(std::nullopt, settings::accounts::AccountKind::caldav, "cal-1"));

  // Guards against a search that passes because it never came across the vault.
  bool vault_seen = false;
  for (const auto& entry : fs::recursive_directory_iterator(config.root)) {
    if (!entry.is_regular_file()) continue;
    // Each regular file under the folder is searched, whatever its name, so a leftover journal or
    // temporary file with the plain password would be found too.
    const std::string bytes = read_file(entry.path());
    EXPECT_EQ(bytes.find(kTypedPassword), std::string::npos) << entry.path();
    vault_seen = vault_seen || entry.path().filename() == accounts::kVaultFile;
  }
  EXPECT_TRUE(vault_seen);
  EXPECT_EQ(password("dav-1"), kTypedPassword) << "enciphered, not lost";
  for (const auto& e : sink.events()) {
    EXPECT_EQ(e.message.find(kTypedPassword), std::string::npos);
    EXPECT_EQ(e.error.find(kTypedPassword), std::string::npos);
  }
}

}  // namespace root_widget_test
