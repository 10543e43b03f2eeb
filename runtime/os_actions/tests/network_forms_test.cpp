// The shared checks of the network forms (hotspot, join code, 802.1X with its CA certificate) and
// the simulated device's hotspot, mobile broadband, SIM, enterprise, diagnostics and portal.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "os_actions/modem.hpp"
#include "os_actions/network.hpp"
#include "sim_device/tests/temp_dir.hpp"
#include "test_ca.hpp"

namespace network_forms_test {

using os_actions::network::testing::kCaPem;

namespace fs = std::filesystem;
using os_actions::network::EnterpriseWifiConfig;
using os_actions::network::HotspotConfiguration;
using sim_device::Device;
using sim_device::Json;
using sim_device::testing::TempDir;

std::string text_of(const base::SecretBuffer& buffer) {
  std::string out;
  buffer.with_text([&](std::string_view t) { out = std::string(t); });
  return out;
}

TEST(HotspotValidate, NameAndPassphraseBounds) {
  struct Case {
    std::string ssid;
    std::string password;
    std::uint8_t band;
    std::string refusal;  // empty: accepted
  };
  const std::string hex64(64, 'a');
  const Case cases[] = {
      {"", "12345678", 0, "hotspot name must not be empty"},
      {"A", "12345678", 0, ""},
      {std::string(32, 'n'), "12345678", 0, ""},
      {std::string(33, 'n'), "12345678", 0, "hotspot name must have at most 32 bytes"},
      // Bytes, not characters: 16 two-byte letters are 32 bytes, one more byte is too many.
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "12345678", 0, ""},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9n", "12345678", 0, "hotspot name must have at most 32 bytes"},
      {"Den", "1234567", 0, "hotspot password must have at least 8 characters"},
      {"Den", "", 0, "hotspot password must have at least 8 characters"},
      {"Den", std::string(63, 'x'), 0, ""},
      {"Den", hex64, 0, ""},
      {"Den", std::string(63, 'F') + "0", 2, ""},
      {"Den", std::string(63, 'a') + "g", 0, "hotspot password of 64 characters must be hexadecimal digits"},
      {"Den", std::string(65, 'a'), 0, "hotspot password must have at most 63 characters"},
      {"Den", "pass\u00e9word", 0, "hotspot password must use printable ASCII characters only"},
      {"Den", "pass\tword", 0, "hotspot password must use printable ASCII characters only"},
      {"Den", "12345678", 3, "hotspot band is not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ssid + " / " + c.password);
    auto valid = HotspotConfiguration::validate(c.ssid, base::SecretBuffer(c.password), c.band);
    if (c.refusal.empty()) {
      ASSERT_TRUE(valid) << valid.error();
      EXPECT_EQ(valid->ssid, c.ssid);
      EXPECT_EQ(text_of(valid->password), c.password);
    } else {
      ASSERT_FALSE(valid);
      EXPECT_EQ(valid.error(), c.refusal);
    }
  }
}

TEST(HotspotValidate, TheConfigurationHoldsACopyOfThePassword) {
  base::SecretBuffer typed("correct horse");
  auto valid = HotspotConfiguration::validate("Den", typed, 0);
  ASSERT_TRUE(valid);
  typed.zero();
  EXPECT_EQ(text_of(valid->password), "correct horse");
}

TEST(HotspotQr, TheJoinCodeEscapesNameAndPassword) {
  struct Case {
    std::string ssid;
    std::string password;
    std::string payload;
  };
  const Case cases[] = {
      {"Den", "12345678", "WIFI:T:WPA;S:Den;P:12345678;;"},
      {"a;b,c:d\\e\"f", "p;a,s:s\\w\"d", R"(WIFI:T:WPA;S:a\;b\,c\:d\\e\"f;P:p\;a\,s\:s\\w\"d;;)"},
      {"Caf\u00e9 ", " spaced out ", "WIFI:T:WPA;S:Caf\u00e9 ;P: spaced out ;;"},
  };
  for (const Case& c : cases) {
    auto valid = HotspotConfiguration::validate(c.ssid, base::SecretBuffer(c.password), 0);
    ASSERT_TRUE(valid) << valid.error();
    auto payload = valid->qr_payload();
    ASSERT_TRUE(payload) << payload.error();
    EXPECT_EQ(text_of(*payload), c.payload);
  }
  HotspotConfiguration invalid{"Den", base::SecretBuffer("short"), 0};
  EXPECT_EQ(invalid.qr_payload().error(), "hotspot password must have at least 8 characters");
}

class EnterpriseCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    ca = write("ca.pem", kCaPem);
    key = write("key.pem", "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg\n-----END PRIVATE KEY-----\n");
    notes = write("notes.txt", "not a certificate at all\n");
    spaced = write("My CA \u00e9.pem", kCaPem);
  }
  std::string write(const std::string& name, std::string_view text) {
    const fs::path path = dir.path() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  EnterpriseWifiConfig config(std::string ca_path) const {
    return EnterpriseWifiConfig{.ssid = "eduroam", .identity = "ada@uni.example", .ca_certificate = std::move(ca_path),
                                .phase2 = "mschapv2"};
  }

  TempDir dir;
  std::string ca, key, notes, spaced;
};

