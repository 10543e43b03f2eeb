#pragma once
// Network state and changes: the wired interface, the Wi-Fi networks in range, the saved
// connection profiles with their IPv4 and policy settings, the radios, connectivity, VPN
// connections and hotspot clients. `NetworkService` is the one interface for all of them; a
// password crosses it only as a `SecretBuffer`, so a backend can hand it on without copying it
// into a plain string.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret_buffer.hpp"
#include "sim_device/device.hpp"

namespace os_actions::network {

using Done = std::expected<void, std::string>;

// The wired side. No interface means the machine has no wired device.
struct WiredState {
  std::optional<std::string> interface;
  std::optional<std::string> connection;  // name of the active connection
  std::optional<std::string> ipv4;        // address with prefix, e.g. "192.168.1.5/24"
  bool enabled = false;

  [[nodiscard]] bool has_device() const { return interface.has_value(); }
};

struct WifiNetwork {
  std::string ssid;
  bool secured = false;
  bool connected = false;
  std::uint8_t security = 0;  // 0 none, 1 and 2 two passphrase kinds
  std::uint8_t signal = 0;    // 0 to 3
};

inline constexpr std::string_view kWifiProfileType = "802-11-wireless";
inline constexpr std::string_view kWiredProfileType = "802-3-ethernet";

struct SavedNetworkProfile {
  std::string name;
  std::string uuid;
  std::string connection_type;  // kWifiProfileType, kWiredProfileType or another type
  bool autoconnect = false;
};

struct Ipv4ProfileSettings {
  std::vector<std::string> addresses;
  std::vector<std::string> dns;
  std::optional<std::string> gateway;
  bool automatic = false;
};

// The automatic proxy of a profile; some profiles carry no proxy setting at all.
struct ProxySetting {
  bool applicable = false;
  std::optional<std::string> url;
  std::uint8_t kind = 0;
};

// Policy bytes: metered 0 automatic, 1 metered, 2 unmetered; MAC 0 permanent hardware address,
// 1 random each connection, 2 stable per network, 3 NetworkManager's default (the profile sets
// none). `kPolicyOther` is a value that was read but is none of these (an explicit address,
// "preserve"); `kPolicyUnread` one that could not be read.
inline constexpr std::uint8_t kMacDefault = 3;
inline constexpr std::uint8_t kPolicyOther = 0xFE;
inline constexpr std::uint8_t kPolicyUnread = 0xFF;
struct ConnectionProfileSettings {
  std::optional<Ipv4ProfileSettings> ipv4;
  ProxySetting proxy;
  std::uint8_t metered = 0xFF;
  std::uint8_t mac = 0xFF;
  // The address setting itself when `mac` is kPolicyOther (an explicit address, "preserve"), so
  // the editor can say what is kept.
  std::string mac_kept;
};

struct RadioState {
  bool airplane_mode = false;
  bool wifi_hardware = false;
  bool mobile_hardware = false;
  bool mobile_available = false;
  bool mobile_enabled = false;
  bool hotspot_enabled = false;
};

// 0 not checked, 1 offline, 2 sign-in required, 3 limited, 4 connected to the internet.
using ConnectivityState = std::uint8_t;

struct HotspotClient {
  std::string id;
  std::optional<std::int32_t> signal_dbm;
};

struct VpnConnection {
  std::string id;
  std::string name;
  std::string kind;
  bool active = false;
};

struct Ipv4Configuration {
  std::vector<std::string> addresses;
  std::optional<std::string> gateway;
  std::vector<std::string> dns;
  bool automatic = false;
  bool operator==(const Ipv4Configuration&) const = default;
};

// What a policy apply changes; a field left empty stays as it is.
struct ProxyChange {
  std::optional<std::string> url;  // none clears the automatic proxy
  std::uint8_t kind = 0;           // the profile's current proxy kind, carried along
  bool operator==(const ProxyChange&) const = default;
};
struct ConnectionPolicyPatch {
  std::optional<ProxyChange> proxy;
  std::optional<std::uint8_t> metered;
  std::optional<std::uint8_t> mac;
  bool operator==(const ConnectionPolicyPatch&) const = default;
};

inline constexpr std::string_view kNoWiredDevice = "wired networking is unavailable on this device";

// The hotspot this device offers. The password stays in its buffer; `qr_payload` is the only
// place it is written into a text, and that text goes straight to the QR encoder.
struct HotspotConfiguration {
  std::string ssid;
  base::SecretBuffer password;
  std::uint8_t band = 0;  // 0 automatic, 1 2.4 GHz, 2 5 GHz

