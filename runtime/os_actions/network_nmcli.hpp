#pragma once
// Networking on the machine's NetworkManager, through its command-line client. Every call is one
// or more bounded nmcli runs in terse mode, in the C locale, with an argument list (never a
// shell). NetworkManager stays the source of truth: nothing is cached between calls.
//
// A uuid, device or VPN reaches a command only as the value the service lists right then; a
// network name, APN or identity typed by the person (or broadcast by anyone nearby) is passed as
// the value of a keyword and refused when nmcli could read it as an option or a help request.
// Secrets never appear on an argument list: they go to `nmcli … passwd-file /dev/stdin` on
// standard input, from a buffer that is zeroed when the run returns.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bounded_command.hpp"
#include "base/secret_buffer.hpp"
#include "os_actions/network.hpp"

namespace os_actions::network {

// The programs by their names in the table of programs (base/programs.hpp), which gives the path
// each runs from.
inline constexpr std::string_view kNmcli = "nmcli";
inline constexpr std::string_view kIw = "iw";
inline constexpr std::string_view kBusctl = "busctl";
inline constexpr std::chrono::milliseconds kNmcliReadTimeout{10'000};
inline constexpr std::chrono::milliseconds kNmcliJoinTimeout{45'000};
inline constexpr std::string_view kHotspotProfileName = "Zorv Hotspot";
inline constexpr std::string_view kUnsafeValue = "this name cannot be handed to NetworkManager safely";

// Runs one program, named as in the table of programs, to its end; `input`, when given, is
// written to its standard input. Tests record the runs and answer with recorded output.
using CommandRunner = std::function<bounded_command::Result(
    std::string_view program, const std::vector<std::string>& args, const base::SecretBuffer* input,
    std::chrono::milliseconds timeout)>;

// The real run: the program from the table of programs (its absolute path, or the stand-in
// chosen at start), bounded, output capped at 1 MiB, in the C locale.
[[nodiscard]] CommandRunner c_locale_runner();

// One line of terse output split at unescaped ":", with "\:" and "\\" unescaped. A field that is
// "--" (nmcli's "no value") reads as empty.
[[nodiscard]] std::vector<std::string> split_terse(std::string_view line);
// Every non-empty line of the output, split.
[[nodiscard]] std::vector<std::vector<std::string>> terse_rows(std::string_view output);

// The parsers, apart so that recorded outputs can be read without a runner.
[[nodiscard]] std::vector<WifiNetwork> parse_wifi_list(std::string_view output);
[[nodiscard]] ConnectivityState parse_connectivity(std::string_view word);
[[nodiscard]] std::vector<SavedNetworkProfile> parse_profiles(std::string_view output);
[[nodiscard]] std::vector<VpnConnection> parse_vpns(std::string_view output);
[[nodiscard]] ConnectionProfileSettings parse_profile_settings(std::string_view output);
[[nodiscard]] std::vector<HotspotClient> parse_station_dump(std::string_view output);

class NmcliNetwork final : public NetworkService {
 public:
  // An empty runner is the real one.
  explicit NmcliNetwork(CommandRunner run = {});

  std::expected<WiredState, std::string> get_wired() override;
  std::expected<bool, std::string> get_wifi() override;
  std::expected<std::vector<WifiNetwork>, std::string> list_wifi_networks() override;
  std::expected<RadioState, std::string> get_radio_state() override;
  std::expected<ConnectivityState, std::string> get_connectivity() override;
  std::expected<std::vector<SavedNetworkProfile>, std::string> list_saved_network_profiles() override;
  std::expected<ConnectionProfileSettings, std::string> connection_profile_settings(std::string_view uuid) override;
  std::expected<std::vector<HotspotClient>, std::string> list_hotspot_clients() override;
  std::expected<std::vector<VpnConnection>, std::string> list_vpn_connections() override;
  Done set_network_autoconnect(std::string_view uuid, bool enabled) override;
  Done forget_network_profile(std::string_view uuid) override;
  Done configure_ipv4(std::string_view uuid, const Ipv4Configuration& configuration) override;
  Done configure_connection_policy_patch(std::string_view uuid, const ConnectionPolicyPatch& patch) override;
  Done set_wifi(bool enabled) override;
  Done connect_wifi(std::string_view ssid, const std::optional<base::SecretBuffer>& password) override;
  Done set_wired(bool enabled) override;
  Done set_airplane_mode(bool enabled) override;
  Done set_hotspot(bool enabled) override;
  Done set_mobile_broadband(bool enabled) override;
  Done set_vpn_connection(std::string_view id, bool active) override;
  Done configure_hotspot(const HotspotConfiguration& configuration) override;
  Done create_mobile_profile(std::string_view name, std::string_view apn) override;
  Done connect_enterprise_wifi(const EnterpriseWifiConfig& config, const base::SecretBuffer& password) override;
  std::expected<ConnectionDiagnostics, std::string> connection_diagnostics() override;
  std::expected<std::string, std::string> captive_portal_uri() override;

 private:
  struct Device {
    std::string name;
    std::string type;
    std::string state;
    std::string connection;
  };
  std::expected<std::string, std::string> nmcli(std::vector<std::string> args,
                                                std::chrono::milliseconds timeout = kNmcliReadTimeout,
                                                const base::SecretBuffer* input = nullptr);
  std::expected<std::string, std::string> run(std::string_view program, std::vector<std::string> args,
                                              std::chrono::milliseconds timeout);
  std::expected<std::vector<Device>, std::string> devices();
  std::expected<SavedNetworkProfile, std::string> listed_profile(std::string_view uuid);
  std::expected<std::optional<SavedNetworkProfile>, std::string> hotspot_profile();
  // Adds a profile with `add_args` ("connection add …"), then brings it up with the secret line
  // on standard input; a failed first join deletes the new profile.
  Done add_and_join(std::vector<std::string> add_args, std::string_view secret_key, const base::SecretBuffer& secret);
  Done join_with_secret(const std::string& uuid, std::string_view secret_key, const base::SecretBuffer& secret);
  // The uuid of a saved Wi-Fi profile (a hotspot's aside) whose SSID is `ssid`, matched by its
  // `802-11-wireless.ssid` and not its name; none when no profile has it.
  std::expected<std::optional<std::string>, std::string> saved_wifi_profile(std::string_view ssid);

  CommandRunner m_run;
};

// True when `nmcli -t -f RUNNING general` answers "running" within the time limit.
[[nodiscard]] bool networkmanager_running(const CommandRunner& run, std::chrono::milliseconds timeout);

}  // namespace os_actions::network
