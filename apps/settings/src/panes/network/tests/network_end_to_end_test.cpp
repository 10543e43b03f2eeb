// The Network pane inside the real root widget, over the simulated device: another program's
// Wi-Fi request, a click on the wired switch, and a secured network joined as a new user would,
// each ending on the device and in one outcome.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <sstream>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "actions/operation_keys.hpp"
#include "os_actions/modem.hpp"
#include "os_actions/network.hpp"
#include "os_actions/tool_intent.hpp"
#include "runtime_portal_xdg/portal.hpp"
#include "panes/network/network_pane.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/control_table.hpp"
#include "settings_app/testing/root_window.hpp"
#include "pane_support/workers.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/text.hpp"
#include "zorv_ui/widget/ui_clock.hpp"

namespace network_end_to_end_test {

namespace fs = std::filesystem;
namespace w = zorv_ui::widget;
using settings_app::Pane;

constexpr std::string_view kSecured = "FRITZ!Box 7590 QX";
constexpr std::string_view kPassphrase = "quartz-harbour-7590";

// Tall enough that every card of the pane is on screen, so a click lands where a person's would.
class Window : public settings_app::testing::RootWindow {
 public:
  explicit Window(zorv_ui::Size size = {1280, 4600}) : RootWindow(Options{.size = size}) {
    set_patience(std::chrono::seconds(5));
    // The pane reads what it shows on a worker; the loop passes until it is on screen.
    (void)until([&] { return !shows(panes::network::kRefreshingText); });
  }

  panes::network::NetworkPane* pane() { return zorv_ui::testing::find_first<panes::network::NetworkPane>(root()); }
};

class NetworkEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_STATE_HOME", m_dir.c_str(), 1);
    os_actions::network::install(nullptr);
  }
  void TearDown() override {
    // A join ends with the pane reading the device again on a worker; it ends before the folder
    // and the program's services go.
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
    runtime_portal_xdg::install(std::shared_ptr<runtime_portal_xdg::OpenUri>());
  }

  // Every file the program and the device wrote, as one text.
  std::string all_files() const {
    std::string out;
    for (const auto& entry : fs::recursive_directory_iterator(m_dir)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      out += text.str();
    }
    return out;
  }

  settings_app::testing::TempHome m_home{"network-e2e"};
  fs::path m_dir = m_home.dir();
};

TEST_F(NetworkEndToEnd, WifiRequestFromAnotherProgramSwitchesTheRadioAndTheNextOneRuns) {
  Window window;
  EXPECT_EQ(window.app().selected_pane(), Pane::Network);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto answer = window.invoke_from_outside("settings.section:network", "wifi", {{"value", false}});
    ASSERT_TRUE(answer && std::holds_alternative<w::Started>(*answer));
    const auto out = window.outcome();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
    EXPECT_EQ(out->message, "Wi-Fi disabled.");
    EXPECT_FALSE(*os_actions::network::get_wifi());
    EXPECT_FALSE(window.app().running());
  }
  window.pass();
  EXPECT_TRUE(zorv_ui::testing::contains_text(window.root(), "Wi-Fi is off"));
}

TEST_F(NetworkEndToEnd, AClickOnTheWiredSwitchRunsDisableWired) {
  Window window;
  ASSERT_TRUE(window.click("network.wired"));
  const auto answer = window.answer();
  ASSERT_TRUE(answer && std::holds_alternative<w::Started>(*answer));
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->message, "Wired networking disabled.");
  EXPECT_FALSE(os_actions::network::get_wired()->enabled);

  // The switch now asks for the opposite: a second click brings the link back.
  window.pass();
  auto* toggle = zorv_ui::testing::find_by_control_id(window.root(), "network.wired");
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->accessibility()->value, "off");
  ASSERT_TRUE(window.press("network.wired"));
  const auto back = window.outcome();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->message, "Wired networking enabled.");
  EXPECT_TRUE(os_actions::network::get_wired()->enabled);
}

