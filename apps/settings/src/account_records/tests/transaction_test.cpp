/*
 * Checks saving and removing an account as a transaction over the store, the sync statuses and the
 * credential vault, with a journal that allows a rollback. Most cases seed one account, make a
 * chosen file step fail, run an operation and compare its exact error text and the files with a
 * snapshot taken before. When the rollback itself fails, the journal must stay, and the next
 * recovery must restore the snapshot. Further cases cover vaults that do not open, journals that
 * do not parse, file modes, logging and starting without a configuration folder. Fault injection
 * and replaced key custodies work through scoped objects, so how long these live decides which
 * calls they affect.
 */
#include <gtest/gtest.h>

#include "account_records/journal.hpp"
#include "accounts/testing/fault_file_ops.hpp"
#include "account_records/tests/accounts_fixture.hpp"
#include "account_records/transaction.hpp"
#include "base/log.hpp"

namespace transaction_test {

using namespace accounts_test;
using accounts::testing::FaultFileOps;
using accounts::testing::Step;
using settings::accounts::AccountKind;

// Differs from the password the fixture seeds, so reading the credential back tells whether the
// new or the old one is in the vault.
constexpr const char* kNewPassword = "new-pass-5678";

enum class Op { save_with_password, save_blank_password, save_new_account, remove, remove_as_caldav, remove_unknown };
// What the three stores hold afterwards.
enum class Outcome { before, saved, saved_blank, saved_new, removed };
// How the vault is found when the operation opens it.
enum class Vault { opens, service_locked, key_unreadable };

// A Secret Service that keeps one key in memory and can be locked.
class FakeService final : public accounts::KeyCustody {
 public:
  accounts::KeyCustodyKind kind() const override { return accounts::KeyCustodyKind::secret_service; }
  // While locked, the reason is given but the status stays at its default and no key is returned,
  // so this does not look like a service that simply has no key yet.
  accounts::KeyLookup load() override {
    accounts::KeyLookup out;
    if (locked) {
      out.why = "Secret Service collection is locked";
      return out;
    }
    out.status = key ? accounts::KeyLookup::Status::found : accounts::KeyLookup::Status::absent;
    if (key) out.key = *key;
    return out;
  }
  // Makes the key on first use and returns the same one from then on, so a vault saved before
  // locking opens again after unlocking. The fixed byte fill keeps runs repeatable.
  std::expected<base::SecretBuffer, std::string> obtain() override {
    if (locked) return std::unexpected(std::string("locked"));
    if (!key) key = base::SecretBuffer(std::string(accounts::kVaultKeyBytes, '\x33'));
    return *key;
  }
  // Switched by the test after the vault has been saved, to lock the service, and back again to
  // show that the credential survived.
  bool locked = false;
  std::optional<base::SecretBuffer> key;
};

struct Row {
  const char* name;
  Op op;
  // A fault names a step and a file, and optionally which occurrence fails and with what error
  // number. A 2 lets the operation's own write through and hits the one that undoes it.
  std::vector<FaultFileOps::Fault> faults;
  const char* text;  // the exact failure text; empty for success
  Outcome outcome;
  // True where undoing failed as well, so that the journal is still needed to get back to the
  // former state.
  bool journal_left;
  Vault vault = Vault::opens;
};

// A removal's outcome as the other operations give theirs.
settings::accounts::Outcome done(const settings::accounts::RemovalOutcome& removed) {
  // Drops the details a removal returns on success, so that saves and removals can share one
  // result type and one table.
  if (!removed) return std::unexpected(removed.error());
  return {};
}

class TransactionTest : public AccountsTest {
 protected:
  settings::accounts::Outcome run(Op op) {
    // Has the seeded account's id, so saving it replaces that account instead of adding one. The
    // new name is what shows that the store was written.
    accounts::Account renamed{.id = kStored, .type_id = "webdav", .display_name = "New", .config = {R"({"base_url":"https://dav"})"}};
    switch (op) {
      case Op::save_with_password: return settings::accounts::save_account(root, renamed, secret_of(kNewPassword));
      // No secret means a blank password field: the stored credential must be kept, not cleared.
      case Op::save_blank_password: return settings::accounts::save_account(root, renamed, std::nullopt);
      case Op::save_new_account:
        return settings::accounts::save_account(root, {.id = "acc-2", .type_id = "email", .display_name = "Mail"},
                                                secret_of(kNewPassword));
      case Op::remove: return done(settings::accounts::remove_account(root, AccountKind::webdav, kStored));
      // The id is stored, but as webdav; the mismatch must stop the removal.
      case Op::remove_as_caldav: return done(settings::accounts::remove_account(root, AccountKind::caldav, kStored));
      case Op::remove_unknown: return done(settings::accounts::remove_account(root, AccountKind::email, "not-stored"));
    }
    // Reached only with a value outside the enumeration, since each case above returns.
    return {};
  }

  // Compares the stores with the snapshot or with the expected new state. It is called after any
  // recovery, so a row that left its journal must also end up here as before.
  void expect_outcome(Outcome outcome, const Files& before) {
    const auto s = store();
    switch (outcome) {
      case Outcome::before:
        EXPECT_EQ(files().store, before.store);
        EXPECT_EQ(files().statuses, before.statuses);
        // The vault is compared by the credential in it, not by its bytes: enciphering the same
        // password again uses a fresh nonce and gives other bytes.
        EXPECT_EQ(password(kStored), kOldPassword);
        return;
      case Outcome::saved:
      case Outcome::saved_blank:
        ASSERT_EQ(s.accounts.size(), 1u);
        EXPECT_EQ(s.accounts[0].display_name, "New");
        EXPECT_EQ(password(kStored), outcome == Outcome::saved ? kNewPassword : kOldPassword);
        EXPECT_EQ(files().statuses, before.statuses);
        // A blank password must not even rewrite the vault, which is why its bytes are compared
        // here.
        if (outcome == Outcome::saved_blank) {
          EXPECT_EQ(files().vault, before.vault) << "vault untouched";
        }
        return;
      case Outcome::saved_new:
        ASSERT_EQ(s.accounts.size(), 2u);
        EXPECT_EQ(s.accounts[1].id, "acc-2");
        EXPECT_EQ(password("acc-2"), kNewPassword);
        EXPECT_EQ(password(kStored), kOldPassword);
        return;
      case Outcome::removed:
        EXPECT_TRUE(s.accounts.empty());
        // The status and the credential are looked up by id, so one left behind in either place is
        // noticed although the account itself is gone.
        EXPECT_FALSE(statuses().get(kStored));
        EXPECT_EQ(password(kStored), "<none>");
        return;
    }
  }
};

// Runs each row from the same snapshot: bring the vault into the row's condition, run the
// operation under the row's faults, compare the error text, then the journal, then the stores. A
// journal left behind is first used for a recovery.
TEST_F(TransactionTest, EachStepFailsWithItsTextAndLeavesTheStoresWhole) {
  using F = FaultFileOps::Fault;
  const F journal_write{Step::write, "mutation-journal.json"};
  // Fails the first deletion only. The rollback that follows deletes the journal itself, so a row
  // with this fault alone ends without one.
  const F journal_unlink{Step::unlink, "mutation-journal.json"};
  const F vault_write{Step::write, "vault.enc"};
  // The first write stores or removes the credential and succeeds; the second is the rollback
  // putting the old vault back.
  const F vault_write_2{Step::write, "vault.enc", 2};
  const F store_write{Step::write, "accounts.json"};
  // As with the vault, the second write of the store is the one that restores it.
  const F store_write_2{Step::write, "accounts.json", 2};
  const F status_write{Step::write, "sync-status.json"};
  const F vault_read{Step::read, "vault.enc", 1, EACCES};
  // The first read passes and the second fails, at a point where the journal already exists. The
  // operation must then clear it again.
  const F vault_read_2{Step::read, "vault.enc", 2, EACCES};

  // The journal stays in just those rows where an undoing write fails too. Their texts give the
  // first failure, then the rollback's; if several stores could not be restored, their errors are
  // joined by semicolons, the store's before the vault's.
  const Row rows[] = {
      {"save", Op::save_with_password, {}, "", Outcome::saved, false},
      {"save with a blank password", Op::save_blank_password, {}, "", Outcome::saved_blank, false},
      {"save of a new account", Op::save_new_account, {}, "", Outcome::saved_new, false},
      {"save: journal not written", Op::save_with_password, {journal_write},
       "could not persist account transaction intent: write mutation-journal.json failed", Outcome::before, false},
      {"save: vault unreadable", Op::save_with_password, {vault_read},
       "could not read credential vault: read vault.enc failed", Outcome::before, false},
      {"save: vault not written", Op::save_with_password, {vault_write},
       "could not save credential: write vault.enc failed", Outcome::before, false},
      {"save: store not written", Op::save_with_password, {store_write},
       "could not persist account: write accounts.json failed", Outcome::before, false},
      {"save: store and credential rollback not written", Op::save_with_password, {store_write, vault_write_2},
       "could not persist account: write accounts.json failed; credential rollback also failed: write vault.enc failed",
       Outcome::before, true},
      {"save: journal not deleted", Op::save_with_password, {journal_unlink},
       "could not complete account save: could not clear account transaction intent: unlink mutation-journal.json "
       "failed; changes were rolled back",
       Outcome::before, false},
      {"save: journal not deleted nor rolled back", Op::save_with_password, {journal_unlink, store_write_2},
       "could not complete account save: could not clear account transaction intent: unlink mutation-journal.json "
       "failed; recovery also failed: could not recover account metadata: write accounts.json failed",
       Outcome::before, true},
      {"removal", Op::remove, {}, "", Outcome::removed, false},
      {"removal of an id not stored", Op::remove_unknown, {}, "", Outcome::before, false},
      {"removal through another kind", Op::remove_as_caldav, {},
       "account type changed before removal; refresh Settings and try again", Outcome::before, false},
      {"removal: vault unreadable", Op::remove, {vault_read}, "could not read credential vault: read vault.enc failed",
       Outcome::before, false},
      {"removal: vault not written", Op::remove, {vault_write}, "could not remove saved credential: write vault.enc failed",
       Outcome::before, false},
      {"removal: store not written", Op::remove, {store_write},
       "could not remove account metadata: write accounts.json failed", Outcome::before, false},
      {"removal: store and credential restore not written", Op::remove, {store_write, vault_write_2},
       "could not remove account metadata: write accounts.json failed; rollback also failed: write vault.enc failed",
       Outcome::before, true},
      {"removal: statuses not written", Op::remove, {status_write},
       "could not remove account sync status: write sync-status.json failed", Outcome::before, false},
      {"removal: statuses not written, store not restored", Op::remove, {status_write, store_write_2},
       "could not remove account sync status: write sync-status.json failed; rollback also failed: write "
       "accounts.json failed",
       Outcome::before, true},
      {"removal: statuses, store and credential not restored", Op::remove, {status_write, store_write_2, vault_write_2},
       "could not remove account sync status: write sync-status.json failed; rollback also failed: write "
       "accounts.json failed; write vault.enc failed",
       Outcome::before, true},
      {"removal: journal not deleted", Op::remove, {journal_unlink},
       "could not complete account removal: could not clear account transaction intent: unlink "
       "mutation-journal.json failed; changes were rolled back",
       Outcome::before, false},
      // A vault that did not open shows no credential although one may be there: nothing is removed.
      {"removal: Secret Service locked", Op::remove, {},
       "could not remove saved credential: credential vault key is unavailable; it was left unchanged", Outcome::before,
       false, Vault::service_locked},
      {"removal: local key unreadable", Op::remove, {},
       "could not remove saved credential: credential vault key is unavailable; it was left unchanged", Outcome::before,
       false, Vault::key_unreadable},
      {"removal: vault unreadable once the journal is written", Op::remove, {vault_read_2},
       "could not remove saved credential: read vault.enc failed", Outcome::before, false},
  };
  seed();
  const Files before = files();
  const fs::path key_file = accounts::key_dir_in(*root) / accounts::kLocalKeyFile;
  // Kept in memory because one of the rows replaces the key file by a link, and it has to be
  // written back afterwards.
  const std::string key_bytes = read_file(key_file);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Undoes what the previous row did, so the rows do not depend on their order.
    put_back(before);
    auto service = std::make_shared<FakeService>();
    std::optional<accounts::ScopedKeyCustodies> custodies;
    switch (row.vault) {
      case Vault::opens: break;
      case Vault::service_locked: {
        // From here the vault's key comes from the fake service, until custodies is reset at the
        // end of the row.
        custodies.emplace(accounts::KeyCustodies{.secret_service = service,
                                                 .local = accounts::local_key_custody(key_file.parent_path())});
        // The seeded vault was made with another key. It is deleted so that the one opened next
        // starts empty and takes its key from the service.
        fs::remove(vault_file());
        auto vault = accounts::SecretVault::open_in(*root);
        vault.put(kStored, secret_of(kOldPassword));
        // Must come before locking: saving needs a key, and a locked service hands none out.
        ASSERT_TRUE(vault.try_save());
        service->locked = true;
        break;
      }
      case Vault::key_unreadable:
        // The key is opened without following links, so its custody cannot be asked.
        write_file(key_file.string() + ".real", key_bytes);
        // A link has to take the file's place under the same name, so the file goes first. Its
        // bytes are already in the .real copy, which the link points to.
        fs::remove(key_file);
        fs::create_symlink(key_file.string() + ".real", key_file);
        break;
    }
    // Taken after the vault was prepared, because the service row has written a new vault that
    // differs from the one in the first snapshot.
    const Files spoiled = files();
    settings::accounts::Outcome result;
    {
      // The faults end with this block. Otherwise they could also hit the checks and the recovery
      // that follow.
      auto ops = std::make_shared<FaultFileOps>();
      ops->faults = row.faults;
      accounts::ScopedFileOps scoped(ops);
      result = run(row.op);
    }
    if (*row.text == '\0') {
      EXPECT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), row.text);
    }
    if (row.vault != Vault::opens) {
      EXPECT_EQ(files(), spoiled) << "nothing written";
      // With the key back, the credential is still there.
      service->locked = false;
      // Removes the link before writing; writing through it would change the .real file and leave
      // the link in place.
      fs::remove(key_file);
      write_file(key_file, key_bytes);
      fs::remove(key_file.string() + ".real");
      // Read while the custodies are still replaced, since in the service row only the fake
      // service has this vault's key.
      EXPECT_EQ(password(kStored), kOldPassword);
      // Back to the usual custodies first, then to the first vault, so that the common checks
      // below can open it with the restored local key.
      custodies.reset();
      put_back(before);
    }
    EXPECT_EQ(files().journal, row.journal_left);
    if (row.journal_left) {
      // What could not be undone in place is undone by the next recovery.
      ASSERT_TRUE(settings::accounts::recover_interrupted_mutation(root));
      // Equal down to the vault's bytes: the journal holds the enciphered vault as it was, so
      // recovery does not encipher anything again.
      EXPECT_EQ(files(), before);
    }
    expect_outcome(row.outcome, before);
  }
}

