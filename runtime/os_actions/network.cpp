/*
 * Simulates a network service on top of the "network" section of a simulated device's JSON.
 * Readers take a copy of the section and build typed results from it, filling in defaults for many
 * absent members; writers pass a change function to update(), which runs it on the section inside
 * the device's own update. No network state is kept in the object itself, so what one call stores
 * is what a later one reads. The free functions at the end forward to whichever backend is
 * installed, with the simulated one as the slot's default.
 */
#include "os_actions/network.hpp"

#include <openssl/evp.h>

#include <array>

#include <fmt/format.h>

#include "os_actions/backend_slot.hpp"
#include "sim_device/access.hpp"

namespace os_actions::network {
namespace {

using sim_device::Json;
using sim_device::member_or;
using sim_device::optional_member;

constexpr const char* kSection = "network";

// The slot is allocated once and never deleted, so a thread still running while the process exits
// does not find it destroyed.
BackendSlot<NetworkService>& slot() {
  static auto& s = *new BackendSlot<NetworkService>([] { return std::make_shared<SimulatedNetwork>(); });
  return s;
}

// A missing member and one of another type both give the shared empty object, so a reader can go
// straight on to its defaults. The reference otherwise points into parent, which must outlive it.
const Json& member_object(const Json& parent, const char* key) {
  static const auto& empty = *new Json(Json::object());  // never destroyed: workers read it
  auto it = parent.find(key);
  return it != parent.end() && it->is_object() ? *it : empty;
}

// The array counterpart of member_object: looping over a missing list simply runs zero times.
const Json& member_array(const Json& parent, const char* key) {
  static const auto& empty = *new Json(Json::array());  // never destroyed: workers read it
  auto it = parent.find(key);
  return it != parent.end() && it->is_array() ? *it : empty;
}

// The member as an object to change, made one when missing.
Json& object_at(Json& parent, const char* key) {
  // operator[] adds a null member when the key is absent, and the check then turns it into an
  // object. A value of another type is replaced as well, so its old content is lost.
  Json& value = parent[key];
  if (!value.is_object()) value = Json::object();
  return value;
}

// Used by the writers even for searching, so a lookup in a section without the list leaves an
// empty list behind in it.
Json& array_at(Json& parent, const char* key) {
  Json& value = parent[key];
  if (!value.is_array()) value = Json::array();
  return value;
}

Done fail(std::string text) { return std::unexpected(std::move(text)); }

std::vector<std::string> strings_of(const Json& parent, const char* key) {
  std::vector<std::string> out;
  // get throws on an element that is not a string, so this has to be called inside guarded, as its
  // callers do.
  for (const Json& s : member_array(parent, key)) out.push_back(s.get<std::string>());
  return out;
}

// Gives the first match, or null when there is none. The pointer leads into the section's own
// array, so it holds only within the running change and only until a profile is added or erased.
Json* find_profile(Json& section, std::string_view uuid) {
  for (Json& p : array_at(section, "profiles")) {
    if (p.is_object() && member_or<std::string>(p, "uuid", "") == uuid) return &p;
  }
  return nullptr;
}

std::string unknown_profile(std::string_view uuid) { return fmt::format("no saved connection profile {}", uuid); }

// A stable id for a profile the device creates, so a restart shows the same one.
std::string profile_uuid_for(std::string_view ssid) {
  // The id depends on the text alone: the same input gives the same id on each run. Callers put a
  // prefix such as "gsm:" before the name to keep profiles of different kinds apart.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  EVP_Digest(ssid.data(), ssid.size(), digest.data(), &len, EVP_sha256(), nullptr);
  std::string hex;
  // The first 16 of the 32 digest bytes become 32 hex digits, which the groups of 8, 4, 4, 4 and
  // 12 below use up exactly.
  for (unsigned int i = 0; i < 16 && i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20, 12));
}

}  // namespace

// Gives 64 lowercase hex digits. connect_wifi compares this text directly with the stored one, so
// a change of case or format here would make each stored digest stop matching. The passphrase
// itself is read only inside with_text.
std::string passphrase_digest(const base::SecretBuffer& passphrase) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  passphrase.with_text([&](std::string_view text) {
    EVP_Digest(text.data(), text.size(), digest.data(), &len, EVP_sha256(), nullptr);
  });
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

