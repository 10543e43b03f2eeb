// The Bluetooth pane inside the real root widget over the simulated device: a click on "Find
// devices" starts discovery on the device, and the keyboard that was waiting out of range shows
// after Refresh; the pane with a device's details open, as a picture to look at.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "os_actions/bluez.hpp"
#include "panes/bluetooth/bluetooth_pane.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/control_table.hpp"
#include "settings_app/testing/root_window.hpp"
#include "pane_support/workers.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/theme/theme.hpp"

namespace bluetooth_end_to_end_test {

namespace fs = std::filesystem;
namespace t = zorv_ui::testing;
using namespace std::chrono_literals;

constexpr auto kPatience = 10s;
constexpr std::string_view kHeadphones = "dev_38_18_4C_12_AB_CD";
constexpr std::string_view kKeyboard = "Keychron K2";
// The runner's refusal, as the pane's status line says it. While the work that holds the runner
// runs, the line names it ("Pairing … is still running; try again once it has finished.").
constexpr std::string_view kRefusedLine = " is still running";

class Window : public settings_app::testing::RootWindow {
 public:
  // Tall enough for an open device's details without scrolling.
  Window() : RootWindow(Options{.size = {1280, 1600}}) {}
  panes::bluetooth::BluetoothPane* pane() { return t::find_first<panes::bluetooth::BluetoothPane>(root()); }
  // Passes until the pane's backend call has answered.
  bool settled() {
    return until([&] { return pane() != nullptr && !pane()->busy(); });
  }
};

class BluetoothEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_STATE_HOME", m_dir.c_str(), 1);
    os_actions::bluez::install(nullptr);
  }
  void TearDown() override {
    EXPECT_TRUE(settings_app::workers::finish_workers(kPatience));
  }
  // The headphones as the device file lists them.
  nlohmann::json headphones() const {
    const nlohmann::json state = bluetooth_state();
    for (const auto& d : state["devices"]) {
      if (d.value("path", "").ends_with(kHeadphones)) return d;
    }
    return nullptr;
  }
  // Another program changes the device file while the window shows it.
  void write_headphones_trust(bool trusted) const {
    std::ifstream in(m_dir / "device.json");
    auto device = nlohmann::json::parse(in, nullptr, false);
    for (auto& d : device["bluetooth"]["devices"]) {
      if (d.value("path", "").ends_with(kHeadphones)) d["trusted"] = trusted;
    }
    const fs::path next = m_dir / "device.json.next";
    std::ofstream(next) << device.dump();
    fs::rename(next, m_dir / "device.json");
  }
  // Every call of the simulated adapter answers `ms` late from now on.
  void set_answer_delay(int ms) const { set_bluetooth("answer_delay_ms", ms); }
  // Another program sets a value of the adapter in the device file.
  void set_bluetooth(const std::string& key, const nlohmann::json& value) const {
    std::ifstream in(m_dir / "device.json");
    auto device = nlohmann::json::parse(in, nullptr, false);
    device["bluetooth"][key] = value;
    const fs::path next = m_dir / "device.json.next";
    std::ofstream(next) << device.dump();
    fs::rename(next, m_dir / "device.json");
  }
  // Whether the device file lists the device at the end of `path` as paired.
  bool device_paired(std::string_view path) const {
    const nlohmann::json state = bluetooth_state();
    for (const auto& d : state["devices"]) {
      if (d.value("path", "").ends_with(path)) return d.value("paired", false);
    }
    return false;
  }
  nlohmann::json bluetooth_state() const {
    std::ifstream in(m_dir / "device.json");
    return nlohmann::json::parse(in, nullptr, false)["bluetooth"];
  }

  settings_app::testing::TempHome m_home{"bluetooth-e2e"};
  fs::path m_dir = m_home.dir();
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

std::string headphones_control(std::string_view prefix) { return std::string(prefix) + std::string(kHeadphones); }

std::optional<std::string> switch_value(Window& window, std::string_view id) {
  auto* toggle = t::find_by_control_id(window.root(), id);
  if (toggle == nullptr || !toggle->accessibility()) return std::nullopt;
  return toggle->accessibility()->value;
}

