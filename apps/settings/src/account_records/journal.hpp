#pragma once
// The account transaction journal, "mutation-journal.json" beside the account store.
//
// Saving or removing an account changes the account store, the status store and the vault one
// after another. Before the first change the journal records all three as they were; once every
// change has landed it is deleted. A journal found at any other time (at start-up, before the
// next transaction, or because deleting it failed) means a transaction was cut off, and all three
// are put back from it. A transaction is never resumed forward.
#include "account_records/access.hpp"

namespace settings::accounts {

// Begin: rolls back an older journal, then records the given stores and the vault file's bytes.
[[nodiscard]] Outcome write_transaction_intent(const AccountsRoot& root, const ::accounts::AccountStore& store,
                                               const ::accounts::AccountSyncStatusStore& statuses);
// Commit: deletes the journal (a missing journal is success).
[[nodiscard]] Outcome clear_transaction_intent(const AccountsRoot& root);
// Rollback: puts the three stores back as the journal recorded them, then deletes it. Stops at the
// first failure and leaves the journal for the next attempt.
[[nodiscard]] Outcome recover_interrupted_mutation(const AccountsRoot& root);
// Rollback at start-up; a failure is logged and the program carries on.
void recover_at_startup(const AccountsRoot& root);

}  // namespace settings::accounts
