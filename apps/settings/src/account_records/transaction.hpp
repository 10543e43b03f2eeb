#pragma once
// Saving and removing an account: each one transaction over the journal, so that the account
// store, the status store and the vault end all as before or all as after.
//
// Write order: a save writes the journal, the vault (only when a password was typed), the store,
// then deletes the journal; a removal writes the journal, the vault (only when it held a
// credential), the store, the statuses, then deletes the journal. Rollbacks undo in reverse.
#include <array>
#include <cstdint>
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

// Saves a validated account; `secret` only when the typed password was not blank.
[[nodiscard]] Outcome save_account(const AccountsRoot& root, const ::accounts::Account& account,
                                   const std::optional<::accounts::AccountSecret>& secret);
// Removes the account's store entry, status and credential, when the stored kind is the expected one.
[[nodiscard]] Outcome remove_account(const AccountsRoot& root, AccountKind expected, std::string_view id);

// Opens the vault, puts the credential under the id (or drops the id's entry) and saves it.
[[nodiscard]] Outcome update_vault_secret(const AccountsRoot& root, std::string_view id,
                                          const std::optional<::accounts::AccountSecret>& secret);
// The text unchanged when the rollback succeeded, else followed by "; rollback also failed: ".
[[nodiscard]] std::string append_rollback_failure(std::string text, const Outcome& rollback);

}  // namespace settings::accounts