// Bluetooth shown, with the headphones' details open.
void open_headphones_details(Window& window) {
  window.app().select_pane(settings_app::Pane::Bluetooth);
  ASSERT_TRUE(window.settled());
  ASSERT_TRUE(window.click(headphones_control("settings.bluetooth.details.")));
  ASSERT_TRUE(window.settled());
}

// The details' controls act from the window's own input: the trust switch, the typed name and
// Rename, and a Rename with the name left empty, which gives the device its own name back.
TEST_F(BluetoothEndToEnd, DetailsControlsActFromClicksAndTypedText) {
  Window window;
  ASSERT_NO_FATAL_FAILURE(open_headphones_details(window));

  const std::string trust = headphones_control("settings.bluetooth.trusted.");
  EXPECT_EQ(switch_value(window, trust), "on");
  ASSERT_TRUE(window.click(trust));
  ASSERT_TRUE(window.settled());
  EXPECT_EQ(headphones().value("trusted", true), false);
  EXPECT_TRUE(window.shows("WH-1000XM4 now requires service authorisation."));
  EXPECT_EQ(switch_value(window, trust), "off");

  const std::string rename = headphones_control("settings.bluetooth.rename.");
  ASSERT_TRUE(window.click(rename));
  ASSERT_TRUE(window.settled());
  EXPECT_EQ(headphones().value("name", ""), "WH-1000XM4") << "an empty name gives the device's own name back";
  EXPECT_TRUE(window.shows("Renamed device to WH-1000XM4."));

  ASSERT_TRUE(window.type(headphones_control("bluetooth.alias."), "Living Room"));
  ASSERT_TRUE(window.click(rename));
  ASSERT_TRUE(window.settled());
  EXPECT_EQ(headphones().value("name", ""), "Living Room");
  EXPECT_TRUE(window.until([&] { return window.shows("Renamed device to Living Room."); }));
}

// Another program untrusts the headphones while the window shows them: neither Refresh in the
// window nor another program's refresh trusts them again, and the switch shows what is true.
TEST_F(BluetoothEndToEnd, TrustChangedElsewhereStaysAfterARefresh) {
  Window window;
  ASSERT_NO_FATAL_FAILURE(open_headphones_details(window));
  const std::string trust = headphones_control("settings.bluetooth.trusted.");
  ASSERT_EQ(switch_value(window, trust), "on");

  write_headphones_trust(false);
  ASSERT_TRUE(window.click("settings.bluetooth.refresh"));
  ASSERT_TRUE(window.settled());
  window.pass();
  EXPECT_EQ(headphones().value("trusted", true), false);
  EXPECT_EQ(switch_value(window, trust), "off");

  write_headphones_trust(true);
  const auto answer = window.invoke_from_outside("settings.section:bluetooth", "refresh");
  ASSERT_TRUE(answer.has_value());
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, zorv_ui::widget::OperationOutcome::Kind::succeeded) << out->message;
  write_headphones_trust(false);
  ASSERT_TRUE(window.invoke_from_outside("settings.section:bluetooth", "refresh").has_value());
  ASSERT_TRUE(window.outcome().has_value());
  ASSERT_TRUE(window.settled());
  window.pass();
  EXPECT_EQ(headphones().value("trusted", true), false);
  EXPECT_EQ(switch_value(window, trust), "off");
}

