#include "zorv_model_gateway/gateway.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "accounts/paths.hpp"
#include "accounts/vault.hpp"

namespace gateway_test {

namespace fs = std::filesystem;
using zorv_model_gateway::KeyStore;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class KeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "zorv-keys-XXXXXX").string();
    root = ::mkdtemp(templ.data());
  }
  void TearDown() override { fs::remove_all(root); }
  [[nodiscard]] fs::path key_file() const { return accounts::vault_dir_in(root) / "provider-keys.enc"; }
  [[nodiscard]] KeyStore store() const { return KeyStore::open_in(root); }

  fs::path root;
};

TEST_F(KeyStoreTest, StoredKeyIsEncipheredAndTheCallersBufferZeroed) {
  base::SecretBuffer key("sk-ant-0123456789");
  ASSERT_TRUE(store().set_api_key("anthropic", key));
  EXPECT_TRUE(key.is_empty());
  EXPECT_EQ(store().secret_configured("anthropic"), true);
  EXPECT_EQ(store().secret_configured("other"), false);
  const std::string bytes = read_file(key_file());
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find("sk-ant"), std::string::npos);
  EXPECT_EQ(bytes.find("anthropic"), std::string::npos);

  ASSERT_TRUE(store().remove_api_key("anthropic"));
  EXPECT_EQ(store().secret_configured("anthropic"), false);
  EXPECT_TRUE(store().remove_api_key("never-stored"));  // nothing to remove is no failure
}

TEST_F(KeyStoreTest, EmptyOrBlankKeyIsRefusedAndTheStoredKeyStays) {
  ASSERT_TRUE(store().set_api_key("p", base::SecretBuffer("sk-first")));
  for (const std::string_view text : {"", "   ", "\t\n"}) {
    base::SecretBuffer key(text);
    const auto saved = store().set_api_key("p", key);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "API key is empty");
    EXPECT_TRUE(key.is_empty());
    EXPECT_EQ(store().secret_configured("p"), true);
  }
}

// The keys share the credential vault's key: with both files in place, each still opens.
TEST_F(KeyStoreTest, KeysAndAccountCredentialsShareOneVaultKey) {
  auto vault = accounts::SecretVault::open_in(root);
  vault.put("mail-1", accounts::AccountSecret{.password = base::SecretBuffer("imap-pass")});
  ASSERT_TRUE(vault.try_save());
  ASSERT_TRUE(store().set_api_key("p", base::SecretBuffer("sk-key")));
  EXPECT_TRUE(accounts::SecretVault::open_in(root).contains("mail-1"));
  EXPECT_EQ(store().secret_configured("p"), true);
  EXPECT_EQ(std::distance(fs::directory_iterator(accounts::key_dir_in(root)), fs::directory_iterator()), 1);
}

// Keys the right key could still recover are never written over.
TEST_F(KeyStoreTest, UndecipherableKeyFileIsNeverOverwritten) {
  ASSERT_TRUE(store().set_api_key("p", base::SecretBuffer("sk-key")));
  fs::remove_all(accounts::key_dir_in(root));  // the key is lost
  const std::string before = read_file(key_file());
  base::SecretBuffer key("sk-new");
  EXPECT_FALSE(store().set_api_key("q", key));
  EXPECT_TRUE(key.is_empty());
  EXPECT_FALSE(store().remove_api_key("p"));
  EXPECT_FALSE(store().secret_configured("p"));
  EXPECT_EQ(read_file(key_file()), before);
}

}  // namespace gateway_test
