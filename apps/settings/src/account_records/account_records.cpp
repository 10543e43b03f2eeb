/*
 * Ties the account records to their JSON form and decodes the configuration text kept inside an
 * account. Each record has a constant table that pairs members with keys, and a `json_desc`
 * overload that hands this table to the codec. The `from_value` functions pass an account's raw
 * text through the shared `decode`, which relies on those descriptions. The keys are the on-disk
 * format, so changing one cuts the record off from files already written.
 */
#include "account_records/account_records.hpp"

namespace settings::accounts {

namespace json = base::json;

namespace {

// No field is marked as defaulted, so a text that lacks a single key, even a port, does not decode
// and `mail_configs` leaves that account out.
constexpr json::Field kAccountConfigFields[] = {
    json::field<&AccountConfig::display_name>("display_name"),
    json::field<&AccountConfig::email>("email"),
    json::field<&AccountConfig::imap_host>("imap_host"),
    json::field<&AccountConfig::imap_port>("imap_port"),
    json::field<&AccountConfig::imap_tls>("imap_tls"),
    json::field<&AccountConfig::smtp_host>("smtp_host"),
    json::field<&AccountConfig::smtp_port>("smtp_port"),
    json::field<&AccountConfig::smtp_tls>("smtp_tls"),
    json::field<&AccountConfig::username>("username"),
};

constexpr json::Field kDavAccountFields[] = {
    json::field<&DavAccount::id>("id"),
    json::field<&DavAccount::label>("label"),
    json::field<&DavAccount::base_url>("base_url"),
    json::field<&DavAccount::username>("username"),
    json::field<&DavAccount::enabled>("enabled", json::Presence::defaulted),
    json::field<&DavAccount::tint>("tint", json::Presence::defaulted),
};

constexpr json::Field kNextcloudAccountFields[] = {
    json::field<&NextcloudAccount::id>("id"),
    json::field<&NextcloudAccount::label>("label"),
    json::field<&NextcloudAccount::server_url>("server_url"),
    json::field<&NextcloudAccount::username>("username"),
    json::field<&NextcloudAccount::use_files>("use_files", json::Presence::defaulted),
    json::field<&NextcloudAccount::use_calendar>("use_calendar", json::Presence::defaulted),
    json::field<&NextcloudAccount::use_mail>("use_mail", json::Presence::defaulted),
    json::field<&NextcloudAccount::enabled>("enabled", json::Presence::defaulted),
    json::field<&NextcloudAccount::tint>("tint", json::Presence::defaulted),
};

// A file without `accounts` does not decode, and the import then treats it as an empty store.
constexpr json::Field kDavStoreFields[] = {
    json::field<&DavStore::version>("version", json::Presence::defaulted),
    json::field<&DavStore::accounts>("accounts"),
};

constexpr json::Field kNextcloudStoreFields[] = {
    json::field<&NextcloudStore::version>("version", json::Presence::defaulted),
    json::field<&NextcloudStore::accounts>("accounts"),
};

// A journal without the vault key reads as "there was no vault file", and a rollback then deletes
// the vault. Both stores are required, so a journal that lacks one is refused before anything is
// put back.
constexpr json::Field kJournalFields[] = {
    json::field<&AccountMutationJournal::previous_store>("previous_store"),
    json::field<&AccountMutationJournal::previous_statuses>("previous_statuses"),
    json::field<&AccountMutationJournal::previous_vault_ciphertext>("previous_vault_ciphertext",
                                                                     json::Presence::defaulted),
};

// Passes the same bound as the reads of the journal and of the older files.
template <class T>
std::expected<T, json::Error> decode(const json::RawValue& value) {
  return json::from_text<T>(value.text, 64 * json::kMaxPayloadBytes);
}

}  // namespace

// The description is a static constant, so the returned reference stays valid for the whole run.
// `Tag<AccountConfig>` makes this namespace an associated one, which lets argument-dependent
// lookup find the overload from inside the codec.
const json::RecordDesc& json_desc(json::Tag<AccountConfig>) {
  static constexpr json::RecordDesc desc{"AccountConfig", kAccountConfigFields};
  return desc;
}
const json::RecordDesc& json_desc(json::Tag<DavAccount>) {
  static constexpr json::RecordDesc desc{"DavAccount", kDavAccountFields};
  return desc;
}
const json::RecordDesc& json_desc(json::Tag<NextcloudAccount>) {
  static constexpr json::RecordDesc desc{"NextcloudAccount", kNextcloudAccountFields};
  return desc;
}
const json::RecordDesc& json_desc(json::Tag<DavStore>) {
  static constexpr json::RecordDesc desc{"DavStore", kDavStoreFields};
  return desc;
}
const json::RecordDesc& json_desc(json::Tag<NextcloudStore>) {
  static constexpr json::RecordDesc desc{"NextcloudStore", kNextcloudStoreFields};
  return desc;
}
const json::RecordDesc& json_desc(json::Tag<AccountMutationJournal>) {
  static constexpr json::RecordDesc desc{"AccountMutationJournal", kJournalFields};
  return desc;
}

// `configs_of` calls `from_value` by name on its template argument, so a record listed through it
// must keep a function of this name.
std::expected<AccountConfig, json::Error> AccountConfig::from_value(const json::RawValue& value) {
  return decode<AccountConfig>(value);
}
std::expected<DavAccount, json::Error> DavAccount::from_value(const json::RawValue& value) {
  return decode<DavAccount>(value);
}
std::expected<NextcloudAccount, json::Error> NextcloudAccount::from_value(const json::RawValue& value) {
  return decode<NextcloudAccount>(value);
}

}  // namespace settings::accounts
