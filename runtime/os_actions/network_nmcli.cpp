/*
 * Drives NetworkManager by running its command-line client and reading the terse text it prints. A
 * read asks for named columns and hands the output to a parser that picks them by position or key,
 * so the column list and its parser must change together. A change to a saved profile first finds
 * its uuid in a fresh listing, then modifies, starts or deletes it. Secrets travel on standard
 * input through `join_with_secret`, not in the arguments. The methods keep no network state
 * between calls; the command runner is the one member they use.
 */
#include "os_actions/network_nmcli.hpp"

#include "base/programs.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

#include <fmt/format.h>

#include "base/text.hpp"
#include "os_actions/command_error.hpp"
#include "sim_device/access.hpp"

namespace os_actions::network {
namespace {

using Args = std::vector<std::string>;

// Pieces are trimmed, and empty ones and nmcli's "--" for no value are dropped, so "a, --,b" gives
// "a" and "b". Order and duplicates are kept.
std::vector<std::string> split_list(std::string_view text, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    // The last piece has no separator and `find` gives npos. Without the clamp to the size, `end +
    // 1` would wrap to 0 and the loop would start over.
    const auto end = std::min(text.find(separator, start), text.size());
    if (auto piece = std::string(base::text::trim_ascii(text.substr(start, end - start), base::text::kBlanksAndLineEnds)); !piece.empty() && piece != "--") out.push_back(piece);
    start = end + 1;
  }
  return out;
}

// Turns nmcli's empty field into an absent value, so callers need not tell an empty text from a
// missing one.
std::optional<std::string> non_empty(std::string value) {
  if (value.empty()) return std::nullopt;
  return value;
}

// nmcli reads an argument that starts with "-" as an option wherever it stands, and one that
// names "help" (or a prefix of it) right after a command as a request for help. A value from
// outside that could be read so is refused rather than passed on.
Done safe_value(std::string_view value) {
  // The prefix test is the reverse of the usual one: "h", "he", "hel" and "help" are refused,
  // while "helper" and "Help" pass. The empty text is exempted because "help" starts with it too,
  // and an empty value is how a setting is cleared.
  if (value.starts_with('-') || (!value.empty() && std::string_view("help").starts_with(value))) {
    return std::unexpected(std::string(kUnsafeValue));
  }
  return {};
}

// The secret line of a passwd-file ends at its line break; a secret holding one (or a NUL)
// could add lines of its own.
Done single_line(const base::SecretBuffer& secret) {
  // The length 3 is given explicitly, since a view built from the bare literal would end before
  // the NUL.
  const bool ok = secret.with_text([](std::string_view t) { return t.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos; });
  if (!ok) return std::unexpected(std::string("the password holds a line break"));
  return {};
}

std::string on_off(bool on) { return on ? "on" : "off"; }
std::string yes_no(bool yes) { return yes ? "yes" : "no"; }

// Fields of "key:value" lines (nmcli's multi-line terse form), with "[n]" dropped from keys and
// values of repeated keys joined by ",".
std::map<std::string, std::string> key_values(std::string_view output) {
  std::map<std::string, std::string> out;
  for (auto& row : terse_rows(output)) {
    if (row.empty()) continue;
    std::string key = row[0];
    if (const auto bracket = key.find('['); bracket != std::string::npos) key.resize(bracket);
    std::string value;
    // `split_terse` cut the line at every unescaped colon, but just the first one ends the key.
    // The rest are put back, so "key:a:b" yields the value "a:b".
    for (std::size_t i = 1; i < row.size(); ++i) {
      if (i > 1) value.push_back(':');
      value += row[i];
    }
    // `emplace` leaves an existing entry alone, so a repeated key is appended by hand:
    // "IP4.DNS[1]:a" and "IP4.DNS[2]:b" become "IP4.DNS" with "a,b". Empty repeats add nothing,
    // and an empty first value gets no leading comma.
    auto [it, added] = out.emplace(key, value);
    if (!added && !value.empty()) it->second += (it->second.empty() ? "" : ",") + value;
  }
  return out;
}

// A missing key and an empty value look the same here. Where the difference matters,
// `parse_profile_settings` asks the map itself.
std::string value_of(const std::map<std::string, std::string>& fields, const std::string& key) {
  auto it = fields.find(key);
  return it == fields.end() ? std::string() : it->second;
}

// nmcli may add detail to the word, as in "connected (externally)", and a device still
// "connecting" already counts as switched on. "disconnected" matches none of the tests.
bool device_connected(std::string_view state) {
  return state == "connected" || state.starts_with("connected ") || state.starts_with("connecting");
}

// "Connection 'x' (uuid) successfully added." — the uuid between the last parentheses.
std::optional<std::string> added_uuid(std::string_view output) {
  // Searched from the end because the profile name may hold parentheses itself: "Connection 'Cafe
  // (2)' (abc) successfully added." gives "abc". Empty parentheses count as no uuid.
  const auto close = output.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  const auto open = output.rfind('(', close);
  if (open == std::string_view::npos) return std::nullopt;
  return non_empty(std::string(output.substr(open + 1, close - open - 1)));
}

}  // namespace

// Runs the programs in the C locale, because the parsers compare English words such as "connected"
// and "enabled", which a translated nmcli would not print.
CommandRunner c_locale_runner() {
  return [](std::string_view name, const std::vector<std::string>& args, const base::SecretBuffer* input,
            std::chrono::milliseconds timeout) {
    const bounded_command::Environment c_locale{{"LC_ALL", "C"}, {"LANG", "C"}};
    const std::string program = programs::path(name);
    if (!input) {
      return bounded_command::run(program, args, std::nullopt, bounded_command::kDefaultOutputCap, timeout, c_locale);
    }
    // The program runs inside the callback, so the secret is passed on as a view and no copy of it
    // is made in this function.
    return input->with_text([&](std::string_view text) {
      return bounded_command::run(program, args, text, bounded_command::kDefaultOutputCap, timeout, c_locale);
    });
  };
}