// A click on the power switch while a request holds the runner is refused: the adapter stays on,
// the switch is drawn on again, and the pane's status line says why. The request is another
// program's refresh, or its slow pairing.
TEST_F(BluetoothEndToEnd, APowerFlipRefusedWhileAnotherRequestRunsIsDrawnBackAndSaysWhy) {
  struct Case {
    std::string_view name;
    bool pairing;  // else another program's refresh, whose outcome is not collected yet
  };
  const std::string mouse = "dev_F4_73_35_9E_01_22";
  for (const Case c : {Case{"a refresh", false}, Case{"a slow pairing", true}}) {
    SCOPED_TRACE(c.name);
    Window window;
    window.app().select_pane(settings_app::Pane::Bluetooth);
    ASSERT_TRUE(window.settled());
    ASSERT_EQ(switch_value(window, "bluetooth.toggle"), "on");
    // Every call of the adapter answers late from here on, so the request still runs at the click.
    set_answer_delay(1500);
    if (c.pairing) {
      const auto pairing = window.invoke_from_outside("settings.bluetooth-device:/org/bluez/hci0/" + mouse, "pair");
      ASSERT_TRUE(pairing.has_value());
      ASSERT_TRUE(std::holds_alternative<zorv_ui::widget::Started>(*pairing));
      ASSERT_TRUE(window.until([&] { return window.pane() != nullptr && window.pane()->pairing().has_value(); }));
    } else {
      const auto held = window.invoke_from_outside("settings.section:bluetooth", "refresh");
      ASSERT_TRUE(held.has_value());
      ASSERT_TRUE(std::holds_alternative<zorv_ui::widget::Started>(*held));
    }
    ASSERT_TRUE(window.app().running());

    ASSERT_TRUE(window.click("bluetooth.toggle"));
    ASSERT_TRUE(window.answer().has_value());
    EXPECT_TRUE(std::holds_alternative<zorv_ui::widget::Failed>(*window.answer())) << "the flip was not refused";
    window.pass();
    EXPECT_EQ(switch_value(window, "bluetooth.toggle"), "on") << "the refused flip is drawn as done";
    EXPECT_TRUE(window.shows(kRefusedLine)) << "the refusal is not on the pane's status line";
    EXPECT_TRUE(bluetooth_state().value("powered", false));
    if (c.pairing) {
      EXPECT_TRUE(window.shows("Pairing MX Master 3S is still running; try again once it has finished."))
          << "the refusal does not name the pairing";
      set_answer_delay(0);
      // The line is true only while the pairing runs: the first frame after it ended no longer says it.
      ASSERT_TRUE(window.until([&] { return window.pane() != nullptr && !window.pane()->pairing().has_value(); }));
      window.pass();
      EXPECT_FALSE(window.shows("Pairing MX Master 3S is still running")) << "the refusal outlived the pairing it named";
      EXPECT_TRUE(bluetooth_state().value("powered", false)) << "the refused flip reached the adapter later";
    }
    set_answer_delay(0);
    // The slow request ends before the next window reads the adapter.
    ASSERT_TRUE(settings_app::workers::finish_workers(kPatience));
  }
}

// A pairing clicked in the window runs on when the person opens another pane. The Bluetooth pane
// opened again meanwhile says the pairing runs; once it ended the pane reads the adapter again by
// itself, draws the mouse paired and says so.
TEST_F(BluetoothEndToEnd, APairingLeftForAnotherPaneIsDrawnPairedWithItsLineOnceItEnds) {
  const std::string mouse = "dev_F4_73_35_9E_01_22";
  const auto paired = [&] { return device_paired(mouse); };
  os_actions::bluez::install(std::make_shared<os_actions::bluez::SimulatedBluez>(std::nullopt, 3s));
  Window window;
  ASSERT_TRUE(window.click("Bluetooth"));
  ASSERT_TRUE(window.settled());
  ASSERT_TRUE(window.click("settings.bluetooth.pair." + mouse));
  ASSERT_TRUE(window.until([&] { return window.pane() != nullptr && window.pane()->pairing().has_value(); }));
  ASSERT_TRUE(window.click("Network"));
  ASSERT_TRUE(window.until([&] { return window.pane() == nullptr; }));
  ASSERT_TRUE(window.click("Bluetooth"));
  ASSERT_TRUE(window.until([&] { return window.pane() != nullptr; }));
  EXPECT_TRUE(window.shows("Pairing MX Master 3S")) << "the reopened pane does not say the pairing runs";

  ASSERT_TRUE(window.until(paired));
  EXPECT_TRUE(window.until([&] {
    return t::find_by_control_id(window.root(), "settings.bluetooth.disconnect." + mouse) != nullptr;
  })) << "the pairing's end was never read";
  EXPECT_TRUE(window.until([&] { return window.shows("MX Master 3S is paired and connected."); }))
      << "the pairing's outcome never reached the pane";
  EXPECT_EQ(t::find_by_control_id(window.root(), "settings.bluetooth.pair." + mouse), nullptr);
}