// A vault its key no longer opens hides whatever it holds, and may yet open with the right key:
// the removal keeps it aside byte for byte and goes on with an empty vault, so that an account
// whose credential is lost can still be removed. A removal that fails later puts it back.
TEST_F(TransactionTest, RemovalKeepsAnUndecipherableVaultAsideAndGoesThrough) {
  using F = FaultFileOps::Fault;
  const struct {
    const char* name;
    std::vector<F> faults;
    const char* text;  // empty for success
  } rows[] = {
      {"removal", {}, ""},
      {"removal: store not written", {{Step::write, "accounts.json"}},
       "could not remove account metadata: write accounts.json failed"},
      {"removal: new vault not written", {{Step::write, "vault.enc"}},
       "could not remove saved credential: write vault.enc failed"},
  };
  seed();
  const Files before = files();
  std::string spoiled_vault = *before.vault;
  // Flipping one bit of the last byte keeps the length but makes the vault impossible to decipher
  // with its own key.
  spoiled_vault[spoiled_vault.size() - 1] ^= 0x01;
  // The names are collected before anything is done with them, so the caller can delete the files
  // without disturbing the directory iteration.
  const auto copies_aside = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(vault_file().parent_path())) {
      if (entry.path().filename().string().starts_with("vault.enc.invalid-")) found.push_back(entry.path());
    }
    return found;
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    put_back(before);
    // Copies from the previous row are not part of the snapshot and would spoil the count of one
    // below.
    for (const auto& copy : copies_aside()) fs::remove(copy);
    write_file(vault_file(), spoiled_vault);
    // Holds the damaged vault, which is what a failed removal has to put back, rather than the
    // good one in the first snapshot.
    const Files spoiled = files();

    settings::accounts::RemovalOutcome result;
    {
      auto ops = std::make_shared<FaultFileOps>();
      ops->faults = row.faults;
      accounts::ScopedFileOps scoped(ops);
      result = settings::accounts::remove_account(root, AccountKind::webdav, kStored);
    }
    const auto aside = copies_aside();
    // Holds for the failing rows too: the copy is made before the first write and is not taken
    // away by the rollback.
    ASSERT_EQ(aside.size(), 1u) << "the vault is kept aside before anything is written";
    EXPECT_EQ(read_file(aside[0]), spoiled_vault);
    EXPECT_FALSE(files().journal);
    if (*row.text != '\0') {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), row.text);
      EXPECT_EQ(files(), spoiled) << "the store, the statuses and the vault as they were";
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->vault_kept_aside.has_value());
    // The path reported to the caller must be the file found on disk, since the message shown to
    // the user names it.
    EXPECT_EQ(result->vault_kept_aside->string(), aside[0].string());
    EXPECT_EQ(settings::accounts::removal_text(*result),
              "Account removed. The credential vault could not be deciphered; it was kept aside as " +
                  aside[0].filename().string() + " and a new, empty vault was started.");
    EXPECT_TRUE(store().accounts.empty());
    EXPECT_FALSE(statuses().get(kStored));
    EXPECT_NE(files().vault, spoiled_vault);
    // Opening shows that the new vault was written with a usable key and is not the damaged one
    // left in place.
    EXPECT_TRUE(accounts::SecretVault::open_in(*root).opened()) << "a new vault that opens";
    // The new vault takes the next account's credential.
    ASSERT_TRUE(settings::accounts::save_account(root, {.id = "acc-2", .type_id = "email"}, secret_of(kNewPassword)));
    EXPECT_EQ(password("acc-2"), kNewPassword);
    // Saving found a vault that opens, so there was no reason for a second copy.
    EXPECT_EQ(copies_aside().size(), 1u) << "nothing more is kept aside";
  }
}

