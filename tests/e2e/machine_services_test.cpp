// The built program with no simulated device named, on a machine where no service answers: a
// private mount namespace with an empty /run (no print scheduler, no systemd, no storage
// service), a private system bus that carries nothing, no audio server and no backlight. Each
// part whose service is absent says so with the reason: its section publishes none of its
// actions, and a request for it is refused with that part's text. The parts that need no service
// (Night Light, its warmth and the scale of Displays; the clock format of Time & Date) stay
// published, and what they save is still there after a stop and a start. Nothing invented stands
// in: no simulated-device file appears, and no tool is reported opened.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "harness/peer_guard.hpp"
#include "harness/private_namespace.hpp"
#include "os_actions/testing/private_bus.hpp"
#include "serving.hpp"

namespace e2e {
namespace machine_services_test {

namespace fs = std::filesystem;

// The last line the client printed: its outcome.
std::string outcome(const Finished& finished) {
  const auto lines = lines_of(finished.out);
  return lines.empty() ? std::string() : lines.back();
}

// Whether one line of the log names the service `subject` as unavailable, with `reason`.
bool logged_unavailable(const std::string& log, const std::string& subject, const std::string& reason) {
  for (const auto& line : lines_of(log)) {
    if (line.find("subject=" + subject) == std::string::npos && line.find("subject=\"" + subject + "\"") == std::string::npos) {
      continue;
    }
    if (line.find("unavailable") != std::string::npos && line.find(reason) != std::string::npos) return true;
  }
  return false;
}

struct Refused {
  std::vector<std::string> request;  // the words after "invoke <section>"
  std::string text;                  // what it is refused with
};

struct Absent {
  std::string section;
  std::string subject;  // as the log names the service
  std::string reason;   // the probe's reason, as logged and shown
  std::vector<std::string> published;  // the section's actions
  std::vector<Refused> refused;        // one request per absent part
  std::string item_prefix;             // items of the kind the section lists when the service answers
};

TEST(NothingAnswersNoDeviceNamed, EachAbsentServiceIsSaidWithItsReasonAndNothingInventedIsListedOrChanged) {
  ZORV_REQUIRE_ROOT("to lay an empty /run in a private mount namespace");
  harness::NamespaceOptions options;
  options.empty_folders = {"/run"};
  options.silent_dev_log = true;
  const auto run_in = harness::run_in_private_namespace(options, [&] {
    auto started = os_actions::testing::PrivateBus::start();
    if (!started) throw harness::PeerMissing{started.error()};
    auto bus = std::move(*started);

    SettingsHome home;
    const fs::path no_audio = home.dir() / "pipewire";
    fs::create_directories(no_audio);
    Env env{{"ZORV_UI_BACKEND", "headless"}, {"ZORV_HEADLESS_SERVE", "1"}, {"PIPEWIRE_RUNTIME_DIR", no_audio.string()}};
    for (auto& entry : home.machine_services(bus->address())) env.push_back(entry);
    for (auto& entry : home.env()) {
      if (std::ranges::none_of(env, [&](const auto& given) { return given.first == entry.first; })) env.push_back(entry);
    }
    const fs::path log = home.dir() / "settings.log";
    auto settings = std::make_unique<Process>(std::vector<std::string>{ZORV_SETTINGS_BINARY}, env, log.string());
    ASSERT_TRUE(settings->started());
    ASSERT_TRUE(home.wait_for_socket(*settings)) << "the program never opened its action socket";
    // The client reaches the program through the same home, with no device named either.
    const auto action = [&](const std::vector<std::string>& args) {
      std::vector<std::string> argv{ZORV_ACTION_BINARY};
      argv.insert(argv.end(), args.begin(), args.end());
      Env client = home.env();
      for (auto& entry : client) {
        if (entry.first == "ZORV_SIM_DEVICE") entry.second.clear();
      }
      return run(argv, client, std::chrono::seconds(60));
    };

    constexpr std::string_view kNoBootc = "this system is not managed by bootc under systemd";
    const std::string no_updates = "The update service is not available on this device: " + std::string(kNoBootc);
    const std::vector<Absent> absent = {
        {"settings.section:network", "network", "NetworkManager does not answer", {"open"},
         {{{"wifi", "value=false"}, "Networking is not available on this device: NetworkManager does not answer"}}, ""},
        {"settings.section:bluetooth", "bluetooth", "BlueZ does not answer on the system bus", {"open"},
         {{{"bluetooth", "value=false"},
           "Bluetooth is not available on this device: BlueZ does not answer on the system bus"}},
         "settings.bluetooth-device:"},
        {"settings.section:sound", "audio", "no PipeWire server answers", {"open"},
         {{{"volume", "value=0.3"}, "Sound is not available on this device: no PipeWire server answers"}},
         "settings.audio-output:"},
        // Only the backlight is absent: brightness goes, the rest of Displays stays.
        {"settings.section:displays", "display", "the kernel lists no backlight",
         {"open", "auto_brightness", "night_light", "night_light_temperature", "scale", "apply", "confirm", "revert"},
         {{{"brightness", "value=0.5"}, "Brightness is not available on this device: the kernel lists no backlight"}},
         ""},
        // The clock format is the settings file's: it stays.
        {"settings.section:time_date", "time", "timedatectl does not answer with a time zone", {"open", "24-hour"},
         {{{"timezone", "choice=UTC"},
           "The time service is not available on this device: timedatectl does not answer with a time zone"}},
         ""},
        // Both of its services absent: each part's request names its own.
        {"settings.section:updates", "updates", std::string(kNoBootc), {"open"},
         {{{"rollback", "--confirm"}, no_updates},
          {{"refresh-firmware"}, "The firmware service is not available on this device: fwupd does not answer"}},
         ""},
        {"settings.section:printers", "printers", "the print scheduler (CUPS) does not answer", {"open"},
         {{{"refresh"}, "Printing is not available on this device: the print scheduler (CUPS) does not answer"}},
         "settings.print"},
    };

    // Every probe gives up within its own limit; the log names each service with its reason.
    std::string logged;
    const bool all_logged = eventually(
        [&] {
          logged = file_text(log);
          for (const auto& a : absent) {
            if (!logged_unavailable(logged, a.subject, a.reason)) return false;
          }
          return logged_unavailable(logged, "firmware", "fwupd does not answer") &&
                 logged_unavailable(logged, "power profiles", "");
        },
        std::chrono::seconds(40));
    ASSERT_TRUE(all_logged) << logged;

    const std::string listed = action({"list"}).out;
    for (const auto& a : absent) {
      SCOPED_TRACE(a.section);
      const auto section = action({"--json", "list", a.section});
      EXPECT_EQ(published_actions(section.out, a.section), a.published) << section.out;
      if (!a.item_prefix.empty()) {
        EXPECT_EQ(listed.find(a.item_prefix), std::string::npos) << listed;
      }
      for (const auto& r : a.refused) {
        std::vector<std::string> request{"invoke", a.section};
        request.insert(request.end(), r.request.begin(), r.request.end());
        const auto refused = action(request);
        EXPECT_NE(refused.status, 0) << refused.out;
        EXPECT_EQ(outcome(refused).rfind("failed: " + r.text, 0), 0u) << refused.out;
      }

      // Opened, the pane asks its service again; it is still absent, and still says so.
      EXPECT_EQ(action({"invoke", a.section, "open"}).status, 0);
      ASSERT_FALSE(settings->wait_exit(std::chrono::milliseconds(0))) << file_text(log);
    }

    // What needs no service is saved as on any machine.
    for (const std::vector<std::string>& request :
         {std::vector<std::string>{"invoke", "settings.section:displays", "night_light", "value=true"},
          std::vector<std::string>{"invoke", "settings.section:displays", "scale", "choice=125%"},
          std::vector<std::string>{"invoke", "settings.section:time_date", "24-hour", "value=false"}}) {
      const auto saved = action(request);
      EXPECT_EQ(outcome(saved).rfind("succeeded", 0), 0u) << request[2] << ": " << saved.out;
    }

    // Power stays, without its profiles: a profile request asks the service again, and is refused
    // saying it is absent, as the card says.
    const auto profile = action({"invoke", "settings.section:power", "profile", "choice=Balanced"});
    EXPECT_NE(profile.out.find("The power-profile service is not available on this device"), std::string::npos)
        << profile.out;

    // No tool is reported opened where none is installed.
    const auto disks = action({"invoke", "settings.section:storage", "open-disks"});
    EXPECT_NE(disks.out.find("Disks is not installed on this device"), std::string::npos) << disks.out;

    // Stopped and started again, the program keeps what was saved, and so does the section.
    settings.reset();
    settings = std::make_unique<Process>(std::vector<std::string>{ZORV_SETTINGS_BINARY}, env, log.string());
    ASSERT_TRUE(settings->started());
    ASSERT_TRUE(home.wait_for_socket(*settings)) << "the program never opened its action socket again";
    const nlohmann::json saved = read_json(home.dir() / "config" / "zorv" / "settings.json");
    ASSERT_TRUE(saved.is_object()) << file_text(home.dir() / "config" / "zorv" / "settings.json");
    EXPECT_EQ(saved["display"].value("night_light", false), true) << saved.dump();
    EXPECT_EQ(saved["display"].value("scale", 0.0), 1.25) << saved.dump();
    EXPECT_EQ(saved["locale"].value("time_format", ""), "H12") << saved.dump();
    EXPECT_TRUE(eventually([&] {
      return published_actions(action({"--json", "list", "settings.section:displays"}).out, "settings.section:displays") ==
             absent[3].published;
    }));

    // Nothing invented was read or written anywhere in the home.
    for (const auto& entry : fs::recursive_directory_iterator(home.dir())) {
      EXPECT_EQ(entry.path().filename().string().find("simulated-device"), std::string::npos) << entry.path();
      EXPECT_NE(entry.path(), home.device()) << "the test's own device file was written";
    }
    settings.reset();
  });
  ZORV_EXPECT_PASSED_IN_NAMESPACE(run_in);
}

}  // namespace machine_services_test
}  // namespace e2e
