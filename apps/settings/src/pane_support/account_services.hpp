#pragma once
// What the root widget needs of the external-accounts layer: start-up recovery of an interrupted
// account transaction, the configured accounts, an account's saved secret, removal, and the
// connection check. The default services are the accounts layer itself; tests may hand the root
// others.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/records.hpp"
#include "account_records/transaction.hpp"
#include "actions/catalogue.hpp"
#include "base/secret_buffer.hpp"

namespace settings_app {

using AccountsRoot = std::optional<std::filesystem::path>;
using AccountSummaries = std::vector<actions::AccountEntry>;

// One stored account, with its configuration (the account check needs its servers).
using AccountRecord = ::accounts::Account;

using AccountKind = settings::accounts::AccountKind;

class AccountServices {
 public:
  virtual ~AccountServices() = default;
  // Whether these are the accounts layer over the account files themselves, which the External
  // Accounts pane reads too.
  [[nodiscard]] virtual bool reads_account_files() const { return false; }
  // Rolls back a transaction an earlier run left unfinished; logs its own failures.
  virtual void recover_at_startup(const AccountsRoot& root) = 0;
  // The stored accounts, or why the store could not be read ("accounts.json: <why>").
  [[nodiscard]] virtual std::expected<std::vector<AccountRecord>, std::string> load_accounts(const AccountsRoot& root) = 0;
  // The saved secret of an account; none when the vault holds none. A vault that cannot be
  // opened (its key unavailable, the file undecipherable or unreadable) is no answer of "none":
  // that throws, with the vault's own reason.
  [[nodiscard]] virtual std::optional<base::SecretBuffer> read_secret(const AccountsRoot& root,
                                                                      const std::string& account_id) = 0;
  // Removes an account of the expected kind inside a journalled transaction; the message on failure.
  virtual settings::accounts::RemovalOutcome remove_account(const AccountsRoot& root, AccountKind kind,
                                                          const std::string& account_id) = 0;
};

// The connection checker shared by the root widget, the External Accounts pane and the check
// workers; stateless, called from worker threads.
class AccountProber {
 public:
  virtual ~AccountProber() = default;
  // Signs in to the account's servers: the success text, or the failure message.
  [[nodiscard]] virtual std::expected<std::string, std::string> probe_account(const AccountRecord& account,
                                                                              const base::SecretBuffer& secret) const = 0;
};
using AccountProberHandle = std::shared_ptr<const AccountProber>;

// The accounts layer: journal recovery, the account store, the credential vault and removal.
[[nodiscard]] std::shared_ptr<AccountServices> default_account_services();
// The real check: IMAP and DAV sign-in, trusting the system's authorities.
[[nodiscard]] AccountProberHandle default_account_prober();

// The summaries the catalogue lists, from the stored accounts.
[[nodiscard]] AccountSummaries accounts_snapshot(const std::vector<AccountRecord>& accounts);

// What the catalogue lists of the accounts: their summaries, or why the store could not be read.
struct AccountListing {
  AccountSummaries entries;
  std::optional<std::string> unread;

  [[nodiscard]] actions::AccountsSnapshot snapshot() const { return {entries, unread}; }
};
[[nodiscard]] AccountListing account_listing(const std::expected<std::vector<AccountRecord>, std::string>& stored);

}  // namespace settings_app