TEST_F(TransactionTest, RemovalWithoutACredentialDoesNotRewriteTheVault) {
  seed();
  auto vault = accounts::SecretVault::open_in(*root);
  // Takes the credential out but leaves the account stored, so the removal finds nothing to delete
  // in the vault.
  vault.remove(kStored);
  ASSERT_TRUE(vault.try_save());
  const auto vault_bytes = files().vault;
  ASSERT_TRUE(settings::accounts::remove_account(root, AccountKind::webdav, kStored));
  // A rewrite would show even with the same content, because a fresh nonce changes the bytes.
  EXPECT_EQ(files().vault, vault_bytes);
  EXPECT_TRUE(store().accounts.empty());
}

TEST_F(TransactionTest, RemovalOfAnIdNotStoredStillClearsItsStatusAndCredential) {
  seed();
  auto vault = accounts::SecretVault::open_in(*root);
  // Creates a credential, and below a status, for an id that has no account, as leftovers to be
  // cleaned up.
  vault.put("orphan", secret_of("orphan-pass"));
  ASSERT_TRUE(vault.try_save());
  auto st = statuses();
  st.statuses["orphan"] = {};
  ASSERT_TRUE(st.save_in(*root));
  // The kind is compared with a stored account's type. There is none for this id, so any kind
  // would do and the removal still goes through.
  ASSERT_TRUE(settings::accounts::remove_account(root, AccountKind::nextcloud, "orphan"));
  EXPECT_EQ(password("orphan"), "<none>");
  EXPECT_FALSE(statuses().get("orphan"));
  EXPECT_EQ(password(kStored), kOldPassword);
}