// Undoes nmcli's terse escaping: `a\:b::--` gives "a:b" and two empty fields. The list starts with
// one field, so the result is never empty and `row[0]` exists for every row.
std::vector<std::string> split_terse(std::string_view line) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Just `\:` and `\\` are escapes. A backslash before another character, or at the end of the
    // line, is kept as it stands.
    if (c == '\\' && i + 1 < line.size() && (line[i + 1] == ':' || line[i + 1] == '\\')) {
      fields.back().push_back(line[++i]);
    } else if (c == ':') {
      fields.emplace_back();
    } else {
      fields.back().push_back(c);
    }
  }
  for (auto& field : fields) {
    if (field == "--") field.clear();
  }
  return fields;
}

// Empty lines are dropped and a last line without a line break still counts. Rows may differ in
// length, so a caller that reads past the first field checks the size.
std::vector<std::vector<std::string>> terse_rows(std::string_view output) {
  std::vector<std::vector<std::string>> rows;
  std::size_t start = 0;
  while (start < output.size()) {
    auto end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    auto line = output.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) rows.push_back(split_terse(line));
    start = end + 1;
  }
  return rows;
}

// Merges the access points of one SSID into one entry, in order of first appearance. "Home" seen
// at 40 and at 80 gives a single network with signal 3, connected if either point is in use.
std::vector<WifiNetwork> parse_wifi_list(std::string_view output) {
  struct Seen {
    WifiNetwork network;
    // Below the lowest real strength, so the first access point fills in security and signal even
    // at strength 0.
    int strength = -1;
  };
  std::vector<Seen> seen;
  for (const auto& row : terse_rows(output)) {
    // A hidden network has no SSID to show or join by, so its row is skipped.
    if (row.size() < 4 || row[1].empty()) continue;
    int strength = 0;
    const auto signal_text = std::string(base::text::trim_ascii(row[3], base::text::kBlanksAndLineEnds));
    // `from_chars` leaves `strength` at 0 when the text is not a number; the clamp then bounds
    // what was read.
    std::from_chars(signal_text.data(), signal_text.data() + signal_text.size(), strength);
    strength = std::clamp(strength, 0, 100);
    const auto security = std::string(base::text::trim_ascii(row[2], base::text::kBlanksAndLineEnds));
    // An open network or one with OWE needs no passphrase and gets 0. Just the exact text "WPA3"
    // gets 2; a mixed "WPA2 WPA3" gets 1, which makes `connect_wifi` choose "wpa-psk".
    const std::uint8_t kind = security.empty() || security.starts_with("OWE") ? 0 : security == "WPA3" ? 2 : 1;
    const bool in_use = std::string(base::text::trim_ascii(row[0], base::text::kBlanksAndLineEnds)) == "*";
    auto it = std::ranges::find_if(seen, [&](const Seen& s) { return s.network.ssid == row[1]; });
    if (it == seen.end()) {
      seen.push_back(Seen{.network = WifiNetwork{.ssid = row[1]}});
      // `push_back` may move the elements, so the iterator is taken again.
      it = std::prev(seen.end());
    }
    it->network.connected = it->network.connected || in_use;
    // Security and signal are taken together from the strongest access point, so they describe the
    // same one; on a tie the first listed stays. The steps are 24 to 0, 25 to 1, 50 to 2 and 75 to
    // 3.
    if (strength > it->strength) {
      it->strength = strength;
      it->network.security = kind;
      it->network.secured = kind != 0;
      it->network.signal = static_cast<std::uint8_t>(strength < 25 ? 0 : strength < 50 ? 1 : strength < 75 ? 2 : 3);
    }
  }
  std::vector<WifiNetwork> out;
  out.reserve(seen.size());
  for (auto& s : seen) out.push_back(std::move(s.network));
  return out;
}

// Unrecognized words, and an empty text, give 0 for not checked. "full" has the highest code,
// which `connection_diagnostics` relies on when it tests for less than 4.
ConnectivityState parse_connectivity(std::string_view word) {
  const auto w = std::string(base::text::trim_ascii(word, base::text::kBlanksAndLineEnds));
  if (w == "none") return 1;
  if (w == "portal") return 2;
  if (w == "limited") return 3;
  if (w == "full") return 4;
  return 0;
}

// Reads the columns NAME, UUID, TYPE and AUTOCONNECT by position; a fifth column is allowed and
// ignored. A row without a uuid is dropped, since later commands address a profile by it.
std::vector<SavedNetworkProfile> parse_profiles(std::string_view output) {
  std::vector<SavedNetworkProfile> out;
  for (const auto& row : terse_rows(output)) {
    if (row.size() < 4 || row[1].empty()) continue;
    out.push_back(SavedNetworkProfile{
        .name = row[0], .uuid = row[1], .connection_type = row[2], .autoconnect = row[3] == "yes"});
  }
  return out;
}

// Takes the same listing as `parse_profiles`, but needs the fifth column for the active flag. The
// profile name doubles as the id, and `set_vpn_connection` looks it up again by that name.
std::vector<VpnConnection> parse_vpns(std::string_view output) {
  std::vector<VpnConnection> out;
  for (const auto& row : terse_rows(output)) {
    if (row.size() < 5 || row[1].empty() || (row[2] != "vpn" && row[2] != "wireguard")) continue;
    out.push_back(VpnConnection{.id = row[0], .name = row[0], .kind = row[2], .active = row[4] == "yes"});
  }
  return out;
}

