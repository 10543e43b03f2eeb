#pragma once
// The account transaction journal, "mutation-journal.json" beside the account store.
//
// Saving or removing an account changes the account store, the status store and the vault one
// after another. Before the first change the journal records all three as they were; once every
// change has landed it is deleted. A journal found at any other time (at start-up, before the
// next transaction, or because deleting it failed) means a transaction was cut off, and all three
// are put back from it. A transaction is never resumed forward.
//
// Transactions run one at a time, in this program and against other programs: each holds the
// transaction lock from its recovery of an older journal to its end, so that no transaction takes
// another's open journal for a crash and rolls it back. Every function below but the lock itself
// and `recover_at_startup` expects its caller to hold the lock.
#include <chrono>
#include <expected>
#include <mutex>
#include <string>

#include "account_records/access.hpp"
#include "base/file_lock.hpp"

namespace settings::accounts {

inline constexpr std::string_view kTransactionLockFile = "mutation-journal.json.lock";
// The name another program's hold on the lock is reported under.
inline constexpr std::string_view kAccountStoreName = "the account store";

// The held transaction lock: this program's own mutex, then `flock` on the lock file beside the
// journal. Let go when it goes out of scope.
class TransactionLock {
 public:
  TransactionLock(std::unique_lock<std::mutex> process, base::FileLock file)
      : m_process(std::move(process)), m_file(std::move(file)) {}

 private:
  // Declared first so that the file lock is let go before the next thread of this program may
  // take it.
  std::unique_lock<std::mutex> m_process;
  base::FileLock m_file;
};

// How long a taker of the lock waits for another holder.
struct LockWait {
  // Another program's hold: at most this long, then "the account store is in use by another
  // program". Zero tries once.
  std::chrono::milliseconds other_program = base::kSharedFileLockLimit;
  // Another transaction of this program: as long as it runs (transactions run on workers, never
  // on the interface thread), or not at all.
  bool this_program = true;
};

// Takes the transaction lock.
[[nodiscard]] std::expected<TransactionLock, std::string> lock_transactions(const AccountsRoot& root,
                                                                            LockWait wait = {});

// Begin: rolls back an older journal, then records the given stores and the vault file's bytes.
[[nodiscard]] Outcome write_transaction_intent(const AccountsRoot& root, const ::accounts::AccountStore& store,
                                               const ::accounts::AccountSyncStatusStore& statuses);
// Commit: deletes the journal (a missing journal is success).
[[nodiscard]] Outcome clear_transaction_intent(const AccountsRoot& root);
// Rollback: puts the three stores back as the journal recorded them, then deletes it. Stops at the
// first failure and leaves the journal for the next attempt.
[[nodiscard]] Outcome recover_interrupted_mutation(const AccountsRoot& root);
// Rollback at start-up, under the lock when it is free at once (start-up runs on the interface
// thread, which never waits for it; the accounts' loading recovers later otherwise). A failure is
// logged and the program carries on.
void recover_at_startup(const AccountsRoot& root);

}  // namespace settings::accounts
