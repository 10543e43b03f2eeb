// The NetworkManager backend over recorded nmcli, iw and busctl output: the exact argument list
// of every call, what each parser reads, how failures come back, and that secrets travel only on
// standard input.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>

#include "os_actions/network_nmcli.hpp"
#include "sim_device/tests/temp_dir.hpp"
#include "test_ca.hpp"

namespace network_nmcli_test {

using os_actions::network::testing::kCaPem;

namespace net = os_actions::network;
using Argv = std::vector<std::string>;
using namespace std::chrono_literals;

// Builds the result of a program that ran to its end, with exit code 0 unless a test gives
// another. A nonzero code here still means the program started and finished; a timeout or a failed
// start is modelled separately, as an unexpected bounded_command::Error.
bounded_command::Output output(std::string out, std::string err = {}, int code = 0) {
  bounded_command::Output o;
  o.stdout_bytes = std::move(out);
  o.stderr_bytes = std::move(err);
  o.status.code = code;
  return o;
}

// Flattens an argument list into the string used both as lookup key in the recording and as
// expected value in the tests. The program is not part of it, so the iw key starts at "dev". An
// empty argument stays visible as a doubled space: {"ipv4.addresses", "", "ipv4.gateway"} gives
// "ipv4.addresses  ipv4.gateway", and an empty last argument leaves a trailing space.
std::string joined(const Argv& argv) {
  std::string out;
  for (const auto& a : argv) out += (out.empty() ? "" : " ") + a;
  return out;
}

// Recorded answers of a machine with a wired and a Wi-Fi device, two Wi-Fi profiles, a wired
// one, a VPN and a WireGuard tunnel.
const std::map<std::string, std::string> kRecorded{
    {"-t -f WIFI radio", "enabled\n"},
    {"-t -f WIFI-HW,WIFI,WWAN-HW,WWAN radio", "enabled:enabled:enabled:disabled\n"},
    {"-t -f TYPE device", "ethernet\nwifi\ngsm\nloopback\n"},
    {"-t -f UUID,TYPE connection show --active",
     "5f0c1a52-0000-4000-8000-000000000001:802-11-wireless\n9b1e3c44-0000-4000-8000-000000000003:802-3-ethernet\n"},
    {"-t -f UUID,TYPE,DEVICE connection show --active",
     "5f0c1a52-0000-4000-8000-000000000001:802-11-wireless:wlp2s0\n"
     "9b1e3c44-0000-4000-8000-000000000003:802-3-ethernet:enp3s0\n"},
    {"-t -g 802-11-wireless.mode connection show uuid 5f0c1a52-0000-4000-8000-000000000001", "ap\n"},
    {"-t -f DEVICE,TYPE,STATE,CONNECTION device",
     "wlp2s0:wifi:connected:Zorv Hotspot\nenp3s0:ethernet:connected:Wired connection 1\nlo:loopback:connected "
     "(externally):lo\n"},
    {"-t -g IP4.ADDRESS device show enp3s0", "192.168.1.5/24 | 10.0.0.7/8\n"},
    {"-t -f CONNECTIVITY general", "portal\n"},
    {"-t -f NAME,UUID,TYPE,AUTOCONNECT,ACTIVE connection show",
     "Zorv Hotspot:5f0c1a52-0000-4000-8000-000000000001:802-11-wireless:no:yes\n"
     "Caf\\\\e\\: Free:77aa0000-0000-4000-8000-000000000002:802-11-wireless:yes:no\n"
     "Wired connection 1:9b1e3c44-0000-4000-8000-000000000003:802-3-ethernet:yes:yes\n"
     "Office:0c0c0000-0000-4000-8000-000000000004:vpn:no:no\n"
     "wg0:0d0d0000-0000-4000-8000-000000000005:wireguard:no:yes\n"},
    {"-t -f ipv4.method,ipv4.addresses,ipv4.gateway,ipv4.dns,proxy.method,proxy.pac-url,connection.metered,"
     "802-11-wireless.cloned-mac-address connection show uuid 77aa0000-0000-4000-8000-000000000002",
     "ipv4.method:manual\nipv4.addresses:192.0.2.10/24, 192.0.2.11/24\nipv4.gateway:192.0.2.1\n"
     "ipv4.dns:192.0.2.53,192.0.2.54\nproxy.method:auto\nproxy.pac-url:http\\://wpad/wpad.dat\n"
     "connection.metered:yes\n802-11-wireless.cloned-mac-address:stable\n"},
    {"-t -f ipv4.method,ipv4.addresses,ipv4.gateway,ipv4.dns,proxy.method,proxy.pac-url,connection.metered "
     "connection show uuid 9b1e3c44-0000-4000-8000-000000000003",
     "ipv4.method:auto\nipv4.addresses:\nipv4.gateway:--\nipv4.dns:\nproxy.method:none\nproxy.pac-url:\n"
     "connection.metered:unknown\n"},
    {"-t -f IN-USE,SSID,SECURITY,SIGNAL device wifi list",
     " :Home:WPA2:80\n*:Caf\\\\e\\: Free::24\n :Home:WPA2:40\n :::90\n"},
    {"-t -f 802-11-wireless.ssid,802-11-wireless.mode connection show uuid 5f0c1a52-0000-4000-8000-000000000001",
     "802-11-wireless.ssid:Den\n802-11-wireless.mode:ap\n"},
    {"-t -f 802-11-wireless.ssid,802-11-wireless.mode connection show uuid 77aa0000-0000-4000-8000-000000000002",
     "802-11-wireless.ssid:Caf\\\\e\\: Free\n802-11-wireless.mode:infrastructure\n"},
    {"-t -f STATE,CONNECTIVITY general", "connected:limited\n"},
    {"-t -f GENERAL.DEVICE,IP4.ADDRESS,IP4.GATEWAY,IP4.DNS device show wlp2s0",
     "GENERAL.DEVICE:wlp2s0\nIP4.ADDRESS[1]:10.42.0.1/24\nIP4.GATEWAY:\n"},
    {"dev wlp2s0 station dump",
     "Station 3c:22:fb:01:02:03 (on wlp2s0)\n\tinactive time:\t1200 ms\n\tsignal:  \t-52 [-52, -54] dBm\n"
     "Station 3c:22:fb:0a:0b:0c (on wlp2s0)\n\tinactive time:\t80 ms\n"},
    {"--system --json=short get-property org.freedesktop.NetworkManager /org/freedesktop/NetworkManager "
     "org.freedesktop.NetworkManager ConnectivityCheckUri",
     R"({"type":"s","data":"http://nmcheck.example/check"})"},
};

// One call of the runner as the code under test made it. The input is a plain copy of the text on
// standard input, and stays empty when the call passed no buffer, so a test can tell a run without
// input from one with an empty input.
struct Run {
  std::string program;
  Argv args;
  std::optional<std::string> input;
  std::chrono::milliseconds timeout;
};

// Answers from the recording (or `answer` first, when it has one) and records every run.
struct RecordingRunner {
  // A copy for each recorder, so a test can replace, extend or erase answers without changing what
  // the next test or table case sees.
  std::map<std::string, std::string> recorded = kRecorded;
  // Consulted before the recording. The default returns an empty optional, which means "no
  // opinion" and lets the lookup go on; a returned result, whether success or failure, ends it.
  std::function<std::optional<bounded_command::Result>(const Argv&)> answer = [](const Argv&) {
    return std::optional<bounded_command::Result>();
  };
  std::vector<Run> runs;
  // The buffer of the latest run that had input, kept after that run so that a test can look at
  // its storage once the call under test has returned.
  std::optional<base::SecretBuffer> last_input;

  // The returned callable holds a pointer to this recorder, so the recorder has to stay in place
  // and outlive the NmcliNetwork built on it. In the tests it is therefore declared before the
  // network object. Each call is answered by the first of four sources that fits: `answer`, the
  // recording, an empty success for nmcli changes, and last an error with exit code 2.
  net::CommandRunner runner() {
    return [this](std::string_view program, const Argv& args, const base::SecretBuffer* input,
                  std::chrono::milliseconds timeout) -> bounded_command::Result {
      Run r{.program = std::string(program), .args = args, .timeout = timeout};
      if (input) {
        last_input = *input;  // shares the buffer, so the test sees it zeroed afterwards
        // The text is copied while the run is still in progress. Read later through last_input, it
        // would be gone, because the storage is expected to be zeroed by then.
        r.input = input->with_text([](std::string_view t) { return std::string(t); });
      }
      // Recorded before any answer is looked up, so a run that fails or is not in the recording
      // still appears in `runs` and in its right place.
      runs.push_back(r);
      if (auto a = answer(args)) return *a;
      if (auto it = recorded.find(joined(args)); it != recorded.end()) return output(it->second);
      // Lets changes succeed without a recorded answer. It looks at args[1] because args[0] is
      // "-t": "-t radio wifi on" and "-t --wait 45 device wifi connect x" match, whereas a read
      // such as "-t -f WIFI radio" has "-f" there and does not. A read with a wrong or new field
      // list thus fails loudly instead of parsing empty output.
      if (program == net::kNmcli && args.size() > 1 && (args[1] == "connection" || args[1] == "radio" ||
                                                        args[1] == "device" || args[1] == "--wait")) {
        return output("");
      }
      // The message is matched word for word by the test in which the SSID of a saved profile
      // cannot be read, so the two have to change together.
      return output("", "Error: unrecorded call.", 2);
    };
  }
  // The runs so far as joined strings, in call order. It returns a fresh vector, so the result
  // stays valid after `runs` is cleared or grows.
  std::vector<std::string> argvs() const {
    std::vector<std::string> out;
    for (const auto& r : runs) out.push_back(joined(r.args));
    return out;
  }
};

// These ids repeat the ones in the recorded listing and have to stay equal to them. The first
// belongs to "Zorv Hotspot", whose recorded mode is "ap", the second to the profile with a
// backslash and a colon in its name, the third to "Wired connection 1".
const std::string kHotspotUuid = "5f0c1a52-0000-4000-8000-000000000001";
const std::string kCafeUuid = "77aa0000-0000-4000-8000-000000000002";
const std::string kWiredUuid = "9b1e3c44-0000-4000-8000-000000000003";
// The listing of all profiles, which most calls run first to check an id against what exists now.
// It is used both as an expected run and as the key under which tests edit the listing.
const std::string kProfiles = "-t -f NAME,UUID,TYPE,AUTOCONNECT,ACTIVE connection show";
// A prefix that ends in a space; the uuid of the profile is appended to it to form the full key.
const std::string kSsidOf = "-t -f 802-11-wireless.ssid,802-11-wireless.mode connection show uuid ";

// Terse output separates fields with ":" and escapes a colon or backslash inside a value with a
// backslash. The literals are escaped once more for C++, so "Caf\\\\e\\: Free:x" is the text
// Caf\\e\: Free:x and gives the two fields Caf\e: Free and x. A backslash before another
// character, or at the end of the line, is kept as it is. A field that is exactly "--" reads as
// empty, but "-- x" is a value.
TEST(NmcliTerse, FieldsSplitAtUnescapedColons) {
  const struct {
    std::string_view line;
    std::vector<std::string> fields;
  } cases[] = {
      {"a:b:c", {"a", "b", "c"}},
      {"Caf\\\\e\\: Free:x", {"Caf\\e: Free", "x"}},
      {"::", {"", "", ""}},
      {"--:value:--", {"", "value", ""}},
      {"http\\://host/x", {"http://host/x"}},
      {"back\\slash", {"back\\slash"}},
      {"trailing\\", {"trailing\\"}},
      {"-- x", {"-- x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(net::split_terse(c.line), c.fields) << c.line;
}

// The recording holds four rows and two networks come out. "Home" appears with signal 80 and 40
// and keeps the 80, which gives 3 bars. The row with an empty SSID is dropped although its signal
// of 90 is the highest. The row marked "*" is the connected one, and its empty security field
// makes it unsecured.
TEST(NmcliParsers, WifiListKeepsTheStrongestRowPerNamedNetwork) {
  const auto networks = net::parse_wifi_list(kRecorded.at("-t -f IN-USE,SSID,SECURITY,SIGNAL device wifi list"));
  // Stops the test here on a wrong count, because the lines below index into the vector.
  ASSERT_EQ(networks.size(), 2u);
  EXPECT_EQ(networks[0].ssid, "Home");
  EXPECT_EQ(networks[0].signal, 3);
  EXPECT_EQ(networks[0].security, 1);
  EXPECT_TRUE(networks[0].secured);
  EXPECT_FALSE(networks[0].connected);
  EXPECT_EQ(networks[1].ssid, "Caf\\e: Free");
  EXPECT_TRUE(networks[1].connected);
  EXPECT_FALSE(networks[1].secured);
  EXPECT_EQ(networks[1].signal, 0);
}

// Pins the edges of both mappings. Signal turns into bars at 25, 50 and 75: 24 gives 0, 25 and 49
// give 1, 50 and 74 give 2, 75 gives 3. A value over 100 stays at 3, and text that is no number
// gives 0. Kind 0 is open and includes OWE, kind 2 is WPA3 alone, and kind 1 is any other
// protection in the table, including the mixed "WPA2 WPA3".
TEST(NmcliParsers, SecurityAndSignalTables) {
  const struct {
    std::string security;
    std::string signal;
    std::uint8_t kind;
    std::uint8_t bars;
  } cases[] = {
      {"", "0", 0, 0},           {"--", "24", 0, 0},          {"OWE", "25", 0, 1},  {"OWE-TM", "49", 0, 1},
      {"WPA3", "50", 2, 2},      {"WPA2 WPA3", "74", 1, 2},   {"WPA2", "75", 1, 3}, {"WPA1 WPA2", "100", 1, 3},
      {"WPA2 802.1X", "130", 1, 3}, {"WEP", "junk", 1, 0},
  };
  for (const auto& c : cases) {
    // Builds a single row in the field order of the real query: a blank in-use mark, the SSID "N",
    // then the security and signal under test.
    const auto networks = net::parse_wifi_list(" :N:" + c.security + ":" + c.signal + "\n");
    ASSERT_EQ(networks.size(), 1u) << c.security;
    EXPECT_EQ(networks[0].security, c.kind) << c.security;
    // The flag has to agree with the kind: OWE rows have kind 0 and so count as not secured, even
    // though their security field is not empty.
    EXPECT_EQ(networks[0].secured, c.kind != 0) << c.security;
    EXPECT_EQ(networks[0].signal, c.bars) << c.signal;
  }
}

TEST(NmcliParsers, ConnectivityWords) {
  // The input may or may not end in a newline, so both forms appear. "unknown" and empty output
  // share the value 0 and are not treated as errors.
  const std::pair<std::string_view, net::ConnectivityState> cases[] = {
      {"none\n", 1}, {"portal", 2}, {"limited", 3}, {"full\n", 4}, {"unknown", 0}, {"", 0}};
  for (const auto& [word, state] : cases) EXPECT_EQ(net::parse_connectivity(word), state) << word;
}

// Checks how single settings lines become values, without running a command. Two special values
// matter to callers: kPolicyOther means the line was read but holds none of the offered choices,
// and kPolicyUnread means no such line was in the text. Mixing them up would make a missing
// setting look like an unusual one.
TEST(NmcliParsers, ProfileSettingsTables) {
  struct Case {
    std::string text;
    std::optional<bool> automatic;  // none: no IPv4 part
    // 0 for "unknown", 1 for "yes" and 2 for "no". "yes (guessed)" is not taken for "yes" and
    // becomes kPolicyOther.
    std::uint8_t metered;
    // 0 for "permanent", 1 for "random" and 2 for "stable"; an empty value is kMacDefault. A fixed
    // address such as 3c\:22\:fb\:01\:02\:03 becomes kPolicyOther, and its unescaped text is kept
    // in mac_kept so that it is not lost.
    std::uint8_t mac;
    std::string mac_kept = {};  // the setting itself when it is none of the choices
  };
  const Case cases[] = {
      {"ipv4.method:auto\nconnection.metered:unknown\n802-11-wireless.cloned-mac-address:permanent\n", true, 0, 0},
      {"ipv4.method:manual\nconnection.metered:yes\n802-11-wireless.cloned-mac-address:random\n", false, 1, 1},
      {"ipv4.method:disabled\nconnection.metered:no\n802-11-wireless.cloned-mac-address:stable\n", std::nullopt, 2, 2},
      // Read, but none of the choices.
      {"ipv4.method:link-local\nconnection.metered:yes (guessed)\n802-11-wireless.cloned-mac-address:preserve\n",
       std::nullopt, net::kPolicyOther, net::kPolicyOther, "preserve"},
      // A profile never edited: NetworkManager's default address, read like any value; no metered field read.
      {"ipv4.method:shared\n802-11-wireless.cloned-mac-address:\n", std::nullopt, net::kPolicyUnread, net::kMacDefault},
      {"ipv4.method:auto\n802-11-wireless.cloned-mac-address:3c\\:22\\:fb\\:01\\:02\\:03\n", true,
       net::kPolicyUnread, net::kPolicyOther, "3c:22:fb:01:02:03"},
      // A wired profile carries no Wi-Fi address.
      {"ipv4.method:auto\nconnection.metered:unknown\n", true, 0, net::kPolicyUnread},
  };
  for (const auto& c : cases) {
    const auto s = net::parse_profile_settings(c.text);
    // Only "auto" and "manual" yield an IPv4 part; "disabled", "link-local" and "shared" leave it
    // empty. Presence is compared first, and the value only when both sides have one, so a
    // mismatch is reported instead of reading an empty optional.
    EXPECT_EQ(s.ipv4.has_value(), c.automatic.has_value()) << c.text;
    if (s.ipv4 && c.automatic) {
      EXPECT_EQ(s.ipv4->automatic, *c.automatic) << c.text;
    }
    EXPECT_EQ(s.metered, c.metered) << c.text;
    EXPECT_EQ(s.mac, c.mac) << c.text;
    EXPECT_EQ(s.mac_kept, c.mac_kept) << c.text;
    // None of the texts has a proxy line, so the proxy part must say that it does not apply and
    // not pass for "no proxy".
    EXPECT_FALSE(s.proxy.applicable);
  }
}

// A "Station" line opens a new client, and the indented lines after it belong to that client. From
// "-52 [-52, -54] dBm" only the leading number is taken. The second block has no signal line,
// which has to give an empty value and not 0 or the signal of the block before.
TEST(NmcliParsers, StationDumpGivesEachClientWithItsSignal) {
  const auto clients = net::parse_station_dump(kRecorded.at("dev wlp2s0 station dump"));
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0].id, "3c:22:fb:01:02:03");
  EXPECT_EQ(clients[0].signal_dbm, -52);
  EXPECT_EQ(clients[1].id, "3c:22:fb:0a:0b:0c");
  EXPECT_EQ(clients[1].signal_dbm, std::nullopt);
}

// Every read call: the runs it makes, in order, and the values it reads from the recording.
TEST(NmcliNetwork, ReadCallsRunTheirCommandsAndReadTheRecording) {
  // One recorder and one network object serve all the read calls below, so the order matters: each
  // call has to be followed by its check_runs, or its runs would be counted towards the next call.
  RecordingRunner rec;
  net::NmcliNetwork nm(rec.runner());

  // Compares everything run since the last check, including order, and then empties the list. It
  // also holds each of those runs to two rules for reads: the short read timeout, and no standard
  // input.
  const auto check_runs = [&](const std::vector<std::string>& expected, const char* call) {
    EXPECT_EQ(rec.argvs(), expected) << call;
    for (const auto& r : rec.runs) {
      EXPECT_EQ(r.timeout, net::kNmcliReadTimeout) << call;
      EXPECT_FALSE(r.input) << call;
    }
    rec.runs.clear();
  };

  EXPECT_EQ(nm.get_wifi(), true);
  check_runs({"-t -f WIFI radio"}, "get_wifi");

  // Four commands feed this one state. Airplane mode is false although mobile is switched off,
  // since Wi-Fi is still on. For the hotspot, the mode is asked only for the active wireless
  // profile and not for the active wired one; its answer "ap" makes hotspot_enabled true.
  auto radio = nm.get_radio_state();
  ASSERT_TRUE(radio) << radio.error();
  EXPECT_FALSE(radio->airplane_mode);
  EXPECT_TRUE(radio->wifi_hardware);
  EXPECT_TRUE(radio->mobile_hardware);
  EXPECT_TRUE(radio->mobile_available);
  EXPECT_FALSE(radio->mobile_enabled);
  EXPECT_TRUE(radio->hotspot_enabled);
  check_runs({"-t -f WIFI-HW,WIFI,WWAN-HW,WWAN radio", "-t -f TYPE device", "-t -f UUID,TYPE connection show --active",
              "-t -g 802-11-wireless.mode connection show uuid " + kHotspotUuid},
             "get_radio_state");

  auto networks = nm.list_wifi_networks();
  ASSERT_TRUE(networks);
  EXPECT_EQ(networks->size(), 2u);
  check_runs({"-t -f IN-USE,SSID,SECURITY,SIGNAL device wifi list"}, "list_wifi_networks");

  auto wired = nm.get_wired();
  ASSERT_TRUE(wired) << wired.error();
  EXPECT_EQ(wired->interface, "enp3s0");
  EXPECT_EQ(wired->connection, "Wired connection 1");
  EXPECT_EQ(wired->ipv4, "192.168.1.5/24");
  EXPECT_TRUE(wired->enabled);
  check_runs({"-t -f DEVICE,TYPE,STATE,CONNECTION device", "-t -g IP4.ADDRESS device show enp3s0"}, "get_wired");

  // 2 is the state for "portal", as in the table of connectivity words.
  EXPECT_EQ(nm.get_connectivity(), net::ConnectivityState{2});
  check_runs({"-t -f CONNECTIVITY general"}, "get_connectivity");

  auto profiles = nm.list_saved_network_profiles();
  ASSERT_TRUE(profiles);
  ASSERT_EQ(profiles->size(), 5u);
  EXPECT_EQ((*profiles)[1].name, "Caf\\e: Free");
  EXPECT_EQ((*profiles)[1].uuid, kCafeUuid);
  EXPECT_EQ((*profiles)[1].connection_type, net::kWifiProfileType);
  EXPECT_TRUE((*profiles)[1].autoconnect);
  EXPECT_FALSE((*profiles)[0].autoconnect);
  check_runs({kProfiles}, "list_saved_network_profiles");

  // Runs the same listing as the profiles call and keeps only the vpn and wireguard rows, two out
  // of five. The id given to callers is the profile's name, not its uuid, and set_vpn_connection
  // takes that same name.
  auto vpns = nm.list_vpn_connections();
  ASSERT_TRUE(vpns);
  ASSERT_EQ(vpns->size(), 2u);
  EXPECT_EQ((*vpns)[0].id, "Office");
  EXPECT_EQ((*vpns)[0].kind, "vpn");
  EXPECT_FALSE((*vpns)[0].active);
  EXPECT_EQ((*vpns)[1].id, "wg0");
  EXPECT_EQ((*vpns)[1].kind, "wireguard");
  EXPECT_TRUE((*vpns)[1].active);
  check_runs({kProfiles}, "list_vpn_connections");

  // The listing comes first for two reasons: it confirms that the uuid exists, and it gives the
  // profile type, which decides the fields to ask for. Only a Wi-Fi profile is asked for the
  // cloned MAC address, so the second command differs from the one for the wired profile below.
  auto wifi_settings = nm.connection_profile_settings(kCafeUuid);
  ASSERT_TRUE(wifi_settings) << wifi_settings.error();
  ASSERT_TRUE(wifi_settings->ipv4);
  EXPECT_FALSE(wifi_settings->ipv4->automatic);
  // The recorded addresses are separated by ", " and the DNS servers by "," alone; both forms have
  // to split into clean entries with no leading space.
  EXPECT_EQ(wifi_settings->ipv4->addresses, (Argv{"192.0.2.10/24", "192.0.2.11/24"}));
  EXPECT_EQ(wifi_settings->ipv4->gateway, "192.0.2.1");
  EXPECT_EQ(wifi_settings->ipv4->dns, (Argv{"192.0.2.53", "192.0.2.54"}));
  EXPECT_TRUE(wifi_settings->proxy.applicable);
  EXPECT_EQ(wifi_settings->proxy.url, "http://wpad/wpad.dat");
  EXPECT_EQ(wifi_settings->metered, 1);
  EXPECT_EQ(wifi_settings->mac, 2);
  check_runs({kProfiles,
              "-t -f ipv4.method,ipv4.addresses,ipv4.gateway,ipv4.dns,proxy.method,proxy.pac-url,connection.metered,"
              "802-11-wireless.cloned-mac-address connection show uuid " +
                  kCafeUuid},
             "connection_profile_settings (Wi-Fi)");

  // The recording gives the gateway as "--" and leaves addresses, DNS and PAC address empty. All
  // of these mean "not set", so they come back as empty lists or empty optionals and not as the
  // text "--".
  auto wired_settings = nm.connection_profile_settings(kWiredUuid);
  ASSERT_TRUE(wired_settings) << wired_settings.error();
  ASSERT_TRUE(wired_settings->ipv4);
  EXPECT_TRUE(wired_settings->ipv4->automatic);
  EXPECT_TRUE(wired_settings->ipv4->addresses.empty());
  EXPECT_EQ(wired_settings->ipv4->gateway, std::nullopt);
  EXPECT_TRUE(wired_settings->proxy.applicable);
  EXPECT_EQ(wired_settings->proxy.url, std::nullopt);
  EXPECT_EQ(wired_settings->metered, 0);
  // The address was not asked for on a wired profile, so the value that marks an unread policy
  // remains.
  EXPECT_EQ(wired_settings->mac, 0xFF);
  check_runs({kProfiles,
              "-t -f ipv4.method,ipv4.addresses,ipv4.gateway,ipv4.dns,proxy.method,proxy.pac-url,connection.metered "
              "connection show uuid " +
                  kWiredUuid},
             "connection_profile_settings (wired)");

  // Reads the overall state, then the devices, then the details of one device. Both wlp2s0 and
  // enp3s0 are connected here, and wlp2s0, listed first, is the one examined. Each finding follows
  // from the recording: the gateway is empty, there is no DNS line, and connectivity is "limited",
  // which is 3.
  auto diagnostics = nm.connection_diagnostics();
  ASSERT_TRUE(diagnostics) << diagnostics.error();
  EXPECT_EQ(diagnostics->state, "connected");
  EXPECT_EQ(diagnostics->connectivity, 3);
  EXPECT_EQ(diagnostics->device, "wlp2s0");
  EXPECT_EQ(diagnostics->address, "10.42.0.1/24");
  EXPECT_EQ(diagnostics->gateway, std::nullopt);
  EXPECT_EQ(diagnostics->findings,
            (Argv{"No default gateway is set.", "No DNS servers are configured.",
                  "Internet connectivity is not confirmed as full."}));
  check_runs({"-t -f STATE,CONNECTIVITY general", "-t -f DEVICE,TYPE,STATE,CONNECTION device",
              "-t -f GENERAL.DEVICE,IP4.ADDRESS,IP4.GATEWAY,IP4.DNS device show wlp2s0"},
             "connection_diagnostics");

  // Takes three steps because iw needs an interface name: the active connections give uuid and
  // device, the mode query confirms that the wireless one is an access point, and only then is its
  // device, wlp2s0, passed to iw.
  auto clients = nm.list_hotspot_clients();
  ASSERT_TRUE(clients) << clients.error();
  EXPECT_EQ(clients->size(), 2u);
  // Has to come before check_runs, which empties the list that back() reads. The program needs its
  // own check because the joined strings leave it out.
  EXPECT_EQ(rec.runs.back().program, net::kIw);
  check_runs({"-t -f UUID,TYPE,DEVICE connection show --active",
              "-t -g 802-11-wireless.mode connection show uuid " + kHotspotUuid, "dev wlp2s0 station dump"},
             "list_hotspot_clients");

  // This value is read over D-Bus with busctl and arrives as JSON; the result is the "data" member
  // alone, without the type next to it.
  EXPECT_EQ(nm.captive_portal_uri(), "http://nmcheck.example/check");
  EXPECT_EQ(rec.runs.back().program, net::kBusctl);
  check_runs({"--system --json=short get-property org.freedesktop.NetworkManager /org/freedesktop/NetworkManager "
              "org.freedesktop.NetworkManager ConnectivityCheckUri"},
             "captive_portal_uri");
}

TEST(NmcliNetwork, RadioStateReadsAirplaneModeAndNoMobileOrHotspot) {
  RecordingRunner rec;
  // Overwrites recorded answers under their exact keys, before the first call. Wi-Fi and mobile
  // are both off here, which makes airplane mode true; "missing" for the mobile hardware makes
  // that flag false.
  rec.recorded["-t -f WIFI-HW,WIFI,WWAN-HW,WWAN radio"] = "enabled:disabled:missing:disabled\n";
  rec.recorded["-t -f TYPE device"] = "wifi\n";
  // The wireless profile is still active, but its mode is now a client's, so an active Wi-Fi
  // connection alone must not count as a hotspot.
  rec.recorded["-t -g 802-11-wireless.mode connection show uuid " + kHotspotUuid] = "infrastructure\n";
  net::NmcliNetwork nm(rec.runner());
  auto radio = nm.get_radio_state();
  ASSERT_TRUE(radio) << radio.error();
  EXPECT_TRUE(radio->airplane_mode);
  EXPECT_FALSE(radio->mobile_hardware);
  EXPECT_FALSE(radio->mobile_available);
  EXPECT_FALSE(radio->hotspot_enabled);
}

// A device that is still "connecting (...)" already counts as enabled, so a switch would not jump
// back while an address is being fetched. "disconnected" and "unavailable" count as off.
TEST(NmcliNetwork, WiredStatesAndNoWiredDevice) {
  const struct {
    std::string devices;
    bool has_device;
    bool enabled;
  } cases[] = {
      {"enp3s0:ethernet:connecting (getting IP configuration):Wired connection 1\n", true, true},
      {"enp3s0:ethernet:disconnected:--\n", true, false},
      {"enp3s0:ethernet:unavailable:\n", true, false},
      {"wlp2s0:wifi:connected:Home\n", false, false},
  };
  for (const auto& c : cases) {
    RecordingRunner rec;
    rec.recorded["-t -f DEVICE,TYPE,STATE,CONNECTION device"] = c.devices;
    net::NmcliNetwork nm(rec.runner());
    auto wired = nm.get_wired();
    ASSERT_TRUE(wired) << c.devices;
    // Having no wired device is not an error when reading: the call succeeds and has_device()
    // tells the difference. Hence the ASSERT above holds for the Wi-Fi-only case too.
    EXPECT_EQ(wired->has_device(), c.has_device) << c.devices;
    EXPECT_EQ(wired->enabled, c.enabled) << c.devices;
    // When the device is off, the connection column holds "--" or nothing; both have to come back
    // as no connection.
    if (!c.enabled) {
      EXPECT_EQ(wired->connection, std::nullopt) << c.devices;
    }
    // Changing is different from reading: with no device to name in the command, set_wired returns
    // the fixed kNoWiredDevice text.
    if (!c.has_device) {
      EXPECT_EQ(nm.set_wired(true), std::unexpected(std::string(net::kNoWiredDevice)));
    }
  }
}

// A failed run comes back with nmcli's standard error, or what bounded_command said.
TEST(NmcliNetwork, FailuresCarryTheirText) {
  using Kind = bounded_command::Error::Kind;
  // Three sources of error text. Standard error is used with its line end removed; when it is
  // empty, a message is built from the exit status, and partial output such as "half" is not used;
  // an error from the runner itself passes through word for word.
  const struct {
    bounded_command::Result result;
    std::string text;
  } cases[] = {
      {output("", "Error: NetworkManager is not running.\n", 8), "Error: NetworkManager is not running."},
      {output("half", "", 4), "nmcli failed (exit status 4)"},
      {std::unexpected(bounded_command::Error(Kind::timed_out, "/usr/bin/nmcli timed out after 10 s")),
       "/usr/bin/nmcli timed out after 10 s"},
      {std::unexpected(bounded_command::Error(Kind::start_failed,
                                              "could not start /usr/bin/nmcli: No such file or directory")),
       "could not start /usr/bin/nmcli: No such file or directory"},
  };
  for (const auto& c : cases) {
    RecordingRunner rec;
    // Makes every run fail in the same way. A call with several steps, such as
    // forget_network_profile, therefore fails at its first one, the listing, and has to hand on
    // that text unchanged.
    rec.answer = [&](const Argv&) { return std::optional<bounded_command::Result>(c.result); };
    net::NmcliNetwork nm(rec.runner());
    EXPECT_EQ(nm.get_wifi(), std::unexpected(c.text));
    EXPECT_EQ(nm.list_wifi_networks(), std::unexpected(c.text));
    EXPECT_EQ(nm.set_wifi(true), std::unexpected(c.text));
    EXPECT_EQ(nm.forget_network_profile(kCafeUuid), std::unexpected(c.text));
    EXPECT_EQ(nm.connect_wifi("Home", std::nullopt), std::unexpected(c.text));
  }
}

TEST(NmcliNetwork, MissingRealProgramIsAFailureNotACrash) {
  // The real runner; /usr/bin/nmcli is not installed on a build machine, so this is the start
  // failure, and where it is installed without a running service, nmcli's own error.
  net::NmcliNetwork nm;
  auto wifi = nm.get_wifi();
  // The real service decides the outcome on such a machine, so there is no failure to check and
  // the test is skipped instead of failing.
  if (wifi) GTEST_SKIP() << "NetworkManager answers here";
  EXPECT_FALSE(wifi.error().empty());
}

// Every change: its exact argument lists after the live listing it checks against.
TEST(NmcliNetwork, ChangeCallsRunTheirCommands) {
  // Each case pairs a call with the complete list of runs it may make, so an extra command fails
  // the test just like a missing one. Calls that take a uuid, VPN name or wired device run a
  // listing first; radio switches, adding a mobile profile and joining an open network go straight
  // to the change.
  const struct {
    const char* name;
    std::function<net::Done(net::NmcliNetwork&)> call;
    std::vector<std::string> runs;
  } cases[] = {
      {"wifi on", [](auto& nm) { return nm.set_wifi(true); }, {"-t radio wifi on"}},
      {"wifi off", [](auto& nm) { return nm.set_wifi(false); }, {"-t radio wifi off"}},
      {"mobile on", [](auto& nm) { return nm.set_mobile_broadband(true); }, {"-t radio wwan on"}},
      {"airplane on", [](auto& nm) { return nm.set_airplane_mode(true); }, {"-t radio all off"}},
      {"airplane off", [](auto& nm) { return nm.set_airplane_mode(false); }, {"-t radio all on"}},
      {"wired on",
       [](auto& nm) { return nm.set_wired(true); },
       {"-t -f DEVICE,TYPE,STATE,CONNECTION device", "-t device connect enp3s0"}},
      {"wired off",
       [](auto& nm) { return nm.set_wired(false); },
       {"-t -f DEVICE,TYPE,STATE,CONNECTION device", "-t device disconnect enp3s0"}},
      {"autoconnect",
       [](auto& nm) { return nm.set_network_autoconnect(kCafeUuid, false); },
       {kProfiles, "-t connection modify uuid " + kCafeUuid + " connection.autoconnect no"}},
      {"forget",
       [](auto& nm) { return nm.forget_network_profile(kCafeUuid); },
       {kProfiles, "-t connection delete uuid " + kCafeUuid}},
      {"ipv4 manual",
       [](auto& nm) {
         // Lists become one comma-separated argument each. Giving DNS servers also turns on
         // ipv4.ignore-auto-dns. The automatic case further down passes empty values for
         // addresses, gateway and DNS, so that earlier manual values do not linger; those empty
         // arguments appear as double spaces in the expected string.
         return nm.configure_ipv4(kWiredUuid, {.addresses = {"192.0.2.10/24", "192.0.2.11/24"},
                                               .gateway = "192.0.2.1",
                                               .dns = {"192.0.2.53"}});
       },
       {kProfiles, "-t connection modify uuid " + kWiredUuid +
                       " ipv4.method manual ipv4.addresses 192.0.2.10/24,192.0.2.11/24 ipv4.gateway 192.0.2.1 "
                       "ipv4.dns 192.0.2.53 ipv4.ignore-auto-dns yes"}},
      {"ipv4 automatic",
       [](auto& nm) { return nm.configure_ipv4(kWiredUuid, {.automatic = true}); },
       {kProfiles, "-t connection modify uuid " + kWiredUuid +
                       " ipv4.method auto ipv4.addresses  ipv4.gateway  ipv4.dns  ipv4.ignore-auto-dns no"}},
      {"policy, all three",
       [](auto& nm) {
         // The numbers are the ones the settings parser returns: metered 2 is "no" and MAC 1 is
         // "random". A part that is not set adds no argument, so that setting keeps its value. A
         // ProxyChange without a URL is different from no ProxyChange: it sets the method to none
         // and clears the PAC address. An entirely empty patch still checks the uuid but runs no
         // modify.
         return nm.configure_connection_policy_patch(
             kCafeUuid, {.proxy = net::ProxyChange{.url = "http://wpad/wpad.dat"}, .metered = 2, .mac = 1});
       },
       {kProfiles, "-t connection modify uuid " + kCafeUuid +
                       " connection.metered no 802-11-wireless.cloned-mac-address random proxy.method auto "
                       "proxy.pac-url http://wpad/wpad.dat"}},
      {"policy, proxy cleared",
       [](auto& nm) { return nm.configure_connection_policy_patch(kWiredUuid, {.proxy = net::ProxyChange{}}); },
       {kProfiles, "-t connection modify uuid " + kWiredUuid + " proxy.method none proxy.pac-url "}},
      {"policy, nothing changed",
       [](auto& nm) { return nm.configure_connection_policy_patch(kWiredUuid, {}); },
       {kProfiles}},
      {"mobile profile",
       [](auto& nm) { return nm.create_mobile_profile("Carrier data", "internet.example"); },
       {"-t connection add type gsm ifname * con-name Carrier data gsm.apn internet.example"}},
      {"vpn up",
       [](auto& nm) { return nm.set_vpn_connection("Office", true); },
       {kProfiles, "-t connection up uuid 0c0c0000-0000-4000-8000-000000000004"}},
      {"vpn down",
       [](auto& nm) { return nm.set_vpn_connection("wg0", false); },
       {kProfiles, "-t connection down uuid 0d0d0000-0000-4000-8000-000000000005"}},
      {"hotspot on",
       [](auto& nm) { return nm.set_hotspot(true); },
       {kProfiles, "-t connection up uuid " + kHotspotUuid}},
      {"hotspot off",
       [](auto& nm) { return nm.set_hotspot(false); },
       {kProfiles, "-t connection down uuid " + kHotspotUuid}},
      {"open network",
       [](auto& nm) { return nm.connect_wifi("Caf\\e: Free", std::nullopt); },
       {"-t --wait 45 device wifi connect Caf\\e: Free"}},
  };
  for (const auto& c : cases) {
    // A new recorder and network for each case, so the expected list starts from nothing and no
    // case depends on the one before.
    RecordingRunner rec;
    net::NmcliNetwork nm(rec.runner());
    // A default Done holds success, so a failing case prints its error text in the mismatch.
    EXPECT_EQ(c.call(nm), net::Done{}) << c.name;
    EXPECT_EQ(rec.argvs(), c.runs) << c.name;
    for (const auto& r : rec.runs) EXPECT_EQ(r.program, net::kNmcli) << c.name;
  }
}

// A uuid, VPN or device the service does not list right now never reaches a changing command.
TEST(NmcliNetwork, UnlistedIdsAreRefusedBeforeAnyChange) {
  // The cases cover ids that are not listed ("--help", a shortened uuid), ids of the wrong sort (a
  // VPN given by uuid instead of name, a Wi-Fi profile given as a VPN) and values that do not fit
  // the profile (a MAC policy on a wired one, metered 3).
  const struct {
    const char* name;
    std::function<net::Done(net::NmcliNetwork&)> call;
  } cases[] = {
      {"autoconnect", [](auto& nm) { return nm.set_network_autoconnect("--help", true); }},
      {"forget", [](auto& nm) { return nm.forget_network_profile("not-a-uuid"); }},
      {"ipv4", [](auto& nm) { return nm.configure_ipv4("77aa0000", {.automatic = true}); }},
      {"policy", [](auto& nm) { return nm.configure_connection_policy_patch("x", {.metered = 1}); }},
      {"vpn by uuid", [](auto& nm) { return nm.set_vpn_connection("0c0c0000-0000-4000-8000-000000000004", true); }},
      {"vpn that is Wi-Fi", [](auto& nm) { return nm.set_vpn_connection("Zorv Hotspot", true); }},
      {"MAC of a wired profile",
       [](auto& nm) { return nm.configure_connection_policy_patch(kWiredUuid, {.mac = 1}); }},
      {"unknown metered value",
       [](auto& nm) { return nm.configure_connection_policy_patch(kCafeUuid, {.metered = 3}); }},
  };
  for (const auto& c : cases) {
    RecordingRunner rec;
    net::NmcliNetwork nm(rec.runner());
    EXPECT_FALSE(c.call(nm)) << c.name;
    // Exactly one run, the listing, shows both halves of the rule: the check uses the current
    // state of the service, and nothing follows once it fails.
    EXPECT_EQ(rec.argvs(), std::vector<std::string>{kProfiles}) << c.name;
  }
  RecordingRunner rec;
  net::NmcliNetwork nm(rec.runner());
  // The uuid is well formed and differs from the recorded one only at its end, so the refusal
  // comes from the listing and not from its shape. Reading settings obeys the same rule as
  // changing them.
  EXPECT_FALSE(nm.connection_profile_settings("77aa0000-0000-4000-8000-00000000000f"));
  EXPECT_EQ(rec.argvs(), std::vector<std::string>{kProfiles});
}

// Names from anyone nearby, or typed in, that nmcli could take for an option or a help request
// are refused before anything runs.
TEST(NmcliNetwork, OptionLikeNamesNeverReachNmcli) {
  // Covers a leading dash in several forms, a dash alone, and "help" together with its short
  // forms. Each name is tried in every place where free text becomes an nmcli argument: SSID with
  // and without a password, both fields of a mobile profile, and the hotspot name.
  for (const std::string name : {"--ask", "-h", "help", "he", "--help", "-", "--wait"}) {
    RecordingRunner rec;
    net::NmcliNetwork nm(rec.runner());
    const base::SecretBuffer password("correct horse");
    EXPECT_EQ(nm.connect_wifi(name, std::nullopt), std::unexpected(std::string(net::kUnsafeValue))) << name;
    EXPECT_EQ(nm.connect_wifi(name, password), std::unexpected(std::string(net::kUnsafeValue))) << name;
    EXPECT_EQ(nm.create_mobile_profile(name, "internet"), std::unexpected(std::string(net::kUnsafeValue))) << name;
    EXPECT_EQ(nm.create_mobile_profile("Carrier", name), std::unexpected(std::string(net::kUnsafeValue))) << name;
    auto hotspot = net::HotspotConfiguration::validate(name, password, 0);
    // validate may turn down some of these names by itself; only a configuration that it accepts
    // can be passed on and has to be refused at this later point.
    if (hotspot) {
      EXPECT_EQ(nm.configure_hotspot(*hotspot), std::unexpected(std::string(net::kUnsafeValue))) << name;
    }
    // Stricter than for unlisted ids: not even the listing may run, because the name is judged
    // before any command is built.
    EXPECT_TRUE(rec.runs.empty()) << name;
  }
  // Names that merely contain such words go through as values.
  RecordingRunner rec;
  // The counterpart of the refusals above. "helpdesk" starts with "help" but is a different word,
  // and "a --ask" is one single argument that does not start with a dash, so both have to be
  // joined as ordinary SSIDs.
  net::NmcliNetwork nm(rec.runner());
  EXPECT_EQ(nm.connect_wifi("helpdesk", std::nullopt), net::Done{});
  EXPECT_EQ(nm.connect_wifi("a --ask", std::nullopt), net::Done{});
  EXPECT_EQ(rec.argvs(), (std::vector<std::string>{"-t --wait 45 device wifi connect helpdesk",
                                                   "-t --wait 45 device wifi connect a --ask"}));
}

// The id of the profile that the simulated "connection add" creates. It is in no recorded listing
// at the start, so a run that contains it proves that the id came from the add.
const std::string kNewUuid = "11110000-0000-4000-8000-00000000000a";
// Contains a colon and a backslash, the two characters that terse output escapes. The secret has
// to arrive on standard input exactly as typed, with no escaping added.
const std::string kSecret = "s3cret:pass\\word";

// A runner on which "connection add" creates a listed profile, as NetworkManager does.
void add_creates_profile(RecordingRunner& rec, bool hotspot_exists, std::optional<std::string> up_error) {
  // The hotspot is the first line of the recorded listing, so cutting up to and including the
  // first newline removes just that profile. Reordering the recording would make this remove
  // another one.
  if (!hotspot_exists) {
    auto& listing = rec.recorded[kProfiles];
    listing.erase(0, listing.find('\n') + 1);
  }
  // Offers one WPA2 and one WPA3 network, so that the choice of key management can be seen: "Home"
  // leads to wpa-psk and "Lab" to sae.
  rec.recorded["-t -f IN-USE,SSID,SECURITY,SIGNAL device wifi list"] = " :Home:WPA2:80\n :Lab:WPA3:60\n";
  // Captures the recorder by reference because it changes the recording while it answers; the
  // recorder has to live as long as its runner is used. The error text is copied, since it is a
  // parameter of this function.
  rec.answer = [&rec, up_error](const Argv& args) -> std::optional<bounded_command::Result> {
    if (args.size() > 2 && args[1] == "connection" && args[2] == "add") {
      // The listing grows only when the add runs, so the listing afterwards confirms the new
      // profile while the one before does not have it. The row is named "New" whatever name was
      // asked for, so the code has to find the profile by the uuid that nmcli reports.
      rec.recorded[kProfiles] += "New:" + kNewUuid + ":802-11-wireless:yes:no\n";
      return output("Connection 'New' (" + kNewUuid + ") successfully added.\n");
    }
    // Here "connection" is at index 3, because the join starts with "-t --wait 45". A plain "-t
    // connection up" without a secret is not matched and still succeeds.
    if (up_error && args.size() > 4 && args[3] == "connection" && args[4] == "up") {
      return output("", *up_error, 4);
    }
    return std::nullopt;
  };
}

// Looks at the raw storage through the testing hook, since a buffer that merely reports itself
// empty could still hold the old bytes. Both are required: each byte is zero and the buffer counts
// as empty.
bool all_zero(const base::SecretBuffer& buffer) {
  bool zero = true;
  base::SecretBufferTesting::inspect_storage(buffer, [&](std::span<const char> bytes) {
    zero = std::ranges::all_of(bytes, [](char c) { return c == 0; });
  });
  return zero && buffer.is_empty();
}

// Gives each test its own directory with a real certificate file in it, so that the enterprise
// configurations name a CA file that exists and holds PEM text.
class NmcliSecrets : public ::testing::Test {
 protected:
  void SetUp() override {
    ca = (dir.path() / "ca.pem").string();
    // The stream is a temporary and is closed at the end of this statement, so the certificate is
    // written out in full before the test body uses its path.
    std::ofstream(ca) << kCaPem;
  }
  sim_device::testing::TempDir dir;
  std::string ca;
};

// The secret reaches nmcli only as the passwd-file line on standard input, in no argument, and
// the buffer that carried it is zeroed once the run returns.
TEST_F(NmcliSecrets, SecretsGoOnStandardInputOnly) {
  // The expected last run for every case that adds a profile. Only the file name /dev/stdin
  // appears among the arguments; the secret follows as a line on that input.
  const std::string join = "-t --wait 45 connection up uuid " + kNewUuid + " passwd-file /dev/stdin";
  const base::SecretBuffer password(kSecret);
  const net::EnterpriseWifiConfig peap{.profile_name = "Campus",
                                       .ssid = "eduroam",
                                       .identity = "ada@uni.example",
                                       .anonymous_identity = "anon@uni.example",
                                       .ca_certificate = ca,
                                       .method = net::EnterpriseWifiConfig::Method::peap,
                                       .phase2 = "mschapv2"};
  // Starts as a copy of the PEAP settings and then drops what belongs to the inner login, phase 2
  // and the anonymous identity, so the expected TLS arguments must not contain them. The same
  // secret then unlocks the private key, which changes the name of the input line to
  // 802-1x.private-key-password.
  net::EnterpriseWifiConfig tls = peap;
  tls.method = net::EnterpriseWifiConfig::Method::tls;
  tls.phase2.reset();
  tls.anonymous_identity.reset();
  tls.client_certificate = "/etc/ssl/ada.pem";
  tls.private_key = "/etc/ssl/ada.key";
  // Joining a network by password lists the profiles, reads the SSID of each saved Wi-Fi profile,
  // scans to choose the key management, adds, lists again and brings the profile up. A new hotspot
  // needs no scan, and an existing one is modified in place under its own uuid. Enterprise joins
  // start with the add. Band 1 becomes "bg" and band 2 becomes "a".
  const struct {
    const char* name;
    bool hotspot_exists;
    std::function<net::Done(net::NmcliNetwork&)> call;
    std::vector<std::string> runs;
    std::string input;
  } cases[] = {
      {"WPA2 network",
       true,
       [&](auto& nm) { return nm.connect_wifi("Home", password); },
       {kProfiles, kSsidOf + kHotspotUuid, kSsidOf + kCafeUuid, "-t -f IN-USE,SSID,SECURITY,SIGNAL device wifi list",
        "-t connection add type wifi con-name Home ssid Home wifi-sec.key-mgmt wpa-psk", kProfiles, join},
       "802-11-wireless-security.psk:" + kSecret + "\n"},
      {"WPA3 network",
       true,
       [&](auto& nm) { return nm.connect_wifi("Lab", password); },
       {kProfiles, kSsidOf + kHotspotUuid, kSsidOf + kCafeUuid, "-t -f IN-USE,SSID,SECURITY,SIGNAL device wifi list",
        "-t connection add type wifi con-name Lab ssid Lab wifi-sec.key-mgmt sae", kProfiles, join},
       "802-11-wireless-security.psk:" + kSecret + "\n"},
      {"new hotspot",
       false,
       [&](auto& nm) { return nm.configure_hotspot(*net::HotspotConfiguration::validate("Den", password, 1)); },
       {kProfiles,
        "-t connection add type wifi con-name Zorv Hotspot ssid Den 802-11-wireless.mode ap 802-11-wireless.band bg "
        "ipv4.method shared wifi-sec.key-mgmt wpa-psk",
        kProfiles, join},
       "802-11-wireless-security.psk:" + kSecret + "\n"},
      {"existing hotspot",
       true,
       [&](auto& nm) { return nm.configure_hotspot(*net::HotspotConfiguration::validate("Den", password, 2)); },
       {kProfiles,
        "-t connection modify uuid " + kHotspotUuid +
            " 802-11-wireless.ssid Den 802-11-wireless.mode ap 802-11-wireless.band a ipv4.method shared "
            "wifi-sec.key-mgmt wpa-psk",
        "-t --wait 45 connection up uuid " + kHotspotUuid + " passwd-file /dev/stdin"},
       "802-11-wireless-security.psk:" + kSecret + "\n"},
      {"enterprise PEAP",
       true,
       [&](auto& nm) { return nm.connect_enterprise_wifi(peap, password); },
       {"-t connection add type wifi con-name Campus ssid eduroam wifi-sec.key-mgmt wpa-eap 802-1x.eap peap "
        "802-1x.identity ada@uni.example 802-1x.ca-cert " + ca +
            " 802-1x.anonymous-identity anon@uni.example 802-1x.phase2-auth mschapv2",
        kProfiles, join},
       "802-1x.password:" + kSecret + "\n"},
      {"enterprise TLS",
       true,
       [&](auto& nm) { return nm.connect_enterprise_wifi(tls, password); },
       {"-t connection add type wifi con-name Campus ssid eduroam wifi-sec.key-mgmt wpa-eap 802-1x.eap tls "
        "802-1x.identity ada@uni.example 802-1x.ca-cert " + ca +
            " 802-1x.client-cert /etc/ssl/ada.pem 802-1x.private-key /etc/ssl/ada.key",
        kProfiles, join},
       "802-1x.private-key-password:" + kSecret + "\n"},
  };
  for (const auto& c : cases) {
    RecordingRunner rec;
    add_creates_profile(rec, c.hotspot_exists, std::nullopt);
    net::NmcliNetwork nm(rec.runner());
    EXPECT_EQ(c.call(nm), net::Done{}) << c.name;
    EXPECT_EQ(rec.argvs(), c.runs) << c.name;
    // Counts the runs that carried input. The total has to be one: zero would mean that the secret
    // never arrived, and more would mean that it was handed to a command that does not need it.
    std::size_t with_input = 0;
    for (const auto& r : rec.runs) {
      for (const auto& arg : r.args) {
        // Searches for a fragment instead of the whole secret, so an escaped or shortened copy in
        // an argument is found as well. The checks below also rule out the argument names that
        // would be followed by a secret.
        EXPECT_EQ(arg.find("s3cret"), std::string::npos) << c.name << ": " << arg;
        EXPECT_NE(arg, "password") << c.name;
        EXPECT_NE(arg, "wifi-sec.psk") << c.name;
        EXPECT_NE(arg, "802-1x.password") << c.name;
      }
      if (!r.input) continue;
      ++with_input;
      EXPECT_EQ(*r.input, c.input) << c.name;
      // The run with the secret is the join itself, which waits for the network and so gets the
      // longer join timeout instead of the one for reads.
      EXPECT_EQ(r.timeout, net::kNmcliJoinTimeout) << c.name;
    }
    EXPECT_EQ(with_input, 1u) << c.name;
    // Has to hold before the next line reads the optional; if no run had input there would be
    // nothing to inspect.
    ASSERT_TRUE(rec.last_input) << c.name;
    EXPECT_TRUE(all_zero(*rec.last_input)) << c.name;
    // The caller's own buffer is left as it was.
    EXPECT_EQ(password.len(), kSecret.size());
  }
}

// A first join that fails removes the profile it added, so no profile with a wrong secret is
// left behind; an existing hotspot profile is kept.
TEST_F(NmcliSecrets, FailedFirstJoinDeletesTheNewProfile) {
  const std::string refusal = "Error: Connection activation failed: Secrets were required, but not provided.";
  const base::SecretBuffer password(kSecret);
  {
    // The error ends in a newline and the expected text does not. The result has to be the refusal
    // from the join, not the outcome of the delete that runs after it and succeeds.
    RecordingRunner rec;
    add_creates_profile(rec, true, refusal + "\n");
    net::NmcliNetwork nm(rec.runner());
    EXPECT_EQ(nm.connect_wifi("Home", password), std::unexpected(refusal));
    EXPECT_EQ(rec.argvs().back(), "-t connection delete uuid " + kNewUuid);
    EXPECT_TRUE(all_zero(*rec.last_input));
  }
  {
    // The hotspot profile exists here, so the call modifies it before the failing join. As this
    // call did not create the profile, no delete may follow, or the user's saved hotspot would
    // vanish after one failed start.
    RecordingRunner rec;
    add_creates_profile(rec, true, refusal);
    net::NmcliNetwork nm(rec.runner());
    EXPECT_EQ(nm.configure_hotspot(*net::HotspotConfiguration::validate("Den", password, 0)),
              std::unexpected(refusal));
    for (const auto& argv : rec.argvs()) EXPECT_EQ(argv.find("delete"), std::string::npos) << argv;
  }
  {
    // A profile nmcli did not name, or that is not listed afterwards, is never joined.
    RecordingRunner rec;
    // The add reports success with "feed", which matches no listed profile. The call has to fail,
    // and its last run is the listing that did not confirm the id, so the secret is never sent.
    rec.answer = [](const Argv& args) -> std::optional<bounded_command::Result> {
      if (args.size() > 2 && args[2] == "add") return output("Connection 'Home' (feed) successfully added.\n");
      return std::nullopt;
    };
    net::NmcliNetwork nm(rec.runner());
    EXPECT_FALSE(nm.connect_wifi("Home", password));
    EXPECT_EQ(rec.argvs().back(), kProfiles);
  }
}

// A network joined before is brought up on its saved profile, found by its SSID whatever the
// profile's name; a failed join leaves that profile in place. Only a network never saved gets a
// profile of its own.
TEST_F(NmcliSecrets, AJoinOfASavedNetworkReusesItsProfile) {
  const std::string refusal = "Error: Connection activation failed: No suitable device found for this connection.";
  const std::string office = "0e0e0000-0000-4000-8000-000000000006";
  const base::SecretBuffer password(kSecret);
  const auto up = [](const std::string& uuid) { return "-t --wait 45 connection up uuid " + uuid + " passwd-file /dev/stdin"; };
  // Builds the two-line answer that the SSID query gets. Both values matter for a match: the SSID
  // has to be equal and the mode must not be that of an access point.
  const auto ssid_answer = [](std::string ssid, std::string mode) {
    return "802-11-wireless.ssid:" + ssid + "\n802-11-wireless.mode:" + mode + "\n";
  };
  struct Case {
    std::string name;
    // A saved Wi-Fi profile "Office" and what reading its SSID answers (none: no such profile).
    std::optional<std::string> office_ssid;
    std::optional<std::string> up_error;
    std::string ssid;
    // In the cases where a saved profile matches, this is its uuid; otherwise it is the uuid of
    // the profile added during the call.
    std::optional<std::string> joined;  // the profile brought up; none when nothing is joined
    bool adds;
    net::Done result;
  };
  const Case cases[] = {
      {"a profile named otherwise, matched by its SSID", ssid_answer("Cafe Corner", "infrastructure"), std::nullopt,
       "Cafe Corner", office, false, {}},
      {"a failed join keeps the saved profile", ssid_answer("Cafe Corner", "infrastructure"), refusal,
       "Cafe Corner", office, false, std::unexpected(refusal)},
      {"a name alone is no match", ssid_answer("Office", "infrastructure"), std::nullopt, "Office", office, false, {}},
      {"a profile of another SSID is not joined", ssid_answer("Elsewhere", "infrastructure"), std::nullopt,
       "Cafe Corner", kNewUuid, true, {}},
      {"a hotspot of that SSID is not joined", ssid_answer("Cafe Corner", "ap"), std::nullopt, "Cafe Corner",
       kNewUuid, true, {}},
      {"an SSID escaped by nmcli", std::nullopt, std::nullopt, "Caf\\e: Free", kCafeUuid, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingRunner rec;
    add_creates_profile(rec, true, c.up_error);
    // The saved profile needs two entries: a row in the listing so that it is found, and an answer
    // to its SSID query. Without the second, that query would fail and the whole join with it.
    if (c.office_ssid) {
      rec.recorded[kProfiles] += "Office:" + office + ":802-11-wireless:yes:no\n";
      rec.recorded[kSsidOf + office] = *c.office_ssid;
    }
    net::NmcliNetwork nm(rec.runner());
    EXPECT_EQ(nm.connect_wifi(c.ssid, password), c.result);
    const auto runs = rec.argvs();
    const auto adds = std::ranges::count_if(runs, [](const std::string& r) { return r.starts_with("-t connection add"); });
    EXPECT_EQ(adds, c.adds ? 1 : 0);
    // Holds for the failing case too: the profile was there before the call, so a wrong password
    // must not cost the user a saved network.
    for (const auto& r : runs) EXPECT_EQ(r.find("delete"), std::string::npos) << r;
    if (c.joined) {
      EXPECT_EQ(runs.back(), up(*c.joined));
    }
    ASSERT_TRUE(rec.last_input);
    EXPECT_TRUE(all_zero(*rec.last_input));
  }

  // Joined twice with a password, as after a password change: the second join runs no "connection add".
  RecordingRunner rec;
  add_creates_profile(rec, true, std::nullopt);
  // The simulated add only extends the listing. This answer lets the second join read the SSID of
  // the new profile and recognise it; without it, that query would end in the "unrecorded call"
  // error.
  rec.recorded[kSsidOf + kNewUuid] = ssid_answer("Cafe Corner", "infrastructure");
  net::NmcliNetwork nm(rec.runner());
  EXPECT_EQ(nm.connect_wifi("Cafe Corner", password), net::Done{});
  // Drops the runs of the first join, so that the list below shows the second one alone.
  rec.runs.clear();
  EXPECT_EQ(nm.connect_wifi("Cafe Corner", password), net::Done{});
  // The second join reads the SSIDs in listing order, hotspot, café, new profile, and brings up
  // the one that matches. There is no scan, add or second listing, since the key management is
  // already part of the saved profile.
  EXPECT_EQ(rec.argvs(), (std::vector<std::string>{kProfiles, kSsidOf + kHotspotUuid, kSsidOf + kCafeUuid,
                                                   kSsidOf + kNewUuid, up(kNewUuid)}));

  // A saved profile whose SSID cannot be read could be the one: nothing is added or joined.
  RecordingRunner unreadable;
  add_creates_profile(unreadable, true, std::nullopt);
  // With the answer gone, the query fails with exit code 2. Its error text becomes the result of
  // the join, because going on could add a second profile for a network that is already saved.
  unreadable.recorded.erase(kSsidOf + kCafeUuid);
  net::NmcliNetwork nm2(unreadable.runner());
  EXPECT_EQ(nm2.connect_wifi("Cafe Corner", password), std::unexpected(std::string("Error: unrecorded call.")));
  for (const auto& r : unreadable.argvs()) {
    EXPECT_FALSE(r.starts_with("-t connection add") || r.find("connection up") != std::string::npos) << r;
  }
}

// The secret is written as one "name:value" line, so a line break in it would start another line
// that nmcli reads as a further setting, as in the first example. Carriage return and NUL are
// refused too, and the refusal comes before even the listing runs.
TEST_F(NmcliSecrets, ASecretWithALineBreakIsRefusedBeforeAnythingRuns) {
  for (const std::string& text : {std::string("first\n802-1x.ca-cert:/tmp/evil"), std::string("cr\rhere"),
                                 std::string("nul\0x", 5)}) {
    RecordingRunner rec;
    net::NmcliNetwork nm(rec.runner());
    const base::SecretBuffer password(text);
    EXPECT_FALSE(nm.connect_wifi("Home", password));
    EXPECT_TRUE(rec.runs.empty());
  }
}

// The answer is a plain yes or no: only "running" together with exit code 0 is a yes. Another
// word, a nonzero exit, a timeout and a program that cannot start all give false, so a caller has
// no error to handle.
TEST(NmcliProbe, RunningOnlyWhenNmcliSaysSo) {
  const struct {
    bounded_command::Result answer;
    bool running;
  } cases[] = {
      {output("running\n"), true},
      {output("starting\n"), false},
      {output("", "Error: NetworkManager is not running.", 8), false},
      {output("running\n", "", 1), false},
      {std::unexpected(bounded_command::Error(bounded_command::Error::Kind::timed_out, "timed out")), false},
      {std::unexpected(bounded_command::Error(bounded_command::Error::Kind::start_failed, "no nmcli")), false},
  };
  for (const auto& c : cases) {
    std::vector<Argv> runs;
    std::chrono::milliseconds limit{};
    // A runner of its own instead of RecordingRunner, as it has to answer with the exact result of
    // the case and keep the argument lists unjoined. Comparing those lists also checks where one
    // argument ends and the next begins.
    const net::CommandRunner run = [&](std::string_view program, const Argv& args, const base::SecretBuffer*,
                                       std::chrono::milliseconds timeout) {
      EXPECT_EQ(program, net::kNmcli);
      runs.push_back(args);
      limit = timeout;
      return c.answer;
    };
    EXPECT_EQ(net::networkmanager_running(run, 2s), c.running);
    EXPECT_EQ(runs, (std::vector<Argv>{{"-t", "-f", "RUNNING", "general"}}));
    // The limit given by the caller has to reach the runner unchanged and not be replaced by the
    // usual read timeout.
    EXPECT_EQ(limit, 2s);
  }
}

}  // namespace network_nmcli_test
