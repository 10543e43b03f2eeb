// The Power pane inside the real root widget: requests another program sends travel the
// catalogue, the executor, the root's device-local runner and the pane, and end in the local
// settings document, the power-profile service and the battery of the simulated device.
#include <chrono>
#include <gtest/gtest.h>

#include <cairo.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "actions/operation_keys.hpp"
#include "base/testing/scoped_env.hpp"
#include "os_actions/battery.hpp"
#include "os_actions/power.hpp"
#include "panes/power/power_pane.hpp"
#include "records/local_settings.hpp"
#include "settings_store/paths.hpp"
#include "panes/power/power_backend.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/control_table.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "sim_device/device.hpp"
#include "zorv_power_mgmt/history.hpp"
#include "settings_app/testing/root_window.hpp"
#include "zorv_ui/app/app.hpp"
#include "zorv_ui/launch/backend.hpp"
#include "zorv_ui/launch/event_loop.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/text.hpp"
#include "pane_support/workers.hpp"

namespace power_end_to_end_test {

namespace fs = std::filesystem;
namespace w = zorv_ui::widget;
using records::PowerOperation;
using settings_app::OperationStatus;
using settings_app::Pane;

using Window = settings_app::testing::RootWindow;

constexpr const char* kSection = "settings.section:power";

// What a choice in a dropdown of the pane hands over: the action the dropdown is bound to, and
// the root's answer to it.
struct Choice {
  std::optional<w::BoundAction> invoked;
  std::optional<w::RouteAnswer> answer;
};

// Chooses an option in a dropdown of the pane as a person would: a click opens the list, a click
// on the option takes it, and the window's loop hands the choice over.
Choice choose(Window& window, std::string_view control_id, std::string option) {
  Choice choice;
  auto* found = zorv_ui::testing::find_by_control_id(window.root(), control_id);
  if (found == nullptr) return choice;
  for (const auto& binding : found->control_action_bindings()) {
    if (binding.action) choice.invoked = binding.action;
  }
  if (!window.choose(control_id, option)) return choice;
  choice.answer = window.answer();
  return choice;
}

class PowerEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    // A listing read the program started may still be reading this folder's device.
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
  }
  settings_app::testing::TempHome m_home{"power-e2e"};
  fs::path m_dir = m_home.dir();
};

// The history follows the battery the start-up choice took: beside the kernel's battery (a laptop
// started as shipped, no simulated device named) the home's simulated device still holds its
// made-up samples, and the battery card must show none of them; with the device named, the
// simulated battery comes with its samples.
TEST_F(PowerEndToEnd, TheChargeHistoryComesOnlyWithTheSimulatedBattery) {
  const fs::path supplies = m_dir / "power_supply";
  fs::create_directories(supplies / "BAT0");
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"type", "Battery"}, {"present", "1"}, {"capacity", "76"}, {"status", "Discharging"}}) {
    std::ofstream(supplies / "BAT0" / name) << value << "\n";
  }
  const fs::path home_device = m_dir / "state" / "zorv" / "simulated-device.json";
  ASSERT_TRUE(sim_device::Device(home_device).seed());
  ::setenv("XDG_STATE_HOME", (m_dir / "state").c_str(), 1);
  struct Restore {
    ~Restore() {
      ::unsetenv("XDG_STATE_HOME");
      os_actions::power::install(nullptr);
      os_actions::battery::install(nullptr);
    }
  } restore;

  const struct {
    std::string_view what;
    bool device_named;
    std::string charge;
    bool history;
  } cases[] = {
      {"kernel battery", false, "76%", false},
      {"simulated device named", true, "", true},
  };
  for (const auto& c : cases) {
    const base::testing::ScopedEnv named("ZORV_SIM_DEVICE", c.device_named ? std::optional(home_device.string())
                                                                           : std::nullopt);
    const auto choice = settings_app::choose_power_backends(settings_app::PowerBackendProbe{
        .simulated_device_named = c.device_named,
        .profiles_client = (m_dir / "no-profiles-client").string(),
        .power_supply_root = supplies});
    EXPECT_EQ(choice.battery_real, !c.device_named) << c.what;
    // The home's device holds the default history either way.
    ASSERT_GE(zorv_power_mgmt::history::load_battery_history(sim_device::Device(home_device)).size(), 2U) << c.what;

    Window window;
    ASSERT_TRUE(window.click("Power")) << c.what;
    ASSERT_TRUE(window.until([&] { return window.shows("Battery health"); })) << c.what;
    if (!c.charge.empty()) {
      EXPECT_TRUE(window.shows(c.charge)) << c.what;
    }
    EXPECT_EQ(zorv_ui::testing::find_by_type(window.root(), "Sparkline").empty(), !c.history) << c.what;
    EXPECT_EQ(window.shows("Charge history"), c.history) << c.what;
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
  }
}

