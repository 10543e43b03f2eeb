/*
 * Describes the stored accounts to the action catalogue as a tree: a section whose own actions add
 * accounts, with one child per account carrying the actions on it. The same file also binds a
 * single action for a button, which the pane uses for its add and account card buttons. Both
 * routes get their action from `account_item_spec`, so an operation it yields no spec for is
 * missing from the tree and leaves the button unbound.
 */
#include "panes/accounts/external_accounts_section.hpp"

#include <array>

#include "actions/item_specs.hpp"
#include "zorv_actions/resource.hpp"

namespace actions {
namespace {

using records::AccountOperation;

// The pane passes these classes as bare numbers (2 for add, edit and sign in again, 1 for the
// test), so a change here must be made there too.
constexpr std::uint8_t kEffect = 1;
constexpr std::uint8_t kInterface = 2;

struct AddAction {
  std::string_view kind;
  std::string_view title;
};
// `kind` goes into both the action id and the operation, so "mail" gives "add-mail". A stored
// account's kind is compared with "email" instead.
constexpr std::array<AddAction, 4> kAddActions = {{
    {"mail", "Add email account"},
    {"caldav", "Add calendar account"},
    {"webdav", "Add WebDAV account"},
    {"nextcloud", "Add Nextcloud account"},
}};

void add(Resource& resource, std::string_view action_id, std::string_view title, std::uint8_t effect_class,
         const AccountOperation& operation, bool destructive = false) {
  auto spec = account_item_spec(action_id, title, effect_class, operation);
  if (!spec) return;
  resource.actions.push_back(destructive ? std::move(*spec).destructive() : std::move(*spec));
}

}  // namespace

Resource external_accounts_section(AccountsSnapshot accounts) {
  const Pane pane = Pane::ExternalAccounts;
  Resource section(section_id(pane), std::string(section_kind(pane)), std::string(settings_app::title(pane)));
  for (const AddAction& entry : kAddActions) {
    add(section, "add-" + std::string(entry.kind), entry.title, kInterface,
        AccountOperation{AccountOperation::Add{std::string(entry.kind)}});
  }
  // The add actions are already in place and stay; only the account children give way to this one
  // entry.
  if (accounts.unread) {
    // Never an empty list: the accounts stored were not seen.
    section.children.emplace_back(std::string(kAccountStoreId), std::string(kAccountStoreKind),
                                  "Accounts could not be read: " + std::string(*accounts.unread));
    return section;
  }
  // An account with an empty display name is titled by its id.
  for (const AccountEntry& account : accounts.entries) {
    const std::string& id = account.id;
    Resource item(std::string(kAccountItemPrefix) + id, std::string(kAccountItemKind),
                  account.display_name.empty() ? id : account.display_name);
    add(item, "open", "Open account", kInterface, AccountOperation{AccountOperation::Open{id}});
    add(item, "edit", "Edit account details", kInterface, AccountOperation{AccountOperation::Edit{id}});
    add(item, "reauthenticate", "Sign in again", kInterface, AccountOperation{AccountOperation::Reauthenticate{id}});
    add(item, "test", account.kind == "email" ? "Check server reachability" : "Verify sign-in", kEffect,
        AccountOperation{AccountOperation::Test{id}});
    add(item, "remove", "Remove from this device", kEffect, AccountOperation{AccountOperation::Remove{id}}, true);
    section.children.push_back(std::move(item));
  }
  return section;
}

std::optional<UnitBinding> external_account_resource(std::string resource_id, std::string resource_title,
                                                     std::string_view action_id, std::string_view action_title,
                                                     std::uint8_t effect_class, const AccountOperation& operation,
                                                     bool destructive) {
  auto spec = account_item_spec(action_id, action_title, effect_class, operation);
  if (!spec) return std::nullopt;
  // This throwaway resource holds just the one action, which `bind_unit` then looks up by its id.
  Resource resource(std::move(resource_id), std::string(kAccountItemKind), std::move(resource_title));
  resource.actions.push_back(destructive ? std::move(*spec).destructive() : std::move(*spec));
  return bind_unit(resource, action_id);
}

}  // namespace actions
