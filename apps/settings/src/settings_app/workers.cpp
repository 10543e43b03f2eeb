#include "settings_app/workers.hpp"

#include <system_error>

namespace settings_app::workers {

void account_check(const AccountProberHandle& prober, const AccountRecord& account, const base::SecretBuffer& secret,
                   const base::Sender<CheckResult>& tx) {
  run_one_shot<CheckResult>(
      tx,
      [&]() -> CheckResult {
        if (!prober) return std::unexpected(std::string("account connection checks are not available"));
        return prober->probe_account(account, secret);
      },
      [](std::string error) -> CheckResult { return std::unexpected("account check failed: " + std::move(error)); });
}

bool spawn_account_check(AccountProberHandle prober, AccountRecord account, base::SecretBuffer secret,
                         base::Sender<CheckResult> tx) {
  try {
    std::thread([prober = std::move(prober), account = std::move(account), secret = std::move(secret),
                 tx = std::move(tx)] { account_check(prober, account, secret, tx); })
        .detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace settings_app::workers
