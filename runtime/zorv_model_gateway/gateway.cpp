/*
 * Stores, removes and looks up API keys in a vault file below a root folder. Each KeyStore
 * operation opens that file anew through open_file and, if it changed something, saves it before
 * returning, so no opened vault is kept between calls. The free functions do the same on a default
 * store built for each call.
 */
#include "zorv_model_gateway/gateway.hpp"


#include <fmt/format.h>

#include "accounts/paths.hpp"
#include "accounts/vault.hpp"

namespace zorv_model_gateway {

namespace {

constexpr std::string_view kNoRoot = "no configuration folder is known for the API key store";

// Zeroes the caller's key on every path out of set_api_key.
struct ZeroOnExit {
  base::SecretBuffer& key;
  ~ZeroOnExit() { key.zero(); }
};

}  // namespace

KeyStore KeyStore::open_default() {
  KeyStore store;
  store.m_root = accounts::config_root();
  return store;
}

KeyStore KeyStore::open_in(const std::filesystem::path& root) {
  KeyStore store;
  store.m_root = root;
  return store;
}

KeyStore KeyStore::open_in(const std::filesystem::path& root, accounts::KeyCustodies custodies) {
  KeyStore store;
  store.m_root = root;
  store.m_custodies = std::move(custodies);
  return store;
}

namespace {

// Every operation passes through here, so a missing root or a vault that did not open ends it
// before anything is changed or saved.
std::expected<accounts::SecretVault, std::string> open_file(const std::optional<std::filesystem::path>& root,
                                                            const std::optional<accounts::KeyCustodies>& custodies) {
  if (!root) return std::unexpected(std::string(kNoRoot));
  accounts::SecretVault vault = custodies ? accounts::SecretVault::open_file_in(*root, kKeyFile, *custodies)
                                          : accounts::SecretVault::open_file_in(*root, kKeyFile);
  if (!vault.opened()) {
    return std::unexpected(fmt::format("the API key store could not be opened; it was left unchanged: {}",
                                       vault.problem()));
  }
  return vault;
}

}  // namespace

std::expected<void, std::string> KeyStore::set_api_key(std::string_view profile_id, base::SecretBuffer key) const {
  // Declared before the first check, so the blank-key and open-failure returns are covered as
  // well.
  ZeroOnExit zero{key};
  if (key.is_blank()) return std::unexpected(std::string(kEmptyKey));
  auto vault = open_file(m_root, m_custodies);
  if (!vault) return std::unexpected(vault.error());
  // The key is copied into the vault, not moved, so the guard still refers to the full buffer when
  // it zeroes it.
  vault->put(profile_id, accounts::AccountSecret{.password = key});
  return vault->try_save();
}

std::expected<void, std::string> KeyStore::remove_api_key(std::string_view profile_id) const {
  auto vault = open_file(m_root, m_custodies);
  if (!vault) return std::unexpected(vault.error());
  // With nothing removed there is nothing to save, and the file is not rewritten.
  if (!vault->remove(profile_id)) return {};
  return vault->try_save();
}

std::expected<bool, std::string> KeyStore::secret_configured(std::string_view profile_id) const {
  auto vault = open_file(m_root, m_custodies);
  if (!vault) return std::unexpected(vault.error());
  return vault->contains(profile_id);
}

std::expected<void, std::string> set_api_key(std::string_view profile_id, base::SecretBuffer key) {
  return KeyStore::open_default().set_api_key(profile_id, std::move(key));
}

std::expected<void, std::string> remove_api_key(std::string_view profile_id) {
  return KeyStore::open_default().remove_api_key(profile_id);
}

bool secret_configured(std::string_view profile_id) {
  // An error becomes false here; callers that must tell it from a missing key need the KeyStore
  // method.
  return KeyStore::open_default().secret_configured(profile_id).value_or(false);
}

}  // namespace zorv_model_gateway
