// External accounts served by the built Settings program to the built zorv-action client, over
// a configuration folder that holds a mail account against the account check's real Dovecot
// (trusted through SSL_CERT_FILE) and an account without a saved credential.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "accounts/records.hpp"
#include "accounts/vault.hpp"
#include "base/file_lock.hpp"
#include "peers.hpp"
#include "serving.hpp"
#include "zorv_ui/launch/window_report.hpp"

namespace e2e {
namespace accounts_serving_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kMail = "alice@example.test";
constexpr std::string_view kBare = "webdav-bare";

class ServingAccounts : public ServingTest {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) m_old_bus = old;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", no_bus().c_str(), 1);
  }
  void TearDown() override {
    settings.reset();
    if (m_old_bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", m_old_bus->c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  [[nodiscard]] std::string no_bus() const { return "unix:path=" + (home.dir() / "no-bus").string(); }
  [[nodiscard]] fs::path root() const { return home.dir() / "config" / "zorv"; }

  // The store, a status for each account and the mail account's credential, as an earlier run
  // of the program would have left them.
  void write_fixture(std::uint16_t imap_port) {
    accounts::AccountStore store;
    store.upsert({.id = std::string(kMail),
                  .type_id = "email",
                  .display_name = "Alice",
                  .config = {R"({"display_name":"Alice","email":"alice@example.test","imap_host":"localhost","imap_port":)" +
                             std::to_string(imap_port) +
                             R"(,"imap_tls":true,"smtp_host":"localhost","smtp_port":465,"smtp_tls":true,"username":"alice@example.test"})"}});
    store.upsert({.id = std::string(kBare),
                  .type_id = "webdav",
                  .display_name = "Bare",
                  .config = {R"({"base_url":"https://localhost:1/","username":"carol"})"}});
    ASSERT_TRUE(store.save_in(root()));
    accounts::AccountSyncStatusStore statuses;
    statuses.statuses[std::string(kMail)] = {.health = accounts::AccountSyncHealth::healthy, .last_success_unix = 1};
    statuses.statuses[std::string(kBare)] = {.health = accounts::AccountSyncHealth::offline};
    ASSERT_TRUE(statuses.save_in(root()));
    auto vault = accounts::SecretVault::open_in(root());
    vault.put(kMail, accounts::AccountSecret{.password = base::SecretBuffer("s3cret")});
    ASSERT_TRUE(vault.try_save());
  }

  void start() {
    serve({{"DBUS_SESSION_BUS_ADDRESS", no_bus()}, {"SSL_CERT_FILE", probe_test::Peers::get().ca().ca_crt.string()}});
  }

  [[nodiscard]] static std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every file under the accounts, the vault and the key folders, by path.
  [[nodiscard]] std::map<std::string, std::string> account_files() const {
    std::map<std::string, std::string> files;
    for (const char* folder : {"accounts", "vault", "vault-key"}) {
      if (!fs::exists(root() / folder)) continue;
      for (const auto& entry : fs::directory_iterator(root() / folder)) {
        if (entry.is_regular_file()) files[entry.path().string()] = bytes_of(entry.path());
      }
    }
    return files;
  }

  Finished invoke(std::string_view id, const std::vector<std::string>& words) const {
    std::vector<std::string> args = {"invoke", "settings.account:" + std::string(id)};
    args.insert(args.end(), words.begin(), words.end());
    return home.action(args);
  }

 private:
  std::optional<std::string> m_old_bus;
};

TEST_F(ServingAccounts, TestSignsInToDovecotAndRemoveEmptiesTheThreeStores) {
  const probe_test::Server& dovecot = probe_test::Peers::get().dovecot();
  PROBE_REQUIRE_SERVER(dovecot);
  write_fixture(dovecot.port);
  start();

  auto run = invoke(kMail, {"test"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("succeeded: IMAP sign-in succeeded"), std::string::npos) << run.out;
  EXPECT_NE(probe_test::Peers::get().dovecot_log().find("Login: user=<alice@example.test>"), std::string::npos);

  run = invoke(kBare, {"test"});
  EXPECT_NE(run.out.find("this account has no saved credential; sign in again first"), std::string::npos) << run.out;

  run = invoke(kMail, {"remove"});
  EXPECT_NE(run.status, 0) << "destructive: refused without --confirm";
  ASSERT_TRUE(accounts::AccountStore::load_in(root())->get(kMail));

  run = invoke(kMail, {"remove", "--confirm"});
  ASSERT_EQ(run.status, 0) << run.out;
  const auto store = accounts::AccountStore::load_in(root());
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->get(kMail));
  EXPECT_TRUE(store->get(kBare));
  const auto statuses = accounts::AccountSyncStatusStore::load_in(root());
  ASSERT_TRUE(statuses);
  EXPECT_FALSE(statuses->get(kMail));
  EXPECT_TRUE(statuses->get(kBare));
  EXPECT_FALSE(accounts::SecretVault::open_in(root()).get(kMail).has_value());
  EXPECT_FALSE(fs::exists(root() / "accounts" / "mutation-journal.json"));
}

// A vault whose key cannot be had shows no credential although it holds one: the removal fails
// and leaves every store as it was, then goes through once the key is back.
TEST_F(ServingAccounts, RemoveFailsWhileTheVaultKeyIsUnavailableAndWorksOnceItIsBack) {
  write_fixture(1);
  const fs::path key = root() / "vault-key" / "vault.key";
  const fs::path real_key = root() / "vault-key" / "vault.key.real";
  fs::rename(key, real_key);
  fs::create_symlink(real_key, key);
  const auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string store_before = read(root() / "accounts" / "accounts.json");
  const std::string vault_before = read(root() / "vault" / "vault.enc");
  start();

  auto run = invoke(kMail, {"remove", "--confirm"});
  ASSERT_TRUE(run.status.has_value());
  EXPECT_TRUE(WIFEXITED(*run.status) && WEXITSTATUS(*run.status) == 1) << *run.status << run.out;
  EXPECT_NE(run.out.find("failed: could not remove saved credential: credential vault key is unavailable; it was "
                         "left unchanged"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(read(root() / "accounts" / "accounts.json"), store_before);
  EXPECT_EQ(read(root() / "vault" / "vault.enc"), vault_before);
  ASSERT_TRUE(accounts::AccountStore::load_in(root())->get(kMail));

  fs::remove(key);
  fs::rename(real_key, key);
  run = invoke(kMail, {"remove", "--confirm"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_FALSE(accounts::AccountStore::load_in(root())->get(kMail));
  const auto vault = accounts::SecretVault::open_in(root());
  ASSERT_TRUE(vault.opened()) << vault.problem();
  EXPECT_FALSE(vault.get(kMail).has_value());
}

// An account whose vault no longer deciphers (its server gone, its key lost) can still be removed:
// the vault is kept aside byte for byte and an empty one takes its place.
TEST_F(ServingAccounts, RemoveKeepsAnUndecipherableVaultAsideAndSucceeds) {
  constexpr std::string_view kGone = "webdav-gone";
  constexpr std::string_view kGarbage = "ZVLT|1|2garbage";
  accounts::AccountStore store;
  store.upsert({.id = std::string(kGone),
                .type_id = "webdav",
                .display_name = "Gone",
                .config = {R"({"base_url":"https://files.invalid/","username":"carol"})"}});
  ASSERT_TRUE(store.save_in(root()));
  fs::create_directories(root() / "vault");
  std::ofstream(root() / "vault" / "vault.enc", std::ios::binary) << kGarbage;
  start();

  const auto run = invoke(kGone, {"remove", "--confirm"});
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string said =
      "succeeded: Account removed. The credential vault could not be deciphered; it was kept aside as vault.enc.invalid-";
  EXPECT_NE(run.out.find(said), std::string::npos) << run.out;
  EXPECT_FALSE(accounts::AccountStore::load_in(root())->get(kGone));
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(root() / "vault")) {
    if (entry.path().filename().string().starts_with("vault.enc.invalid-")) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1U);
  EXPECT_EQ(bytes_of(aside[0]), kGarbage);
  EXPECT_NE(run.out.find(aside[0].filename().string()), std::string::npos) << run.out;
  EXPECT_TRUE(accounts::SecretVault::open_in(root()).opened()) << "an empty vault in its place";
  EXPECT_FALSE(fs::exists(root() / "accounts" / "mutation-journal.json"));
}

// Another program (here the test) holds the account transaction lock: the removal waits its limit,
// then fails saying why, and no file changes. Once the lock is let go, the same removal goes through.
TEST_F(ServingAccounts, RemoveFailsWhileAnotherProgramHoldsTheAccountStore) {
  write_fixture(1);
  start();
  auto held = base::lock_exclusive(root() / "accounts" / "mutation-journal.json.lock", "account store");
  ASSERT_TRUE(held) << held.error().text;
  const auto before = account_files();

  const auto overhead = home.client_overhead();
  const auto started = Clock::now();
  auto run = invoke(kMail, {"remove", "--confirm"});
  const auto took = Clock::now() - started - overhead;
  ASSERT_TRUE(run.status.has_value());
  EXPECT_TRUE(WIFEXITED(*run.status) && WEXITSTATUS(*run.status) == 1) << *run.status << run.out;
  EXPECT_NE(run.out.find("failed: the account was not removed: the account store is in use by another program"),
            std::string::npos)
      << run.out;
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(account_files(), before);

  held->release();
  run = invoke(kMail, {"remove", "--confirm"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_FALSE(accounts::AccountStore::load_in(root())->get(kMail));
}

// The catalogue lists the store as it is when another program asks, with the External Accounts
// pane not shown: an account stored a moment ago by another program is listed and taken at once,
// and one it removed is gone at once. The store is read on a worker for each such request (the
// test build ends the program should its window's thread open it).
TEST_F(ServingAccounts, AnAccountStoredOrRemovedByAnotherProgramIsListedAsItIsAtOnce) {
  write_fixture(1);
  start();
  constexpr std::string_view kLate = "webdav-late";
  auto store = accounts::AccountStore::load_in(root());
  ASSERT_TRUE(store);
  store->upsert({.id = std::string(kLate),
                 .type_id = "webdav",
                 .display_name = "Late",
                 .config = {R"({"base_url":"https://localhost:1/","username":"dana"})"}});
  ASSERT_TRUE(store->save_in(root()));

  const auto listed = home.action({"list", "settings.account:" + std::string(kLate)});
  ASSERT_EQ(listed.status, 0) << listed.out;
  EXPECT_NE(listed.out.find("Late"), std::string::npos) << listed.out;
  const auto tested = invoke(kLate, {"test"});
  EXPECT_NE(tested.out.find("this account has no saved credential; sign in again first"), std::string::npos)
      << tested.out;

  store->remove(kLate);
  ASSERT_TRUE(store->save_in(root()));
  const auto gone = home.action({"list", "settings.account:" + std::string(kLate)});
  EXPECT_EQ(gone.out, "failed: unknown resource settings.account:" + std::string(kLate) + "\n");
  const auto section = home.action({"list", "settings.section:external_accounts"});
  EXPECT_EQ(section.out.find(std::string(kLate)), std::string::npos) << section.out;
  EXPECT_NE(section.out.find(std::string(kMail)), std::string::npos) << section.out;
}

// A store left with a trailing comma by a hand edit was never read, so it is said to be unread
// wherever the accounts are shown: in the pane's card, with its Refresh and no account or Add,
// and in the catalogue, whose listings say why instead of listing none. Another program's add is
// refused naming the file, which stays byte for byte with no copy set aside. Mended, the store is
// listed at once and drawn with no input within 6 s.
TEST_F(ServingAccounts, AStoreThatDoesNotParseIsSaidEverywhereAndRefusedUntilMended) {
  using namespace std::chrono_literals;
  write_fixture(1);
  const fs::path store = root() / "accounts" / "accounts.json";
  const std::string mended = bytes_of(store);
  const auto last_brace = mended.rfind('}');
  ASSERT_NE(last_brace, std::string::npos);
  const std::string spoiled = mended.substr(0, last_brace) + ",}";
  std::ofstream(store, std::ios::binary | std::ios::trunc) << spoiled;
  const fs::path report = home.dir() / "report.json";
  serve({{"DBUS_SESSION_BUS_ADDRESS", no_bus()}, {zorv_ui::launch::kWindowReportVariable, report.string()}},
        std::nullopt, "settings.section:external_accounts");

  constexpr std::string_view kSaid = "Accounts could not be read: accounts.json: ";
  const std::string remove_mail = "settings.accounts.remove." + std::string(kMail);
  ASSERT_TRUE(eventually([&] { return draws(report, "accounts.store.refresh"); }, 20s))
      << "the pane never offered to read the store again";
  EXPECT_FALSE(draws(report, remove_mail));
  EXPECT_FALSE(draws(report, "settings.accounts.add.webdav")) << "an Add is offered over a store never read";

  for (const std::vector<std::string>& listing :
       {std::vector<std::string>{"list", "settings.section:external_accounts"}, std::vector<std::string>{"list"}}) {
    const auto listed = home.action(listing);
    ASSERT_EQ(listed.status, 0) << listed.out;
    EXPECT_NE(listed.out.find(kSaid), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find(std::string(kMail)), std::string::npos) << listed.out;
  }

  const auto added = home.action({"invoke", "settings.section:external_accounts", "add-webdav"});
  ASSERT_TRUE(added.status.has_value()) << added.out;
  EXPECT_TRUE(WIFEXITED(*added.status) && WEXITSTATUS(*added.status) == 1) << added.out;
  EXPECT_NE(added.out.find("the stored accounts could not be read: accounts.json: "), std::string::npos) << added.out;
  EXPECT_NE(added.out.find("; the file was left as it is"), std::string::npos) << added.out;
  const auto removed = home.action({"invoke", "settings.account:" + std::string(kMail), "remove", "--confirm"});
  EXPECT_NE(removed.status, 0) << removed.out;
  EXPECT_EQ(bytes_of(store), spoiled);
  for (const auto& entry : fs::directory_iterator(store.parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("accounts.json.invalid-")) << entry.path();
  }

  std::ofstream(store, std::ios::binary | std::ios::trunc) << mended;
  const auto mended_at = Clock::now();
  const auto listed = home.action({"list", "settings.section:external_accounts"});
  EXPECT_NE(listed.out.find("settings.account:" + std::string(kMail)), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find(kSaid), std::string::npos) << listed.out;
  ASSERT_TRUE(eventually([&] { return draws(report, remove_mail); }, 20s)) << "the mended store was never drawn";
  EXPECT_LT(Clock::now() - mended_at, 6s);
  EXPECT_FALSE(draws(report, "accounts.store.refresh"));
  EXPECT_TRUE(draws(report, "settings.accounts.add.webdav"));
}

}  // namespace accounts_serving_test
}  // namespace e2e
