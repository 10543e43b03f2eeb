/*
 * Turns the flat account store into the separate lists of the pane. `accounts_by_kind` asks the
 * store for one type id at a time and passes the result to the builder for that kind. The mail,
 * files and Nextcloud builders need a configuration that decodes fully, while the calendar builder
 * takes what it can read and keeps the account. Id and tint come from the account record, not from
 * the configuration text, and so do label and switch where an entry has them.
 */
#include "account_records/lists.hpp"

#include <algorithm>

#include "base/json/reader.hpp"

namespace panes::accounts {

namespace sa = settings::accounts;

namespace {

// The text of one string member of a configuration object; empty when missing or not a string.
struct CaldavConfig {
  // Kept raw so that a value of the wrong type spoils only itself: with "username": 5 the address
  // is still read and the user name becomes empty.
  std::optional<base::json::RawValue> server_url;
  std::optional<base::json::RawValue> username;
};
constexpr base::json::Field kCaldavFields[] = {
    base::json::field<&CaldavConfig::server_url>("server_url"),
    base::json::field<&CaldavConfig::username>("username"),
};
const base::json::RecordDesc& json_desc(base::json::Tag<CaldavConfig>) {
  static constexpr base::json::RecordDesc desc{"CaldavConfig", kCaldavFields};
  return desc;
}

// The raw text is still JSON, quotes and escapes included, so it is decoded as a string: "u1" in
// quotes gives u1, and 5 gives an empty string.
std::string text_of(const std::optional<base::json::RawValue>& raw) {
  if (!raw) return {};
  auto text = base::json::from_text<std::string>(raw->text);
  return text ? *text : std::string();
}

}  // namespace

// Keeps the order of `accounts`, but the skipped ones leave no gap, so a place in this list can
// differ from the place in the store.
std::vector<MailEntry> mail_configs(const std::vector<::accounts::Account>& accounts) {
  std::vector<MailEntry> out;
  for (const auto& a : accounts) {
    if (auto config = sa::AccountConfig::from_value(a.config)) {
      out.push_back({.config = std::move(*config), .id = a.id, .tint = a.tint});
    }
  }
  return out;
}

namespace {

// The stored accounts whose configuration reads as `Config`, each with the record's own id,
// label, switch and tint.
template <class Config>
std::vector<Config> configs_of(const std::vector<::accounts::Account>& accounts) {
  std::vector<Config> out;
  for (const auto& a : accounts) {
    if (auto config = Config::from_value(a.config)) {
      // Overwrites what the text said, which may be older than the record: with label "A" in the
      // text and display name "B" in the record, "B" is listed. The server address and user name
      // stay as decoded.
      config->id = a.id;
      config->label = a.display_name;
      config->enabled = a.enabled;
      config->tint = a.tint;
      out.push_back(std::move(*config));
    }
  }
  return out;
}

}  // namespace

std::vector<sa::DavAccount> dav_configs(const std::vector<::accounts::Account>& accounts) {
  return configs_of<sa::DavAccount>(accounts);
}

std::vector<sa::NextcloudAccount> nextcloud_configs(const std::vector<::accounts::Account>& accounts) {
  return configs_of<sa::NextcloudAccount>(accounts);
}

std::vector<sa::DavAccount> calendar_entries(const std::vector<::accounts::Account>& accounts) {
  std::vector<sa::DavAccount> out;
  for (const auto& a : accounts) {
    // Nothing is required here, and a failed decode is not an error: a new account with a null
    // configuration is listed with both strings empty.
    const auto config = base::json::from_text<CaldavConfig>(a.config.text, 64 * base::json::kMaxPayloadBytes);
    out.push_back({.id = a.id,
                   .label = a.display_name,
                   .base_url = config ? text_of(config->server_url) : std::string(),
                   .username = config ? text_of(config->username) : std::string(),
                   .enabled = a.enabled,
                   .tint = a.tint});
  }
  return out;
}

AccountsByKind accounts_by_kind(const ::accounts::AccountStore& store) {
  AccountsByKind out;
  out.mail = mail_configs(store.list("email"));
  out.calendar = calendar_entries(store.list("caldav"));
  out.files = dav_configs(store.list("webdav"));
  out.nextcloud = nextcloud_configs(store.list("nextcloud"));
  // The position is looked up in the built list, not in the store. With mail accounts a, b and c,
  // where b does not decode, an active c gives 1; an active b is not found and leaves 0.
  if (const auto active = store.active_id("email")) {
    const auto it = std::ranges::find(out.mail, *active, &MailEntry::id);
    if (it != out.mail.end()) out.mail_position = static_cast<std::size_t>(it - out.mail.begin());
  }
  return out;
}

std::string strip_url_scheme(std::string_view url) {
  constexpr std::string_view kHttps = "https://";
  constexpr std::string_view kHttp = "http://";
  while (url.starts_with(kHttps)) url.remove_prefix(kHttps.size());
  while (url.starts_with(kHttp)) url.remove_prefix(kHttp.size());
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

}  // namespace panes::accounts