TEST_F(PowerEndToEnd, OutsideRequestSavesTheLockTimeout) {
  Window window;
  const auto answer = window.invoke_from_outside(kSection, "lock-after", {{"choice", "Never"}});
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<w::Started>(*answer));
  EXPECT_EQ(window.app().selected_pane(), Pane::Power);
  const std::string key = actions::power_operation_key(PowerOperation{PowerOperation::SetLockTimeout{"Never"}});
  EXPECT_EQ(local_state::get_status(window.app().status_cell()), OperationStatus::running(key));

  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  EXPECT_EQ(out->message, "Automatic lock timeout saved.");
  EXPECT_EQ(settings_app::load_local_settings().power.lock_minutes, 0U);
  EXPECT_FALSE(window.app().running());
  // The preference record read after the change draws it.
  zorv_ui::widget::Widget* lock = nullptr;
  ASSERT_TRUE(window.until([&] { return (lock = zorv_ui::testing::find_by_control_id(window.root(), "power.lock")) != nullptr; }));
  EXPECT_EQ(lock->accessibility()->value, "Never");
}

// A choice in the pane's own "Lock after" dropdown travels the road another program's request
// takes: the bound catalogue action, the runner, the pane, the saved document.
TEST_F(PowerEndToEnd, LockAfterDropdownChoiceTravelsTheCatalogueAction) {
  Window window;
  window.app().select_pane(Pane::Power);
  ASSERT_TRUE(window.until([&] { return zorv_ui::testing::find_by_control_id(window.root(), "power.lock") != nullptr; }));
  const auto [invoked, answer] = choose(window, "power.lock", "15 minutes");
  ASSERT_TRUE(invoked.has_value()) << "the dropdown is bound to an action";
  EXPECT_EQ(invoked->resource, "settings.section:power");
  EXPECT_EQ(invoked->action, "lock-after");
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<w::Started>(*answer));
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  EXPECT_EQ(out->message, "Automatic lock timeout saved.");
  EXPECT_EQ(settings_app::load_local_settings().power.lock_minutes, 15U);
  EXPECT_FALSE(window.app().running());
  window.pass();
  auto* lock = zorv_ui::testing::find_by_control_id(window.root(), "power.lock");
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->accessibility()->value, "15 minutes");
}

TEST_F(PowerEndToEnd, OutsideRequestsChangeTheProfileAndTheChargeCap) {
  Window window;
  ASSERT_TRUE(window.invoke_from_outside(kSection, "profile", {{"choice", "Performance"}}).has_value());
  auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->message, "Performance is now active.");
  EXPECT_EQ(os_actions::power::get_power_profile(), os_actions::power::PowerProfile::performance);

  const auto answer = window.invoke_from_outside(kSection, "set-charge-cap", {{"percent", "60%"}});
  ASSERT_TRUE(answer && std::holds_alternative<w::Started>(*answer)) << "the runner takes the next request";
  out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  EXPECT_EQ(out->message, "hardware confirmed a 60% charge cap");
  auto battery = os_actions::battery::info();
  ASSERT_TRUE(battery.has_value());
  EXPECT_EQ(battery->charge_limit, 60U);
}

