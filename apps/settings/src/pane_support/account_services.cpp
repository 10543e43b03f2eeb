/*
 * Puts the accounts layer's free functions behind the `AccountServices` interface and condenses
 * stored accounts into what the catalogue lists. `AccountLayer` has no fields: the root comes in
 * with every call. A store that cannot be read comes back as an error value, while a vault that
 * cannot be opened is thrown, so callers have to handle both ways.
 */
#include "pane_support/account_services.hpp"

#include <stdexcept>

#include "account_probe/probe.hpp"
#include "account_records/access.hpp"
#include "account_records/journal.hpp"
#include "account_records/transaction.hpp"

namespace settings_app {

namespace {

class AccountLayer final : public AccountServices {
 public:
  bool reads_account_files() const override { return true; }
  void recover_at_startup(const AccountsRoot& root) override { settings::accounts::recover_at_startup(root); }
  std::expected<std::vector<AccountRecord>, std::string> load_accounts(const AccountsRoot& root) override {
    auto store = settings::accounts::read_account_store(root);
    if (!store) return std::unexpected(std::move(store.error()));
    // Only the account list is moved out; the rest of the store is dropped here.
    return std::move(store->accounts);
  }
  std::optional<base::SecretBuffer> read_secret(const AccountsRoot& root, const std::string& account_id) override {
    const auto vault = settings::accounts::open_secret_vault(root);
    // Asked before `get`, so that an unopened vault is not mistaken for an account without a
    // secret.
    if (!vault.opened()) throw std::runtime_error(vault.unopened_reason());
    auto secret = vault.get(account_id);
    if (!secret) return std::nullopt;
    return secret->password;
  }
  settings::accounts::RemovalOutcome remove_account(const AccountsRoot& root, AccountKind kind,
                                                  const std::string& account_id) override {
    return settings::accounts::remove_account(root, kind, account_id);
  }
};

}  // namespace

std::shared_ptr<AccountServices> default_account_services() { return std::make_shared<AccountLayer>(); }

AccountProberHandle default_account_prober() { return std::make_shared<const account_probe::Prober>(); }

AccountSummaries accounts_snapshot(const std::vector<AccountRecord>& accounts) {
  AccountSummaries out;
  out.reserve(accounts.size());
  // Only these three fields are passed on, in stored order; the server configuration stays out of
  // the summaries.
  for (const AccountRecord& a : accounts) out.push_back({a.id, a.type_id, a.display_name});
  return out;
}

// An empty `entries` has two meanings, told apart by `unread`: with a reason the store could not
// be read, without one there are no accounts.
AccountListing account_listing(const std::expected<std::vector<AccountRecord>, std::string>& stored) {
  if (!stored) return AccountListing{{}, stored.error()};
  return AccountListing{accounts_snapshot(*stored), std::nullopt};
}

}  // namespace settings_app