ConnectionProfileSettings parse_profile_settings(std::string_view output) {
  const auto fields = key_values(output);
  ConnectionProfileSettings out;
  const auto method = value_of(fields, "ipv4.method");
  // Other methods, such as the "shared" one of the hotspot profile, leave `ipv4` empty, as
  // `Ipv4ProfileSettings` can express just automatic and manual.
  if (method == "auto" || method == "manual") {
    out.ipv4 = Ipv4ProfileSettings{
        .addresses = split_list(value_of(fields, "ipv4.addresses"), ','),
        .dns = split_list(value_of(fields, "ipv4.dns"), ','),
        .gateway = non_empty(std::string(base::text::trim_ascii(value_of(fields, "ipv4.gateway"), base::text::kBlanksAndLineEnds))),
        .automatic = method == "auto",
    };
  }
  // Presence of the key is what counts: a profile without a proxy section prints no such line,
  // while one with the proxy switched off does.
  if (fields.contains("proxy.method")) {
    out.proxy.applicable = true;
    if (value_of(fields, "proxy.method") == "auto") out.proxy.url = non_empty(std::string(base::text::trim_ascii(value_of(fields, "proxy.pac-url"), base::text::kBlanksAndLineEnds)));
  }
  // Never destroyed: these are read on workers, which may outlive the program's static objects.
  using Codes = std::map<std::string, std::uint8_t>;
  static const auto& kMetered = *new Codes{{"unknown", 0}, {"yes", 1}, {"no", 2}};
  static const auto& kMac = *new Codes{{"permanent", 0}, {"random", 1}, {"stable", 2}, {"", kMacDefault}};
  // A field that is there but holds none of the choices was read all the same: it is kept as it
  // is, and the editor says so. An empty address is NetworkManager's default, a value like any.
  const auto code = [&fields](const Codes& codes, const std::string& key) -> std::uint8_t {
    // Looked up directly rather than through `value_of`, which would turn a missing field into an
    // empty text. A wired profile would then seem to have the default MAC policy instead of an
    // unread one.
    auto field = fields.find(key);
    if (field == fields.end()) return kPolicyUnread;
    auto it = codes.find(field->second);
    return it == codes.end() ? kPolicyOther : it->second;
  };
  out.metered = code(kMetered, "connection.metered");
  out.mac = code(kMac, "802-11-wireless.cloned-mac-address");
  // `key_values` has put the colons back, so an explicit hardware address is kept whole.
  if (out.mac == kPolicyOther) out.mac_kept = value_of(fields, "802-11-wireless.cloned-mac-address");
  return out;
}

// Reads the output of iw: a "Station" line opens a client and the indented lines after it belong
// to that client. An empty output gives no clients.
std::vector<HotspotClient> parse_station_dump(std::string_view output) {
  std::vector<HotspotClient> out;
  std::size_t start = 0;
  while (start < output.size()) {
    auto end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    const auto line = std::string(base::text::trim_ascii(output.substr(start, end - start), base::text::kBlanksAndLineEnds));
    start = end + 1;
    if (line.starts_with("Station ")) {
      auto id = line.substr(8);
      // The address ends at the first space, before the interface note; without a space the whole
      // rest is taken.
      id = id.substr(0, id.find(' '));
      out.push_back(HotspotClient{.id = id});
    } else if (line.starts_with("signal:") && !out.empty() && !out.back().signal_dbm) {
      // `from_chars` stops at the first character that is not part of the number, so "-45 [-47,
      // -50] dBm" gives -45. Just the first readable signal of a station is kept, and a "signal
      // avg:" line does not match the prefix.
      const auto value = std::string(base::text::trim_ascii(std::string_view(line).substr(7), base::text::kBlanksAndLineEnds));
      std::int32_t dbm = 0;
      const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), dbm);
      if (ec == std::errc()) out.back().signal_dbm = dbm;
    }
  }
  return out;
}

// An empty runner is replaced by the default one, so `m_run` can be called without a check.
NmcliNetwork::NmcliNetwork(CommandRunner run) : m_run(run ? std::move(run) : c_locale_runner()) {}

std::expected<std::string, std::string> NmcliNetwork::nmcli(std::vector<std::string> args,
                                                            std::chrono::milliseconds timeout,
                                                            const base::SecretBuffer* input) {
  // The terse option is global and must stand before the object word, so it goes in front of the
  // caller's arguments.
  args.insert(args.begin(), "-t");
  auto out = m_run(kNmcli, args, input, timeout);
  // A command that could not be run and one that ended with a failure status both become one error
  // text, so callers have a single case to handle.
  if (!out || !out->status.success()) return std::unexpected(command_error_text(kNmcli, out));
  return std::move(out->stdout_bytes);
}

// The counterpart of `nmcli` for the other programs: no terse option is added and no input can be
// given.
std::expected<std::string, std::string> NmcliNetwork::run(std::string_view program, std::vector<std::string> args,
                                                          std::chrono::milliseconds timeout) {
  auto out = m_run(program, args, nullptr, timeout);
  if (!out || !out->status.success()) return std::unexpected(command_error_text(program, out));
  return std::move(out->stdout_bytes);
}

std::expected<std::vector<NmcliNetwork::Device>, std::string> NmcliNetwork::devices() {
  auto out = nmcli({"-f", "DEVICE,TYPE,STATE,CONNECTION", "device"});
  if (!out) return std::unexpected(out.error());
  std::vector<Device> devices;
  for (auto& row : terse_rows(*out)) {
    if (row.size() < 4 || row[0].empty()) continue;
    devices.push_back(Device{.name = row[0], .type = row[1], .state = row[2], .connection = row[3]});
  }
  return devices;
}

