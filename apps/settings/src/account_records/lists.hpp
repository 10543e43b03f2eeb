#pragma once
// The stored accounts grouped by kind as the External Accounts pane lists them, and the server
// address as the pane shows it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "account_records/account_records.hpp"

namespace panes::accounts {

// A mail account as listed: its decoded configuration, the account's id and tint.
struct MailEntry {
  settings::accounts::AccountConfig config;
  std::string id;
  std::uint8_t tint = 0;
  bool operator==(const MailEntry&) const = default;
};

struct AccountsByKind {
  std::vector<MailEntry> mail;
  std::vector<settings::accounts::DavAccount> calendar;
  std::vector<settings::accounts::DavAccount> files;
  std::vector<settings::accounts::NextcloudAccount> nextcloud;
  // The active mail account's place among `mail`; 0 when there is none or it is not listed.
  std::size_t mail_position = 0;
};

// Each builder leaves out the accounts whose configuration does not decode as its record.
[[nodiscard]] std::vector<MailEntry> mail_configs(const std::vector<::accounts::Account>& accounts);
[[nodiscard]] std::vector<settings::accounts::DavAccount> dav_configs(const std::vector<::accounts::Account>& accounts);
[[nodiscard]] std::vector<settings::accounts::NextcloudAccount> nextcloud_configs(
    const std::vector<::accounts::Account>& accounts);
// Every "caldav" account, with an empty address or user name where its configuration has none.
[[nodiscard]] std::vector<settings::accounts::DavAccount> calendar_entries(
    const std::vector<::accounts::Account>& accounts);

[[nodiscard]] AccountsByKind accounts_by_kind(const ::accounts::AccountStore& store);

// Every leading "https://", then every leading "http://", then every trailing "/" removed.
[[nodiscard]] std::string strip_url_scheme(std::string_view url);

}  // namespace panes::accounts
