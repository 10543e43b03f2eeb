/*
 * Exercises the credential vault on real files: what a save writes, what a reopen gives back, and
 * what happens when the key or the vault file is lost or altered. Most tests put secrets, call
 * `try_save`, open a second vault on the same root and compare, using raw file bytes where nothing
 * may change. The fixture points the session bus at a path under its own root, so the local key
 * file is used by default. Other tests pass in an in-memory service or start a keyring.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "accounts/paths.hpp"
#include "accounts/testing/keyring_fixture.hpp"
#include "accounts/vault.hpp"
#include "base/log.hpp"
#include "harness/peer_guard.hpp"

namespace vault_test {

namespace fs = std::filesystem;
using accounts::AccountSecret;
using accounts::KeyCustodies;
using accounts::KeyCustody;
using accounts::KeyCustodyKind;
using accounts::KeyLookup;
using accounts::SecretVault;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
// If `stat` fails the zeroed struct gives mode 0, which matches none of the expected modes.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}
// A missing id becomes a marker text, so one comparison covers both presence and value.
// `with_text` lends the password only to its callback, hence the copy.
std::string password_of(const SecretVault& vault, std::string_view id) {
  auto secret = vault.get(id);
  if (!secret) return "<none>";
  return secret->password.with_text([](std::string_view t) { return std::string(t); });
}
AccountSecret secret_of(std::string_view password, std::optional<std::string_view> second = std::nullopt) {
  AccountSecret s{.password = base::SecretBuffer(password)};
  if (second) s.second = base::SecretBuffer(*second);
  return s;
}

// A Secret Service that keeps one key in memory and can be made to stop answering.
class FakeService final : public KeyCustody {
 public:
  KeyCustodyKind kind() const override { return KeyCustodyKind::secret_service; }
  KeyLookup load() override {
    KeyLookup out;
    // The status keeps its default here. The vault has to take that as unavailable, not absent, or
    // the locked vault would be set aside at the next save.
    if (!answering) {
      out.why = "Secret Service collection is locked";
      return out;
    }
    out.status = key ? KeyLookup::Status::found : KeyLookup::Status::absent;
    if (key) out.key = *key;
    return out;
  }
  std::expected<base::SecretBuffer, std::string> obtain() override {
    if (!answering) return std::unexpected(std::string("locked"));
    // The key is made on first demand and then kept, so vaults that share this service get the
    // same one. `load` never makes one and reports absent until then.
    if (!key) key = base::SecretBuffer(std::string(accounts::kVaultKeyBytes, '\x5a'));
    return *key;
  }
  bool answering = true;
  std::optional<base::SecretBuffer> key;
};

class VaultTest : public ::testing::Test {
 protected:
  // The umask and the bus address belong to the whole process, so both old values are kept for
  // `TearDown` to put back.
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "zorv-vault-XXXXXX").string();
    root = ::mkdtemp(templ.data());
    m_old_umask = ::umask(022);
    // No session bus: the Secret Service is absent unless a test starts one.
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) m_old_bus = old;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
  }
  void TearDown() override {
    ::umask(m_old_umask);
    // An address that was not set before is removed again, since `getenv` tells an empty variable
    // from a missing one.
    if (m_old_bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", m_old_bus->c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  [[nodiscard]] fs::path vault_file() const { return accounts::vault_dir_in(root) / accounts::kVaultFile; }
  [[nodiscard]] fs::path key_file() const { return accounts::key_dir_in(root) / accounts::kLocalKeyFile; }
  // The local custody is the ordinary one for this root, so a missing key file afterwards shows
  // that the service was used.
  KeyCustodies with_service(std::shared_ptr<FakeService> service) const {
    return {.secret_service = std::move(service), .local = accounts::local_key_custody(accounts::key_dir_in(root))};
  }
  [[nodiscard]] std::vector<fs::path> aside_files() const {
    std::vector<fs::path> out;
    // The iterator throws if the vault directory does not exist, so call this only after a save
    // has made it.
    for (const auto& e : fs::directory_iterator(accounts::vault_dir_in(root))) {
      if (e.path().filename().string().starts_with("vault.enc.invalid-")) out.push_back(e.path());
    }
    return out;
  }

  fs::path root;

 private:
  mode_t m_old_umask = 022;
  std::optional<std::string> m_old_bus;
};

TEST_F(VaultTest, SavedSecretsReopenWithTheLocalKeyAndNothingInClear) {
  auto vault = SecretVault::open_in(root);
  EXPECT_TRUE(vault.uses_local_key());
  vault.put("acct-\"quoted\"", secret_of("pa\"ss\\word\n1", "app-token-7"));
  vault.put("acct-plain", secret_of("hunter2-plain"));
  ASSERT_TRUE(vault.try_save());

  const auto reopened = SecretVault::open_in(root);
  EXPECT_TRUE(reopened.uses_local_key());
  EXPECT_EQ(password_of(reopened, "acct-\"quoted\""), "pa\"ss\\word\n1");
  const auto with_second = reopened.get("acct-\"quoted\"");
  ASSERT_TRUE(with_second && with_second->second);
  EXPECT_TRUE(with_second->second->same_text(base::SecretBuffer("app-token-7")));
  EXPECT_EQ(password_of(reopened, "acct-plain"), "hunter2-plain");
  EXPECT_FALSE(reopened.get("acct-plain")->second);
  EXPECT_EQ(password_of(reopened, "other"), "<none>");

  const std::string bytes = read_file(vault_file());
  // Ids and the member name are looked for as well as the secrets, because the whole content is
  // enciphered and not just the values.
  for (const char* clear : {"hunter2-plain", "app-token-7", "acct-plain", "quoted", "password"}) {
    EXPECT_EQ(bytes.find(clear), std::string::npos) << clear;
  }
  EXPECT_EQ(mode_of(vault_file()), 0600u);
  EXPECT_EQ(mode_of(key_file()), 0600u);
  // Under the fixture's umask of 022 a directory made with 0777 would be 0755, so 0700 has to be
  // set on purpose.
  EXPECT_EQ(mode_of(accounts::key_dir_in(root)), 0700u);
  EXPECT_EQ(fs::file_size(key_file()), accounts::kVaultKeyBytes);
}

TEST_F(VaultTest, EveryUnchangedSaveStillUsesAFreshNonce) {
  auto vault = SecretVault::open_in(root);
  vault.put("a", secret_of("same"));
  ASSERT_TRUE(vault.try_save());
  const std::string first = read_file(vault_file());
  ASSERT_TRUE(vault.try_save());
  // Key and content are the same in both saves, so only a newly drawn nonce can make the files
  // differ.
  EXPECT_NE(read_file(vault_file()), first);
}

TEST_F(VaultTest, EarlierBytesWrittenBackRestoreEarlierCredentialsAndDeletingEmptiesIt) {
  auto vault = SecretVault::open_in(root);
  vault.put("a", secret_of("first"));
  ASSERT_TRUE(vault.try_save());
  const std::string earlier = read_file(vault_file());
  vault.put("a", secret_of("second"));
  vault.put("b", secret_of("other"));
  ASSERT_TRUE(vault.try_save());
  EXPECT_EQ(password_of(SecretVault::open_in(root), "a"), "second");

  // The key has not changed between the saves, so the earlier file still opens, and it knows only
  // the first password and no b.
  write_file(vault_file(), earlier);
  const auto restored = SecretVault::open_in(root);
  EXPECT_EQ(password_of(restored, "a"), "first");
  EXPECT_EQ(password_of(restored, "b"), "<none>");

  fs::remove(vault_file());
  EXPECT_EQ(password_of(SecretVault::open_in(root), "a"), "<none>");
}

TEST_F(VaultTest, UnavailableKeyCustodyReadsNothingAndRefusesToSave) {
  auto service = std::make_shared<FakeService>();
  auto vault = SecretVault::open_in(root, with_service(service));
  EXPECT_FALSE(vault.uses_local_key());
  vault.put("a", secret_of("kept-by-service"));
  ASSERT_TRUE(vault.try_save());
  // The service had no key at first, yet it answered, and that is enough for it to be chosen over
  // the local file.
  EXPECT_FALSE(fs::exists(key_file()));
  const std::string before = read_file(vault_file());

  service->answering = false;
  // The header names the Secret Service, so a locked service does not make the vault fall back to
  // a local key.
  auto locked = SecretVault::open_in(root, with_service(service));
  EXPECT_FALSE(locked.uses_local_key());
  EXPECT_EQ(password_of(locked, "a"), "<none>");
  // Changing entries in memory still works while locked; the refusal comes at the save.
  locked.put("b", secret_of("new"));
  const auto saved = locked.try_save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "credential vault key is unavailable; it was left unchanged");
  EXPECT_EQ(read_file(vault_file()), before);
  EXPECT_TRUE(aside_files().empty());

  service->answering = true;
  EXPECT_EQ(password_of(SecretVault::open_in(root, with_service(service)), "a"), "kept-by-service");
}

// A vault its key cannot open is kept aside rather than overwritten, and the next save starts anew.
TEST_F(VaultTest, UndecipherableVaultIsKeptAsideAtTheNextSave) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, which lets them convert to this plain function pointer.
    void (*spoil)(const fs::path& vault, const fs::path& key);
  };
  const Case cases[] = {
      {"one byte of the ciphertext changed",
       [](const fs::path& vault, const fs::path&) {
         std::string bytes = read_file(vault);
         // The file here is 6 + 12 + 45 + 16 = 79 bytes, so index 39 falls within the ciphertext
         // at 18 to 62. One flipped bit is enough for the tag check to fail.
         bytes[bytes.size() / 2] ^= 0x01;
         write_file(vault, bytes);
       }},
      {"the header changed", [](const fs::path& vault, const fs::path&) {
         std::string bytes = read_file(vault);
         // This turns the leading Z into z, so the file is turned down at the magic, before a key
         // is asked for.
         bytes[0] ^= 0x20;
         write_file(vault, bytes);
       }},
      {"the local key file gone", [](const fs::path&, const fs::path& key) { fs::remove(key); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no vault and no key. A copy set aside by the case before would spoil
    // the count of one below.
    fs::remove_all(root / "vault");
    fs::remove_all(root / "vault-key");
    auto vault = SecretVault::open_in(root);
    vault.put("a", secret_of("old-secret"));
    ASSERT_TRUE(vault.try_save());
    c.spoil(vault_file(), key_file());
    const std::string spoiled = read_file(vault_file());

    // Placed after the first save, so the single event expected comes from the reopen and the save
    // that follow.
    base::log::TestSink sink;
    auto reopened = SecretVault::open_in(root);
    EXPECT_EQ(password_of(reopened, "a"), "<none>");
    EXPECT_EQ(read_file(vault_file()), spoiled) << "opening alone changes nothing";
    reopened.put("b", secret_of("new-secret"));
    ASSERT_TRUE(reopened.try_save());

    const auto aside = aside_files();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), spoiled);
    EXPECT_EQ(mode_of(aside[0]), 0600u);
    const auto fresh = SecretVault::open_in(root);
    EXPECT_EQ(password_of(fresh, "b"), "new-secret");
    EXPECT_EQ(password_of(fresh, "a"), "<none>");
    const auto events = sink.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, base::log::Level::warn);
    for (const auto& e : events) {
      // Both passwords contain this word, so its absence shows that neither reached the log.
      EXPECT_EQ(e.message.find("secret"), std::string::npos);
      EXPECT_EQ(e.error.find("secret"), std::string::npos);
    }
  }
}

TEST_F(VaultTest, WithoutARootNothingIsSaved) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // The values are copied because the pointers from `getenv` need not stay valid once the
  // variables are unset.
  const std::optional<std::string> saved_config = old ? std::optional<std::string>(old) : std::nullopt;
  const char* old_home = std::getenv("HOME");
  const std::optional<std::string> saved_home = old_home ? std::optional<std::string>(old_home) : std::nullopt;
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  auto vault = SecretVault::open();
  vault.put("a", secret_of("x"));
  const auto result = vault.try_save();
  // Restored before the assertions, as a failing `ASSERT_FALSE` leaves the test at once.
  if (saved_config) ::setenv("XDG_CONFIG_HOME", saved_config->c_str(), 1);
  if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no config dir");
}

TEST_F(VaultTest, SecretServiceKeepsTheKeyWhenItAnswers) {
  auto keyring = accounts::testing::Keyring::start();
  ZORV_REQUIRE_PEER(keyring, keyring.error());

  auto vault = SecretVault::open_in(root);
  EXPECT_FALSE(vault.uses_local_key());
  vault.put("a", secret_of("in-the-keyring"));
  ASSERT_TRUE(vault.try_save());
  EXPECT_FALSE(fs::exists(key_file())) << "no local key while the Secret Service keeps it";
  const auto reopened = SecretVault::open_in(root);
  EXPECT_FALSE(reopened.uses_local_key());
  EXPECT_EQ(password_of(reopened, "a"), "in-the-keyring");
  const std::string before = read_file(vault_file());

  // The service gone: the vault reopens with the custody its header names and stays untouched.
  (*keyring)->stop();
  auto orphaned = SecretVault::open_in(root);
  EXPECT_FALSE(orphaned.uses_local_key());
  EXPECT_EQ(password_of(orphaned, "a"), "<none>");
  orphaned.put("b", secret_of("later"));
  const auto saved = orphaned.try_save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "credential vault key is unavailable; it was left unchanged");
  EXPECT_EQ(read_file(vault_file()), before);
  // A key file here would mean that the vault had changed custody, although a new local key could
  // not open the old contents.
  EXPECT_FALSE(fs::exists(key_file()));
}

}  // namespace vault_test