// Confirms that the uuid belongs to a saved profile. Callers then use the uuid from the listing,
// so the caller's own text does not reach a command line.
std::expected<SavedNetworkProfile, std::string> NmcliNetwork::listed_profile(std::string_view uuid) {
  auto profiles = list_saved_network_profiles();
  if (!profiles) return std::unexpected(profiles.error());
  auto it = std::ranges::find_if(*profiles, [&](const SavedNetworkProfile& p) { return p.uuid == uuid; });
  if (it == profiles->end()) return std::unexpected(std::string("no such connection profile"));
  return *it;
}

// Has three outcomes: an error when the listing failed, an empty optional when no hotspot was set
// up, or the profile. Name and type must both match, so a wired profile with the hotspot's name is
// passed over.
std::expected<std::optional<SavedNetworkProfile>, std::string> NmcliNetwork::hotspot_profile() {
  auto profiles = list_saved_network_profiles();
  if (!profiles) return std::unexpected(profiles.error());
  auto it = std::ranges::find_if(*profiles, [](const SavedNetworkProfile& p) {
    return p.name == kHotspotProfileName && p.connection_type == kWifiProfileType;
  });
  if (it == profiles->end()) return std::optional<SavedNetworkProfile>();
  return std::optional<SavedNetworkProfile>(*it);
}

std::expected<WiredState, std::string> NmcliNetwork::get_wired() {
  auto devices = this->devices();
  if (!devices) return std::unexpected(devices.error());
  // Takes the first Ethernet device listed, the same choice as `set_wired`, so state and switch
  // concern the same device.
  auto it = std::ranges::find_if(*devices, [](const Device& d) { return d.type == "ethernet"; });
  WiredState out;
  // No wired device is a normal answer, not an error: the state goes back with no interface.
  if (it == devices->end()) return out;
  out.interface = it->name;
  out.connection = non_empty(it->connection);
  out.enabled = device_connected(it->state);
  if (out.enabled) {
    auto address = nmcli({"-g", "IP4.ADDRESS", "device", "show", it->name});
    if (!address) return std::unexpected(address.error());
    const auto rows = terse_rows(*address);
    if (!rows.empty()) {
      std::string joined;
      // The output has no key, so the fields are merely pieces cut at colons; they are joined
      // again before the address is taken.
      for (std::size_t i = 0; i < rows[0].size(); ++i) joined += (i ? ":" : "") + rows[0][i];
      // Several addresses stand on one line with " | " between them and the first is used: "a/24 |
      // b/24" gives "a/24". With a single address `find` gives npos and the whole text stays.
      out.ipv4 = non_empty(std::string(base::text::trim_ascii(joined.substr(0, joined.find(" | ")), base::text::kBlanksAndLineEnds)));
    }
  }
  return out;
}

std::expected<bool, std::string> NmcliNetwork::get_wifi() {
  auto out = nmcli({"-f", "WIFI", "radio"});
  if (!out) return std::unexpected(out.error());
  return std::string(base::text::trim_ascii(*out, base::text::kBlanksAndLineEnds)) == "enabled";
}

std::expected<std::vector<WifiNetwork>, std::string> NmcliNetwork::list_wifi_networks() {
  auto out = nmcli({"-f", "IN-USE,SSID,SECURITY,SIGNAL", "device", "wifi", "list"});
  if (!out) return std::unexpected(out.error());
  return parse_wifi_list(*out);
}

std::expected<RadioState, std::string> NmcliNetwork::get_radio_state() {
  auto radio = nmcli({"-f", "WIFI-HW,WIFI,WWAN-HW,WWAN", "radio"});
  if (!radio) return std::unexpected(radio.error());
  const auto rows = terse_rows(*radio);
  if (rows.empty() || rows[0].size() < 4) return std::unexpected(std::string("NetworkManager gave no radio state"));
  const auto& r = rows[0];
  // Airplane mode is derived from the two switches: Wi-Fi and mobile broadband must both be off.
  // `set_airplane_mode` produces this state by switching all radios off.
  RadioState out{.airplane_mode = r[1] == "disabled" && r[3] == "disabled",
                 .wifi_hardware = r[0] == "enabled",
                 .mobile_hardware = r[2] == "enabled",
                 .mobile_enabled = r[3] == "enabled"};
  auto types = nmcli({"-f", "TYPE", "device"});
  if (!types) return std::unexpected(types.error());
  for (const auto& row : terse_rows(*types)) out.mobile_available = out.mobile_available || row[0] == "gsm";
  auto active = nmcli({"-f", "UUID,TYPE", "connection", "show", "--active"});
  if (!active) return std::unexpected(active.error());
  for (const auto& row : terse_rows(*active)) {
    if (row.size() < 2 || row[0].empty() || row[1] != kWifiProfileType) continue;
    // The listing of active connections does not show the mode, so each active Wi-Fi profile is
    // asked in turn. A profile in "ap" mode counts as the hotspot whatever its name.
    auto mode = nmcli({"-g", "802-11-wireless.mode", "connection", "show", "uuid", row[0]});
    if (!mode) return std::unexpected(mode.error());
    if (std::string(base::text::trim_ascii(*mode, base::text::kBlanksAndLineEnds)) == "ap") out.hotspot_enabled = true;
  }
  return out;
}

std::expected<ConnectivityState, std::string> NmcliNetwork::get_connectivity() {
  auto out = nmcli({"-f", "CONNECTIVITY", "general"});
  if (!out) return std::unexpected(out.error());
  return parse_connectivity(*out);
}

std::expected<std::vector<SavedNetworkProfile>, std::string> NmcliNetwork::list_saved_network_profiles() {
  // `parse_profiles` reads these columns by position, so their order must stay.
  auto out = nmcli({"-f", "NAME,UUID,TYPE,AUTOCONNECT,ACTIVE", "connection", "show"});
  if (!out) return std::unexpected(out.error());
  return parse_profiles(*out);
}

