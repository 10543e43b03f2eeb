/*
 * Builds the catalogue section that offers account actions, and owns the account list behind it.
 * users_section_from is a pure step from a span of accounts to a tree of items, each filled
 * through add, which builds, contracts and marks one operation. users_section feeds it from a
 * function-local cache that prefetch_login_accounts can start filling early; without a list, the
 * section comes out with no items.
 */
#include "actions/users_section.hpp"

#include "actions/spec_builders.hpp"
#include "records/user_operation.hpp"
#include "settings_app/snapshot_cache.hpp"

namespace actions {
namespace {

using records::UserOperation;

constexpr std::string_view kUsersTitle = "Users";

// An operation whose base spec cannot be built is left out, and the item keeps its other actions.
// The mark is a parameter so that both kinds of action share the same device-local contract, which
// is attached before the mark is applied.
template <class Mark>
void add(Resource& item, std::string action_id, std::string title, const UserOperation& operation, Mark mark) {
  auto spec = operation_spec_base(std::move(action_id), std::move(title), zorv_actions::resource::kEffectOperation,
                                  UserOperation::kTypeId, operation);
  if (!spec) return;
  item.actions.push_back(mark(std::move(*spec).with_contract(device_local_contract({kDeviceLocalTag, "users", "live-account"}))));
}

ActionSpec privileged(ActionSpec spec) { return std::move(spec).privileged(); }
ActionSpec destructive(ActionSpec spec) { return std::move(spec).destructive(); }

}  // namespace

Resource users_section_from(std::span<const panes::users::LoginAccount> accounts) {
  Resource section{std::string(kUsersSectionId), std::string(kSectionKind), std::string(kUsersTitle)};
  std::size_t count = 0;
  // Signed-in accounts are skipped before the count moves, so they use up none of the limit. With
  // 256 items built, count is 256 at the next eligible account and the loop ends there.
  for (const auto& account : accounts) {
    if (account.signed_in) continue;
    if (count++ == kMaxUserItems) break;
    const std::string& user = account.user_name;
    Resource item(std::string(kUserItemPrefix) + user, std::string(kUserItemKind), account.display_name);
    // The title and the request both come from the flag as it was read: an administrator gets
    // "Make standard user" with false, anyone else "Make administrator" with true. The request
    // holds the target state rather than "toggle", so the two must be inverted together. The
    // automatic login action below follows the same rule.
    add(item, "set-admin", account.administrator ? "Make standard user" : "Make administrator",
        UserOperation{UserOperation::SetAdmin{user, !account.administrator}}, &privileged);
    add(item, "set-autologin", account.automatic_login ? "Disable automatic login" : "Enable automatic login",
        UserOperation{UserOperation::SetAutologin{user, !account.automatic_login}}, &privileged);
    add(item, "remove-keep-files", "Remove account, keep files", UserOperation{UserOperation::Remove{user, false}},
        &destructive);
    add(item, "remove-files", "Remove account and files", UserOperation{UserOperation::Remove{user, true}}, &destructive);
    section.children.push_back(std::move(item));
  }
  return section;
}

namespace {

// Sections are built on the UI thread, and reading the accounts may ask the accounts daemon: the
// list is read on a worker, and one that does not come in time gives the last list read.
settings_app::SnapshotCache<std::vector<panes::users::LoginAccount>>& account_list_cache() {
  // Being a local static, the cache is built at the first call, and the language makes that safe
  // when several threads arrive together. Prefetch and section building must go through this one
  // instance, or an early reading would not serve the later request.
  static settings_app::SnapshotCache<std::vector<panes::users::LoginAccount>> cache(
      "users-list", [] { return panes::users::read_login_accounts(); }, kUsersListWait);
  return cache;
}

}  // namespace

void prefetch_login_accounts() { account_list_cache().refresh(); }

Resource users_section() {
  const auto accounts = account_list_cache().get();
  if (!accounts) return users_section_from({});
  return users_section_from(*accounts);
}

}  // namespace actions
