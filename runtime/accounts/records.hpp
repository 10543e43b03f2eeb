#pragma once
// The account records the accounts layer stores: one account, the account store (every account
// and the active one) and the sync-status store, each with its JSON form.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <expected>
#include <filesystem>

#include "accounts/file_ops.hpp"
#include "base/json/codec.hpp"

namespace accounts {

using AccountId = std::string;
// "email", "caldav", "webdav" or "nextcloud"; the store keeps any text it is given.
using AccountTypeId = std::string;

struct Account {
  AccountId id;
  AccountTypeId type_id;
  std::string display_name;
  base::json::RawValue config;  // the type's configuration object, kept as written
  bool enabled = true;
  std::uint8_t tint = 0;
  std::optional<std::string> owner;  // left out of the JSON form when none, never null

  bool operator==(const Account&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<Account>);

struct AccountStore {
  std::vector<Account> accounts;  // in the store's order
  std::optional<AccountId> active;

  // The store kept under the root: empty when there is no file yet; an error when the file cannot
  // be read or does not parse.
  [[nodiscard]] static std::expected<AccountStore, FileError> load_in(const std::filesystem::path& root);
  // Writes the whole store (mode 0600). A file there that cannot be read or does not parse fails
  // the save and is left alone.
  [[nodiscard]] std::expected<void, FileError> save_in(const std::filesystem::path& root) const;

  // The account with this id, if any.
  [[nodiscard]] const Account* get(std::string_view id) const;
  // Replaces the account with the same id in place, or appends it.
  void upsert(Account account);
  // Removes the account with this id; true when there was one.
  bool remove(std::string_view id);
  // The accounts of this type, in the store's order.
  [[nodiscard]] std::vector<Account> list(std::string_view type_id) const;
  // The active account's id when the active account is of this type.
  [[nodiscard]] std::optional<AccountId> active_id(std::string_view type_id) const;

  bool operator==(const AccountStore&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<AccountStore>);

namespace status {
enum class AccountSyncHealth : std::uint8_t { never, syncing, healthy, offline, needs_authentication, error };
const base::json::EnumDesc& json_desc(base::json::Tag<AccountSyncHealth>);
}  // namespace status
using status::AccountSyncHealth;

struct AccountSyncStatus {
  AccountSyncHealth health = AccountSyncHealth::never;
  std::optional<std::int64_t> last_attempt_unix;
  std::optional<std::int64_t> last_success_unix;
  std::optional<std::string> message;

  bool operator==(const AccountSyncStatus&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<AccountSyncStatus>);

struct AccountSyncStatusStore {
  std::map<AccountId, AccountSyncStatus> statuses;  // written in ascending order of the ids

  // As for AccountStore.
  [[nodiscard]] static std::expected<AccountSyncStatusStore, FileError> load_in(const std::filesystem::path& root);
  [[nodiscard]] std::expected<void, FileError> save_in(const std::filesystem::path& root) const;

  [[nodiscard]] const AccountSyncStatus* get(std::string_view id) const;
  // Drops the account's status; true when there was one.
  bool remove(std::string_view id);

  bool operator==(const AccountSyncStatusStore&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<AccountSyncStatusStore>);

}  // namespace accounts