SimulatedNetwork::SimulatedNetwork(std::optional<sim_device::Device> device) : m_device(std::move(device)) {}

// The section is returned by value, so a reader works on its own copy and does not see changes
// made after the call.
std::expected<Json, std::string> SimulatedNetwork::section() const {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  return device->section(kSection);
}

Done SimulatedNetwork::update(const sim_device::Device::Change& change) const {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  // guarded sits inside the callback, so it surrounds the change itself and not the device's work
  // before and after it. The change's own error text is passed back as the result.
  return device->update(kSection, [&](Json& section) -> Done {
    return sim_device::guarded([&]() -> Done { return change(section); });
  });
}

std::expected<WiredState, std::string> SimulatedNetwork::get_wired() {
  // this-> is needed here and in the other readers, because the local variable of the same name
  // already hides the method in its own initializer.
  auto section = this->section();
  if (!section) return std::unexpected(section.error());
  // The optional members stay distinct from empty text: set_wired relies on "interface" being
  // absent to know that there is no wired device.
  return sim_device::guarded([&]() -> std::expected<WiredState, std::string> {
    const Json& wired = member_object(*section, "wired");
    return WiredState{
        .interface = optional_member<std::string>(wired, "interface"),
        .connection = optional_member<std::string>(wired, "connection"),
        .ipv4 = optional_member<std::string>(wired, "ipv4"),
        .enabled = member_or(wired, "enabled", false),
    };
  });
}

std::expected<bool, std::string> SimulatedNetwork::get_wifi() {
  auto section = this->section();
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<bool, std::string> {
    // A device with no "wifi" member reads as switched off, which is also how connect_wifi and
    // list_wifi_networks take it.
    return member_or(member_object(*section, "wifi"), "enabled", false);
  });
}

std::expected<std::vector<WifiNetwork>, std::string> SimulatedNetwork::list_wifi_networks() {
  auto section = this->section();
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<std::vector<WifiNetwork>, std::string> {
    const Json& wifi = member_object(*section, "wifi");
    std::vector<WifiNetwork> out;
    // A radio that is off sees no networks.
    if (!member_or(wifi, "enabled", false)) return out;
    for (const Json& n : member_array(wifi, "networks")) {
      // at() throws when "ssid" is missing, so one such entry stops the whole list instead of
      // being skipped. The other members fall back to a default.
      out.push_back(WifiNetwork{
          .ssid = n.at("ssid").get<std::string>(),
          .secured = member_or(n, "secured", false),
          .connected = member_or(n, "connected", false),
          .security = member_or<std::uint8_t>(n, "security", 0),
          .signal = member_or<std::uint8_t>(n, "signal", 0),
      });
    }
    return out;
  });
}

std::expected<RadioState, std::string> SimulatedNetwork::get_radio_state() {
  auto section = this->section();
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<RadioState, std::string> {
    // Airplane mode is read from the section itself and the rest from "radio". When nothing is
    // stored, Wi-Fi hardware counts as present while everything else counts as absent or off.
    const Json& radio = member_object(*section, "radio");
    return RadioState{
        .airplane_mode = member_or(*section, "airplane_mode", false),
        .wifi_hardware = member_or(radio, "wifi_hardware", true),
        .mobile_hardware = member_or(radio, "mobile_hardware", false),
        .mobile_available = member_or(radio, "mobile_available", false),
        .mobile_enabled = member_or(radio, "mobile_enabled", false),
        .hotspot_enabled = member_or(radio, "hotspot", false),
    };
  });
}

std::expected<ConnectivityState, std::string> SimulatedNetwork::get_connectivity() {
  auto section = this->section();
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<ConnectivityState, std::string> {
    // connection_diagnostics reads the same member with the same default of 0, so the two calls
    // agree on an unchanged device.
    return member_or<std::uint8_t>(*section, "connectivity", 0);
  });
}

