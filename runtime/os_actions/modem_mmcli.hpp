#pragma once
// The SIM cards ModemManager reports, read through its command-line client's JSON output (each
// call one bounded mmcli run with an argument list, never a shell). A modem or SIM path reaches
// a command only as ModemManager listed it right then.
//
// Unlocking is not done here: mmcli takes the PIN only as an argument, which other users of the
// machine can read, so this backend refuses it rather than put the PIN on an argument list.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "os_actions/modem.hpp"
#include "os_actions/network_nmcli.hpp"

namespace os_actions::modem {

inline constexpr std::string_view kMmcli = "/usr/bin/mmcli";
inline constexpr std::string_view kUnlockUnavailable = "SIM unlock through ModemManager is not available in this build";

class MmcliModem final : public ModemService {
 public:
  // An empty runner is the real one.
  explicit MmcliModem(network::CommandRunner run = {});
  std::expected<std::vector<MobileSim>, std::string> list_mobile_sims() override;
  std::expected<void, std::string> unlock_mobile_sim_on(std::string_view unlock_target,
                                                       const base::SecretBuffer& pin) override;

 private:
  std::expected<std::string, std::string> mmcli(std::vector<std::string> args);
  network::CommandRunner m_run;
};

}  // namespace os_actions::modem
