/*
 * Ties the account and sync-status structs to their JSON form through constant field tables, and
 * implements the lookups and edits on the two stores. Each json_desc overload, picked by its tag
 * type, hands out a static descriptor that points at one of the tables. Accounts sit in a vector
 * searched from the front by id, statuses in a map keyed by id. Edits change memory only, so
 * save_in has to follow for them to reach the file.
 */
#include "accounts/records.hpp"

#include <algorithm>

namespace accounts {

namespace json = base::json;

namespace {

constexpr json::Field kAccountFields[] = {
    json::field<&Account::id>("id"),
    json::field<&Account::type_id>("type_id"),
    json::field<&Account::display_name>("display_name", json::Presence::defaulted),
    json::field<&Account::config>("config", json::Presence::defaulted),
    json::field<&Account::enabled>("enabled", json::Presence::defaulted),
    json::field<&Account::tint>("tint", json::Presence::defaulted),
    json::field_omitted_when_none<&Account::owner>("owner"),
};

constexpr json::Field kStoreFields[] = {
    json::field<&AccountStore::accounts>("accounts", json::Presence::defaulted),
    json::field<&AccountStore::active>("active"),
};

constexpr json::Field kStatusFields[] = {
    json::field<&AccountSyncStatus::health>("health"),
    json::field<&AccountSyncStatus::last_attempt_unix>("last_attempt_unix"),
    json::field<&AccountSyncStatus::last_success_unix>("last_success_unix"),
    json::field<&AccountSyncStatus::message>("message"),
};

constexpr json::Field kStatusStoreFields[] = {
    json::field<&AccountSyncStatusStore::statuses>("statuses", json::Presence::defaulted),
};

// The names stand in the order of the enumerators, and nothing else links the two:
// needs_authentication is fifth in both. A new state has to go at the same place in each.
constexpr json::Variant kHealthVariants[] = {json::unit("never"),   json::unit("syncing"),
                                             json::unit("healthy"), json::unit("offline"),
                                             json::unit("needs_authentication"), json::unit("error")};

}  // namespace

const json::RecordDesc& json_desc(json::Tag<Account>) {
  static constexpr json::RecordDesc desc{"Account", kAccountFields};
  return desc;
}
const json::RecordDesc& json_desc(json::Tag<AccountStore>) {
  static constexpr json::RecordDesc desc{"AccountStore", kStoreFields};
  return desc;
}
const json::RecordDesc& json_desc(json::Tag<AccountSyncStatus>) {
  static constexpr json::RecordDesc desc{"AccountSyncStatus", kStatusFields};
  return desc;
}
const json::RecordDesc& json_desc(json::Tag<AccountSyncStatusStore>) {
  static constexpr json::RecordDesc desc{"AccountSyncStatusStore", kStatusStoreFields};
  return desc;
}
namespace status {
// Stands in namespace status because argument-dependent lookup on the tag searches the enum's own
// namespace; the using-declaration in accounts does not change that.
const json::EnumDesc& json_desc(json::Tag<AccountSyncHealth>) {
  static constexpr auto desc = json::enum_desc<AccountSyncHealth>("AccountSyncHealth", kHealthVariants);
  return desc;
}
}  // namespace status

// The pointer aims into the vector, so it must not be kept across an upsert or a remove.
const Account* AccountStore::get(std::string_view id) const {
  const auto it = std::ranges::find(accounts, id, &Account::id);
  return it == accounts.end() ? nullptr : &*it;
}

void AccountStore::upsert(Account account) {
  const auto it = std::ranges::find(accounts, account.id, &Account::id);
  if (it != accounts.end()) {
    *it = std::move(account);
  } else {
    accounts.push_back(std::move(account));
  }
}

// Drops every account with this id, should there be duplicates, and leaves `active` as it was even
// when it named the removed one.
bool AccountStore::remove(std::string_view id) {
  return std::erase_if(accounts, [&](const Account& a) { return a.id == id; }) > 0;
}

std::vector<Account> AccountStore::list(std::string_view type_id) const {
  std::vector<Account> out;
  for (const Account& a : accounts) {
    if (a.type_id == type_id) out.push_back(a);
  }
  return out;
}

std::optional<AccountId> AccountStore::active_id(std::string_view type_id) const {
  if (!active) return std::nullopt;
  // `active` may name an account that is gone, so it counts only if it is still found. With an
  // "email" account active, asking for "caldav" gives none.
  const Account* account = get(*active);
  if (!account || account->type_id != type_id) return std::nullopt;
  return active;
}

const AccountSyncStatus* AccountSyncStatusStore::get(std::string_view id) const {
  // The map's default comparison takes only its own key type, hence the temporary string.
  const auto it = statuses.find(std::string(id));
  return it == statuses.end() ? nullptr : &it->second;
}

bool AccountSyncStatusStore::remove(std::string_view id) { return statuses.erase(std::string(id)) > 0; }

}  // namespace accounts
