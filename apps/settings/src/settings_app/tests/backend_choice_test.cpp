// A pane whose system service is still being chosen at start: the window shows its loading state,
// the catalogue publishes nothing of that service, a request for it changes nothing, and the pane
// comes as soon as the choice is made. A pane whose service is absent says so with the reason,
// refuses every request with that text, and takes the service once Refresh finds it answering.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app_fixture.hpp"
#include "harness/peer_guard.hpp"
#include "harness/private_namespace.hpp"
#include "pane_support/backend_choice.hpp"
#include "panes/placeholder/loading_pane.hpp"
#include "settings_app/launch.hpp"
#include "settings_app/testing/root_window.hpp"
#include "pane_support/workers.hpp"

namespace backend_choice_test {

namespace choice = settings_app::backend_choice;
using choice::Backend;
using settings_app::Pane;

// Holds a choice open, as a probe that has not answered yet does.
class HeldChoice {
 public:
  explicit HeldChoice(Backend backend) : m_backend(backend) { choice::choosing(backend); }
  ~HeldChoice() { release(); }
  HeldChoice(const HeldChoice&) = delete;
  HeldChoice& operator=(const HeldChoice&) = delete;
  void release() {
    if (std::exchange(m_held, false)) choice::chosen(m_backend);
  }

 private:
  Backend m_backend;
  bool m_held = true;
};

class ChoosingBackend : public app_test::AppTest {};

// A service that answers only once the test lets it.
std::atomic<bool> g_answers{false};
choice::Found service_probe() {
  if (!g_answers) return std::unexpected(std::string("nothing answers on the test's bus"));
  return std::string("the test's service");
}

TEST_F(ChoosingBackend, APaneShowsItsLoadingStateAndPublishesNothingUntilItsServiceIsChosen) {
  struct Case {
    Pane pane;
    Backend backend;
    std::string section;
    std::string item;       // an item of the simulated device's that the section lists once chosen
    std::string pane_text;  // what the pane shows of the simulated device once chosen
    std::string type_id;    // a request the pane performs
    std::string payload;
  };
  const Case cases[] = {
      {Pane::Bluetooth, Backend::bluetooth, "settings.section:bluetooth",
       "settings.bluetooth-device:/org/bluez/hci0/dev_F4_73_35_9E_01_22", "MX Master 3S",
       "settings.bluetooth-operation", R"({"Pair":{"path":"/org/bluez/hci0/dev_F4_73_35_9E_01_22"}})"},
      {Pane::Users, Backend::users, "settings.section:users", "settings.user:sam", "Sam Rivera",
       "settings.user-operation", R"({"SetAdmin":{"user":"robin","administrator":true}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    HeldChoice held(c.backend);
    settings_app::testing::RootWindow window;
    ASSERT_TRUE(window.invoke_from_outside(c.section, "open"));
    window.pass();
    ASSERT_EQ(window.app().selected_pane(), c.pane);
    EXPECT_TRUE(window.shows(choice::kLoadingText));
    EXPECT_FALSE(window.shows(c.pane_text));

    const auto section = window.app().resolve_catalogue_resource(nullptr, c.section);
    ASSERT_TRUE(section);
    EXPECT_TRUE(section->children.empty());
    ASSERT_EQ(section->actions.size(), 1u);
    EXPECT_EQ(section->actions.front().id, "open");
    EXPECT_FALSE(window.app().resolve_catalogue_resource(nullptr, c.item));

    // A request that was made before (its payload held by the caller) is refused, not performed
    // on the simulated device nor left waiting.
    const auto answer = window.app().start_resource_operation_with_document(zorv_ui::widget::OperationRequest{
        {7}, zorv_ui::widget::OperationBody{zorv_ui::widget::kModeEffect, c.type_id, c.payload, {}}});
    EXPECT_EQ(app_test::describe(answer), "failed: " + std::string(choice::kStillChoosing));
    EXPECT_FALSE(window.app().running());

    held.release();
    EXPECT_TRUE(window.until([&] { return window.shows(c.pane_text); }));
    EXPECT_FALSE(window.shows(choice::kLoadingText));
    // The catalogue answers from the last reading and never waits for one; listing the section
    // starts the first reading of the chosen service, and its items follow once it is in.
    EXPECT_TRUE(window.until([&] {
      (void)window.app().resolve_catalogue_resource(nullptr, c.section);
      return static_cast<bool>(window.app().resolve_catalogue_resource(nullptr, c.item));
    }));
  }
}

TEST_F(ChoosingBackend, AnAbsentServiceIsSaidWithItsReasonRefusedAndTakenByRefreshOnceItAnswers) {
  struct Case {
    Pane pane;
    Backend backend;
    std::string section;
    std::string absent;     // what the pane shows, and its requests are refused with
    std::string item;       // an item the section lists once the service answers
    std::string pane_text;  // what the pane shows once the service answers
    std::string action;     // a request another program makes of the section
    nlohmann::json args;
  };
  const Case cases[] = {
      {Pane::Bluetooth, Backend::bluetooth, "settings.section:bluetooth",
       "Bluetooth is not available on this device: nothing answers on the test's bus",
       "settings.bluetooth-device:/org/bluez/hci0/dev_F4_73_35_9E_01_22", "MX Master 3S", "bluetooth",
       {{"value", false}}},
      {Pane::Network, Backend::network, "settings.section:network",
       "Networking is not available on this device: nothing answers on the test's bus", "", "Lindenstrasse 12",
       "wifi", {{"value", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    g_answers = false;
    choice::register_probe({.backend = c.backend, .subject = "test", .choose = &service_probe});
    choice::record(c.backend, choice::Outcome::unavailable, "nothing answers on the test's bus");
    settings_app::testing::RootWindow window;
    ASSERT_TRUE(window.invoke_from_outside(c.section, "open"));
    // Opening the pane asks again; the service still does not answer.
    EXPECT_TRUE(window.until([&] { return window.shows(c.absent); }));
    EXPECT_FALSE(window.shows(c.pane_text));

    const auto section = window.app().resolve_catalogue_resource(nullptr, c.section);
    ASSERT_TRUE(section);
    EXPECT_TRUE(section->children.empty());
    ASSERT_EQ(section->actions.size(), 1u);
    EXPECT_EQ(section->actions.front().id, "open");
    EXPECT_EQ(window.app().request_refusal(c.section, c.action), c.absent);
    if (!c.item.empty()) {
      EXPECT_FALSE(window.app().resolve_catalogue_resource(nullptr, c.item));
      EXPECT_EQ(window.app().request_refusal(c.item, ""), c.absent);
    }
    (void)window.execute(zorv_actions::context::Caller::external(::geteuid()), c.section, c.action, c.args);
    EXPECT_FALSE(window.answer()) << "a request for an absent service reached the pane";
    EXPECT_FALSE(window.app().running());

    // Refresh while it still does not answer: the same text again, nothing invented.
    ASSERT_TRUE(window.click(panes::placeholder::kRefreshId));
    EXPECT_TRUE(window.until([&] { return window.shows(c.absent) && !choice::pane_waits(c.pane); }));
    EXPECT_FALSE(window.shows(c.pane_text));

    g_answers = true;
    ASSERT_TRUE(window.click(panes::placeholder::kRefreshId));
    EXPECT_TRUE(window.until([&] { return window.shows(c.pane_text); }));
    EXPECT_FALSE(window.shows(c.absent));
    EXPECT_EQ(choice::outcome_of(c.backend), choice::Outcome::machine);
    EXPECT_FALSE(window.app().request_refusal(c.section, c.action));
    choice::record(c.backend, choice::Outcome::undecided);
  }
}

// The actions a section publishes now, "open" included.
std::vector<std::string> section_actions(settings_app::testing::RootWindow& window, const std::string& section) {
  std::vector<std::string> ids;
  const auto found = window.app().resolve_catalogue_resource(nullptr, section);
  if (!found) return ids;
  for (const auto& spec : found->actions) ids.push_back(spec.id);
  return ids;
}

// A service that is absent takes away only the part of its pane that stands on it: the section
// publishes the rest, a request of the absent part is refused with that part's own text, and a
// request of another part (a preference of the settings file among them) goes through.
TEST_F(ChoosingBackend, AnAbsentServiceTakesAwayOnlyItsOwnPart) {
  struct Request {
    std::string type_id;
    std::string payload;
  };
  struct Case {
    std::string name;
    std::vector<std::pair<Backend, std::string>> absent;  // services and why
    std::string section;
    std::vector<std::string> published;
    std::vector<Request> refused;  // each with the text of its part, in order
    std::vector<std::string> refusals;
    std::optional<std::pair<std::string, nlohmann::json>> taken;  // an action of another part
  };
  const Case cases[] = {
      {"no backlight",
       {{Backend::display, "the kernel lists no backlight"}},
       "settings.section:displays",
       {"open", "auto_brightness", "night_light", "night_light_temperature", "scale", "apply", "confirm", "revert"},
       {{"settings.display-operation", R"({"SetBrightness":{"value":0.5}})"}},
       {"Brightness is not available on this device: the kernel lists no backlight"},
       std::pair<std::string, nlohmann::json>{"night_light", {{"value", true}}}},
      {"no time service",
       {{Backend::time, "timedatectl does not answer with a time zone"}},
       "settings.section:time_date",
       {"open", "24-hour"},
       {{"settings.time-date-operation", R"({"SetTimezone":{"timezone":"UTC"}})"},
        {"settings.time-date-operation", R"({"SetAutomaticTime":{"enabled":false}})"}},
       {"The time service is not available on this device: timedatectl does not answer with a time zone",
        "The time service is not available on this device: timedatectl does not answer with a time zone"},
       std::pair<std::string, nlohmann::json>{"24-hour", {{"value", false}}}},
      {"fwupd without bootc",
       {{Backend::updates, "this system is not managed by bootc under systemd"}},
       "settings.section:updates",
       {"open", "refresh-firmware", "install-firmware"},
       {{"settings.update-operation", R"("Check")"}, {"settings.update-operation", R"({"SetMetered":{"allowed":true}})"}},
       {"The update service is not available on this device: this system is not managed by bootc under systemd",
        "The update service is not available on this device: this system is not managed by bootc under systemd"},
       std::nullopt},
      {"neither update service",
       {{Backend::updates, "this system is not managed by bootc under systemd"}, {Backend::firmware, "fwupd does not answer"}},
       "settings.section:updates",
       {"open"},
       {{"settings.update-operation", R"("InstallFirmware")"}, {"settings.update-operation", R"("Rollback")"}},
       {"The firmware service is not available on this device: fwupd does not answer",
        "The update service is not available on this device: this system is not managed by bootc under systemd"},
       std::nullopt},
      {"no accounts daemon",
       {{Backend::accounts, "busctl timed out after 10 seconds"}},
       "settings.section:users",
       {"open"},
       {{"settings.user-operation", R"({"SetAutologin":{"username":"robin","enabled":true}})"}},
       {"The accounts service is not available on this device: busctl timed out after 10 seconds"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [backend, why] : c.absent) choice::record(backend, choice::Outcome::unavailable, why);
    {
      settings_app::testing::RootWindow window;
      EXPECT_EQ(section_actions(window, c.section), c.published);
      for (std::size_t i = 0; i < c.refused.size(); ++i) {
        const auto answer = window.app().start_resource_operation_with_document(zorv_ui::widget::OperationRequest{
            {9}, zorv_ui::widget::OperationBody{zorv_ui::widget::kModeEffect, c.refused[i].type_id,
                                                c.refused[i].payload, {}}});
        EXPECT_EQ(app_test::describe(answer), "failed: " + c.refusals[i]) << c.refused[i].payload;
        EXPECT_FALSE(window.app().running());
      }
      if (c.taken) {
        ASSERT_TRUE(window.invoke_from_outside(c.section, c.taken->first, c.taken->second)) << c.taken->first;
        const auto outcome = window.outcome();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, zorv_ui::widget::OperationOutcome::Kind::succeeded) << outcome->message;
      }
    }
    for (const auto& [backend, why] : c.absent) choice::record(backend, choice::Outcome::undecided);
  }
}

// The accounts of the simulated device keep every action but automatic login while the accounts
// daemon is absent; once it answers, automatic login is published again.
TEST_F(ChoosingBackend, AnItemKeepsItsOtherActionsWhileItsPartsServiceIsAbsent) {
  choice::record(Backend::accounts, choice::Outcome::unavailable, "busctl timed out after 10 seconds");
  settings_app::testing::RootWindow window;
  const std::string item = "settings.user:robin";
  const auto actions_of_item = [&] {
    std::vector<std::string> ids;
    (void)window.app().resolve_catalogue_resource(nullptr, "settings.section:users");
    if (const auto found = window.app().resolve_catalogue_resource(nullptr, item)) {
      for (const auto& spec : found->actions) ids.push_back(spec.id);
    }
    return ids;
  };
  std::vector<std::string> ids;
  EXPECT_TRUE(window.until([&] { return !(ids = actions_of_item()).empty(); }));
  EXPECT_EQ(ids, (std::vector<std::string>{"set-admin", "remove-keep-files", "remove-files"}));
  EXPECT_EQ(window.app().request_refusal(item, "set-autologin"),
            "The accounts service is not available on this device: busctl timed out after 10 seconds");
  EXPECT_FALSE(window.app().request_refusal(item, "set-admin"));
  choice::record(Backend::accounts, choice::Outcome::simulated);
  EXPECT_TRUE(window.until([&] { return std::ranges::count(actions_of_item(), "set-autologin") == 1; }));
  choice::record(Backend::accounts, choice::Outcome::undecided);
}

TEST_F(ChoosingBackend, WaitingForAPaneEndsWhenItsServicesAreChosenOrTheLimitPasses) {
  HeldChoice network(Backend::network);
  HeldChoice modem(Backend::modem);
  // Panes that read no service being chosen do not wait.
  EXPECT_TRUE(choice::wait_for_pane(Pane::Appearance, std::chrono::milliseconds(0)));
  EXPECT_FALSE(choice::pane_waits(Pane::Bluetooth));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(choice::wait_for_pane(Pane::Network, std::chrono::milliseconds(100)));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
  network.release();
  EXPECT_TRUE(choice::pane_waits(Pane::Network));
  std::thread probe([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    modem.release();
  });
  EXPECT_TRUE(choice::wait_for_pane(Pane::Network, std::chrono::seconds(10)));
  probe.join();
}

TEST_F(ChoosingBackend, AProbeThatThrowsStillClosesItsChoice) {
  choice::start_probe(Backend::firmware, "test-throwing", [] { throw std::runtime_error("bus gone"); });
  EXPECT_TRUE(choice::wait_for_pane(Pane::Updates, std::chrono::seconds(10)));
  std::atomic<bool> installed{false};
  choice::start_probe(Backend::time, "test-slow", [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    installed = true;
  });
  EXPECT_TRUE(choice::pane_waits(Pane::TimeDate));
  EXPECT_TRUE(choice::wait_for_pane(Pane::TimeDate, std::chrono::seconds(10)));
  EXPECT_TRUE(installed);
}

// The window as the program opens it with no simulated device named, on a machine where nothing
// answers: an empty /run (no print scheduler, no systemd), buses that name sockets where nothing
// listens, and an audio folder with no server in it. A person opening each pane from the sidebar
// reads why its service is absent. A pane with a part that needs no service stays: Displays with
// Night Light and its warmth beside the line that says there is no backlight, Time & Date with its
// clock format, Power with its profile card saying its service is absent. Updates, both of whose
// services are absent, names each with its reason.
TEST(NothingAnswersNoDeviceNamed, EachPaneTheSidebarOpensDrawsWhyItsServiceIsAbsent) {
  ZORV_REQUIRE_ROOT("to lay an empty /run in a private mount namespace");
  harness::NamespaceOptions options;
  options.empty_folders = {"/run"};
  options.silent_dev_log = true;
  const auto run = harness::run_in_private_namespace(options, [&] {
    namespace fs = std::filesystem;
    std::string folder = (fs::temp_directory_path() / "zorv-nothing-answers-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const fs::path home = folder;
    for (const char* sub : {"config", "data", "state", "runtime", "pipewire"}) fs::create_directories(home / sub);
    ::unsetenv("ZORV_SIM_DEVICE");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    ::setenv("PIPEWIRE_RUNTIME_DIR", (home / "pipewire").c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (home / "no-system-bus").string()).c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-session-bus").string()).c_str(), 1);

    // As the program starts: the probes first, then the window, and what waited for it.
    settings_app::start_choosing_backends(Pane::Network);
    choice::start_held();
    {
      settings_app::testing::RootWindow window;
      // Every probe gives up within its own limit, the slowest after some tens of seconds.
      window.set_patience(std::chrono::seconds(90));
      const struct {
        std::string_view sidebar;  // the row a person clicks
        std::string_view drawn;
        std::vector<std::string_view> beside;  // what the pane draws beside it, needing no service
      } cases[] = {
          {"Network", "Networking is not available on this device: NetworkManager does not answer", {}},
          {"Bluetooth", "Bluetooth is not available on this device: BlueZ does not answer on the system bus", {}},
          {"Sound", "Sound is not available on this device: no PipeWire server answers", {}},
          {"Displays", "Brightness is not available on this device: the kernel lists no backlight",
           {"Night light", "Night light warmth"}},
          {"Time & Date",
           "The time service is not available on this device: timedatectl does not answer with a time zone",
           {"24-hour clock", "Clock format"}},
          {"Updates",
           "The update service is not available on this device: this system is not managed by bootc under systemd",
           {"The firmware service is not available on this device: fwupd does not answer"}},
          {"Printers", "Printing is not available on this device: the print scheduler (CUPS) does not answer", {}},
          {"Power", "Power-profile service unavailable", {}},
      };
      for (const auto& c : cases) {
        SCOPED_TRACE(c.sidebar);
        ASSERT_TRUE(window.click(c.sidebar));
        EXPECT_TRUE(window.until([&] { return window.shows(c.drawn); }))
            << fmt::format("{}", fmt::join(zorv_ui::testing::texts(window.root()), " | "));
        EXPECT_FALSE(window.shows(choice::kLoadingText));
        for (const auto beside : c.beside) EXPECT_TRUE(window.shows(beside)) << beside;
      }
      // No slider stands at an invented level where there is no backlight.
      ASSERT_TRUE(window.click("Displays"));
      EXPECT_TRUE(window.until([&] { return window.shows("Night light"); }));
      EXPECT_FALSE(zorv_ui::testing::find_by_control_id(window.root(), "display.brightness"));
    }
    (void)settings_app::workers::finish_workers(std::chrono::seconds(30));
    std::error_code ec;
    fs::remove_all(home, ec);
  });
  ZORV_EXPECT_PASSED_IN_NAMESPACE(run);
}

}  // namespace backend_choice_test