TEST_F(NetworkEndToEnd, ASecuredNetworkJoinedWithTheTypedPassphrase) {
  Window window;
  const std::string ssid(kSecured);
  ASSERT_TRUE(window.click("settings.network.connect." + ssid));
  // The join job asks the continuity service, which is not there, and the row asks for the password.
  w::Widget* entry = nullptr;
  const std::string password_id = "settings.network.password." + ssid;
  (void)window.until(
      [&] { return (entry = zorv_ui::testing::find_by_control_id(window.root(), password_id)) != nullptr; });
  ASSERT_NE(entry, nullptr) << "the row expands with a masked entry";
  EXPECT_TRUE(zorv_ui::testing::contains_text(
      window.root(), "Enter the password for " + ssid +
                         ". Shared password unavailable: Wi-Fi continuity service is not available on this device"));
  ASSERT_TRUE(window.type(password_id, kPassphrase));
  ASSERT_TRUE(window.click("settings.network.join." + ssid));

  (void)window.until([&] { return window.shows("Connected to " + ssid + "."); });
  EXPECT_TRUE(zorv_ui::testing::contains_text(window.root(), "Connected to " + ssid));
  auto wifi = os_actions::network::list_wifi_networks();
  ASSERT_TRUE(wifi);
  for (const auto& n : *wifi) EXPECT_EQ(n.connected, n.ssid == ssid) << n.ssid;
  EXPECT_EQ(all_files().find(kPassphrase), std::string::npos) << "no file holds the typed text";
  ASSERT_NE(window.pane(), nullptr);
  EXPECT_TRUE(window.pane()->wifi_passwords().empty()) << "the row's buffer is gone with the row";
}

// Records the addresses it is asked to open, as the desktop's opener would receive them.
class RecordingOpener final : public runtime_portal_xdg::OpenUri {
 public:
  std::expected<void, runtime_portal_xdg::PortalError> open(std::string_view uri) override {
    std::lock_guard lock(m_mutex);
    m_opened.emplace_back(uri);
    return {};
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(m_mutex);
    return m_opened;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_opened;
};

TEST_F(NetworkEndToEnd, OpenSignInPageReachesTheOpenerWithThePortalAddress) {
  auto opener = std::make_shared<RecordingOpener>();
  runtime_portal_xdg::install(std::shared_ptr<runtime_portal_xdg::OpenUri>(opener));
  Window window;
  // The pane's first pass seeds its buttons; a press lands after it, as a person's would.
  window.pass();
  ASSERT_TRUE(zorv_ui::testing::contains_text(window.root(), "Sign-in required"));
  ASSERT_TRUE(window.click("settings.network.captive-portal")) << "the device's network asks for sign-in";
  (void)window.until([&] { return !opener->opened().empty(); });
  window.pass();
  auto portal = os_actions::network::captive_portal_uri();
  ASSERT_TRUE(portal);
  EXPECT_EQ(opener->opened(), std::vector<std::string>{*portal});
  EXPECT_FALSE(zorv_ui::testing::contains_text(window.root(), "Could not open network sign-in"));
}

TEST_F(NetworkEndToEnd, OpenVpnTorvelIsRecordedByTheDevice) {
  Window window;
  window.pass();
  ASSERT_TRUE(window.click("settings.network.vpn.torvel.open"));
  // The tool is opened on a worker.
  std::optional<std::vector<os_actions::tool_intent::ToolIntent>> opened;
  EXPECT_TRUE(window.until([&] {
    auto read = os_actions::tool_intent::opened_tools();
    if (read && !read->empty()) opened = std::move(*read);
    return opened.has_value();
  }));
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, std::vector<os_actions::tool_intent::ToolIntent>{os_actions::tool_intent::ToolIntent::vpn(std::nullopt)});
}

TEST_F(NetworkEndToEnd, DiagnosticsFromAnotherProgramShowTheReportInThePane) {
  Window window;
  const auto answer = window.invoke_from_outside("settings.section:network", "run-diagnostics");
  ASSERT_TRUE(answer && std::holds_alternative<w::Started>(*answer));
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  EXPECT_EQ(out->message, "Network diagnostics completed.");
  window.pass();
  auto report = os_actions::network::connection_diagnostics();
  ASSERT_TRUE(report);
  for (const std::string& text : {std::string("NetworkManager"), report->state, *report->address, *report->gateway,
                                  report->findings.front()}) {
    EXPECT_TRUE(zorv_ui::testing::contains_text(window.root(), text)) << text;
  }
}

