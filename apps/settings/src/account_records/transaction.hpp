#pragma once
// Saving and removing an account: each one transaction over the journal, so that the account
// store, the status store and the vault end all as before or all as after.
//
// Write order: a save writes the journal, the vault (only when a password was typed), the store,
// then deletes the journal; a removal writes the journal, the vault (only when it held a
// credential), the store, the statuses, then deletes the journal. Rollbacks undo in reverse.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "account_records/access.hpp"

namespace settings::accounts {

// The kinds of account the program configures, in the order the External Accounts pane lists them.
enum class AccountKind : std::uint8_t { email = 0, caldav = 1, webdav = 2, nextcloud = 3 };
inline constexpr std::array<AccountKind, 4> kAccountKinds = {AccountKind::email, AccountKind::caldav,
                                                             AccountKind::webdav, AccountKind::nextcloud};

// The type id an account of this kind has in the store ("email", "caldav", "webdav", "nextcloud").
[[nodiscard]] std::string_view type_id_for(AccountKind kind);
// The kind of a stored type id; none for any other text.
[[nodiscard]] std::optional<AccountKind> kind_for_type_id(std::string_view type_id);

inline constexpr std::string_view kAccountTypeChanged =
    "account type changed before removal; refresh Settings and try again";
inline constexpr std::string_view kAccountRemoved = "Account removed.";
// What each transaction says when it could not take the transaction lock, before the reason.
inline constexpr std::string_view kAccountNotSaved = "the account was not saved: ";
inline constexpr std::string_view kAccountNotRemoved = "the account was not removed: ";
inline constexpr std::string_view kCredentialNotSaved = "the credential was not saved: ";
// What a change of a stored account says when another program removed it meanwhile.
inline constexpr std::string_view kAccountGone = "account no longer exists";
// A new account whose id another program stored since the form was checked.
inline constexpr std::string_view kAlreadyConfigured = "this account is already configured";

// Whether a save puts an account in the store whatever it holds, adds one whose id must not be
// stored yet when the save runs (a form judged on an older reading), or changes one that must
// still be stored then.
enum class SaveOf : std::uint8_t { new_account, added_account, stored_account };

// What a removal did besides removing the account.
struct Removed {
  // Where the vault was kept aside because its key did not open it (the removal then started a
  // new, empty vault); none when the vault opened.
  std::optional<std::filesystem::path> vault_kept_aside;
};
using RemovalOutcome = std::expected<Removed, std::string>;

// Each of these is one transaction: it takes the transaction lock (journal.hpp), and runs on a
// worker, since the lock and the vault's key store may each take their whole limit.

// Saves a validated account; `secret` only when the typed password was not blank. A change of a
// stored account is judged under the lock: when another program removed it meanwhile, nothing is
// written and the save fails with "account no longer exists"; an account added while another
// program stored one of its id fails with "this account is already configured".
[[nodiscard]] Outcome save_account(const AccountsRoot& root, const ::accounts::Account& account,
                                   const std::optional<::accounts::AccountSecret>& secret,
                                   SaveOf of = SaveOf::new_account);
// Removes the account's store entry, status and credential, when the stored kind is the expected one.
// A vault whose key does not open it is kept aside and replaced by an empty one, so that an account
// whose credential can no longer be read can still be removed; a vault whose key cannot be asked
// now, or which cannot be read, refuses the removal.
[[nodiscard]] RemovalOutcome remove_account(const AccountsRoot& root, AccountKind expected, std::string_view id);
// "Account removed.", followed by where the vault was kept aside when it was.
[[nodiscard]] std::string removal_text(const Removed& removed);

// Opens the vault, puts the credential under the id (or drops the id's entry) and saves it; only
// while the store, read under the lock, still holds the account: a credential written for an
// account another program removed would stay behind with nothing pointing at it.
[[nodiscard]] Outcome update_vault_secret(const AccountsRoot& root, std::string_view id,
                                          const std::optional<::accounts::AccountSecret>& secret);
// The text unchanged when the rollback succeeded, else followed by "; rollback also failed: ".
[[nodiscard]] std::string append_rollback_failure(std::string text, const Outcome& rollback);

}  // namespace settings::accounts