TEST_F(EnterpriseCheck, TheCaMustBeAnAbsolutePathToAReadableCertificate) {
  struct Case {
    std::string path;
    std::string refusal;  // empty: accepted
  };
  const Case cases[] = {
      {ca, ""},
      {spaced, ""},
      {"", "a CA certificate is required to check the network's server"},
      {"ca.pem", "CA certificate path must be absolute"},
      {(dir.path() / "missing.pem").string(), "CA certificate could not be read: No such file or directory"},
      {dir.path().string(), "CA certificate could not be read: read error"},
      {key, "CA certificate file is not an X.509 certificate"},
      {notes, "CA certificate file is not an X.509 certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto checked = os_actions::network::check_enterprise_configuration(config(c.path), base::SecretBuffer("pw"));
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.refusal);
    }
  }
}

TEST_F(EnterpriseCheck, EachMethodNeedsItsFields) {
  using Method = EnterpriseWifiConfig::Method;
  struct Case {
    EnterpriseWifiConfig config;
    std::string password;
    std::string refusal;
  };
  auto with = [&](auto change) {
    EnterpriseWifiConfig c = config(ca);
    change(c);
    return c;
  };
  const Case cases[] = {
      {with([](auto&) {}), "pw", ""},
      {with([](auto& c) { c.ssid.clear(); }), "pw", "enterprise network name must not be empty"},
      {with([](auto& c) { c.identity.clear(); }), "pw", "identity must not be empty"},
      {with([](auto&) {}), "", "password must not be empty"},
      {with([](auto& c) { c.phase2 = "gtc"; }), "pw", "inner authentication gtc is not supported"},
      {with([](auto& c) { c.method = Method::tls; }), "", "TLS needs a client certificate path"},
      {with([&](auto& c) {
         c.method = Method::tls;
         c.client_certificate = ca;
       }),
       "", "TLS needs a private key path"},
      {with([&](auto& c) {
         c.method = Method::tls;
         c.client_certificate = "me.pem";
         c.private_key = key;
       }),
       "", "client certificate and private key paths must be absolute"},
      {with([&](auto& c) {
         c.method = Method::tls;
         c.client_certificate = ca;
         c.private_key = key;
       }),
       "", ""},
      // No validation is ever skipped: a TLS configuration without a CA is refused as well.
      {with([&](auto& c) {
         c.method = Method::tls;
         c.client_certificate = ca;
         c.private_key = key;
         c.ca_certificate.clear();
       }),
       "", "a CA certificate is required to check the network's server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    auto checked = os_actions::network::check_enterprise_configuration(c.config, base::SecretBuffer(c.password));
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.refusal);
    }
  }
}

// ---- the simulated device --------------------------------------------------------------------

struct Fixture {
  TempDir dir;
  Device device = sim_device::testing::seeded(dir.path() / "device.json");
  Json state() const { return *device.read(); }
};

TEST(SimulatedNetworkForms, HotspotKeepsItsConfigurationWithTheDigestOnly) {
  Fixture f;
  os_actions::network::SimulatedNetwork net(f.device);
  auto valid = HotspotConfiguration::validate("Den", base::SecretBuffer("correct horse"), 2);
  ASSERT_TRUE(valid);
  ASSERT_TRUE(net.configure_hotspot(*valid));
  const Json hotspot = f.state()["network"]["hotspot"];
  EXPECT_EQ(hotspot["ssid"], "Den");
  EXPECT_EQ(hotspot["band"], 2);
  EXPECT_EQ(hotspot["password_sha256"], os_actions::network::passphrase_digest(base::SecretBuffer("correct horse")));
  EXPECT_EQ(f.state().dump().find("correct horse"), std::string::npos);
  EXPECT_TRUE(net.get_radio_state()->hotspot_enabled);
}