TEST_F(PowerEndToEnd, RequestForTheCurrentValueSucceedsAndAnUnlistedOneIsRefused) {
  Window window;
  ASSERT_TRUE(window.invoke_from_outside(kSection, "blank-after", {{"choice", "10 minutes"}}).has_value());
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded);
  EXPECT_EQ(out->message, "Screen blank timeout saved.");

  // A choice the action does not list is refused before the pane or the runner sees it.
  const auto outside = zorv_actions::context::Caller::external(::geteuid());
  (void)window.execute(outside, kSection, "lid", {{"choice", "Hibernate"}});
  EXPECT_FALSE(window.answer().has_value()) << "never handed to the root";
  EXPECT_EQ(window.refusal(), "argument \"choice\" is not one of the action's choices");
  EXPECT_FALSE(window.app().running());
  EXPECT_EQ(settings_app::load_local_settings().power.lid_close_action, settings_app::PowerPrefs{}.lid_close_action);
}

// Every control of the pane, as a person uses it in the window: what is saved or reaches the
// device, and what the next frame draws.
TEST_F(PowerEndToEnd, EveryControlActsOnceAndIsDrawnWithWhatItSaved) {
  using settings_app::testing::ControlRow;
  using settings_app::testing::Input;
  namespace control = panes::power::control;
  const auto prefs = [] { return settings_app::load_local_settings().power; };
  const ControlRow rows[] = {
      {control::kLock, Input::list_by_click, "15 minutes", {}, [&] { return prefs().lock_minutes == 15U; },
       "15 minutes"},
      {control::kBlank, Input::list_by_keys, "Never", {}, [&] { return prefs().blank_minutes == 0U; }, "Never"},
      {control::kSuspend, Input::list_by_click, "30 minutes", {}, [&] { return prefs().suspend_minutes == 30U; },
       "30 minutes"},
      {control::kLid, Input::list_by_keys, "Do nothing", {},
       [&] { return prefs().lid_close_action != settings_app::PowerPrefs{}.lid_close_action; }, "Do nothing"},
      {control::kAutoSuspend, Input::click, {}, {}, [&] { return !prefs().auto_suspend; }, "off"},
      {control::kAutoSuspend, Input::space_with_focus, {}, {}, [&] { return prefs().auto_suspend; }, "on"},
      {control::kAutoSuspend, Input::enter_with_focus, {}, {}, [&] { return !prefs().auto_suspend; }, "off"},
      {control::kProfile, Input::list_by_click, "Performance", {},
       [] { return os_actions::power::get_power_profile() == os_actions::power::PowerProfile::performance; },
       "Performance"},
      {control::kChargeLimit, Input::list_by_keys, "60%", {},
       [] {
         const auto battery = os_actions::battery::info();
         return battery && battery->charge_limit == 60U;
       },
       "60%"},
  };
  Window window(Window::Options{.size = {1280, 1600}});
  window.app().select_pane(Pane::Power);
  ASSERT_TRUE(window.until([&] { return zorv_ui::testing::find_by_control_id(window.root(), control::kProfile) != nullptr; }));
  for (const auto& row : rows) {
    settings_app::testing::drive(window, row);
    // The runner is free again before the next row.
    ASSERT_TRUE(window.until([&] { return !window.app().running(); }));
  }
}

// The simulated device's profiles, whose changes wait until the test lets them through: the
// frames while a change runs are seen.
class HeldProfiles final : public os_actions::power::PowerProfileService {
 public:
  std::atomic<bool> held{true};
  std::expected<os_actions::power::PowerProfile, std::string> active() override { return m_device.active(); }
  std::expected<std::vector<os_actions::power::PowerProfile>, std::string> available() override {
    return m_device.available();
  }
  std::expected<void, std::string> set_active(os_actions::power::PowerProfile profile) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (held && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return m_device.set_active(profile);
  }

 private:
  os_actions::power::SimulatedPowerProfiles m_device;
};

