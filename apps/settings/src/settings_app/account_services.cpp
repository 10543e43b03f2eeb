/*
 * Supplies the account services that hold nothing, plus two helpers for account data. Through the
 * defaults, a caller gets an empty account list, no secret, and an error from any removal or
 * connection check, so it needs no null test before calling them.
 */
#include "settings_app/account_services.hpp"

namespace settings_app {

namespace {

class NoAccounts final : public AccountServices {
 public:
  void recover_at_startup(const AccountsRoot&) override {}
  std::vector<AccountRecord> load_accounts(const AccountsRoot&) override { return {}; }
  std::optional<base::SecretBuffer> read_secret(const AccountsRoot&, const std::string&) override {
    return std::nullopt;
  }
  std::expected<void, std::string> remove_account(const AccountsRoot&, AccountKind, const std::string&) override {
    return std::unexpected(std::string("account no longer exists"));
  }
};

class NoProber final : public AccountProber {
 public:
  std::expected<std::string, std::string> probe_account(const AccountRecord&,
                                                        const base::SecretBuffer&) const override {
    return std::unexpected(std::string("account connection checks are not available"));
  }
};

}  // namespace

// The match is exact and case-sensitive: "caldav" gives AccountKind::caldav, while "CalDAV" or an
// empty type gives nullopt, which the caller must handle.
std::optional<AccountKind> account_kind_from_type(std::string_view type) {
  if (type == "email") return AccountKind::email;
  if (type == "caldav") return AccountKind::caldav;
  if (type == "webdav") return AccountKind::webdav;
  if (type == "nextcloud") return AccountKind::nextcloud;
  return std::nullopt;
}

std::shared_ptr<AccountServices> default_account_services() { return std::make_shared<NoAccounts>(); }

AccountProberHandle default_account_prober() { return std::make_shared<const NoProber>(); }

// Copies three fields per record in the order given, so the summaries stay valid after the records
// are gone; an empty list gives an empty result.
AccountSummaries accounts_snapshot(const std::vector<AccountRecord>& accounts) {
  AccountSummaries out;
  out.reserve(accounts.size());
  for (const AccountRecord& a : accounts) out.push_back({a.id, a.type, a.display_name});
  return out;
}

}  // namespace settings_app