// A pairing clicked in the window, then another pane: another program's request to pair the same
// device meets the pairing kept from the dropped pane. It waits on it, is answered with its
// outcome once it ends, and the runner takes the next request at once.
TEST_F(BluetoothEndToEnd, APairRequestMeetingAPairingLeftForAnotherPaneIsAnsweredWithItsOutcome) {
  const std::string mouse = "dev_F4_73_35_9E_01_22";
  const auto paired = [&] { return device_paired(mouse); };
  os_actions::bluez::install(std::make_shared<os_actions::bluez::SimulatedBluez>(std::nullopt, 2s));
  Window window;
  ASSERT_TRUE(window.click("Bluetooth"));
  ASSERT_TRUE(window.settled());
  ASSERT_TRUE(window.click("settings.bluetooth.pair." + mouse));
  ASSERT_TRUE(window.until([&] { return window.pane() != nullptr && window.pane()->pairing().has_value(); }));
  ASSERT_TRUE(window.click("Network"));
  ASSERT_TRUE(window.until([&] { return window.pane() == nullptr; }));

  // The device's resource is listed once the section's list has been read in the background.
  std::optional<zorv_ui::widget::RouteAnswer> taken;
  ASSERT_TRUE(window.until([&] {
    if (!window.execute(zorv_actions::context::Caller::external(::geteuid()),
                        "settings.bluetooth-device:/org/bluez/hci0/" + mouse, "pair")) {
      return false;
    }
    taken = window.answer();
    return true;
  }));
  ASSERT_TRUE(taken.has_value());
  ASSERT_TRUE(std::holds_alternative<zorv_ui::widget::Started>(*taken)) << "the request was refused";
  ASSERT_FALSE(paired()) << "the pairing ended before the request met it";
  const auto answered = window.outcome();
  ASSERT_TRUE(answered.has_value()) << "the request was never answered";
  EXPECT_EQ(answered->kind, zorv_ui::widget::OperationOutcome::Kind::succeeded) << answered->message;
  EXPECT_EQ(answered->message, "MX Master 3S is paired and connected.");

  const auto next = window.invoke_from_outside("settings.section:bluetooth", "refresh");
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(std::holds_alternative<zorv_ui::widget::Started>(*next)) << "the runner is still held";
  const auto refreshed = window.outcome();
  ASSERT_TRUE(refreshed.has_value());
  EXPECT_EQ(refreshed->kind, zorv_ui::widget::OperationOutcome::Kind::succeeded) << refreshed->message;
}

// A pairing pressed while the adapter hangs on a refresh's reading, the person then opening
// another pane and coming back before the adapter answers: the press is kept in the pane's work
// place, reaches the adapter once it answers again, and the pane draws the mouse paired.
TEST_F(BluetoothEndToEnd, APairingPressedWhileTheAdapterHangsOutlivesAPaneSwitch) {
  const std::string mouse = "dev_F4_73_35_9E_01_22";
  const auto paired = [&] { return device_paired(mouse); };
  Window window;
  ASSERT_TRUE(window.click("Bluetooth"));
  ASSERT_TRUE(window.settled());
  ASSERT_FALSE(paired());
  set_answer_delay(2500);
  ASSERT_TRUE(window.click("settings.bluetooth.refresh"));
  ASSERT_TRUE(window.until([&] { return window.pane() != nullptr && window.pane()->busy(); }));
  ASSERT_TRUE(window.click("settings.bluetooth.pair." + mouse));
  ASSERT_TRUE(window.click("Network"));
  ASSERT_TRUE(window.until([&] { return window.pane() == nullptr; }));
  ASSERT_TRUE(window.click("Bluetooth"));
  ASSERT_TRUE(window.until([&] { return window.pane() != nullptr; }));
  set_answer_delay(0);

  EXPECT_TRUE(window.until(paired)) << "the pairing pressed never reached the adapter";
  EXPECT_TRUE(window.until([&] {
    return t::find_by_control_id(window.root(), "settings.bluetooth.disconnect." + mouse) != nullptr;
  })) << "the mouse is not drawn paired";
  EXPECT_TRUE(window.until([&] { return window.shows("MX Master 3S is paired and connected."); }))
      << "nothing says what came of the pairing";
}

