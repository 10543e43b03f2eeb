#pragma once
// The SIM cards ModemManager reports, read through its command-line client's JSON output (each
// call one bounded mmcli run with an argument list, never a shell). A modem or SIM path reaches
// a command only as ModemManager listed it right then.
//
// Unlocking does not go through mmcli, which takes the PIN only as an argument that other users of
// the machine can read: the PIN is sent with ModemManager's Sim.SendPin over the system bus, in a
// message marked sensitive (wiped when freed), to a SIM path listed right then.
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "os_actions/modem.hpp"
#include "os_actions/network_nmcli.hpp"

namespace os_actions::modem {

// Its name in the table of programs, which gives the path it runs from.
inline constexpr std::string_view kMmcli = "mmcli";
inline constexpr std::chrono::milliseconds kSendPinTimeout{20'000};

// Sends `pin` to the SIM at `sim_path` with Sim.SendPin on the bus at `bus_address` (empty: the
// system bus); ModemManager's refusal comes back as its error text.
[[nodiscard]] std::expected<void, std::string> send_pin(const std::string& bus_address, const std::string& sim_path,
                                                       const base::SecretBuffer& pin,
                                                       std::chrono::milliseconds timeout = kSendPinTimeout);

using PinSender = std::function<std::expected<void, std::string>(const std::string& sim_path, const base::SecretBuffer& pin)>;

class MmcliModem final : public ModemService {
 public:
  // An empty runner is the real one; an empty sender sends on the system bus.
  explicit MmcliModem(network::CommandRunner run = {}, PinSender send = {});
  std::expected<std::vector<MobileSim>, std::string> list_mobile_sims() override;
  std::expected<void, std::string> unlock_mobile_sim_on(std::string_view unlock_target,
                                                       const base::SecretBuffer& pin) override;

 private:
  std::expected<std::string, std::string> mmcli(std::vector<std::string> args);
  network::CommandRunner m_run;
  PinSender m_send;
};

}  // namespace os_actions::modem