// A profile chosen in the window says "Checking…", then that it is active, and a profile the
// device stopped offering is refused, all on the profile card's own line: no control of the
// window moves before, during or after, and the line is the profile card's.
TEST_F(PowerEndToEnd, AProfileChangeAndItsRefusalMoveNoControl) {
  namespace control = panes::power::control;
  constexpr std::string_view kLine = "power.profile.status";
  Window window;
  window.app().select_pane(Pane::Power);
  ASSERT_TRUE(window.until([&] { return zorv_ui::testing::find_by_control_id(window.root(), control::kProfile) != nullptr; }));
  // Put in place once the pane chose its services, so the choice does not replace it.
  auto held = std::make_shared<HeldProfiles>();
  os_actions::power::install(held);
  const auto said = [&] {
    auto* text = dynamic_cast<w::Text*>(zorv_ui::testing::find_by_control_id(window.root(), kLine));
    return text == nullptr ? std::string("<no line>") : text->text();
  };
  ASSERT_EQ(said(), "");
  ASSERT_TRUE(window.bring_into_view(control::kProfile));
  // Where every control lies; the list's face is as wide as the profile it names, so of the list
  // itself only its top and bottom edges count.
  const auto rects = [&] {
    auto out = window.control_rects();
    if (auto list = out.find(std::string(control::kProfile)); list != out.end()) list->second[0] = list->second[2] = 0;
    return out;
  };
  const auto before = rects();

  ASSERT_TRUE(window.choose(control::kProfile, "Power Saver"));
  ASSERT_TRUE(window.until([&] { return said() == panes::power::kChecking; })) << said();
  EXPECT_EQ(Window::moved(before, rects()), std::vector<std::string>{}) << "while the change runs";
  held->held = false;
  ASSERT_TRUE(window.until([&] { return said() == "Power Saver is now active."; })) << said();
  ASSERT_TRUE(window.until([&] { return !window.app().running(); }));
  EXPECT_EQ(Window::moved(before, rects()), std::vector<std::string>{}) << "once it was active";
  ASSERT_NE(window.card_of(kLine), nullptr);
  EXPECT_EQ(window.card_of(kLine), window.card_of(control::kProfile));
  EXPECT_TRUE(window.in_view(kLine));

  auto device = sim_device::Device::from_env();
  ASSERT_TRUE(device.has_value());
  ASSERT_TRUE(device->update("power_profiles", [](sim_device::Json& section) -> std::expected<void, std::string> {
    section["available"] = std::vector<std::string>{"power-saver", "balanced"};
    return {};
  }));
  ASSERT_TRUE(window.choose(control::kProfile, "Performance"));
  ASSERT_TRUE(window.until([&] { return said().ends_with("is not supported by this device."); })) << said();
  ASSERT_TRUE(window.until([&] { return !window.app().running(); }));
  EXPECT_EQ(Window::moved(before, rects()), std::vector<std::string>{}) << "once it was refused";
  os_actions::power::install(std::make_shared<os_actions::power::SimulatedPowerProfiles>());
}

// How many pixels of `rect` in `frame` are drawn in `color` (within a small distance).
int pixels_in(cairo_surface_t* frame, zorv_ui::Rect rect, zorv_ui::theme::Color color) {
  cairo_surface_flush(frame);
  const int stride = cairo_image_surface_get_stride(frame);
  const unsigned char* data = cairo_image_surface_get_data(frame);
  const int width = cairo_image_surface_get_width(frame);
  const int height = cairo_image_surface_get_height(frame);
  const auto channel = [](float c) { return static_cast<int>(c * 255.0F + 0.5F); };
  int count = 0;
  for (int y = std::max(0, static_cast<int>(rect.y0)); y < std::min(height, static_cast<int>(rect.y1)); ++y) {
    for (int x = std::max(0, static_cast<int>(rect.x0)); x < std::min(width, static_cast<int>(rect.x1)); ++x) {
      const auto* px = data + (y * stride) + (x * 4);  // B, G, R, A on a little-endian machine
      if (std::abs(px[2] - channel(color.r)) <= 6 && std::abs(px[1] - channel(color.g)) <= 6 &&
          std::abs(px[0] - channel(color.b)) <= 6) {
        ++count;
      }
    }
  }
  return count;
}

