// A pane whose system service is still being chosen at start: the window shows its loading state,
// the catalogue publishes nothing of that service, a request for it changes nothing, and the pane
// comes as soon as the choice is made. A pane whose service is absent says so with the reason,
// refuses every request with that text, and takes the service once Refresh finds it answering.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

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
    EXPECT_EQ(window.app().request_refusal(c.section), c.absent);
    if (!c.item.empty()) {
      EXPECT_FALSE(window.app().resolve_catalogue_resource(nullptr, c.item));
      EXPECT_EQ(window.app().request_refusal(c.item), c.absent);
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
    EXPECT_FALSE(window.app().request_refusal(c.section));
    choice::record(c.backend, choice::Outcome::undecided);
  }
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
// reads why its service is absent; Power stays, and its profile card says the service is absent.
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
      } cases[] = {
          {"Network", "Networking is not available on this device: NetworkManager does not answer"},
          {"Bluetooth", "Bluetooth is not available on this device: BlueZ does not answer on the system bus"},
          {"Sound", "Sound is not available on this device: no PipeWire server answers"},
          {"Displays", "Display control is not available on this device: the kernel lists no backlight"},
          {"Time & Date",
           "The time service is not available on this device: timedatectl does not answer with a time zone"},
          {"Updates",
           "The update service is not available on this device: this system is not managed by bootc under "
           "systemd"},
          {"Printers", "Printing is not available on this device: the print scheduler (CUPS) does not answer"},
          {"Power", "Power-profile service unavailable"},
      };
      for (const auto& c : cases) {
        SCOPED_TRACE(c.sidebar);
        ASSERT_TRUE(window.click(c.sidebar));
        EXPECT_TRUE(window.until([&] { return window.shows(c.drawn); }));
        EXPECT_FALSE(window.shows(choice::kLoadingText));
      }
    }
    (void)settings_app::workers::finish_workers(std::chrono::seconds(30));
    std::error_code ec;
    fs::remove_all(home, ec);
  });
  ZORV_EXPECT_PASSED_IN_NAMESPACE(run);
}

}  // namespace backend_choice_test
