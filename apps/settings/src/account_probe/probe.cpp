/*
 * Picks the check by the account's type: "email" goes to IMAP, "caldav", "webdav" and "nextcloud"
 * go to DAV, and any other type fails without network traffic.
 */
#include "account_probe/probe.hpp"

namespace account_probe {

namespace {
constexpr std::string_view kUnsupportedType = "unsupported account type";
}

ProbeResult probe_account(const settings_app::AccountRecord& account, const base::SecretBuffer& secret,
                          const ProbeOptions& options) {
  if (account.type_id == "email") return probe_imap(account, secret, options);
  if (account.type_id == "caldav" || account.type_id == "webdav" || account.type_id == "nextcloud")
    return probe_dav(account, secret, options);
  return std::unexpected(std::string(kUnsupportedType));
}

}  // namespace account_probe
