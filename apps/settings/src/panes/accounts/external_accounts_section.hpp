#pragma once
// The External Accounts section "settings.section:external_accounts": one add action per
// account kind, and one "settings.account:<id>" item per configured account with open, edit,
// reauthenticate, test and remove. Also the one-action resources the pane's buttons are bound to.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "actions/catalogue.hpp"
#include "records/account_operation.hpp"

namespace actions {

inline constexpr std::string_view kAccountItemPrefix = "settings.account:";
inline constexpr std::string_view kAccountItemKind = "settings.external-account";

inline constexpr std::string_view kAccountStoreId = "settings.account-store";
inline constexpr std::string_view kAccountStoreKind = "settings.unread";

// The section (without "open") over the accounts snapshot, in snapshot order. Over a store that
// could not be read it lists no account but a "settings.account-store" child whose title says
// what could not be read and why; the add actions stay, and are refused when asked.
[[nodiscard]] Resource external_accounts_section(AccountsSnapshot accounts);

// A resource with the given id and title, of the external-account kind, holding only the one
// action made from the arguments; its unit binding, or none when the action cannot be made.
[[nodiscard]] std::optional<UnitBinding> external_account_resource(std::string resource_id, std::string resource_title,
                                                                   std::string_view action_id,
                                                                   std::string_view action_title,
                                                                   std::uint8_t effect_class,
                                                                   const records::AccountOperation& operation,
                                                                   bool destructive);

}  // namespace actions
