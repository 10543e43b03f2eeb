/*
 * Resolves the optional root and loads or saves the account store, the sync statuses and the vault
 * under it. Path builders and savers go through require_accounts_root, which turns a missing
 * directory into an error, while the two loaders treat it as nothing stored. Nothing here takes
 * the transaction lock, so a caller that reads, changes and saves must hold it across all three
 * steps.
 */
#include "account_records/access.hpp"

#include <fmt/format.h>

#include "accounts/paths.hpp"
#include "base/interface_thread.hpp"

namespace settings::accounts {

std::optional<std::filesystem::path> accounts_root(const AccountsRoot& root) {
  // Tests only whether a path was given: an empty path still counts as the caller's root.
  if (root) return root;
  return ::accounts::config_root();
}

std::expected<std::filesystem::path, std::string> require_accounts_root(const AccountsRoot& root) {
  if (auto resolved = accounts_root(root)) return *resolved;
  return std::unexpected(std::string(kNoConfigDir));
}

std::expected<std::filesystem::path, std::string> journal_path(const AccountsRoot& root) {
  auto resolved = require_accounts_root(root);
  if (!resolved) return std::unexpected(resolved.error());
  return ::accounts::accounts_dir_in(*resolved) / kJournalFile;
}

std::expected<std::filesystem::path, std::string> vault_path(const AccountsRoot& root) {
  auto resolved = require_accounts_root(root);
  if (!resolved) return std::unexpected(resolved.error());
  return ::accounts::vault_dir_in(*resolved) / ::accounts::kVaultFile;
}

std::expected<::accounts::AccountStore, std::string> read_account_store(const AccountsRoot& root) {
  // A home on a slow or remote disk holds the reader for as long as it likes.
  base::interface_thread::refuse_wait("settings::accounts::read_account_store (reads accounts.json)");
  const auto resolved = accounts_root(root);
  // No root is a success with no accounts; save_account_store is where it becomes "no config dir".
  if (!resolved) return ::accounts::AccountStore{};
  auto store = ::accounts::AccountStore::load_in(*resolved);
  if (!store) return std::unexpected(store.error().text());
  // Without the move the whole store would be copied into the returned expected.
  return std::move(*store);
}

std::string unread_store(std::string_view why) {
  return fmt::format("the stored accounts could not be read: {}; the file was left as it is", why);
}

::accounts::AccountStore load_account_store(const AccountsRoot& root) {
  // Drops the error, so an unreadable file looks like no accounts; never save a changed store
  // obtained this way.
  return read_account_store(root).value_or(::accounts::AccountStore{});
}

::accounts::AccountSyncStatusStore load_sync_statuses(const AccountsRoot& root) {
  const auto resolved = accounts_root(root);
  if (!resolved) return {};
  return ::accounts::AccountSyncStatusStore::load_in(*resolved).value_or(::accounts::AccountSyncStatusStore{});
}

::accounts::SecretVault open_secret_vault(const AccountsRoot& root) {
  // Bypasses accounts_root and returns no error; remove_locked asks the vault itself whether it
  // opened.
  if (root) return ::accounts::SecretVault::open_in(*root);
  return ::accounts::SecretVault::open();
}

Outcome save_account_store(const AccountsRoot& root, const ::accounts::AccountStore& store) {
  auto resolved = require_accounts_root(root);
  if (!resolved) return std::unexpected(resolved.error());
  if (auto saved = store.save_in(*resolved); !saved) return std::unexpected(saved.error().text());
  return {};
}

// A removal calls this after saving the store, and saves the old store again if this fails.
Outcome save_sync_statuses(const AccountsRoot& root, const ::accounts::AccountSyncStatusStore& statuses) {
  auto resolved = require_accounts_root(root);
  if (!resolved) return std::unexpected(resolved.error());
  if (auto saved = statuses.save_in(*resolved); !saved) return std::unexpected(saved.error().text());
  return {};
}

}  // namespace settings::accounts
