#pragma once
// The one-time import of the older account files ("files/accounts.json" with WebDAV accounts,
// "nextcloud/accounts.json" with Nextcloud accounts) into the account store, and the loading step
// that lists the stored accounts by kind. The older files are only read, never changed; a marker
// beside the store makes the import happen once.
#include <filesystem>
#include <optional>
#include <string_view>

#include "account_records/access.hpp"
#include "account_records/account_records.hpp"
#include "account_records/lists.hpp"

namespace settings::accounts {

inline constexpr std::string_view kImportMarker = "legacy-settings-import-v1";

// Recovers an interrupted transaction, imports the older files once, and lists the store by kind,
// all under the transaction lock, waiting for this program's transaction that runs: runs on a
// worker. Fails only when the store cannot be read or does not parse ("accounts.json: <why>"):
// then nothing is imported or written. Other problems are logged, and a lock another program
// holds only skips the recovery and the import.
[[nodiscard]] std::expected<panes::accounts::AccountsByKind, std::string> import_legacy_accounts(
    const AccountsRoot& root);

// Adds the older accounts the store does not hold yet (stored accounts are never changed); true
// when the number of accounts changed.
bool upsert_legacy_account(::accounts::AccountStore& store, const DavStore& dav, const NextcloudStore& nextcloud);

// Where an older file lies: under the caller's root, else in the desktop's configuration folder.
[[nodiscard]] std::optional<std::filesystem::path> legacy_file_path(const AccountsRoot& root, std::string_view relative);

// A new account as the import starts it: no name, a null configuration, enabled, tint 0, no owner.
[[nodiscard]] ::accounts::Account new_account(std::string id, std::string type_id);

}  // namespace settings::accounts
