/*
 * Loads the stored accounts grouped by kind and, as long as no marker file exists, first copies
 * the entries of two older files into the store. Under the lock the order is recovery, reading the
 * store, merging, saving, then writing the marker. The marker comes last and only if no save
 * failed, so a failed save leads to a new attempt at the next loading. Without the lock the store
 * is only read and listed.
 */
#include "account_records/legacy_import.hpp"

#include <sys/stat.h>

#include "accounts/file_ops.hpp"
#include "account_records/journal.hpp"
#include "accounts/paths.hpp"
#include "base/log.hpp"
#include "settings_store/paths.hpp"

namespace settings::accounts {

namespace {

constexpr std::string_view kDavFile = "files/accounts.json";
constexpr std::string_view kNextcloudFile = "nextcloud/accounts.json";
// The text is never read back; only the marker's existence counts.
constexpr std::string_view kMarkerContent = "imported\n";

// An older store, or an empty one when it has no location, is missing, unreadable or malformed.
template <class Store>
Store read_legacy(const AccountsRoot& root, std::string_view relative) {
  const auto path = legacy_file_path(root, relative);
  if (!path) return {};
  auto bytes = ::accounts::file_ops()->read(*path);
  if (!bytes) return {};
  return base::json::from_text<Store>(*bytes, 64 * base::json::kMaxPayloadBytes).value_or(Store{});
}

// An id already in the store wins. Entries added here count as well, so of two older entries with
// the same id the first is kept.
template <class Legacy>
bool merge(::accounts::AccountStore& store, const std::vector<Legacy>& legacy, std::string_view type_id) {
  bool added = false;
  for (const Legacy& entry : legacy) {
    if (store.get(entry.id)) continue;
    ::accounts::Account account = new_account(entry.id, std::string(type_id));
    account.display_name = entry.label;
    account.enabled = entry.enabled;
    account.tint = entry.tint;
    // The whole older entry becomes the configuration, including the `id` and `label` that its
    // `from_value` requires when the account is listed.
    account.config.text = base::json::to_text(entry);
    store.upsert(std::move(account));
    added = true;
  }
  return added;
}

}  // namespace

::accounts::Account new_account(std::string id, std::string type_id) {
  return {.id = std::move(id), .type_id = std::move(type_id)};
}

std::optional<std::filesystem::path> legacy_file_path(const AccountsRoot& root, std::string_view relative) {
  if (root) return *root / relative;
  return settings_store::config_path(relative);
}

// Comparing counts is enough because merging only adds. With 1 stored account and 3 older entries,
// one of them stored already, the count goes from 1 to 3. WebDAV goes first, so it keeps an id
// that both files use.
bool upsert_legacy_account(::accounts::AccountStore& store, const DavStore& dav, const NextcloudStore& nextcloud) {
  const auto before = store.accounts.size();
  merge(store, dav.accounts, "webdav");
  merge(store, nextcloud.accounts, "nextcloud");
  return store.accounts.size() != before;
}

std::expected<panes::accounts::AccountsByKind, std::string> import_legacy_accounts(const AccountsRoot& root) {
  // A transaction of this program is waited for. One of another program is not: its journal is
  // not a crash's, and the store is listed as it is; the recovery and the import wait for the
  // next loading.
  auto lock = lock_transactions(root, {.other_program = std::chrono::milliseconds{0}});
  if (!lock) {
    // The lock also fails when there is no root, which is an ordinary case and not worth a
    // warning.
    if (accounts_root(root)) base::log::warn("accounts listed without recovery", {.error = lock.error()});
    auto store = read_account_store(root);
    if (!store) return std::unexpected(std::move(store.error()));
    return panes::accounts::accounts_by_kind(*store);
  }
  if (auto recovered = recover_interrupted_mutation(root); !recovered) {
    base::log::warn("could not recover interrupted account mutation", {.error = recovered.error()});
  }
  // Read only after the recovery, which may have just rewritten the store.
  auto read = read_account_store(root);
  if (!read) return std::unexpected(std::move(read.error()));
  ::accounts::AccountStore store = std::move(*read);
  if (const auto resolved = accounts_root(root)) {
    const auto marker = ::accounts::accounts_dir_in(*resolved) / kImportMarker;
    struct stat st {};
    // Besides saving work, the marker keeps an account the user has removed from coming back out
    // of the older file, which still holds it.
    if (::stat(marker.c_str(), &st) != 0) {
      const auto dav = read_legacy<DavStore>(root, kDavFile);
      const auto nextcloud = read_legacy<NextcloudStore>(root, kNextcloudFile);
      // Stays true when there was nothing to add, so a first loading without older files also
      // writes the marker.
      bool persisted = true;
      if (upsert_legacy_account(store, dav, nextcloud)) {
        // After a failed save the merged accounts are still listed this time, from memory.
        if (auto saved = store.save_in(*resolved); !saved) {
          persisted = false;
          base::log::warn("could not persist imported legacy accounts", {.error = saved.error().text()});
        }
      }
      if (persisted) {
        if (auto marked = ::accounts::file_ops()->write(marker, kMarkerContent, 0600); !marked) {
          base::log::warn("could not mark legacy account import complete", {.error = marked.error().text()});
        }
      }
    }
  }
  return panes::accounts::accounts_by_kind(store);
}

}  // namespace settings::accounts