std::expected<std::vector<SavedNetworkProfile>, std::string> SimulatedNetwork::list_saved_network_profiles() {
  auto section = this->section();
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<std::vector<SavedNetworkProfile>, std::string> {
    std::vector<SavedNetworkProfile> out;
    for (const Json& p : member_array(*section, "profiles")) {
      // A profile needs both a name and a uuid, since at() throws without them; the uuid is what
      // the other profile calls search by.
      out.push_back(SavedNetworkProfile{
          .name = p.at("name").get<std::string>(),
          .uuid = p.at("uuid").get<std::string>(),
          .connection_type = member_or<std::string>(p, "type", ""),
          .autoconnect = member_or(p, "autoconnect", false),
      });
    }
    return out;
  });
}

std::expected<ConnectionProfileSettings, std::string> SimulatedNetwork::connection_profile_settings(
    std::string_view uuid) {
  auto section = this->section();
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<ConnectionProfileSettings, std::string> {
    for (const Json& p : member_array(*section, "profiles")) {
      // Unlike the listing, this passes over a profile without a uuid instead of failing on it.
      if (member_or<std::string>(p, "uuid", "") != uuid) continue;
      auto it = p.find("settings");
      // A profile whose settings the service cannot read, as a profile of a method it does not know.
      if (it == p.end() || !it->is_object()) {
        // Kept apart from an unknown uuid, which gets its own error after the loop. A profile from
        // create_mobile_profile ends up here, as it is saved without settings, until
        // configure_ipv4 or a policy patch adds them.
        return std::unexpected(fmt::format("settings of {} could not be read", uuid));
      }
      const Json& s = *it;
      ConnectionProfileSettings out;
      // When "ipv4" or "proxy" is missing or not an object, that part of the result keeps its
      // default-constructed value, so a profile with partial settings still reads successfully.
      if (auto ipv4 = s.find("ipv4"); ipv4 != s.end() && ipv4->is_object()) {
        out.ipv4 = Ipv4ProfileSettings{
            .addresses = strings_of(*ipv4, "addresses"),
            .dns = strings_of(*ipv4, "dns"),
            .gateway = optional_member<std::string>(*ipv4, "gateway"),
            .automatic = member_or(*ipv4, "automatic", false),
        };
      }
      if (auto proxy = s.find("proxy"); proxy != s.end() && proxy->is_object()) {
        out.proxy = ProxySetting{
            .applicable = true,
            .url = optional_member<std::string>(*proxy, "url"),
            .kind = member_or<std::uint8_t>(*proxy, "kind", 0),
        };
      }
      // 0xFF marks a value that is not stored, which keeps it apart from a stored 0 such as the
      // one connect_wifi writes for metered.
      out.metered = member_or<std::uint8_t>(s, "metered", 0xFF);
      out.mac = member_or<std::uint8_t>(s, "mac", 0xFF);
      return out;
    }
    return std::unexpected(unknown_profile(uuid));
  });
}

std::expected<std::vector<HotspotClient>, std::string> SimulatedNetwork::list_hotspot_clients() {
  auto section = this->section();
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<std::vector<HotspotClient>, std::string> {
    std::vector<HotspotClient> out;
    for (const Json& c : member_array(*section, "hotspot_clients")) {
      // The id is required, but the signal stays unset when absent, so a client without a reading
      // is not mistaken for one at 0 dBm.
      out.push_back(HotspotClient{.id = c.at("id").get<std::string>(),
                                  .signal_dbm = optional_member<std::int32_t>(c, "signal")});
    }
    return out;
  });
}

std::expected<std::vector<VpnConnection>, std::string> SimulatedNetwork::list_vpn_connections() {
  auto section = this->section();
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<std::vector<VpnConnection>, std::string> {
    std::vector<VpnConnection> out;
    for (const Json& v : member_array(*section, "vpn")) {
      // The "type" member fills kind, and only the id is required because set_vpn_connection finds
      // the entry by it.
      out.push_back(VpnConnection{.id = v.at("id").get<std::string>(),
                                  .name = member_or<std::string>(v, "name", ""),
                                  .kind = member_or<std::string>(v, "type", ""),
                                  .active = member_or(v, "active", false)});
    }
    return out;
  });
}

Done SimulatedNetwork::set_network_autoconnect(std::string_view uuid, bool enabled) {
  return update([&](Json& section) -> Done {
    Json* profile = find_profile(section, uuid);
    // An unknown uuid is an error and creates nothing, here and in the other calls that change a
    // profile by uuid.
    if (!profile) return fail(unknown_profile(uuid));
    (*profile)["autoconnect"] = enabled;
    return {};
  });
}