// Every control of the pane, as a person uses it in the window: what reaches the simulated
// device, and what the next frame draws. The details' trust switch and Rename have their own
// test above. Two pairings, one cancelled and one run to its end, and a power cycle: up to about
// ten seconds under the sanitizers.
TEST_F(BluetoothEndToEnd, EveryControlActsOnceAndIsDrawnWithWhatItSaved) {
  using settings_app::testing::ControlRow;
  using settings_app::testing::Input;
  const std::string mouse = "dev_F4_73_35_9E_01_22";
  const std::string headphones(kHeadphones);
  // The device as the device file lists it; null once it is gone.
  const auto device = [&](std::string_view key) -> nlohmann::json {
    const nlohmann::json state = bluetooth_state();
    for (const auto& d : state["devices"]) {
      if (d.value("path", "").ends_with(key)) return d;
    }
    return nullptr;
  };
  const auto flag = [&](std::string_view key, std::string_view name) {
    const auto d = device(key);
    return d.is_object() && d.value(name, false);
  };
  Window window;
  window.app().select_pane(settings_app::Pane::Bluetooth);
  ASSERT_TRUE(window.settled());

  // Buttons that give way to another once they acted: what the device holds afterwards, and the
  // button the row shows next ("" when the row is gone).
  struct Press {
    std::string control;
    std::function<bool()> stored;
    std::string next;
  };
  const auto press_all = [&](std::span<const Press> presses) {
    for (const auto& press : presses) {
      SCOPED_TRACE(press.control);
      ASSERT_TRUE(window.until([&] { return t::find_by_control_id(window.root(), press.control) != nullptr; }))
          << "not offered";
      ASSERT_TRUE(window.click(press.control));
      EXPECT_TRUE(window.until(press.stored)) << "the device never followed";
      ASSERT_TRUE(window.settled());
      if (press.next.empty()) {
        EXPECT_TRUE(window.until([&] {
          return t::find_by_control_id(window.root(), "settings.bluetooth.details." + headphones) == nullptr;
        })) << "the forgotten device is still listed";
      } else {
        EXPECT_TRUE(window.until([&] { return t::find_by_control_id(window.root(), press.next) != nullptr; }))
            << "the row does not offer " << press.next;
      }
    }
  };
  // A pairing that lasts until it is cancelled, so that Cancel always meets it running.
  const Press cancelled[] = {
      {"settings.bluetooth.pair." + mouse, [&] { return flag(mouse, "pairing"); }, "settings.bluetooth.cancel." + mouse},
      {"settings.bluetooth.cancel." + mouse, [&] { return !flag(mouse, "pairing") && !flag(mouse, "paired"); },
       "settings.bluetooth.pair." + mouse},
  };
  const Press presses[] = {
      {"settings.bluetooth.disconnect." + headphones, [&] { return !flag(headphones, "connected"); },
       "settings.bluetooth.connect." + headphones},
      {"settings.bluetooth.connect." + headphones, [&] { return flag(headphones, "connected"); },
       "settings.bluetooth.disconnect." + headphones},
      {"settings.bluetooth.pair." + mouse, [&] { return flag(mouse, "paired") && flag(mouse, "connected"); },
       "settings.bluetooth.disconnect." + mouse},
      {"settings.bluetooth.details." + headphones, [&] { return window.shows("Forget\u2026"); },
       "settings.bluetooth.forget." + headphones},
      // The first press asks, the second forgets.
      {"settings.bluetooth.forget." + headphones,
       [&] { return window.shows("Confirm forget") && device(headphones).is_object(); },
       "settings.bluetooth.forget." + headphones},
      {"settings.bluetooth.forget." + headphones, [&] { return device(headphones).is_null(); }, ""},
  };
  os_actions::bluez::install(
      std::make_shared<os_actions::bluez::SimulatedBluez>(std::nullopt, std::chrono::minutes(1)));
  press_all(cancelled);
  os_actions::bluez::install(nullptr);
  press_all(presses);

  // Then the switches and the details of the other device.
  const std::string mouse_details = "settings.bluetooth.details." + mouse;
  const ControlRow rows[] = {
      {"bluetooth.toggle", Input::click, {}, {}, [&] { return !bluetooth_state().value("powered", true); }, "off"},
      {"bluetooth.toggle", Input::click, {}, {}, [&] { return bluetooth_state().value("powered", false); }, "on"},
      {mouse_details, Input::click, {}, {}, [&] { return window.shows("F4:73:35:9E:01:22"); }, ""},
      {mouse_details, Input::click, {}, {}, [&] { return !window.shows("F4:73:35:9E:01:22"); }, ""},
  };
  for (const auto& row : rows) {
    settings_app::testing::drive(window, row);
    ASSERT_TRUE(window.settled());
    ASSERT_TRUE(window.until([&] { return !window.app().running(); }));
  }
}


