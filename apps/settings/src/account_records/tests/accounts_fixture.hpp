/*
 * Gives each test its own temporary accounts root, with helpers to fill, capture, compare and
 * restore the files in it. `SetUp` makes the folder and points the session bus address at a socket
 * path inside it that nothing creates; `TearDown` undoes both. `seed` is not part of the set-up,
 * so a test that wants the stored account calls it. The reading helpers go to the disk on each
 * call and so show what was really saved.
 */
#pragma once
// A private accounts root with one stored WebDAV account, its sync status and its credential,
// and no session bus (the vault keeps its key in the local key file).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "account_records/access.hpp"
#include "accounts/paths.hpp"
#include "accounts/records.hpp"
#include "accounts/vault.hpp"

namespace accounts_test {

namespace fs = std::filesystem;

// The one id that links the seeded account, its status and its credential.
inline constexpr const char* kStored = "acc-1";
inline constexpr const char* kOldPassword = "old-pass-1234";

// A missing file also reads as an empty string, so `files` checks for existence first.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the caller goes on.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline accounts::AccountSecret secret_of(std::string_view password) {
  return {.password = base::SecretBuffer(password)};
}

// The account files as they are on disk; none for a file that does not exist.
struct Files {
  // Absent and empty are different values, so the comparison notices a file that was created empty
  // or deleted.
  std::optional<std::string> store;
  std::optional<std::string> statuses;
  std::optional<std::string> vault;
  // Only whether the journal exists; its content is neither kept nor compared.
  bool journal = false;
  bool operator==(const Files&) const = default;
};

class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "zorv-accounts-app-XXXXXX").string();
    // `mkdtemp` replaces the six X characters in place, so it needs this writable string.
    m_root = ::mkdtemp(templ.data());
    root = m_root;
    // Copied before `setenv`, which may invalidate the pointer from `getenv`.
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) m_old_bus = old;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (m_root / "no-bus").string()).c_str(), 1);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so later tests in it would otherwise see the
    // changed address.
    if (m_old_bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", m_old_bus->c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::error_code ec;
    // The overload with an error code does not throw, so a failed clean-up does not fail the test.
    fs::remove_all(m_root, ec);
  }

  // One WebDAV account with a status and a saved credential.
  void seed() {
    accounts::AccountStore store;
    // This configuration has no id, label or user name, so it does not decode as a `DavAccount`
    // and the account would not appear in the files list.
    store.upsert({.id = kStored, .type_id = "webdav", .display_name = "Old", .config = {R"({"base_url":"https://dav"})"}});
    // A failed ASSERT returns from `seed` only; the calling test runs on unless it checks for the
    // failure.
    ASSERT_TRUE(store.save_in(m_root));
    accounts::AccountSyncStatusStore statuses;
    statuses.statuses[kStored] = {.health = accounts::AccountSyncHealth::healthy, .last_success_unix = 100};
    ASSERT_TRUE(statuses.save_in(m_root));
    auto vault = accounts::SecretVault::open_in(m_root);
    vault.put(kStored, secret_of(kOldPassword));
    ASSERT_TRUE(vault.try_save());
  }

  [[nodiscard]] fs::path store_file() const { return accounts::accounts_dir_in(m_root) / accounts::kAccountStoreFile; }
  [[nodiscard]] fs::path status_file() const { return accounts::accounts_dir_in(m_root) / accounts::kSyncStatusFile; }
  [[nodiscard]] fs::path vault_file() const { return accounts::vault_dir_in(m_root) / accounts::kVaultFile; }
  [[nodiscard]] fs::path journal_file() const { return accounts::accounts_dir_in(m_root) / "mutation-journal.json"; }

  [[nodiscard]] Files files() const {
    const auto opt = [](const fs::path& p) -> std::optional<std::string> {
      if (!fs::exists(p)) return std::nullopt;
      return read_file(p);
    };
    // Filled by position: the first three members share a type, so a swapped order would still
    // compile.
    return {opt(store_file()), opt(status_file()), opt(vault_file()), fs::exists(journal_file())};
  }
  // Files that were absent in the capture are deleted. The journal is removed whatever `f.journal`
  // says, since its bytes were not captured.
  void put_back(const Files& f) const {
    const auto set = [](const fs::path& p, const std::optional<std::string>& bytes) {
      if (bytes) write_file(p, *bytes);
      else fs::remove(p);
    };
    set(store_file(), f.store);
    set(status_file(), f.statuses);
    set(vault_file(), f.vault);
    fs::remove(journal_file());
  }

  // Opens the vault anew, so it sees saved credentials only. A missing one gives a fixed text,
  // which keeps it apart from an empty password.
  [[nodiscard]] std::string password(std::string_view id) const {
    auto secret = accounts::SecretVault::open_in(m_root).get(id);
    if (!secret) return "<none>";
    return secret->password.with_text([](std::string_view t) { return std::string(t); });
  }
  // `value()` throws when loading fails, which ends the test with a failure instead of handing it
  // an empty store.
  [[nodiscard]] accounts::AccountStore store() const { return accounts::AccountStore::load_in(m_root).value(); }
  [[nodiscard]] accounts::AccountSyncStatusStore statuses() const {
    return accounts::AccountSyncStatusStore::load_in(m_root).value();
  }

  // Set in `SetUp`. Tests pass this on, because an empty root would select the accounts layer's
  // default one.
  settings::accounts::AccountsRoot root;

 private:
  fs::path m_root;
  std::optional<std::string> m_old_bus;
};

}  // namespace accounts_test