// After "Share QR" (a password typed) the view is built anew; without any further input its
// hotspot name and band
// show their values (the text, not the muted placeholder; a chosen entry).
TEST_F(NetworkEndToEnd, AfterShareQrTheHotspotNameAndBandShowTheirValues) {
  Window window;
  // The code carries the password, which the form needs first.
  ASSERT_TRUE(window.type("network.hotspot.password", "harbour-lights-42"));
  ASSERT_TRUE(window.click("settings.network.hotspot.qr"));
  ASSERT_TRUE(window.until([&] { return window.shows("Hide QR"); })) << "the QR code was not shown";
  auto* name = zorv_ui::testing::find_by_control_id(window.root(), panes::network::control::kHotspotSsid);
  ASSERT_NE(name, nullptr);
  ASSERT_TRUE(name->text_review().has_value());
  EXPECT_EQ(name->text_review()->text, panes::network::kDefaultHotspotName);
  auto* band = dynamic_cast<w::Dropdown*>(
      zorv_ui::testing::find_by_control_id(window.root(), panes::network::control::kHotspotBand));
  ASSERT_NE(band, nullptr);
  ASSERT_NE(band->model().chosen_text(), nullptr) << "the band list is drawn as its placeholder";
  EXPECT_EQ(*band->model().chosen_text(), panes::network::kAutomaticBand);
}

// Answers every chooser with one file, as a person picking it would.
class OneFileChooser final : public runtime_portal_xdg::FileChooser {
 public:
  explicit OneFileChooser(std::string path) : m_path(std::move(path)) {}
  std::expected<std::vector<std::string>, runtime_portal_xdg::PortalError> open(std::string_view) override {
    return std::vector<std::string>{m_path};
  }

 private:
  std::string m_path;
};

// A self-signed CA certificate in PEM at `path`, the file an organisation hands out.
void write_ca_certificate(const fs::path& path) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  ASSERT_TRUE(key && cert);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Campus Test CA"), -1, -1,
                             0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "w"), &std::fclose);
  ASSERT_TRUE(out);
  ASSERT_EQ(PEM_write_X509(out.get(), cert.get()), 1);
}