Done SimulatedNetwork::forget_network_profile(std::string_view uuid) {
  return update([&](Json& section) -> Done {
    Json& profiles = array_at(section, "profiles");
    // Goes by index because erase takes one. It returns right after erasing, so the shifted
    // positions are never used, and only the first match is removed.
    for (std::size_t i = 0; i < profiles.size(); ++i) {
      if (profiles[i].is_object() && member_or<std::string>(profiles[i], "uuid", "") == uuid) {
        profiles.erase(i);
        return {};
      }
    }
    return fail(unknown_profile(uuid));
  });
}

Done SimulatedNetwork::configure_ipv4(std::string_view uuid, const Ipv4Configuration& configuration) {
  return update([&](Json& section) -> Done {
    Json* profile = find_profile(section, uuid);
    if (!profile) return fail(unknown_profile(uuid));
    Json& settings = object_at(*profile, "settings");
    // A manual setup without an address is refused before "ipv4" is touched. An automatic one may
    // still carry addresses, and they are stored as given.
    if (!configuration.automatic && configuration.addresses.empty()) {
      return fail("a manual IPv4 method needs at least one address");
    }
    // Built from scratch and swapped in whole, so nothing from the earlier IPv4 settings survives:
    // leaving out the DNS list clears it. A missing gateway is written as null.
    Json ipv4 = Json::object();
    ipv4["automatic"] = configuration.automatic;
    ipv4["addresses"] = configuration.addresses;
    ipv4["dns"] = configuration.dns;
    ipv4["gateway"] = configuration.gateway ? Json(*configuration.gateway) : Json(nullptr);
    settings["ipv4"] = std::move(ipv4);
    return {};
  });
}

Done SimulatedNetwork::configure_connection_policy_patch(std::string_view uuid, const ConnectionPolicyPatch& patch) {
  return update([&](Json& section) -> Done {
    Json* profile = find_profile(section, uuid);
    if (!profile) return fail(unknown_profile(uuid));
    Json& settings = object_at(*profile, "settings");
    // Only the fields set in the patch are written: one that carries just metered leaves mac and
    // proxy as they were. A proxy is the exception within itself, since its url and kind are
    // replaced together, with null for no url.
    if (patch.metered) settings["metered"] = *patch.metered;
    if (patch.mac) settings["mac"] = *patch.mac;
    if (patch.proxy) {
      Json& proxy = object_at(settings, "proxy");
      proxy["url"] = patch.proxy->url ? Json(*patch.proxy->url) : Json(nullptr);
      proxy["kind"] = patch.proxy->kind;
    }
    return {};
  });
}

Done SimulatedNetwork::set_wifi(bool enabled) {
  return update([&](Json& section) -> Done {
    Json& wifi = object_at(section, "wifi");
    // Switching on only sets the flag and joins no network. The network entries stay stored while
    // the radio is off; list_wifi_networks just stops showing them.
    wifi["enabled"] = enabled;
    // A radio switched off leaves the network it was on.
    if (!enabled) {
      for (Json& n : array_at(wifi, "networks")) {
        if (n.is_object()) n["connected"] = false;
      }
    }
    return {};
  });
}

