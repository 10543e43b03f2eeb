// The Network pane inside the real root widget, over the simulated device: another program's
// Wi-Fi request, a click on the wired switch, and a secured network joined as a new user would,
// each ending on the device and in one outcome.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "actions/operation_keys.hpp"
#include "os_actions/network.hpp"
#include "os_actions/tool_intent.hpp"
#include "runtime_portal_xdg/portal.hpp"
#include "panes/network/network_pane.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/root_window.hpp"
#include "settings_app/workers.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/testing/tree.hpp"

namespace {

namespace fs = std::filesystem;
namespace w = zorv_ui::widget;
using settings_app::Pane;

constexpr std::string_view kSecured = "FRITZ!Box 7590 QX";
constexpr std::string_view kPassphrase = "quartz-harbour-7590";

// Tall enough that every card of the pane is on screen, so a click lands where a person's would.
class Window : public settings_app::testing::RootWindow {
 public:
  Window() : RootWindow(Options{.size = {1280, 4600}}) {
    set_patience(std::chrono::seconds(5));
    // The pane reads what it shows on a worker; the loop passes until it is on screen.
    (void)until([&] { return !shows(panes::network::kRefreshingText); });
  }

  panes::network::NetworkPane* pane() { return zorv_ui::testing::find_first<panes::network::NetworkPane>(root()); }
};

class NetworkEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "network-e2e-XXXXXX").string();
    m_dir = ::mkdtemp(tmpl.data());
    ::setenv("ZORV_SIM_DEVICE", (m_dir / "device.json").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
    ::setenv("XDG_STATE_HOME", m_dir.c_str(), 1);
    os_actions::network::install(nullptr);
  }
  void TearDown() override {
    // A join ends with the pane reading the device again on a worker; it ends before the folder
    // and the program's services go.
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
    runtime_portal_xdg::install(std::shared_ptr<runtime_portal_xdg::OpenUri>());
    fs::remove_all(m_dir);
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

  fs::path m_dir;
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
  window.pass();
  window.pass();
  auto opened = os_actions::tool_intent::opened_tools();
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

}  // namespace
