// The Bluetooth pane inside the real root widget over the simulated device: a click on "Find
// devices" starts discovery on the device, and the keyboard that was waiting out of range shows
// after Refresh; the pane with a device's details open, as a picture to look at.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "os_actions/bluez.hpp"
#include "panes/bluetooth/bluetooth_pane.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/root_window.hpp"
#include "settings_app/workers.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/theme/theme.hpp"

namespace {

namespace fs = std::filesystem;
namespace t = zorv_ui::testing;
using namespace std::chrono_literals;

constexpr auto kPatience = 10s;
constexpr std::string_view kHeadphones = "dev_38_18_4C_12_AB_CD";
constexpr std::string_view kKeyboard = "Keychron K2";

class Window : public settings_app::testing::RootWindow {
 public:
  panes::bluetooth::BluetoothPane* pane() { return t::find_first<panes::bluetooth::BluetoothPane>(root()); }
  // Passes until the pane's backend call has answered.
  bool settled() {
    return until([&] { return pane() != nullptr && !pane()->busy(); });
  }
};

class BluetoothEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "bluetooth-e2e-XXXXXX").string();
    m_dir = ::mkdtemp(tmpl.data());
    ::setenv("ZORV_SIM_DEVICE", (m_dir / "device.json").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
    ::setenv("XDG_STATE_HOME", m_dir.c_str(), 1);
    os_actions::bluez::install(nullptr);
  }
  void TearDown() override {
    EXPECT_TRUE(settings_app::workers::finish_workers(kPatience));
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  nlohmann::json bluetooth_state() const {
    std::ifstream in(m_dir / "device.json");
    return nlohmann::json::parse(in, nullptr, false)["bluetooth"];
  }

  fs::path m_dir;
};

TEST_F(BluetoothEndToEnd, FindDevicesStartsDiscoveryAndTheNewDeviceShowsAfterRefresh) {
  Window window;
  window.app().select_pane(settings_app::Pane::Bluetooth);
  ASSERT_TRUE(window.settled());
  ASSERT_TRUE(window.until([&] { return window.shows("WH-1000XM4"); }));
  EXPECT_FALSE(window.shows(kKeyboard));
  EXPECT_TRUE(window.shows("Find devices"));

  ASSERT_TRUE(window.click("settings.bluetooth.scan"));
  ASSERT_TRUE(window.settled());
  EXPECT_TRUE(window.shows("Stop discovery"));
  EXPECT_TRUE(bluetooth_state().value("scanning", false)) << "the device is not discovering";

  ASSERT_TRUE(window.click("settings.bluetooth.refresh"));
  ASSERT_TRUE(window.settled());
  EXPECT_TRUE(window.until([&] { return window.shows(kKeyboard); })) << "the device found by discovery is not listed";
  ASSERT_NE(window.pane(), nullptr);
  EXPECT_EQ(window.pane()->devices().size(), 3u);
}

// Open details of the connected headphones: address, signal, trust, rename and forget. Written to
// a PNG when BLUETOOTH_PNG_DIR names a folder, to look at it.
TEST_F(BluetoothEndToEnd, DetailsOfAPairedDeviceOpenInTheWindow) {
  Window window;
  window.app().select_pane(settings_app::Pane::Bluetooth);
  ASSERT_TRUE(window.settled());
  ASSERT_TRUE(window.click("settings.bluetooth.details." + std::string(kHeadphones)));
  ASSERT_TRUE(window.settled());
  for (auto text : {"Address", "38:18:4C:12:AB:CD", "Trust this device", "Rename", "Forget\u2026"}) {
    EXPECT_TRUE(window.shows(text)) << text;
  }
  if (const char* dir = std::getenv("BLUETOOTH_PNG_DIR"); dir != nullptr) {
    auto surface = window.render(zorv_ui::theme::Theme::dark());
    ASSERT_TRUE(zorv_ui::draw::write_png(surface.get(), std::string(dir) + "/bluetooth_details.png"));
  }
}

}  // namespace
