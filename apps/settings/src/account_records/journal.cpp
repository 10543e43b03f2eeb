/*
 * Makes a change to the account store, the sync statuses and the vault file undoable through one
 * journal on disk. A caller takes the lock, records the old state with `write_transaction_intent`,
 * makes its changes and ends with `clear_transaction_intent`. The journal's presence is the only
 * sign of an open transaction. `recover_interrupted_mutation` is both the rollback and the first
 * step of a new transaction; it clears the journal last, so an error on the way leaves it for
 * another attempt.
 */
#include "account_records/journal.hpp"

#include <cerrno>
#include <system_error>

#include "account_records/account_records.hpp"
#include "accounts/file_ops.hpp"
#include "accounts/paths.hpp"
#include "base/log.hpp"

namespace settings::accounts {

namespace {

// Owner only: the journal carries the vault's bytes, and a rollback writes the vault file itself
// with this mode.
constexpr mode_t kPrivateMode = 0600;

std::unexpected<std::string> failed(std::string_view prefix, std::string_view error) {
  return std::unexpected(std::string(prefix) + std::string(error));
}

// One for the whole program, whichever root a transaction is for: transactions are rare and short.
std::mutex& process_transactions() {
  // Built on first use, which the language makes safe between threads.
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// The mutex comes before the file lock, so threads of this program queue on the mutex and never
// compete for the file. When a later step fails, `process` goes out of scope and frees the mutex.
std::expected<TransactionLock, std::string> lock_transactions(const AccountsRoot& root, LockWait wait) {
  auto resolved = require_accounts_root(root);
  if (!resolved) return std::unexpected(resolved.error());
  std::unique_lock<std::mutex> process(process_transactions(), std::defer_lock);
  if (wait.this_program) {
    process.lock();
  } else if (!process.try_lock()) {
    return std::unexpected(base::in_use_text(std::string(kAccountStoreName)));
  }
  const auto folder = ::accounts::accounts_dir_in(*resolved);
  std::error_code ec;
  // True only when the folder was newly made, so an existing folder keeps the permissions it has.
  if (std::filesystem::create_directories(folder, ec)) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  }
  auto file = base::lock_exclusive(folder / kTransactionLockFile, std::string(kAccountStoreName), wait.other_program);
  if (!file) return std::unexpected(std::move(file.error().text));
  return TransactionLock(std::move(process), std::move(*file));
}

Outcome write_transaction_intent(const AccountsRoot& root, const ::accounts::AccountStore& store,
                                 const ::accounts::AccountSyncStatusStore& statuses) {
  // Writing over an older journal would lose the only record of the state before the cut-off
  // transaction, so a failed rollback ends the new transaction here.
  if (auto recovered = recover_interrupted_mutation(root); !recovered) return recovered;
  auto journal = journal_path(root);
  if (!journal) return std::unexpected(journal.error());
  auto vault = vault_path(root);
  if (!vault) return std::unexpected(vault.error());

  AccountMutationJournal intent{.previous_store = store, .previous_statuses = statuses};
  auto vault_bytes = ::accounts::file_ops()->read(*vault);
  if (vault_bytes) {
    // An empty vault file is recorded as zero bytes, not as absent, so a rollback writes an empty
    // file instead of deleting it.
    intent.previous_vault_ciphertext.emplace(vault_bytes->begin(), vault_bytes->end());
  } else if (vault_bytes.error().code() != ENOENT) {
    // Recording a vault that exists as absent would make a rollback delete it.
    return failed("could not read credential vault: ", vault_bytes.error().text());
  }
  // The compact writer cannot fail on these records; the step stays so a future record that can
  // is reported rather than written half.
  std::string text;
  try {
    text = base::json::to_text(intent);
  } catch (const std::exception& e) {
    return failed("could not serialize account transaction: ", e.what());
  }
  // The journal has to be written before the caller's first change. On an error here this
  // transaction has touched none of the three stores, so there is nothing to undo.
  if (auto written = ::accounts::file_ops()->write(*journal, text, kPrivateMode); !written) {
    return failed("could not persist account transaction intent: ", written.error().text());
  }
  return {};
}

// This is the point of commit: with the journal gone, recovery finds nothing to roll back. If the
// deletion fails, the next recovery undoes the changes although all of them landed.
Outcome clear_transaction_intent(const AccountsRoot& root) {
  auto journal = journal_path(root);
  if (!journal) return std::unexpected(journal.error());
  if (auto removed = ::accounts::file_ops()->unlink(*journal); !removed) {
    if (removed.error().code() == ENOENT) return {};
    return failed("could not clear account transaction intent: ", removed.error().text());
  }
  // The deletion is done; a folder that cannot be synced only makes it less durable.
  (void)::accounts::file_ops()->sync_dir(journal->parent_path());
  return {};
}

Outcome recover_interrupted_mutation(const AccountsRoot& root) {
  auto journal = journal_path(root);
  if (!journal) return std::unexpected(journal.error());
  auto bytes = ::accounts::file_ops()->read(*journal);
  if (!bytes) {
    if (bytes.error().code() == ENOENT) return {};
    return failed("could not read account transaction intent: ", bytes.error().text());
  }
  // The journal is decoded whole before any store is written, so an invalid one changes nothing.
  // It also stops new transactions, since each begins with this recovery.
  auto intent = base::json::from_text<AccountMutationJournal>(*bytes, 64 * base::json::kMaxPayloadBytes);
  if (!intent) return failed("account transaction intent is invalid: ", intent.error().to_string());

  // Each step writes a complete recorded state, so a rollback can be repeated. If the vault step
  // fails, the next attempt writes the same store and statuses again and goes on to the vault.
  if (auto saved = save_account_store(root, intent->previous_store); !saved) {
    return failed("could not recover account metadata: ", saved.error());
  }
  if (auto saved = save_sync_statuses(root, intent->previous_statuses); !saved) {
    return failed("could not recover account sync status: ", saved.error());
  }
  auto vault = vault_path(root);
  if (!vault) return std::unexpected(vault.error());
  if (const auto& previous = intent->previous_vault_ciphertext) {
    const std::string_view view(reinterpret_cast<const char*>(previous->data()), previous->size());
    if (auto written = ::accounts::file_ops()->write(*vault, view, kPrivateMode); !written) {
      return failed("could not recover credential vault: ", written.error().text());
    }
  } else if (auto removed = ::accounts::file_ops()->unlink(*vault); !removed && removed.error().code() != ENOENT) {
    return failed("could not recover credential vault: ", removed.error().text());
  }
  return clear_transaction_intent(root);
}

void recover_at_startup(const AccountsRoot& root) {
  // Without a root there is nothing to recover; returning here avoids a warning from the lock,
  // which needs a root.
  if (!accounts_root(root)) return;
  auto lock = lock_transactions(root, {.other_program = std::chrono::milliseconds{0}, .this_program = false});
  if (!lock) {
    base::log::warn("account recovery left for later", {.error = lock.error()});
    return;
  }
  if (auto recovered = recover_interrupted_mutation(root); !recovered) {
    base::log::warn("could not recover interrupted account mutation", {.error = recovered.error()});
  }
}

}  // namespace settings::accounts
