#pragma once
// The account records the program reads and writes itself: the configuration objects kept inside
// an account for each account type, the two older account files read once by the import, and
// the transaction journal.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "accounts/records.hpp"
#include "base/json/codec.hpp"

namespace settings::accounts {

// The configuration of an "email" account; every field is required.
struct AccountConfig {
  std::string display_name;
  std::string email;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  bool imap_tls = false;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  bool smtp_tls = false;
  std::string username;

  // Decodes an account's configuration value.
  [[nodiscard]] static std::expected<AccountConfig, base::json::Error> from_value(const base::json::RawValue& value);
  bool operator==(const AccountConfig&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<AccountConfig>);

// An older WebDAV account, the configuration of "webdav" accounts, and an entry of the calendar
// and files lists.
struct DavAccount {
  std::string id;
  std::string label;
  std::string base_url;
  std::string username;
  bool enabled = true;
  std::uint8_t tint = 0;

  [[nodiscard]] static std::expected<DavAccount, base::json::Error> from_value(const base::json::RawValue& value);
  bool operator==(const DavAccount&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<DavAccount>);

// An older Nextcloud account, and the configuration of "nextcloud" accounts.
struct NextcloudAccount {
  std::string id;
  std::string label;
  std::string server_url;
  std::string username;
  bool use_files = true;
  bool use_calendar = true;
  bool use_mail = true;
  bool enabled = true;
  std::uint8_t tint = 0;

  [[nodiscard]] static std::expected<NextcloudAccount, base::json::Error> from_value(
      const base::json::RawValue& value);
  bool operator==(const NextcloudAccount&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<NextcloudAccount>);

// "files/accounts.json".
struct DavStore {
  std::uint64_t version = 0;  // not interpreted
  std::vector<DavAccount> accounts;
};
const base::json::RecordDesc& json_desc(base::json::Tag<DavStore>);

// "nextcloud/accounts.json".
struct NextcloudStore {
  std::uint64_t version = 0;
  std::vector<NextcloudAccount> accounts;
};
const base::json::RecordDesc& json_desc(base::json::Tag<NextcloudStore>);

// "mutation-journal.json": the three stores as they were before an open transaction.
struct AccountMutationJournal {
  ::accounts::AccountStore previous_store;
  ::accounts::AccountSyncStatusStore previous_statuses;
  // The vault file's exact bytes; none when there was no vault file.
  std::optional<std::vector<std::uint8_t>> previous_vault_ciphertext;
};
const base::json::RecordDesc& json_desc(base::json::Tag<AccountMutationJournal>);

}  // namespace settings::accounts