TEST(SimulatedNetworkForms, MobileProfileEnterpriseDiagnosticsAndPortal) {
  Fixture f;
  os_actions::network::SimulatedNetwork net(f.device);
  ASSERT_TRUE(net.create_mobile_profile("Telekom", "internet.telekom"));
  EXPECT_EQ(net.create_mobile_profile("", "apn").error(), "mobile profile name must not be empty");
  EXPECT_EQ(net.create_mobile_profile("Telekom", "apn").error(), "a connection profile named Telekom already exists");

  TempDir certs;
  const fs::path ca = certs.path() / "ca.pem";
  std::ofstream(ca) << kCaPem;
  EnterpriseWifiConfig config{.ssid = "eduroam", .identity = "ada", .ca_certificate = ca.string(), .phase2 = "mschapv2"};
  ASSERT_TRUE(net.connect_enterprise_wifi(config, base::SecretBuffer("campus-secret")));
  EXPECT_EQ(f.state().dump().find("campus-secret"), std::string::npos);
  config.ca_certificate.clear();
  EXPECT_FALSE(net.connect_enterprise_wifi(config, base::SecretBuffer("campus-secret")));
  auto profiles = net.list_saved_network_profiles();
  ASSERT_TRUE(profiles);
  EXPECT_EQ(std::count_if(profiles->begin(), profiles->end(), [](const auto& p) { return p.name == "eduroam"; }), 1);

  auto report = net.connection_diagnostics();
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->connectivity, 2);
  EXPECT_FALSE(report->dns.empty());
  auto portal = net.captive_portal_uri();
  ASSERT_TRUE(portal);
  EXPECT_EQ(portal->rfind("http://", 0), 0u);
}

// Three wrong PINs block the SIM; the counter survives a restart and the right PIN resets it.
TEST(SimulatedModem, RetryCounterAndBlock) {
  Fixture f;
  os_actions::modem::SimulatedModem modem(f.device);
  auto sims = modem.list_mobile_sims();
  ASSERT_TRUE(sims);
  ASSERT_EQ(sims->size(), 1u);
  const std::string target = sims->front().unlock_target;
  EXPECT_EQ(modem.unlock_mobile_sim_on(target, base::SecretBuffer("0000")).error(),
            "the PIN was not accepted; 2 attempts left");
  EXPECT_EQ(modem.unlock_mobile_sim_on(target, base::SecretBuffer("0000")).error(),
            "the PIN was not accepted; 1 attempt left");
  os_actions::modem::SimulatedModem again(Device(f.device.path()));
  ASSERT_TRUE(again.unlock_mobile_sim_on(target, base::SecretBuffer("2580")));
  EXPECT_EQ(f.state()["modem"]["sims"][0]["state"], "unlocked");
  EXPECT_EQ(f.state()["modem"]["sims"][0]["retries"], 3);
  EXPECT_EQ(f.state().dump().find("\"2580\""), std::string::npos);

  Json state = f.state();
  state["modem"]["sims"][0]["state"] = "locked";
  std::ofstream(f.device.path()) << state.dump();
  EXPECT_FALSE(modem.unlock_mobile_sim_on(target, base::SecretBuffer("1")));
  EXPECT_FALSE(modem.unlock_mobile_sim_on(target, base::SecretBuffer("2")));
  EXPECT_EQ(modem.unlock_mobile_sim_on(target, base::SecretBuffer("3")).error(), "SIM is blocked; a PUK is required");
  EXPECT_EQ(modem.unlock_mobile_sim_on(target, base::SecretBuffer("2580")).error(), "SIM is blocked; a PUK is required")
      << "a blocked SIM takes no PIN";
  EXPECT_EQ(modem.unlock_mobile_sim_on("/no/such/sim", base::SecretBuffer("2580")).error(), "no SIM /no/such/sim");
}

}  // namespace network_forms_test