std::expected<std::vector<VpnConnection>, std::string> NmcliNetwork::list_vpn_connections() {
  auto out = nmcli({"-f", "NAME,UUID,TYPE,AUTOCONNECT,ACTIVE", "connection", "show"});
  if (!out) return std::unexpected(out.error());
  return parse_vpns(*out);
}

std::expected<ConnectionProfileSettings, std::string> NmcliNetwork::connection_profile_settings(
    std::string_view uuid) {
  auto profile = listed_profile(uuid);
  if (!profile) return std::unexpected(profile.error());
  std::string fields = "ipv4.method,ipv4.addresses,ipv4.gateway,ipv4.dns,proxy.method,proxy.pac-url,connection.metered";
  // Other profile types have no such setting. Their `mac` then comes back as `kPolicyUnread`,
  // which is distinct from the default policy.
  if (profile->connection_type == kWifiProfileType) fields += ",802-11-wireless.cloned-mac-address";
  auto out = nmcli({"-f", fields, "connection", "show", "uuid", profile->uuid});
  if (!out) return std::unexpected(out.error());
  return parse_profile_settings(*out);
}

std::expected<std::vector<HotspotClient>, std::string> NmcliNetwork::list_hotspot_clients() {
  auto active = nmcli({"-f", "UUID,TYPE,DEVICE", "connection", "show", "--active"});
  if (!active) return std::unexpected(active.error());
  for (const auto& row : terse_rows(*active)) {
    if (row.size() < 3 || row[0].empty() || row[2].empty() || row[1] != kWifiProfileType) continue;
    auto mode = nmcli({"-g", "802-11-wireless.mode", "connection", "show", "uuid", row[0]});
    if (!mode) return std::unexpected(mode.error());
    // The first active access point decides the answer; its device name is what iw needs. If there
    // is none, the list is empty rather than an error.
    if (std::string(base::text::trim_ascii(*mode, base::text::kBlanksAndLineEnds)) != "ap") continue;
    auto dump = run(kIw, {"dev", row[2], "station", "dump"}, kNmcliReadTimeout);
    if (!dump) return std::unexpected(dump.error());
    return parse_station_dump(*dump);
  }
  return std::vector<HotspotClient>{};
}

Done NmcliNetwork::set_network_autoconnect(std::string_view uuid, bool enabled) {
  auto profile = listed_profile(uuid);
  if (!profile) return std::unexpected(profile.error());
  auto out = nmcli({"connection", "modify", "uuid", profile->uuid, "connection.autoconnect", yes_no(enabled)});
  if (!out) return std::unexpected(out.error());
  return {};
}

// The lookup makes an unknown uuid fail with a clear text before anything is deleted.
Done NmcliNetwork::forget_network_profile(std::string_view uuid) {
  auto profile = listed_profile(uuid);
  if (!profile) return std::unexpected(profile.error());
  auto out = nmcli({"connection", "delete", "uuid", profile->uuid});
  if (!out) return std::unexpected(out.error());
  return {};
}

Done NmcliNetwork::configure_ipv4(std::string_view uuid, const Ipv4Configuration& configuration) {
  std::string addresses;
  std::string dns;
  for (const auto& a : configuration.addresses) {
    // Every value is checked before the first command runs, so a refused one leaves the profile
    // untouched.
    if (auto safe = safe_value(a); !safe) return safe;
    addresses += (addresses.empty() ? "" : ",") + a;
  }
  for (const auto& d : configuration.dns) {
    if (auto safe = safe_value(d); !safe) return safe;
    dns += (dns.empty() ? "" : ",") + d;
  }
  // No gateway becomes an empty argument, which clears a gateway stored earlier.
  const std::string gateway = configuration.gateway.value_or("");
  if (auto safe = safe_value(gateway); !safe && !gateway.empty()) return safe;
  auto profile = listed_profile(uuid);
  if (!profile) return std::unexpected(profile.error());
  // Method, addresses, gateway and DNS go in one command, so the profile is not left with just
  // some of them changed. Own DNS servers switch off those the network offers; with an empty list
  // the offered ones are used again. The connection is not restarted here.
  auto out = nmcli({"connection", "modify", "uuid", profile->uuid, "ipv4.method",
                    configuration.automatic ? "auto" : "manual", "ipv4.addresses", addresses, "ipv4.gateway", gateway,
                    "ipv4.dns", dns, "ipv4.ignore-auto-dns", yes_no(!configuration.dns.empty())});
  if (!out) return std::unexpected(out.error());
  return {};
}

Done NmcliNetwork::configure_connection_policy_patch(std::string_view uuid, const ConnectionPolicyPatch& patch) {
  auto profile = listed_profile(uuid);
  if (!profile) return std::unexpected(profile.error());
  // Changes are collected first and sent in one command, so a patch with one bad field is refused
  // as a whole.
  Args changes;
  if (patch.metered) {
    // The index is the policy code, the inverse of the table in `parse_profile_settings`: 1 gives
    // "yes". Larger codes, such as `kPolicyOther` and `kPolicyUnread`, are refused.
    static constexpr std::array<const char*, 3> kMetered{"unknown", "yes", "no"};
    if (*patch.metered >= kMetered.size()) return std::unexpected(std::string("unknown metered policy"));
    changes.insert(changes.end(), {"connection.metered", kMetered[*patch.metered]});
  }
  if (patch.mac) {
    // `kMacDefault` is 3 and therefore refused as well; to keep the default, the caller leaves
    // `mac` empty.
    static constexpr std::array<const char*, 3> kMac{"permanent", "random", "stable"};
    if (*patch.mac >= kMac.size()) return std::unexpected(std::string("unknown MAC address policy"));
    if (profile->connection_type != kWifiProfileType) {
      return std::unexpected(std::string("the MAC address policy applies to Wi-Fi profiles only"));
    }
    changes.insert(changes.end(), {"802-11-wireless.cloned-mac-address", kMac[*patch.mac]});
  }
  if (patch.proxy) {
    if (patch.proxy->url) {
      if (auto safe = safe_value(*patch.proxy->url); !safe) return safe;
      changes.insert(changes.end(), {"proxy.method", "auto", "proxy.pac-url", *patch.proxy->url});
    } else {
      // Clearing the address along with the method keeps an old one from staying in the profile.
      changes.insert(changes.end(), {"proxy.method", "none", "proxy.pac-url", ""});
    }
  }
  // An empty patch succeeds without a change, though an unknown uuid has already been refused
  // above.
  if (changes.empty()) return {};
  Args args{"connection", "modify", "uuid", profile->uuid};
  args.insert(args.end(), changes.begin(), changes.end());
  auto out = nmcli(std::move(args));
  if (!out) return std::unexpected(out.error());
  return {};
}