// A line that says how a device was left goes once a reading shows it otherwise: paired and
// connected, then disconnected by another program; disconnected, then connected again elsewhere.
TEST_F(BluetoothEndToEnd, ADevicesLineGoesOnceAReadingShowsItOtherwise) {
  const std::string mouse = "dev_F4_73_35_9E_01_22";
  const std::string headphones(kHeadphones);
  const auto set_connected = [&](std::string_view key, bool connected) {
    std::ifstream in(m_dir / "device.json");
    auto device = nlohmann::json::parse(in, nullptr, false);
    for (auto& d : device["bluetooth"]["devices"]) {
      if (d.value("path", "").ends_with(key)) d["connected"] = connected;
    }
    const fs::path next = m_dir / "device.json.next";
    std::ofstream(next) << device.dump();
    fs::rename(next, m_dir / "device.json");
  };
  struct Case {
    std::string press;  // the button the person clicks
    std::string said;   // how the line ends once it is done
    std::string device;
    bool elsewhere;     // what another program then makes of the device's connection
  };
  const Case cases[] = {
      {"settings.bluetooth.pair." + mouse, " is paired and connected.", mouse, false},
      {"settings.bluetooth.disconnect." + headphones, "Disconnected ", headphones, true},
  };
  Window window;
  window.app().select_pane(settings_app::Pane::Bluetooth);
  ASSERT_TRUE(window.settled());
  const auto line = [&] {
    const auto& l = window.pane()->status_line();
    return l ? l->text : std::string();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.press);
    ASSERT_TRUE(window.until([&] { return t::find_by_control_id(window.root(), c.press) != nullptr; }));
    ASSERT_TRUE(window.click(c.press));
    ASSERT_TRUE(window.until([&] { return line().find(c.said) != std::string::npos; })) << line();
    ASSERT_TRUE(window.settled());
    window.pass();
    ASSERT_NE(line().find(c.said), std::string::npos) << "a reading of the device as it was left took the line";

    set_connected(c.device, c.elsewhere);
    ASSERT_TRUE(window.click("settings.bluetooth.refresh"));
    ASSERT_TRUE(window.settled());
    window.pass();
    EXPECT_EQ(line().find(c.said), std::string::npos) << "the line outlived what it says: " << line();
  }
}

// A call's progress and outcome lines come and go under the last device: no row moves up or down
// under the pointer while a disconnect runs, nor once it has said how it went. A button may change
// its own width as its label changes; only a move up or down is a move here.
TEST_F(BluetoothEndToEnd, TheLineOfARunningCallMovesNoRow) {
  Window window;
  window.app().select_pane(settings_app::Pane::Bluetooth);
  ASSERT_TRUE(window.settled());
  ASSERT_TRUE(window.until([&] { return window.shows("WH-1000XM4"); }));
  const auto rows = [](const settings_app::testing::RootWindow::Rects& rects) {
    std::map<std::string, double> tops;
    for (const auto& [id, rect] : rects) {
      // The pressed button's row names its next step by another id; every other control keeps its own.
      if (!id.starts_with("settings.bluetooth.disconnect.") && !id.starts_with("settings.bluetooth.connect.")) {
        tops.emplace(id, rect[1]);
      }
    }
    return tops;
  };
  const auto before = rows(window.control_rects());
  ASSERT_TRUE(before.contains("settings.bluetooth.details.dev_F4_73_35_9E_01_22")) << "the second row is not drawn";

  set_answer_delay(800);
  ASSERT_TRUE(window.click("settings.bluetooth.disconnect." + std::string(kHeadphones)));
  ASSERT_TRUE(window.until([&] { return window.pane() != nullptr && window.pane()->busy(); }));
  EXPECT_EQ(rows(window.control_rects()), before) << "a row moved while the call ran";
  ASSERT_TRUE(window.settled());
  ASSERT_TRUE(window.until([&] { return window.shows("Disconnected WH-1000XM4."); }));
  EXPECT_EQ(rows(window.control_rects()), before) << "a row moved when the outcome was drawn";
}