  // An SSID of 1 to 32 bytes, a WPA2 passphrase of 8 to 63 printable ASCII characters or 64
  // hexadecimal digits, a known band; the refusal is a validation text. The password is copied.
  [[nodiscard]] static std::expected<HotspotConfiguration, std::string> validate(std::string ssid,
                                                                                const base::SecretBuffer& password,
                                                                                std::uint8_t band);
  // The usual Wi-Fi join code ("WIFI:T:WPA;S:<name>;P:<password>;;") with "\", ";", ",", ":"
  // and double quotes escaped in the name and the password.
  [[nodiscard]] std::expected<base::SecretBuffer, std::string> qr_payload() const;
};

// An 802.1X network. Every path is a local file; the CA certificate is mandatory, so the server
// is always checked.
struct EnterpriseWifiConfig {
  enum class Method : std::uint8_t { peap = 0, ttls = 1, tls = 2 };
  std::string profile_name;
  std::string ssid;
  std::string identity;
  std::optional<std::string> anonymous_identity;
  std::string ca_certificate;
  Method method = Method::peap;
  std::optional<std::string> phase2;  // lower case
  std::optional<std::string> client_certificate;
  std::optional<std::string> private_key;
  bool operator==(const EnterpriseWifiConfig&) const = default;
};

// The checks every backend makes before an 802.1X profile is written: the fields the method
// needs, and a CA certificate that is an absolute path to a readable X.509 certificate.
[[nodiscard]] Done check_enterprise_configuration(const EnterpriseWifiConfig& config,
                                                  const base::SecretBuffer& password);

// What a diagnostics run found, without sending traffic anywhere.
struct ConnectionDiagnostics {
  std::string state;  // the network service's state text
  ConnectivityState connectivity = 0;
  std::optional<std::string> device;
  std::optional<std::string> address;
  std::optional<std::string> gateway;
  std::vector<std::string> dns;
  std::vector<std::string> findings;
  bool operator==(const ConnectionDiagnostics&) const = default;
};

class NetworkService {
 public:
  virtual ~NetworkService() = default;
  virtual std::expected<WiredState, std::string> get_wired() = 0;
  virtual std::expected<bool, std::string> get_wifi() = 0;
  virtual std::expected<std::vector<WifiNetwork>, std::string> list_wifi_networks() = 0;
  virtual std::expected<RadioState, std::string> get_radio_state() = 0;
  virtual std::expected<ConnectivityState, std::string> get_connectivity() = 0;
  virtual std::expected<std::vector<SavedNetworkProfile>, std::string> list_saved_network_profiles() = 0;
  virtual std::expected<ConnectionProfileSettings, std::string> connection_profile_settings(std::string_view uuid) = 0;
  virtual std::expected<std::vector<HotspotClient>, std::string> list_hotspot_clients() = 0;
  virtual std::expected<std::vector<VpnConnection>, std::string> list_vpn_connections() = 0;
  virtual Done set_network_autoconnect(std::string_view uuid, bool enabled) = 0;
  virtual Done forget_network_profile(std::string_view uuid) = 0;
  virtual Done configure_ipv4(std::string_view uuid, const Ipv4Configuration& configuration) = 0;
  virtual Done configure_connection_policy_patch(std::string_view uuid, const ConnectionPolicyPatch& patch) = 0;
  virtual Done set_wifi(bool enabled) = 0;
  // `password` none joins without one.
  virtual Done connect_wifi(std::string_view ssid, const std::optional<base::SecretBuffer>& password) = 0;
  virtual Done set_wired(bool enabled) = 0;
  virtual Done set_airplane_mode(bool enabled) = 0;
  virtual Done set_hotspot(bool enabled) = 0;
  virtual Done set_mobile_broadband(bool enabled) = 0;
  virtual Done set_vpn_connection(std::string_view id, bool active) = 0;
  // Writes the hotspot profile and starts it.
  virtual Done configure_hotspot(const HotspotConfiguration& configuration) = 0;
  virtual Done create_mobile_profile(std::string_view name, std::string_view apn) = 0;
  // Checks the configuration (`check_enterprise_configuration`) before anything is written.
  virtual Done connect_enterprise_wifi(const EnterpriseWifiConfig& config, const base::SecretBuffer& password) = 0;
  virtual std::expected<ConnectionDiagnostics, std::string> connection_diagnostics() = 0;
  // The address of the sign-in page of the network's captive portal.
  virtual std::expected<std::string, std::string> captive_portal_uri() = 0;
};

// The simulated device's "network" section. Secured networks hold the SHA-256 digest of their
// passphrase, never the passphrase; a join compares digests.
class SimulatedNetwork final : public NetworkService {
 public:
  explicit SimulatedNetwork(std::optional<sim_device::Device> device = std::nullopt);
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
  std::expected<sim_device::Json, std::string> section() const;
  Done update(const sim_device::Device::Change& change) const;

  std::optional<sim_device::Device> m_device;
};

// Lower-case hexadecimal SHA-256 of the buffer's text, as the simulated device stores it.
[[nodiscard]] std::string passphrase_digest(const base::SecretBuffer& passphrase);

std::shared_ptr<NetworkService> backend();
void install(std::shared_ptr<NetworkService> backend);

std::expected<WiredState, std::string> get_wired();
std::expected<bool, std::string> get_wifi();
std::expected<std::vector<WifiNetwork>, std::string> list_wifi_networks();
std::expected<RadioState, std::string> get_radio_state();
std::expected<ConnectivityState, std::string> get_connectivity();
std::expected<std::vector<SavedNetworkProfile>, std::string> list_saved_network_profiles();
std::expected<ConnectionProfileSettings, std::string> connection_profile_settings(std::string_view uuid);
std::expected<std::vector<HotspotClient>, std::string> list_hotspot_clients();
std::expected<std::vector<VpnConnection>, std::string> list_vpn_connections();
Done set_network_autoconnect(std::string_view uuid, bool enabled);
Done forget_network_profile(std::string_view uuid);
Done configure_ipv4(std::string_view uuid, const Ipv4Configuration& configuration);
Done configure_connection_policy_patch(std::string_view uuid, const ConnectionPolicyPatch& patch);
Done set_wifi(bool enabled);
Done connect_wifi(std::string_view ssid, const std::optional<base::SecretBuffer>& password);
Done set_wired(bool enabled);
Done set_airplane_mode(bool enabled);
Done set_hotspot(bool enabled);
Done set_mobile_broadband(bool enabled);
Done set_vpn_connection(std::string_view id, bool active);
Done configure_hotspot(const HotspotConfiguration& configuration);
Done create_mobile_profile(std::string_view name, std::string_view apn);
Done connect_enterprise_wifi(const EnterpriseWifiConfig& config, const base::SecretBuffer& password);
std::expected<ConnectionDiagnostics, std::string> connection_diagnostics();
std::expected<std::string, std::string> captive_portal_uri();

}  // namespace os_actions::network