// Every control of the pane, as a person uses it in the window (rows expanded, the enterprise
// form and the connection policy opened as needed): what reaches the simulated device, and what
// the next frame draws. Some forty inputs in one window, each waiting for the device: about ten
// seconds under the sanitizers, less than a window per card would take.
TEST_F(NetworkEndToEnd, EveryControlActsOnceAndIsDrawnWithWhatItSaved) {
  using settings_app::testing::ControlRow;
  using settings_app::testing::Input;
  namespace control = panes::network::control;
  namespace net = os_actions::network;
  const std::string wired_uuid = "e0b1d2c3-4a5b-4c6d-8e7f-9a0b1c2d3e4f";
  const std::string office = "a3b7c9d1-2e4f-4a6b-8c0d-1e2f3a4b5c6d";
  const std::string home = "5f1c2a9e-7d34-4b8e-9a61-0c3e2f4d8b17";
  const std::string vpn = "Home WireGuard";
  const fs::path ca = m_dir / "campus-ca.pem";
  write_ca_certificate(ca);
  runtime_portal_xdg::install(std::shared_ptr<runtime_portal_xdg::FileChooser>(std::make_shared<OneFileChooser>(ca.string())));

  const auto device = [&] {
    std::ifstream in(m_dir / "device.json");
    return nlohmann::json::parse(in, nullptr, false);
  };
  const auto connected = [](std::string_view ssid) {
    const auto wifi = net::list_wifi_networks();
    return wifi && std::ranges::any_of(*wifi, [&](const net::WifiNetwork& n) { return n.ssid == ssid && n.connected; });
  };
  const auto profile = [](std::string_view name) -> std::optional<net::SavedNetworkProfile> {
    const auto listed = net::list_saved_network_profiles();
    if (!listed) return std::nullopt;
    for (const auto& p : *listed) {
      if (p.name == name) return p;
    }
    return std::nullopt;
  };
  const auto settings = [](const std::string& uuid) { return net::connection_profile_settings(uuid); };
  const auto radio = [] { return net::get_radio_state().value_or(net::RadioState{}); };
  const auto vpn_active = [&] {
    const auto listed = net::list_vpn_connections();
    return listed && std::ranges::any_of(*listed, [&](const auto& v) { return v.id == vpn && v.active; });
  };
  const auto hotspot = [&] { return device()["network"]["hotspot"]; };
  const auto sim_state = [] {
    const auto sims = os_actions::modem::list_mobile_sims();
    return sims && !sims->empty() ? sims->front().state : std::string();
  };

  // The rows name their controls by view; the ids made here live as long as the rows.
  std::deque<std::string> ids;
  const auto id = [&](std::string made) -> std::string_view { return ids.emplace_back(std::move(made)); };

  // A window of the usual size: the pane scrolls to each control, and a small frame keeps the
  // many passes of the table quick.
  Window window({1280, 800});
  const auto shown = [&](std::string text) { return [&window, text] { return window.shows(text); }; };
  const auto drive_all = [&](std::span<const ControlRow> rows) {
    for (const auto& row : rows) {
      settings_app::testing::drive(window, row);
      ASSERT_TRUE(window.until([&] { return !window.app().running(); }));
    }
  };

  // Wi-Fi, enterprise Wi-Fi and the wired profile's IPv4 editor.
  const std::string sim_label = os_actions::modem::list_mobile_sims().value().front().label;
  const ControlRow first[] = {
      {"settings.network.connect.Lindenstrasse Guest", Input::click, {}, {},
       [&] { return connected("Lindenstrasse Guest"); }, ""},
      {"settings.network.enterprise.editor", Input::click, {}, {}, shown("Save and connect"), ""},
      {"network.enterprise.method", Input::list_by_keys, "TTLS", {}, [&] { return !profile("Campus"); }, "TTLS"},
      {"network.enterprise.phase2", Input::list_by_click, "PAP", {}, [&] { return !profile("Campus"); }, "PAP"},
      {"settings.network.enterprise.ca.choose", Input::click, {}, {}, shown("CA certificate selected."), ""},
  };
  drive_all(first);
  // What the chooser came to is said in the enterprise card, in sight beside its button.
  const std::string ca_line = "settings.network.enterprise.ca.status";
  ASSERT_NE(window.card_of(ca_line), nullptr);
  EXPECT_EQ(window.card_of(ca_line), window.card_of("settings.network.enterprise.ca.choose"));
  EXPECT_TRUE(window.in_view(ca_line)) << "the chooser's line is out of sight";
  // The chosen file is what the certificate field holds.
  auto* ca_field = zorv_ui::testing::find_by_control_id(window.root(), control::kEnterpriseCa);
  ASSERT_NE(ca_field, nullptr);
  EXPECT_EQ(ca_field->accessibility()->value, ca.string());
  ASSERT_TRUE(window.type("network.enterprise.profile", "Campus"));
  ASSERT_TRUE(window.type("network.enterprise.ssid", "eduroam"));
  ASSERT_TRUE(window.type("network.enterprise.password", "lecture-hall-3"));
  const ControlRow second[] = {
      {"network.enterprise.identity", Input::type_then_click, "ada@campus.example", "settings.network.enterprise.connect",
       [&] {
         const auto d = device();
         for (const auto& p : d["network"]["profiles"]) {
           if (p.value("name", "") != "Campus" || !p.contains("enterprise")) continue;
           const auto& e = p["enterprise"];
           return e.value("ssid", "") == "eduroam" && e.value("identity", "") == "ada@campus.example" &&
                  e.value("method", -1) == 1 && e.value("phase2", "") == "pap" && e.value("ca_certificate", "") == ca.string();
         }
         return false;
       },
       "ada@campus.example"},
      {control::kIpv4Profile, Input::list_by_keys, "Lab bridge \u00b7 7c8d9e0f", {},
       shown("IPv4 method is unsupported or could not be read"), "Lab bridge \u00b7 7c8d9e0f"},
      {control::kIpv4Profile, Input::list_by_click, "Wired connection 1 \u00b7 e0b1d2c3", {},
       [&] { return zorv_ui::testing::find_by_control_id(window.root(), "network.ipv4.dns") != nullptr; },
       "Wired connection 1 \u00b7 e0b1d2c3"},
      // Nothing is applied before "Apply IP settings".
      {id(panes::network::ipv4_control_id(wired_uuid, "automatic")), Input::click, {}, {},
       [&] { return settings(wired_uuid) && !settings(wired_uuid)->ipv4->automatic; }, "on"},
      {"network.ipv4.dns", Input::type_then_click, ", 9.9.9.9", "settings.network.ipv4.apply",
       [&] {
         const auto s = settings(wired_uuid);
         return s && s->ipv4 && s->ipv4->automatic &&
                s->ipv4->dns == std::vector<std::string>{"192.168.178.1", "9.9.9.9"} &&
                s->ipv4->addresses == std::vector<std::string>{"192.168.178.42/24"};
       },
       "192.168.178.1, 9.9.9.9"},
  };
  drive_all(second);

  // A secured row expanded by Connect closes again with Cancel, and nothing is joined.
  const std::string nordlicht = "settings.network.connect.Nordlicht 5G";
  ASSERT_TRUE(window.click(nordlicht));
  ASSERT_TRUE(window.until(
      [&] { return zorv_ui::testing::find_by_control_id(window.root(), "settings.network.password.Nordlicht 5G"); }));
  ASSERT_TRUE(window.click(nordlicht));
  ASSERT_TRUE(window.until(
      [&] { return !zorv_ui::testing::find_by_control_id(window.root(), "settings.network.password.Nordlicht 5G"); }));
  EXPECT_FALSE(connected("Nordlicht 5G"));

  // The saved profiles and the connection policy of the second one.
  const ControlRow third[] = {
      {id(std::string(control::kAutoconnectPrefix) + office), Input::click, {}, {},
       [&] { return profile("Office") && profile("Office")->autoconnect; }, "on"},
      {id("settings.network.profile.share." + office), Input::click, {}, {},
       shown("Could not configure saved Wi-Fi profile: "), ""},
      {"settings.network.advanced", Input::click, {}, {}, shown("Connection policy for Lindenstrasse 12."), ""},
      {control::kAdvancedProfile, Input::list_by_click, "Office \u00b7 a3b7c9d1", {},
       shown("Connection policy for Office."), "Office \u00b7 a3b7c9d1"},
      // The lists are applied together by "Apply policy".
      {id(std::string(control::kMeteredPrefix) + office), Input::list_by_keys, "Unmetered", {},
       [&] { return settings(office) && settings(office)->metered == 1; }, "Unmetered"},
      {id(std::string(control::kMacPrefix) + office), Input::list_by_click, "Permanent hardware address", {},
       [&] { return settings(office) && settings(office)->mac == 1; }, "Permanent hardware address"},
      {id(std::string(control::kProxyPrefix) + office), Input::type_then_click, "?office",
       "settings.network.profile.policy." + office,
       [&] {
         const auto s = settings(office);
         return s && s->metered == 2 && s->mac == 0 && s->proxy.url == "http://proxy.example.org/proxy.pac?office";
       },
       "http://proxy.example.org/proxy.pac?office"},
      {"settings.network.diagnostics", Input::click, {}, {}, shown("connected (site only)"), ""},
      {id(std::string(control::kVpnPrefix) + vpn), Input::click, {}, {}, vpn_active, "on"},
      {id("settings.network.vpn.torvel." + vpn), Input::click, {}, {},
       [&] {
         const auto opened = os_actions::tool_intent::opened_tools();
         return opened && std::ranges::find(*opened, os_actions::tool_intent::ToolIntent::vpn(vpn)) != opened->end();
       },
       ""},
  };
  drive_all(third);

  // Forget takes the row away with the profile.
  ASSERT_TRUE(window.click("settings.network.profile.forget." + home));
  ASSERT_TRUE(window.until([&] { return !profile("Lindenstrasse 12"); }));
  ASSERT_TRUE(window.until([&] { return window.shows("Forgot Lindenstrasse 12."); }));
  EXPECT_EQ(zorv_ui::testing::find_by_control_id(window.root(), "settings.network.profile.forget." + home), nullptr);

  // Refresh shows what another program changed meanwhile: the VPN it disconnected is drawn off.
  ASSERT_TRUE(net::set_vpn_connection(vpn, false));
  ASSERT_TRUE(window.click("settings.network.refresh"));
  ASSERT_TRUE(window.until([&] {
    auto* toggle = zorv_ui::testing::find_by_control_id(window.root(), std::string(control::kVpnPrefix) + vpn);
    return toggle != nullptr && toggle->accessibility()->value == "off";
  })) << "the VPN switch kept what it showed before the refresh";

  // The hotspot form, mobile broadband with its SIM, and the radios.
  ASSERT_TRUE(window.type("network.hotspot.password", "harbour-lights-42"));
  ASSERT_TRUE(window.type(control::kMobileProfile, "Travel"));
  ASSERT_TRUE(window.type("network.mobile.pin", "2580"));
  const ControlRow fourth[] = {
      {control::kHotspotBand, Input::list_by_keys, "5 GHz", {},
       [&] { return hotspot().value("band", -1) == 0; }, "5 GHz"},
      {control::kHotspotSsid, Input::type_then_click, " Attic", "settings.network.hotspot.apply",
       [&] {
         const auto h = hotspot();
         return h.value("ssid", "") == "Zorv Hotspot Attic" && h.value("band", -1) == 2 && radio().hotspot_enabled;
       },
       "Zorv Hotspot Attic"},
      {"settings.network.hotspot", Input::click, {}, {}, [&] { return !radio().hotspot_enabled; }, "off"},
      {"settings.network.mobile", Input::click, {}, {}, [&] { return radio().mobile_enabled; }, "on"},
      {control::kMobileApn, Input::type_then_click, "internet.telekom", "settings.network.mobile.create",
       [&] {
         const auto p = profile("Travel");
         return p && p->connection_type == "gsm";
       },
       "internet.telekom"},
      {control::kMobileSim, Input::list_by_click, sim_label, {},
       [&] { return sim_state() == "locked"; }, sim_label},
      {"settings.network.mobile.unlock", Input::click, {}, {}, [&] { return sim_state() == "unlocked"; }, ""},
      {"settings.network.airplane", Input::click, {}, {}, [&] { return radio().airplane_mode; }, "on"},
      {"settings.network.airplane", Input::click, {}, {}, [&] { return !radio().airplane_mode; }, "off"},
      {"network.wifi", Input::click, {}, {}, [] { return net::get_wifi() == false; }, "off"},
      {"network.wifi", Input::click, {}, {}, [] { return net::get_wifi() == true; }, "on"},
  };
  drive_all(fourth);
}