Done SimulatedNetwork::connect_wifi(std::string_view ssid, const std::optional<base::SecretBuffer>& password) {
  return update([&](Json& section) -> Done {
    Json& wifi = object_at(section, "wifi");
    // The checks down to the password all come before any network is marked, so a refused attempt
    // leaves the current connection as it was.
    if (!member_or(wifi, "enabled", false)) return fail("Wi-Fi is off");
    Json* target = nullptr;
    for (Json& n : array_at(wifi, "networks")) {
      // There is no break, so if two entries share an ssid the last one is joined.
      if (n.is_object() && member_or<std::string>(n, "ssid", "") == ssid) target = &n;
    }
    if (!target) return fail(fmt::format("{} is not in range", ssid));
    if (member_or(*target, "secured", false)) {
      if (!password || password->is_empty()) return fail(fmt::format("{} needs a password", ssid));
      // Only digests are compared. A secured network that has no stored digest accepts no
      // password, since the computed one is 64 characters long. For an open network the password
      // is not looked at.
      if (passphrase_digest(*password) != member_or<std::string>(*target, "passphrase_sha256", "")) {
        return fail(fmt::format("the password for {} was not accepted", ssid));
      }
    }
    // Clearing each entry first keeps at most one network connected. The loop adds nothing to the
    // array, so target still points at its entry afterwards.
    for (Json& n : array_at(wifi, "networks")) {
      if (n.is_object()) n["connected"] = false;
    }
    (*target)["connected"] = true;
    // A network joined for the first time is saved as a profile, as the service does.
    bool saved = false;
    // Name and type must both match, so a mobile profile named like the network does not stop the
    // Wi-Fi profile from being saved.
    for (const Json& p : array_at(section, "profiles")) {
      if (p.is_object() && member_or<std::string>(p, "name", "") == ssid &&
          member_or<std::string>(p, "type", "") == kWifiProfileType) {
        saved = true;
      }
    }
    if (!saved) {
      // The uuid comes from the ssid, so a network that is forgotten and joined again gets its old
      // uuid back. The braces list key and value pairs, which the JSON type turns into objects.
      array_at(section, "profiles")
          .push_back(Json{{"name", std::string(ssid)},
                          {"uuid", profile_uuid_for(ssid)},
                          {"type", std::string(kWifiProfileType)},
                          {"autoconnect", true},
                          {"settings", Json{{"proxy", Json{{"url", nullptr}, {"kind", 0}}}, {"metered", 0}, {"mac", 2}}}});
    }
    return {};
  });
}

Done SimulatedNetwork::set_wired(bool enabled) {
  return update([&](Json& section) -> Done {
    Json& wired = object_at(section, "wired");
    // Without an interface both switching on and switching off are refused, and the fixed text
    // kNoWiredDevice is the error.
    if (!optional_member<std::string>(wired, "interface")) return fail(std::string(kNoWiredDevice));
    wired["enabled"] = enabled;
    return {};
  });
}

Done SimulatedNetwork::set_airplane_mode(bool enabled) {
  return update([&](Json& section) -> Done {
    // Only the flag changes. The Wi-Fi and mobile members keep their values, so they are still
    // there when the mode ends.
    section["airplane_mode"] = enabled;
    return {};
  });
}

Done SimulatedNetwork::set_hotspot(bool enabled) {
  return update([&](Json& section) -> Done {
    // This is the flag get_radio_state reports and configure_hotspot also sets. The stored ssid,
    // band and password digest are not touched, so switching off keeps the configuration.
    object_at(section, "radio")["hotspot"] = enabled;
    return {};
  });
}

Done SimulatedNetwork::set_mobile_broadband(bool enabled) {
  return update([&](Json& section) -> Done {
    Json& radio = object_at(section, "radio");
    // Availability is checked for switching off as well as on, so a device without mobile
    // broadband gets the error either way.
    if (!member_or(radio, "mobile_available", false)) return fail("mobile broadband is unavailable on this device");
    radio["mobile_enabled"] = enabled;
    return {};
  });
}

Done SimulatedNetwork::set_vpn_connection(std::string_view id, bool active) {
  return update([&](Json& section) -> Done {
    for (Json& v : array_at(section, "vpn")) {
      if (v.is_object() && member_or<std::string>(v, "id", "") == id) {
        // Other connections are left alone, so several can be active at once.
        v["active"] = active;
        return {};
      }
    }
    return fail(fmt::format("no VPN connection {}", id));
  });
}

Done SimulatedNetwork::configure_hotspot(const HotspotConfiguration& configuration) {
  // Runs before the device is touched, so a rejected configuration changes nothing.
  auto valid = HotspotConfiguration::validate(configuration.ssid, configuration.password, configuration.band);
  if (!valid) return fail(valid.error());
  // Only the verdict of the check is needed. Its result carries a password of its own, which is
  // wiped at once, and the change below reads the caller's configuration.
  valid->password.zero();
  return update([&](Json& section) -> Done {
    // The device keeps what a restart needs to show the hotspot, and the password only as a digest.
    Json& hotspot = object_at(section, "hotspot");
    hotspot["ssid"] = configuration.ssid;
    hotspot["band"] = configuration.band;
    hotspot["password_sha256"] = passphrase_digest(configuration.password);
    // Configuring also switches the hotspot on; no separate set_hotspot call is needed.
    object_at(section, "radio")["hotspot"] = true;
    return {};
  });
}

