/*
 * Turns login accounts into a section of the catalogue, with one child item for each account that
 * is not signed in. The accounts come from a single cache shared by the functions at the end: a
 * refresh reads them on a worker, and users_section builds from what the cache holds at that
 * moment. users_section_from does the building and depends only on the span it is given, so it
 * needs neither the cache nor the machine.
 */
#include "panes/users/users_section.hpp"

#include "actions/spec_builders.hpp"
#include "records/user_operation.hpp"
#include "pane_support/snapshot_cache.hpp"

namespace actions {
namespace {

using records::UserOperation;

constexpr std::string_view kUsersTitle = "Users";

template <class Mark>
void add(Resource& item, std::string action_id, std::string title, const UserOperation& operation, Mark mark) {
  auto spec = operation_spec_base(std::move(action_id), std::move(title), zorv_actions::resource::kEffectOperation,
                                  UserOperation::kTypeId, operation);
  // An operation whose spec cannot be built is left out of the item; the item keeps its other
  // actions.
  if (!spec) return;
  item.actions.push_back(mark(std::move(*spec).with_contract(device_local_contract({kDeviceLocalTag, "users", "live-account"}))));
}

ActionSpec privileged(ActionSpec spec) { return std::move(spec).privileged(); }
ActionSpec destructive(ActionSpec spec) { return std::move(spec).destructive(); }

}  // namespace

Resource users_section_from(std::span<const panes::users::LoginAccount> accounts) {
  Resource section{std::string(kUsersSectionId), std::string(kSectionKind), std::string(kUsersTitle)};
  std::size_t count = 0;
  for (const auto& account : accounts) {
    if (account.signed_in) continue;
    // Tested after the signed-in account is skipped, so that one does not use up a place. With 300
    // other accounts, count reaches 256 after 256 items and the next account ends the loop.
    if (count++ == kMaxUserItems) break;
    const std::string& user = account.user_name;
    Resource item(std::string(kUserItemPrefix) + user, std::string(kUserItemKind), account.display_name);
    // The operation carries the state to reach, not a toggle: an administrator gets "Make standard
    // user" with false, so sending it twice asks for the same state.
    add(item, "set-admin", account.administrator ? "Make standard user" : "Make administrator",
        UserOperation{UserOperation::SetAdmin{user, !account.administrator}}, &privileged);
    // Without a known state neither direction can be offered truthfully.
    if (account.automatic_login) {
      add(item, "set-autologin", *account.automatic_login ? "Disable automatic login" : "Enable automatic login",
          UserOperation{UserOperation::SetAutologin{user, !*account.automatic_login}}, &privileged);
    }
    add(item, "remove-keep-files", "Remove account, keep files", UserOperation{UserOperation::Remove{user, false}},
        &destructive);
    add(item, "remove-files", "Remove account and files", UserOperation{UserOperation::Remove{user, true}}, &destructive);
    section.children.push_back(std::move(item));
  }
  return section;
}

namespace {

using AccountList = std::vector<panes::users::LoginAccount>;

// Sections are built on the UI thread, and reading the accounts may ask the accounts daemon: the
// list is read on a worker, and one that hangs or fails leaves the last list read in place.
settings_app::SnapshotCache<AccountList>& account_list_cache() {
  // Never destroyed: a worker may still use it while the program's static objects go at exit.
  static auto& cache = *new settings_app::SnapshotCache<AccountList>(
      "users-list", [](const std::optional<AccountList>& last) -> std::expected<AccountList, std::string> {
        auto accounts = panes::users::read_login_account_list();
        if (!accounts) return accounts;
        // The list read before goes along with the new one; on the first reading there is none,
        // and an empty span stands in for it.
        return panes::users::with_known_automatic_login(std::move(*accounts),
                                                        last ? std::span<const panes::users::LoginAccount>(*last)
                                                             : std::span<const panes::users::LoginAccount>());
      });
  return cache;
}

}  // namespace

void prefetch_login_accounts() { account_list_cache().refresh(); }

bool login_accounts_answered() { return account_list_cache().answered(); }

bool settle_login_accounts(std::chrono::milliseconds limit) { return account_list_cache().settle(limit); }

std::expected<std::vector<panes::users::LoginAccount>, std::string> last_login_accounts() {
  auto accounts = account_list_cache().last();
  if (!accounts) return std::unexpected(std::string(kUsersListUnanswered));
  return std::move(*accounts);
}

Resource users_section() {
  const auto accounts = account_list_cache().listed();
  // Two layers must both hold a value before the double dereference below. With either one empty
  // the section is still returned, but without items.
  if (!accounts || !*accounts) return users_section_from({});
  return users_section_from(**accounts);
}

}  // namespace actions