// "Unlock SIM" spends one of the SIM's few PIN attempts per press a person meant: a double-click
// with a wrong PIN spends one, a press with the field empty spends none and asks for the PIN.
// What each mobile button came to is said in the mobile broadband card, under that button; a
// double-click on "Create profile" leaves "created" there, not a second press's "already exists".
TEST_F(NetworkEndToEnd, ADoubleClickOnUnlockSimSpendsOneAttemptAndTheMobileCardSaysWhatEachPressDid) {
  namespace control = panes::network::control;
  const std::string unlock = "settings.network.mobile.unlock";
  const std::string create = "settings.network.mobile.create";
  const std::string sim_line = "settings.network.mobile.sim.status";
  const std::string profile_line = "settings.network.mobile.profile.status";
  const auto retries = [&] {
    std::ifstream in(m_dir / "device.json");
    const auto device = nlohmann::json::parse(in, nullptr, false);
    return device.is_discarded() ? -1 : device["modem"]["sims"][0].value("retries", -1);
  };
  Window window({1280, 800});
  const auto said = [&](std::string_view id) {
    auto* text = dynamic_cast<w::Text*>(zorv_ui::testing::find_by_control_id(window.root(), id));
    return text == nullptr ? std::string("<no line>") : text->text();
  };
  ASSERT_EQ(retries(), 3);

  ASSERT_TRUE(window.type("network.mobile.pin", "1111"));
  ASSERT_TRUE(window.double_click(unlock, settings_app::testing::kDoubleClickGap).has_value());
  ASSERT_TRUE(window.until([&] { return said(sim_line).starts_with("Could not unlock the SIM: "); })) << said(sim_line);
  ASSERT_TRUE(window.until([&] { return !window.app().running(); }));
  for (int i = 0; i < 3; ++i) window.pass();
  EXPECT_EQ(retries(), 2) << "the double-click spent more than one attempt";
  EXPECT_EQ(said(sim_line), "Could not unlock the SIM: the PIN was not accepted; 2 attempts left");
  EXPECT_EQ(window.card_of(sim_line), window.card_of(unlock)) << "the unlock's outcome is not in the mobile card";
  EXPECT_TRUE(window.in_view(sim_line)) << "the unlock's outcome is out of sight";
  EXPECT_EQ(window.pane()->status_line(), std::nullopt) << "the unlock spoke in another card";

  zorv_ui::widget::ui_clock::advance_for_testing(std::chrono::seconds(1));
  ASSERT_TRUE(window.click(unlock));
  ASSERT_TRUE(window.until([&] { return said(sim_line) == "Enter the SIM PIN."; })) << said(sim_line);
  EXPECT_EQ(retries(), 2) << "an empty PIN was sent";

  ASSERT_TRUE(window.type(control::kMobileProfile, "Travel"));
  ASSERT_TRUE(window.type(control::kMobileApn, "internet.telekom"));
  ASSERT_TRUE(window.double_click(create, settings_app::testing::kDoubleClickGap).has_value());
  ASSERT_TRUE(window.until([&] { return said(profile_line) == "Mobile profile created."; })) << said(profile_line);
  ASSERT_TRUE(window.until([&] { return !window.app().running(); }));
  for (int i = 0; i < 3; ++i) window.pass();
  EXPECT_EQ(said(profile_line), "Mobile profile created.");
  EXPECT_EQ(window.card_of(profile_line), window.card_of(create));
}

}  // namespace network_end_to_end_test