Done NmcliNetwork::set_wifi(bool enabled) {
  auto out = nmcli({"radio", "wifi", on_off(enabled)});
  if (!out) return std::unexpected(out.error());
  return {};
}

Done NmcliNetwork::set_mobile_broadband(bool enabled) {
  auto out = nmcli({"radio", "wwan", on_off(enabled)});
  if (!out) return std::unexpected(out.error());
  return {};
}

Done NmcliNetwork::set_airplane_mode(bool enabled) {
  // The argument is inverted: airplane mode on means all radios off. Switching it off turns on
  // both Wi-Fi and mobile broadband, whichever was on before.
  auto out = nmcli({"radio", "all", on_off(!enabled)});
  if (!out) return std::unexpected(out.error());
  return {};
}

Done NmcliNetwork::set_wired(bool enabled) {
  auto devices = this->devices();
  if (!devices) return std::unexpected(devices.error());
  auto it = std::ranges::find_if(*devices, [](const Device& d) { return d.type == "ethernet"; });
  if (it == devices->end()) return std::unexpected(std::string(kNoWiredDevice));
  // Connecting may have to wait for an address, so it gets the join timeout; disconnecting gets
  // the read timeout.
  auto out = nmcli({"device", enabled ? "connect" : "disconnect", it->name},
                   enabled ? kNmcliJoinTimeout : kNmcliReadTimeout);
  if (!out) return std::unexpected(out.error());
  return {};
}

Done NmcliNetwork::set_vpn_connection(std::string_view id, bool active) {
  auto profiles = nmcli({"-f", "NAME,UUID,TYPE,AUTOCONNECT,ACTIVE", "connection", "show"});
  if (!profiles) return std::unexpected(profiles.error());
  std::optional<std::string> uuid;
  for (const auto& row : terse_rows(*profiles)) {
    // The name is matched among VPN types alone, so a Wi-Fi profile of the same name is not
    // switched. The command then uses the uuid, and the caller's text does not reach the
    // arguments.
    if (row.size() >= 3 && row[0] == id && !row[1].empty() && (row[2] == "vpn" || row[2] == "wireguard")) {
      uuid = row[1];
      break;
    }
  }
  if (!uuid) return std::unexpected(std::string("no such VPN connection"));
  auto out = nmcli({"connection", active ? "up" : "down", "uuid", *uuid}, active ? kNmcliJoinTimeout : kNmcliReadTimeout);
  if (!out) return std::unexpected(out.error());
  return {};
}

Done NmcliNetwork::set_hotspot(bool enabled) {
  auto profile = hotspot_profile();
  if (!profile) return std::unexpected(profile.error());
  // The hotspot can be switched on or off once `configure_hotspot` has left a profile; this method
  // creates none.
  if (!*profile) return std::unexpected(std::string("no hotspot has been set up"));
  auto out = nmcli({"connection", enabled ? "up" : "down", "uuid", (*profile)->uuid},
                   enabled ? kNmcliJoinTimeout : kNmcliReadTimeout);
  if (!out) return std::unexpected(out.error());
  return {};
}

Done NmcliNetwork::join_with_secret(const std::string& uuid, std::string_view secret_key,
                                   const base::SecretBuffer& secret) {
  // Builds one line of nmcli's passwd-file format, the setting's name, a colon and the secret. The
  // secret must have passed `single_line`, as a line break in it would begin another entry.
  base::SecretBuffer line;
  line.set(secret_key);
  line.append(":");
  secret.with_text([&](std::string_view text) { line.append(text); });
  line.append("\n");
  // Naming standard input as the passwd-file keeps the secret out of the argument list, which
  // other processes can read. nmcli stops waiting by itself after 45 seconds and can then report
  // why; the timeout bounds the process from outside.
  auto out = nmcli({"--wait", "45", "connection", "up", "uuid", uuid, "passwd-file", "/dev/stdin"}, kNmcliJoinTimeout,
                   &line);
  // Wiped before the result is looked at, so a failed join clears the line too.
  line.zero();
  if (!out) return std::unexpected(out.error());
  return {};
}

Done NmcliNetwork::add_and_join(std::vector<std::string> add_args, std::string_view secret_key,
                                const base::SecretBuffer& secret) {
  // The profile is added without its secret, which follows on standard input when it is started.
  auto added = nmcli(std::move(add_args));
  if (!added) return std::unexpected(added.error());
  // The new profile is identified by the uuid nmcli prints, because several profiles may share a
  // name.
  const auto uuid = added_uuid(*added);
  if (!uuid) return std::unexpected(std::string("NetworkManager did not name the new profile"));
  auto profile = listed_profile(*uuid);
  if (!profile) return std::unexpected(profile.error());
  auto joined = join_with_secret(profile->uuid, secret_key, secret);
  if (!joined) {
    // A profile that never joined would only sit in the list with a wrong secret.
    (void)nmcli({"connection", "delete", "uuid", profile->uuid});
    // The join's own error is returned; the result of the delete is dropped, since it would hide
    // the reason.
    return joined;
  }
  return {};
}