Done SimulatedNetwork::create_mobile_profile(std::string_view name, std::string_view apn) {
  return update([&](Json& section) -> Done {
    if (!member_or(member_object(section, "radio"), "mobile_available", false)) {
      return fail("mobile broadband is unavailable on this device");
    }
    if (name.empty()) return fail("mobile profile name must not be empty");
    if (apn.empty()) return fail("access point name must not be empty");
    for (const Json& p : array_at(section, "profiles")) {
      // Any profile with this name counts, whatever its type, so a saved Wi-Fi network called
      // "Home" blocks a mobile profile called "Home". connect_wifi is narrower and compares the
      // type too.
      if (p.is_object() && member_or<std::string>(p, "name", "") == name) {
        return fail(fmt::format("a connection profile named {} already exists", name));
      }
    }
    array_at(section, "profiles")
        .push_back(Json{{"name", std::string(name)},
                        {"uuid", profile_uuid_for(fmt::format("gsm:{}", name))},
                        {"type", "gsm"},
                        {"autoconnect", true},
                        {"apn", std::string(apn)}});
    return {};
  });
}

Done SimulatedNetwork::connect_enterprise_wifi(const EnterpriseWifiConfig& config, const base::SecretBuffer& password) {
  // Checked before the device is opened, so a bad configuration is reported even when Wi-Fi is
  // off.
  if (auto checked = check_enterprise_configuration(config, password); !checked) return checked;
  return update([&](Json& section) -> Done {
    if (!member_or(member_object(section, "wifi"), "enabled", false)) return fail("Wi-Fi is off");
    // An empty profile name falls back to the ssid: ssid "Office" without a name is saved as
    // "Office". This name decides below whether a profile is updated or added.
    const std::string name = config.profile_name.empty() ? config.ssid : config.profile_name;
    Json enterprise{{"ssid", config.ssid},
                    {"method", static_cast<int>(config.method)},
                    {"identity", config.identity},
                    {"ca_certificate", config.ca_certificate}};
    // These members are written only when set, so an absent one is left out and not stored as
    // null.
    if (config.anonymous_identity) enterprise["anonymous_identity"] = *config.anonymous_identity;
    if (config.phase2) enterprise["phase2"] = *config.phase2;
    if (config.client_certificate) enterprise["client_certificate"] = *config.client_certificate;
    if (config.private_key) enterprise["private_key"] = *config.private_key;
    // The password is never written; the profile asks the secret agent for it, as the service does.
    for (Json& p : array_at(section, "profiles")) {
      if (p.is_object() && member_or<std::string>(p, "name", "") == name) {
        // An existing profile keeps its uuid, autoconnect and settings, and only its enterprise
        // part is replaced as a whole. The return right after the move matters, as the code below
        // moves the same object.
        p["enterprise"] = std::move(enterprise);
        return {};
      }
    }
    array_at(section, "profiles")
        .push_back(Json{{"name", name},
                        {"uuid", profile_uuid_for(fmt::format("8021x:{}", name))},
                        {"type", std::string(kWifiProfileType)},
                        {"autoconnect", true},
                        {"enterprise", std::move(enterprise)},
                        {"settings", Json{{"proxy", Json{{"url", nullptr}, {"kind", 0}}}, {"metered", 0}, {"mac", 2}}}});
    return {};
  });
}

std::expected<ConnectionDiagnostics, std::string> SimulatedNetwork::connection_diagnostics() {
  auto section = this->section();
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<ConnectionDiagnostics, std::string> {
    auto it = section->find("diagnostics");
    // A missing report is an error here, while gaps inside a report fall back to defaults or empty
    // lists.
    if (it == section->end() || !it->is_object()) {
      return std::unexpected(std::string("the network service gave no diagnostics report"));
    }
    const Json& d = *it;
    return ConnectionDiagnostics{
        .state = member_or<std::string>(d, "state", ""),
        .connectivity = member_or<std::uint8_t>(*section, "connectivity", 0),
        .device = optional_member<std::string>(d, "device"),
        .address = optional_member<std::string>(d, "address"),
        .gateway = optional_member<std::string>(d, "gateway"),
        .dns = strings_of(d, "dns"),
        .findings = strings_of(d, "findings"),
    };
  });
}

