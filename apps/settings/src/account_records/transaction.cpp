#include "account_records/transaction.hpp"

#include <fmt/format.h>

#include "account_records/journal.hpp"
#include "accounts/file_ops.hpp"
#include "base/log.hpp"

namespace settings::accounts {

namespace {

using ::accounts::AccountSecret;

// Commit, and when the journal cannot be deleted put everything back at once: a journal left
// behind would roll the finished change back at some later, surprising moment.
Outcome finish(const AccountsRoot& root, std::string_view operation) {
  auto committed = clear_transaction_intent(root);
  if (committed) return {};
  std::string text = "could not complete " + std::string(operation) + ": " + committed.error();
  if (auto recovered = recover_interrupted_mutation(root); recovered) {
    text += "; changes were rolled back";
  } else {
    text += "; recovery also failed: " + recovered.error();
  }
  return std::unexpected(text);
}

// The credential change inside a transaction whose caller holds the lock.
Outcome write_vault_secret(const AccountsRoot& root, std::string_view id, const std::optional<AccountSecret>& secret) {
  auto vault = open_secret_vault(root);
  if (secret) {
    vault.put(id, *secret);
  } else {
    vault.remove(id);
  }
  return vault.try_save();
}

// The transaction lock; a failure to take it follows `not_done` ("the account was not saved: ").
std::expected<TransactionLock, std::string> lock_for(const AccountsRoot& root, std::string_view not_done) {
  if (auto resolved = require_accounts_root(root); !resolved) return std::unexpected(resolved.error());
  auto lock = lock_transactions(root);
  if (!lock) return std::unexpected(std::string(not_done) + lock.error());
  return lock;
}

Outcome save_locked(const AccountsRoot& root, const ::accounts::Account& account,
                    const std::optional<AccountSecret>& secret, SaveOf of);
RemovalOutcome remove_locked(const AccountsRoot& root, AccountKind expected, std::string_view id);

}  // namespace

std::string_view type_id_for(AccountKind kind) {
  switch (kind) {
    case AccountKind::email: return "email";
    case AccountKind::caldav: return "caldav";
    case AccountKind::webdav: return "webdav";
    case AccountKind::nextcloud: return "nextcloud";
  }
  return "";
}

std::optional<AccountKind> kind_for_type_id(std::string_view type_id) {
  for (const AccountKind kind : kAccountKinds) {
    if (type_id_for(kind) == type_id) return kind;
  }
  return std::nullopt;
}

std::string append_rollback_failure(std::string text, const Outcome& rollback) {
  if (rollback) return text;
  return text + "; rollback also failed: " + rollback.error();
}

std::string removal_text(const Removed& removed) {
  std::string text(kAccountRemoved);
  if (removed.vault_kept_aside) {
    text += fmt::format(" The credential vault could not be deciphered; it was kept aside as {} and a new, empty "
                        "vault was started.",
                        removed.vault_kept_aside->filename().string());
  }
  return text;
}

Outcome update_vault_secret(const AccountsRoot& root, std::string_view id, const std::optional<AccountSecret>& secret) {
  auto lock = lock_for(root, kCredentialNotSaved);
  if (!lock) return std::unexpected(lock.error());
  const auto store = read_account_store(root);
  if (!store) return std::unexpected(unread_store(store.error()));
  if (store->get(id) == nullptr) return std::unexpected(std::string(kAccountGone));
  return write_vault_secret(root, id, secret);
}

Outcome save_account(const AccountsRoot& root, const ::accounts::Account& account,
                     const std::optional<AccountSecret>& secret, SaveOf of) {
  auto lock = lock_for(root, kAccountNotSaved);
  if (!lock) return std::unexpected(lock.error());
  return save_locked(root, account, secret, of);
}

RemovalOutcome remove_account(const AccountsRoot& root, AccountKind expected, std::string_view id) {
  auto lock = lock_for(root, kAccountNotRemoved);
  if (!lock) return std::unexpected(lock.error());
  return remove_locked(root, expected, id);
}

namespace {

Outcome save_locked(const AccountsRoot& root, const ::accounts::Account& account,
                    const std::optional<AccountSecret>& secret, SaveOf of) {
  // Roll back an older journal before loading: begin would otherwise record, and this save
  // write, stores loaded from before that rollback.
  if (auto recovered = recover_interrupted_mutation(root); !recovered) return recovered;
  auto read = read_account_store(root);
  if (!read) return std::unexpected(unread_store(read.error()));
  ::accounts::AccountStore store = std::move(*read);
  // An edit checked before the lock was taken may find its account removed by now; upserting it
  // would bring the account back.
  if (of == SaveOf::stored_account && store.get(account.id) == nullptr) return std::unexpected(std::string(kAccountGone));
  // A new account checked against an older reading may have been stored by another program since:
  // it is not written over.
  if (of == SaveOf::added_account && store.get(account.id) != nullptr) {
    return std::unexpected(std::string(kAlreadyConfigured));
  }
  const ::accounts::AccountStore loaded = store;
  const auto statuses = load_sync_statuses(root);
  if (auto begun = write_transaction_intent(root, loaded, statuses); !begun) return begun;

  std::optional<AccountSecret> previous;
  if (secret) {
    auto vault = open_secret_vault(root);
    previous = vault.get(account.id);
    vault.put(account.id, *secret);
    if (auto saved = vault.try_save(); !saved) {
      (void)clear_transaction_intent(root);
      return std::unexpected("could not save credential: " + saved.error());
    }
  }

  store.upsert(account);
  auto saved = save_account_store(root, store);
  if (saved) return finish(root, "account save");

  if (secret) {
    if (auto restored = write_vault_secret(root, account.id, previous); !restored) {
      // The journal stays: the next recovery puts the previous vault bytes back.
      return std::unexpected("could not persist account: " + saved.error() +
                             "; credential rollback also failed: " + restored.error());
    }
  }
  (void)clear_transaction_intent(root);
  base::log::warn("failed to persist account metadata", {.op = "account_store_save", .error = saved.error()});
  return std::unexpected("could not persist account: " + saved.error());
}

RemovalOutcome remove_locked(const AccountsRoot& root, AccountKind expected, std::string_view id) {
  if (auto recovered = recover_interrupted_mutation(root); !recovered) return std::unexpected(recovered.error());
  const auto read = read_account_store(root);
  if (!read) return std::unexpected(unread_store(read.error()));
  const ::accounts::AccountStore& store = *read;
  if (const auto* stored = store.get(id); stored && stored->type_id != type_id_for(expected)) {
    return std::unexpected(std::string(kAccountTypeChanged));
  }
  ::accounts::AccountSyncStatusStore statuses = load_sync_statuses(root);
  if (auto begun = write_transaction_intent(root, store, statuses); !begun) return std::unexpected(begun.error());

  auto vault = open_secret_vault(root);
  // Its key no longer opens it, so no one can read what it holds: it is kept aside byte for byte
  // (the right key may still turn up) and an empty vault takes its place.
  const bool keep_aside = vault.undecipherable();
  std::string undecipherable_bytes;
  if (keep_aside) {
    auto path = vault_path(root);
    auto bytes = path ? ::accounts::file_ops()->read(*path) : std::expected<std::string, ::accounts::FileError>{};
    if (!path || !bytes) {
      (void)clear_transaction_intent(root);
      return std::unexpected("could not remove saved credential: " + (path ? bytes.error().text() : path.error()));
    }
    undecipherable_bytes = std::move(*bytes);
  }
  if (!vault.opened() && !keep_aside) {
    // A vault that did not open shows no entries, so the credential may well still be in it:
    // dropping the account then would leave its secret behind with nothing pointing at it.
    (void)clear_transaction_intent(root);
    std::string why = vault.unopened_reason();
    if (why == ::accounts::kVaultKeyUnavailable) why += ::accounts::kVaultLeftUnchanged;
    return std::unexpected("could not remove saved credential: " + why);
  }
  const std::optional<AccountSecret> previous = vault.get(id);
  const bool had_secret = vault.remove(id);
  if (had_secret || keep_aside) {
    if (auto saved = vault.try_save(); !saved) {
      (void)clear_transaction_intent(root);
      return std::unexpected("could not remove saved credential: " + saved.error());
    }
  }
  const auto restore_secret = [&]() -> Outcome {
    if (keep_aside) {
      // The copy aside stays; the vault is put back as it was found.
      auto path = vault_path(root);
      if (!path) return std::unexpected(path.error());
      if (auto written = ::accounts::file_ops()->write(*path, undecipherable_bytes, 0600); !written) {
        return std::unexpected(written.error().text());
      }
      return {};
    }
    if (!had_secret) return {};
    return write_vault_secret(root, id, previous);
  };

  ::accounts::AccountStore without = store;
  without.remove(id);
  if (auto saved = save_account_store(root, without); !saved) {
    const Outcome restored = restore_secret();
    std::string text = append_rollback_failure("could not remove account metadata: " + saved.error(), restored);
    if (restored) (void)clear_transaction_intent(root);
    return std::unexpected(text);
  }

  statuses.remove(id);
  if (auto saved = save_sync_statuses(root, statuses); !saved) {
    const Outcome store_restored = save_account_store(root, store);
    const Outcome secret_restored = restore_secret();
    Outcome rollback;
    if (!store_restored && !secret_restored) {
      rollback = std::unexpected(store_restored.error() + "; " + secret_restored.error());
    } else if (!store_restored) {
      rollback = store_restored;
    } else if (!secret_restored) {
      rollback = secret_restored;
    }
    std::string text = append_rollback_failure("could not remove account sync status: " + saved.error(), rollback);
    if (rollback) (void)clear_transaction_intent(root);
    return std::unexpected(text);
  }
  if (auto finished = finish(root, "account removal"); !finished) return std::unexpected(finished.error());
  Removed removed;
  if (keep_aside) removed.vault_kept_aside = vault.kept_aside();
  return removed;
}

}  // namespace

}  // namespace settings::accounts