// The settings document does not parse when Power opens: the preference cards claim no value and
// say why, with their Refresh, while the battery beside them is drawn. Once the document is
// mended, within 6 s and with no input, the pane draws what it holds.
TEST_F(PowerEndToEnd, PreferencesThatDoNotParseAtTheStartAreDrawnOnceTheyDo) {
  const auto path = settings_store::settings_path();
  ASSERT_TRUE(path.has_value());
  fs::create_directories(path->parent_path());
  std::ofstream(*path) << "{ \"power\": ";
  Window window;
  ASSERT_TRUE(window.click("Power"));
  ASSERT_TRUE(window.until([&] {
    return window.shows("The power preferences could not be read: ") && window.shows("Battery health");
  }));
  EXPECT_NE(zorv_ui::testing::find_by_control_id(window.root(), "power.preferences.refresh"), nullptr);
  for (const std::string_view control : {panes::power::control::kAutoSuspend, panes::power::control::kSuspend,
                                         panes::power::control::kLock, panes::power::control::kLid,
                                         panes::power::control::kCritical}) {
    EXPECT_EQ(zorv_ui::testing::find_by_control_id(window.root(), control), nullptr) << control;
  }

  settings_app::LocalSettings mended;
  mended.power.lock_minutes = 15;
  const std::string label(panes::power::lock_label(15));
  ASSERT_NE(label, panes::power::lock_label(settings_app::PowerPrefs{}.lock_minutes));
  {
    std::ofstream out(*path, std::ios::trunc);
    out << settings_app::LocalSettings::to_json("", mended);
  }
  const auto mended_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(window.until([&] {
    auto* lock = zorv_ui::testing::find_by_control_id(window.root(), panes::power::control::kLock);
    return lock != nullptr && lock->accessibility()->value == label;
  }));
  EXPECT_LT(std::chrono::steady_clock::now() - mended_at, std::chrono::seconds(6));
  EXPECT_FALSE(window.shows("could not be read"));
  EXPECT_EQ(zorv_ui::testing::find_by_control_id(window.root(), "power.preferences.refresh"), nullptr);
}

// The Power pane opened in the program's own loop with no input after it: once its workers have
// answered, the frame on screen draws every list with its value, in the text colour.
TEST_F(PowerEndToEnd, ListsAreDrawnWithTheirValuesWithoutFurtherInput) {
  zorv_ui::app::App runtime(std::string(settings_app::kAppId));
  // Tall enough for every list of the pane, the last card included.
  zorv_ui::launch::HeadlessBackend backend({1280, 1700});
  auto owned = settings_app::SettingsApp::create(std::nullopt, {});
  settings_app::SettingsApp& app = *owned;
  zorv_ui::launch::EventLoop loop(runtime, std::move(owned), backend);
  loop.run_once();
  app.select_pane(Pane::Power);
  const auto settled = [&] {
    auto* pane = zorv_ui::testing::find_first<panes::power::PowerPane>(app);
    return pane != nullptr && !pane->profiles_loading() && pane->battery_read() && pane->prefs_read();
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  loop.waker().notify();
  while (std::chrono::steady_clock::now() < end && !settled()) {
    loop.run_once();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(settled());
  // Whatever was still due is drawn; then nothing more happens without input.
  for (int i = 0; i < 5; ++i) loop.run_once();
  ASSERT_NE(backend.last_frame(), nullptr);

  const auto& theme = loop.current_theme();
  auto dropdowns = zorv_ui::testing::find_by_type(app, "Dropdown");
  ASSERT_FALSE(dropdowns.empty());
  for (w::Widget* dropdown : dropdowns) {
    const auto node = dropdown->accessibility();
    ASSERT_TRUE(node.has_value());
    zorv_ui::Rect label = dropdown->get_rect();
    label.x1 = label.x0 + (label.width() * 0.7);  // the chevron is drawn muted in any case
    // A blend at a glyph's edge may meet the muted colour; a placeholder is drawn in it whole.
    const int text = pixels_in(backend.last_frame(), label, theme.text);
    const int muted = pixels_in(backend.last_frame(), label, theme.text_muted);
    EXPECT_GT(text, 4 * muted) << node->value.value_or("") << ": " << text << " in the text colour, " << muted
                               << " muted";
  }
}

}  // namespace power_end_to_end_test