TEST_F(TransactionTest, FailedStoreSaveLogsWithoutTheSecret) {
  seed();
  // Installed after seeding, so the events come from the failing save.
  base::log::TestSink sink;
  auto ops = std::make_shared<FaultFileOps>();
  ops->faults.push_back({Step::write, "accounts.json"});
  accounts::ScopedFileOps scoped(ops);
  ASSERT_FALSE(settings::accounts::save_account(
      root, {.id = kStored, .type_id = "webdav"}, secret_of(kNewPassword)));
  EXPECT_TRUE(sink.contains("failed to persist account metadata", "account_store_save"));
  // Both the message and the error text are searched, since either could carry the password along.
  for (const auto& e : sink.events()) {
    EXPECT_EQ(e.message.find(kNewPassword), std::string::npos);
    EXPECT_EQ(e.error.find(kNewPassword), std::string::npos);
  }
}

// An older journal is rolled back before the stores are loaded, so a save neither records nor
// writes the state a crash left half-changed.
TEST_F(TransactionTest, SaveRollsBackAnOlderJournalBeforeLoading) {
  seed();
  const Files before = files();
  // A removal cut off after the store and the vault were written, its journal still there.
  {
    auto ops = std::make_shared<FaultFileOps>();
    // The status write fails after the store was changed, and the second store write, which would
    // undo that, fails as well. The journal is therefore left.
    ops->faults = {{Step::write, "sync-status.json"}, {Step::write, "accounts.json", 2}};
    accounts::ScopedFileOps scoped(ops);
    ASSERT_FALSE(settings::accounts::remove_account(root, AccountKind::webdav, kStored));
  }
  ASSERT_TRUE(files().journal);
  // Confirms the half-changed state on disk: the account is missing from the store, although the
  // removal reported a failure.
  ASSERT_TRUE(store().accounts.empty());

  ASSERT_TRUE(settings::accounts::save_account(root, {.id = "acc-2", .type_id = "email"}, secret_of(kNewPassword)));
  const auto s = store();
  // The rollback brings back the seeded account and the save adds acc-2. Had the save loaded the
  // store first, acc-2 would be alone and the seeded account lost.
  ASSERT_EQ(s.accounts.size(), 2u) << "the rolled-back account is kept";
  EXPECT_EQ(s.accounts[0].id, kStored);
  EXPECT_EQ(password(kStored), kOldPassword);
  EXPECT_EQ(password("acc-2"), kNewPassword);
  EXPECT_EQ(files().statuses, before.statuses);
  EXPECT_FALSE(files().journal);
}

