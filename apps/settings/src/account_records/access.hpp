#pragma once
// The small functions every account operation uses to reach the accounts layer under an optional
// accounts root: the caller's root when given, else the layer's default one.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/records.hpp"
#include "accounts/vault.hpp"

namespace settings::accounts {

using AccountsRoot = std::optional<std::filesystem::path>;
// Success, or the failure text shown to the user.
using Outcome = std::expected<void, std::string>;

inline constexpr std::string_view kNoConfigDir = "no config dir";
inline constexpr std::string_view kJournalFile = "mutation-journal.json";

[[nodiscard]] std::optional<std::filesystem::path> accounts_root(const AccountsRoot& root);
[[nodiscard]] std::expected<std::filesystem::path, std::string> require_accounts_root(const AccountsRoot& root);
[[nodiscard]] std::expected<std::filesystem::path, std::string> journal_path(const AccountsRoot& root);
[[nodiscard]] std::expected<std::filesystem::path, std::string> vault_path(const AccountsRoot& root);

// The stored accounts: an empty store when there is no root or no file yet; "accounts.json: <why>"
// when the file cannot be read or does not parse.
[[nodiscard]] std::expected<::accounts::AccountStore, std::string> read_account_store(const AccountsRoot& root);
// The refusal of a change over a store that does not read, `why` being what `read_account_store`
// failed with: what it holds was never seen, so it is neither replaced nor put aside, and the
// person can still mend it.
[[nodiscard]] std::string unread_store(std::string_view why);
// As `read_account_store`, empty when it fails: for a caller that only looks up what is there.
[[nodiscard]] ::accounts::AccountStore load_account_store(const AccountsRoot& root);
// The stored statuses; an empty store when there is no root or they cannot be loaded.
[[nodiscard]] ::accounts::AccountSyncStatusStore load_sync_statuses(const AccountsRoot& root);
[[nodiscard]] ::accounts::SecretVault open_secret_vault(const AccountsRoot& root);
[[nodiscard]] Outcome save_account_store(const AccountsRoot& root, const ::accounts::AccountStore& store);
[[nodiscard]] Outcome save_sync_statuses(const AccountsRoot& root, const ::accounts::AccountSyncStatusStore& statuses);

}  // namespace settings::accounts