// Compares the SSID stored in the profile, as its name may differ from the network's. The listing
// has no SSID column, so this costs one command for each Wi-Fi profile until one matches.
std::expected<std::optional<std::string>, std::string> NmcliNetwork::saved_wifi_profile(std::string_view ssid) {
  auto profiles = list_saved_network_profiles();
  if (!profiles) return std::unexpected(profiles.error());
  for (const SavedNetworkProfile& p : *profiles) {
    if (p.connection_type != kWifiProfileType) continue;
    // A profile that cannot be read could be the one: a guess either way would add a duplicate or
    // join the wrong profile, so the join fails with the reason.
    auto shown = nmcli({"-f", "802-11-wireless.ssid,802-11-wireless.mode", "connection", "show", "uuid", p.uuid});
    if (!shown) return std::unexpected(shown.error());
    const auto fields = key_values(*shown);
    // An access-point profile offers a network rather than joining one, so a hotspot with the same
    // SSID is not taken for the saved network.
    if (value_of(fields, "802-11-wireless.mode") == "ap") continue;
    if (value_of(fields, "802-11-wireless.ssid") == ssid) return p.uuid;
  }
  return std::nullopt;
}

Done NmcliNetwork::connect_wifi(std::string_view ssid, const std::optional<base::SecretBuffer>& password) {
  if (ssid.empty()) return std::unexpected(std::string("no network name"));
  if (auto safe = safe_value(ssid); !safe) return safe;
  const std::string name(ssid);
  // Without a password nmcli does the whole join itself, including the choice or creation of a
  // profile.
  if (!password) {
    auto out = nmcli({"--wait", "45", "device", "wifi", "connect", name}, kNmcliJoinTimeout);
    if (!out) return std::unexpected(out.error());
    return {};
  }
  if (auto ok = single_line(*password); !ok) return ok;
  // A network joined before is brought up on its own profile with the typed secret; a failed
  // join leaves that profile as it was. Only a network never saved gets a new profile, and only
  // that one is deleted again when its first join fails.
  auto saved = saved_wifi_profile(ssid);
  if (!saved) return std::unexpected(saved.error());
  // The outer dereference opens the result and the inner one the optional uuid.
  if (*saved) return join_with_secret(**saved, "802-11-wireless-security.psk", *password);
  auto networks = list_wifi_networks();
  if (!networks) return std::unexpected(networks.error());
  auto it = std::ranges::find_if(*networks, [&](const WifiNetwork& n) { return n.ssid == ssid; });
  // Code 2 comes from `parse_wifi_list` for a network listed as exactly "WPA3". A network not in
  // the list, for instance a hidden one, is added as "wpa-psk".
  const bool sae = it != networks->end() && it->security == 2;
  return add_and_join({"connection", "add", "type", "wifi", "con-name", name, "ssid", name, "wifi-sec.key-mgmt",
                       sae ? "sae" : "wpa-psk"},
                      "802-11-wireless-security.psk", *password);
}

Done NmcliNetwork::configure_hotspot(const HotspotConfiguration& configuration) {
  if (auto safe = safe_value(configuration.ssid); !safe) return safe;
  if (auto ok = single_line(configuration.password); !ok) return ok;
  // An empty band clears the restriction, which leaves the choice of band automatic.
  const std::string band = configuration.band == 1 ? "bg" : configuration.band == 2 ? "a" : "";
  // Used for a new and an existing profile alike, so both end up the same. The "shared" method
  // makes NetworkManager hand out addresses to the clients and route their traffic.
  const Args settings{"802-11-wireless.mode", "ap", "802-11-wireless.band", band, "ipv4.method", "shared",
                      "wifi-sec.key-mgmt", "wpa-psk"};
  auto existing = hotspot_profile();
  if (!existing) return std::unexpected(existing.error());
  // An existing hotspot is changed in place, so repeated calls do not pile up profiles. If it then
  // fails to start, it stays with the new settings, while a newly added one is deleted by
  // `add_and_join`.
  if (*existing) {
    Args args{"connection", "modify", "uuid", (*existing)->uuid, "802-11-wireless.ssid", configuration.ssid};
    args.insert(args.end(), settings.begin(), settings.end());
    if (auto out = nmcli(std::move(args)); !out) return std::unexpected(out.error());
    return join_with_secret((*existing)->uuid, "802-11-wireless-security.psk", configuration.password);
  }
  Args args{"connection", "add", "type", "wifi", "con-name", std::string(kHotspotProfileName), "ssid",
            configuration.ssid};
  args.insert(args.end(), settings.begin(), settings.end());
  return add_and_join(std::move(args), "802-11-wireless-security.psk", configuration.password);
}

Done NmcliNetwork::create_mobile_profile(std::string_view name, std::string_view apn) {
  if (name.empty()) return std::unexpected(std::string("no profile name"));
  if (apn.empty()) return std::unexpected(std::string("no APN"));
  if (auto safe = safe_value(name); !safe) return safe;
  if (auto safe = safe_value(apn); !safe) return safe;
  // The interface "*" ties the profile to no particular modem. It is saved here without being
  // started explicitly.
  auto out = nmcli({"connection", "add", "type", "gsm", "ifname", "*", "con-name", std::string(name), "gsm.apn",
                    std::string(apn)});
  if (!out) return std::unexpected(out.error());
  return {};
}