// A journal that cannot be read may be the last trace of the former state, so it must block
// saving, removing and recovery alike and must not be deleted or overwritten.
TEST_F(TransactionTest, InvalidOlderJournalFailsTheOperationAndStays) {
  seed();
  const Files before = files();
  const struct {
    const char* journal;
    const char* text;
  } cases[] = {
      {"not json", "account transaction intent is invalid: expected ident at line 1 column 2"},
      {R"({"previous_statuses":{}})", "account transaction intent is invalid: missing field `previous_store`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.journal);
    write_file(journal_file(), c.journal);
    // The calls run one after another while the list is built, before the first result is checked,
    // so each meets the journal the previous one left in place.
    for (const auto& result : {settings::accounts::save_account(root, {.id = "x", .type_id = "email"}, std::nullopt),
                               done(settings::accounts::remove_account(root, AccountKind::webdav, kStored)),
                               settings::accounts::recover_interrupted_mutation(root)}) {
      ASSERT_FALSE(result);
      // Compared as a beginning, which leaves room for further detail from the parser.
      EXPECT_TRUE(result.error().starts_with(c.text)) << result.error();
    }
    EXPECT_EQ(read_file(journal_file()), c.journal);
    EXPECT_EQ(files().store, before.store);
    EXPECT_EQ(files().vault, before.vault);
    // Clears the way for the next case; the operations under test must not do this themselves.
    fs::remove(journal_file());
  }
}

TEST_F(TransactionTest, JournalRecordsTheStoresAndVaultBytesAndRecoveryPutsThemBack) {
  seed();
  const Files before = files();
  // The store and the statuses are passed in, while the vault's bytes are picked up from disk. It
  // therefore has to run before the vault changes.
  ASSERT_TRUE(settings::accounts::write_transaction_intent(root, store(), statuses()));
  struct stat st {};
  ASSERT_EQ(::stat(journal_file().c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits. The journal contains the vault's
  // bytes, so it is readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Everything changes after begin: a new vault, an empty store and statuses.
  ASSERT_TRUE(settings::accounts::update_vault_secret(root, kStored, secret_of("changed")));
  // Saving default objects replaces both files by empty ones, so a store that recovery forgot
  // would differ from the snapshot.
  ASSERT_TRUE(accounts::AccountStore{}.save_in(*root));
  ASSERT_TRUE(accounts::AccountSyncStatusStore{}.save_in(*root));
  ASSERT_TRUE(settings::accounts::recover_interrupted_mutation(root));
  EXPECT_EQ(files(), before);
  ASSERT_EQ(::stat(vault_file().c_str(), &st), 0);
  // Recovery writes the vault anew, and the narrow permissions must survive that.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(TransactionTest, JournalWithoutVaultBytesDeletesTheVault) {
  seed();
  // With no vault bytes given, the journal says that there was no vault when the operation began.
  // Recovery must then delete the seeded one instead of leaving it alone.
  write_file(journal_file(), R"({"previous_store":{"accounts":[],"active":null},"previous_statuses":{}})");
  ASSERT_TRUE(settings::accounts::recover_interrupted_mutation(root));
  EXPECT_FALSE(fs::exists(vault_file()));
  EXPECT_TRUE(store().accounts.empty());
  EXPECT_TRUE(statuses().statuses.empty());
  EXPECT_FALSE(files().journal);
}

TEST_F(TransactionTest, NothingToRecoverChangesNothing) {
  seed();
  const Files before = files();
  auto ops = std::make_shared<FaultFileOps>();
  accounts::ScopedFileOps scoped(ops);
  ASSERT_TRUE(settings::accounts::recover_interrupted_mutation(root));
  // Deleting a journal that is not there counts as success, so callers need not check for it
  // first.
  ASSERT_TRUE(settings::accounts::clear_transaction_intent(root));
  EXPECT_EQ(ops->changes, 1) << "only the attempt to delete a missing journal";
  EXPECT_EQ(files(), before);
}

// With both variables unset there is no folder to work in. Starting up must pass over that
// silently, whereas a save has to report it.
TEST_F(TransactionTest, StartUpWithoutAConfigFolderDoesNothing) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // Copied before the variables are unset, because the pointers from getenv may not stay valid.
  const std::optional<std::string> saved_config = config ? std::optional<std::string>(config) : std::nullopt;
  const std::optional<std::string> saved_home = home ? std::optional<std::string>(home) : std::nullopt;
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  base::log::TestSink sink;
  settings::accounts::recover_at_startup(std::nullopt);
  const auto saved = settings::accounts::save_account(std::nullopt, {.id = "x", .type_id = "email"}, std::nullopt);
  // Restored before the checks: a failing ASSERT leaves the test at once and would let later tests
  // run without these variables. One that was unset at the start simply stays unset.
  if (saved_config) ::setenv("XDG_CONFIG_HOME", saved_config->c_str(), 1);
  if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
  EXPECT_TRUE(sink.events().empty());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "no config dir");
}

TEST_F(TransactionTest, StartUpLogsAFailedRecovery) {
  seed();
  write_file(journal_file(), "{");
  base::log::TestSink sink;
  settings::accounts::recover_at_startup(root);
  // Recovery at start-up returns nothing, so this one event is the only sign of the failure. Its
  // error carries the same text that the other operations return for a journal they cannot read.
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(sink.events()[0].message, "could not recover interrupted account mutation");
  EXPECT_TRUE(sink.events()[0].error.starts_with("account transaction intent is invalid: "));
}

TEST(AppendRollbackFailure, AddsTheRollbackTextOnlyWhenItFailed) {
  // An empty result means that the rollback succeeded, and the first error is then passed on
  // unchanged.
  EXPECT_EQ(settings::accounts::append_rollback_failure("a", {}), "a");
  EXPECT_EQ(settings::accounts::append_rollback_failure("a", std::unexpected(std::string("b"))),
            "a; rollback also failed: b");
}

}  // namespace transaction_test