// While the first reading of an adapter that answers late runs, the power switch claims neither
// on nor off; once read it shows the adapter's state.
TEST_F(BluetoothEndToEnd, ThePowerSwitchClaimsNoStateUntilTheAdapterIsRead) {
  Window window;
  set_answer_delay(3000);
  window.app().select_pane(settings_app::Pane::Bluetooth);
  window.pass();
  ASSERT_TRUE(window.shows("Checking\u2026"));
  EXPECT_EQ(switch_value(window, "bluetooth.toggle"), "unknown");
  EXPECT_FALSE(window.shows("No devices found. Put a device in pairing mode, then start discovery."));
  ASSERT_TRUE(window.settled());
  const bool powered = bluetooth_state().value("powered", false);
  EXPECT_EQ(switch_value(window, "bluetooth.toggle"), powered ? "on" : "off");
}

// A device's details ask the service nothing: Less closes them on the pass that takes the click,
// while a call the adapter answers late still runs.
TEST_F(BluetoothEndToEnd, LessClosesTheDetailsWhileACallRuns) {
  Window window;
  ASSERT_NO_FATAL_FAILURE(open_headphones_details(window));
  ASSERT_TRUE(window.shows("38:18:4C:12:AB:CD"));
  set_answer_delay(4000);
  ASSERT_TRUE(window.click("settings.bluetooth.refresh"));
  ASSERT_TRUE(window.until([&] { return window.pane()->busy(); }));
  ASSERT_TRUE(window.click(headphones_control("settings.bluetooth.details.")));
  window.pass();
  EXPECT_FALSE(window.pane()->expanded()) << "Less waited for the running call";
  EXPECT_FALSE(window.shows("38:18:4C:12:AB:CD"));
  EXPECT_TRUE(window.pane()->busy());
  set_answer_delay(0);
  ASSERT_TRUE(window.settled());
}

// "Stop discovery" ends only the program's own discovery: one another program runs goes on, and
// the window says so and keeps drawing discovery as it reads it.
TEST_F(BluetoothEndToEnd, StopDiscoveryEndsOnlyTheProgramsOwnDiscovery) {
  Window window;
  set_bluetooth("scanning", true);
  window.app().select_pane(settings_app::Pane::Bluetooth);
  ASSERT_TRUE(window.settled());
  ASSERT_TRUE(window.shows("Stop discovery"));
  ASSERT_TRUE(window.click("settings.bluetooth.scan"));
  ASSERT_TRUE(window.settled());
  EXPECT_TRUE(window.shows("Discovery was started by another program and continues."));
  EXPECT_FALSE(window.shows("Discovery stopped."));
  EXPECT_TRUE(window.shows("Stop discovery"));
  EXPECT_TRUE(bluetooth_state().value("scanning", false)) << "another program's discovery was stopped";

  // The other program ends its discovery; the program's own then starts and stops.
  set_bluetooth("scanning", false);
  ASSERT_TRUE(window.click("settings.bluetooth.refresh"));
  ASSERT_TRUE(window.settled());
  ASSERT_TRUE(window.shows("Find devices"));
  ASSERT_TRUE(window.click("settings.bluetooth.scan"));
  ASSERT_TRUE(window.settled());
  ASSERT_TRUE(bluetooth_state().value("scanning", false));
  ASSERT_TRUE(window.click("settings.bluetooth.scan"));
  ASSERT_TRUE(window.settled());
  EXPECT_TRUE(window.shows("Discovery stopped."));
  EXPECT_TRUE(window.shows("Find devices"));
  EXPECT_FALSE(bluetooth_state().value("scanning", false));
}

}  // namespace bluetooth_end_to_end_test