std::expected<std::string, std::string> SimulatedNetwork::captive_portal_uri() {
  auto section = this->section();
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<std::string, std::string> {
    auto uri = optional_member<std::string>(*section, "portal_uri");
    // An absent address and an empty one are treated alike, so a successful result always holds
    // some text.
    if (!uri || uri->empty()) return std::unexpected(std::string("the network reported no sign-in address"));
    return *uri;
  });
}

// Returns a shared pointer, so the forwarding calls below hold the backend until their call ends,
// even if install replaces it meanwhile.
std::shared_ptr<NetworkService> backend() { return slot().get(); }
void install(std::shared_ptr<NetworkService> b) { slot().install(std::move(b)); }

// Each wrapper asks for the backend again on every call, so a newly installed one takes effect
// from the next call on.
std::expected<WiredState, std::string> get_wired() { return backend()->get_wired(); }
std::expected<bool, std::string> get_wifi() { return backend()->get_wifi(); }
std::expected<std::vector<WifiNetwork>, std::string> list_wifi_networks() { return backend()->list_wifi_networks(); }
std::expected<RadioState, std::string> get_radio_state() { return backend()->get_radio_state(); }
std::expected<ConnectivityState, std::string> get_connectivity() { return backend()->get_connectivity(); }
std::expected<std::vector<SavedNetworkProfile>, std::string> list_saved_network_profiles() {
  return backend()->list_saved_network_profiles();
}
std::expected<ConnectionProfileSettings, std::string> connection_profile_settings(std::string_view uuid) {
  return backend()->connection_profile_settings(uuid);
}
std::expected<std::vector<HotspotClient>, std::string> list_hotspot_clients() {
  return backend()->list_hotspot_clients();
}
std::expected<std::vector<VpnConnection>, std::string> list_vpn_connections() {
  return backend()->list_vpn_connections();
}
Done set_network_autoconnect(std::string_view uuid, bool enabled) {
  return backend()->set_network_autoconnect(uuid, enabled);
}
Done forget_network_profile(std::string_view uuid) { return backend()->forget_network_profile(uuid); }
Done configure_ipv4(std::string_view uuid, const Ipv4Configuration& configuration) {
  return backend()->configure_ipv4(uuid, configuration);
}
Done configure_connection_policy_patch(std::string_view uuid, const ConnectionPolicyPatch& patch) {
  return backend()->configure_connection_policy_patch(uuid, patch);
}
Done set_wifi(bool enabled) { return backend()->set_wifi(enabled); }
// The password is passed on by reference, so forwarding makes no further copy of the secret.
Done connect_wifi(std::string_view ssid, const std::optional<base::SecretBuffer>& password) {
  return backend()->connect_wifi(ssid, password);
}
Done set_wired(bool enabled) { return backend()->set_wired(enabled); }
Done set_airplane_mode(bool enabled) { return backend()->set_airplane_mode(enabled); }
Done set_hotspot(bool enabled) { return backend()->set_hotspot(enabled); }
Done set_mobile_broadband(bool enabled) { return backend()->set_mobile_broadband(enabled); }
Done set_vpn_connection(std::string_view id, bool active) { return backend()->set_vpn_connection(id, active); }
Done configure_hotspot(const HotspotConfiguration& configuration) { return backend()->configure_hotspot(configuration); }
Done create_mobile_profile(std::string_view name, std::string_view apn) {
  return backend()->create_mobile_profile(name, apn);
}
Done connect_enterprise_wifi(const EnterpriseWifiConfig& config, const base::SecretBuffer& password) {
  return backend()->connect_enterprise_wifi(config, password);
}
std::expected<ConnectionDiagnostics, std::string> connection_diagnostics() {
  return backend()->connection_diagnostics();
}
std::expected<std::string, std::string> captive_portal_uri() { return backend()->captive_portal_uri(); }

}  // namespace os_actions::network