Done NmcliNetwork::connect_enterprise_wifi(const EnterpriseWifiConfig& config, const base::SecretBuffer& password) {
  // The form is checked first, certificate file included, so a bad configuration creates no
  // profile.
  if (auto ok = check_enterprise_configuration(config, password); !ok) return ok;
  if (auto ok = single_line(password); !ok) return ok;
  for (const std::string* value : {&config.profile_name, &config.ssid, &config.identity, &config.ca_certificate}) {
    if (auto safe = safe_value(*value); !safe) return safe;
  }
  // The order must follow `EnterpriseWifiConfig::Method`, whose value is the index: `ttls` is 1
  // and gives "ttls". The bounds check catches a number cast to the enum from outside its range.
  static constexpr std::array<const char*, 3> kEap{"peap", "ttls", "tls"};
  const auto method = static_cast<std::size_t>(config.method);
  if (method >= kEap.size()) return std::unexpected(std::string("unknown authentication method"));
  Args args{"connection", "add", "type", "wifi", "con-name", config.profile_name, "ssid", config.ssid,
            "wifi-sec.key-mgmt", "wpa-eap", "802-1x.eap", kEap[method], "802-1x.identity", config.identity,
            "802-1x.ca-cert", config.ca_certificate};
  // Holds pointers into `config`, so nothing is copied until a value is appended to the arguments.
  const std::pair<const char*, const std::optional<std::string>*> optional_fields[] = {
      {"802-1x.anonymous-identity", &config.anonymous_identity},
      {"802-1x.phase2-auth", &config.phase2},
      {"802-1x.client-cert", &config.client_certificate},
      {"802-1x.private-key", &config.private_key},
  };
  for (const auto& [key, value] : optional_fields) {
    // An empty text is treated like an absent one and its setting is left out of the command.
    if (!*value || (*value)->empty()) continue;
    if (auto safe = safe_value(**value); !safe) return safe;
    args.insert(args.end(), {key, **value});
  }
  // With TLS the secret unlocks the private key; with the other two methods it is the user's
  // password. The same argument therefore goes to a different setting.
  return add_and_join(std::move(args),
                      config.method == EnterpriseWifiConfig::Method::tls ? "802-1x.private-key-password"
                                                                         : "802-1x.password",
                      password);
}

std::expected<ConnectionDiagnostics, std::string> NmcliNetwork::connection_diagnostics() {
  auto general = nmcli({"-f", "STATE,CONNECTIVITY", "general"});
  if (!general) return std::unexpected(general.error());
  const auto rows = terse_rows(*general);
  if (rows.empty() || rows[0].size() < 2) {
    return std::unexpected(std::string("the network service gave no diagnostics report"));
  }
  ConnectionDiagnostics out{.state = rows[0][0], .connectivity = parse_connectivity(rows[0][1])};
  auto devices = this->devices();
  if (!devices) return std::unexpected(devices.error());
  // Takes the first connected device that is not the loopback. Unlike `device_connected`, this
  // leaves out one still "connecting", which may have no address yet.
  auto primary = std::ranges::find_if(*devices, [](const Device& d) {
    return d.type != "loopback" && d.state.starts_with("connected") && !d.connection.empty();
  });
  if (primary != devices->end()) {
    auto shown = nmcli({"-f", "GENERAL.DEVICE,IP4.ADDRESS,IP4.GATEWAY,IP4.DNS", "device", "show", primary->name});
    if (!shown) return std::unexpected(shown.error());
    const auto fields = key_values(*shown);
    out.device = non_empty(value_of(fields, "GENERAL.DEVICE"));
    // `key_values` joined the numbered addresses with commas, so they are split again and the
    // first one is reported.
    const auto addresses = split_list(value_of(fields, "IP4.ADDRESS"), ',');
    if (!addresses.empty()) out.address = addresses.front();
    out.gateway = non_empty(std::string(base::text::trim_ascii(value_of(fields, "IP4.GATEWAY"), base::text::kBlanksAndLineEnds)));
    out.dns = split_list(value_of(fields, "IP4.DNS"), ',');
  }
  // Without a connected device the fields are still empty, so the first three findings all appear.
  // With an address, a gateway, DNS and connectivity 3, just the last of the four does.
  if (!out.address) out.findings.emplace_back("No IPv4 address is assigned.");
  if (!out.gateway) out.findings.emplace_back("No default gateway is set.");
  if (out.dns.empty()) out.findings.emplace_back("No DNS servers are configured.");
  if (out.connectivity < 4) out.findings.emplace_back("Internet connectivity is not confirmed as full.");
  // Added when no check found anything, so the list handed back is not empty.
  if (out.findings.empty()) out.findings.emplace_back("No problems found.");
  return out;
}

std::expected<std::string, std::string> NmcliNetwork::captive_portal_uri() {
  // Asks NetworkManager over the system bus for the address its connectivity check uses, which a
  // captive portal answers with its sign-in page.
  auto out = run(kBusctl,
                 {"--system", "--json=short", "get-property", "org.freedesktop.NetworkManager",
                  "/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager", "ConnectivityCheckUri"},
                 kNmcliReadTimeout);
  if (!out) return std::unexpected(out.error());
  // Exceptions are switched off, so malformed output gives a discarded value. That is not an
  // object, and the call ends in the error below.
  const auto reply = sim_device::Json::parse(*out, nullptr, false);
  if (reply.is_object()) {
    auto data = reply.find("data");
    if (data != reply.end() && data->is_string() && !data->get<std::string>().empty()) return data->get<std::string>();
  }
  return std::unexpected(std::string("the network reported no sign-in address"));
}

// Takes the runner directly, so it needs no `NmcliNetwork` and has to pass the terse option
// itself. A missing program, a failure status or a timeout all read as not running.
bool networkmanager_running(const CommandRunner& run, std::chrono::milliseconds timeout) {
  auto out = run(kNmcli, {"-t", "-f", "RUNNING", "general"}, nullptr, timeout);
  return out && out->status.success() && std::string(base::text::trim_ascii(out->stdout_bytes, base::text::kBlanksAndLineEnds)) == "running";
}

}  // namespace os_actions::network
