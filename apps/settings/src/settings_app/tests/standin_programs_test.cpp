// Which programs the start-up backend choice runs: never one found first on PATH; a folder of
// stand-ins only on a simulated device and only as a plain absolute folder, refused and logged
// otherwise; and with both named, exactly the services whose program the folder holds are asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "base/secret_buffer.hpp"
#include "base/programs.hpp"
#include "os_actions/network_nmcli.hpp"
#include "os_actions/power_profiles_command.hpp"
#include "os_actions/timedatectl_time.hpp"
#include "pane_support/backend_choice.hpp"
#include "settings_app/launch.hpp"
#include "panes/network/network_backend.hpp"
#include "sim_device/tests/temp_dir.hpp"

namespace standin_programs_test {

namespace fs = std::filesystem;
namespace choice = settings_app::backend_choice;
using choice::Backend;
using sim_device::testing::ScopedEnv;
using sim_device::testing::TempDir;

constexpr Backend kAll[] = {Backend::network, Backend::modem,   Backend::bluetooth, Backend::display, Backend::time,
                            Backend::users,   Backend::updates, Backend::firmware,  Backend::power};

// A shell script that leaves a mark named `mark` in `marks` and prints `output`.
void write_recorder(const fs::path& file, const fs::path& marks, const std::string& mark, const std::string& output) {
  std::ofstream(file) << "#!/bin/sh\ntouch '" << (marks / mark).string() << "'\nprintf '" << output << "'\n";
  fs::permissions(file, fs::perms::owner_all);
}

// Forgets the stand-in folder the case took, whatever the case asserted.
struct ForgetStandIns {
  ~ForgetStandIns() { programs::set_standin_folder(std::nullopt); }
};

TEST(StandInPrograms, OnlyTheNamedFolderOnASimulatedDeviceReplacesPrograms) {
  TempDir dir;
  const fs::path marks = dir.path() / "marks";
  const fs::path on_path = dir.path() / "on-path";
  const fs::path standins = dir.path() / "standins";
  for (const auto& d : {marks, on_path, standins}) fs::create_directories(d);
  // Everything the probes could run, planted first on PATH.
  for (const char* name : {"nmcli", "mmcli", "timedatectl", "powerprofilesctl", "busctl", "iw"}) {
    write_recorder(on_path / name, marks, std::string("path-") + name, "");
  }
  // The folder stands in for NetworkManager and the time service, and for nothing else.
  write_recorder(standins / "nmcli", marks, "folder-nmcli", "running\\n");
  write_recorder(standins / "timedatectl", marks, "folder-timedatectl", "UTC\\nyes\\nyes\\n");
  const char* path = std::getenv("PATH");
  const ScopedEnv planted("PATH", (on_path.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str());
  const std::string device = (dir.path() / "device.json").string();

  struct Case {
    const char* name;
    bool simulated_device;
    std::optional<std::string> folder;
    bool refused;
    std::set<Backend> asked;  // on a simulated device; without one every service is asked
  };
  const std::set<Backend> every(std::begin(kAll), std::end(kAll));
  const Case cases[] = {
      {"machine, nothing named", false, std::nullopt, false, every},
      {"machine, folder named", false, standins.string(), true, every},
      {"simulated device, nothing named", true, std::nullopt, false, {}},
      {"relative folder", true, "standins", true, {}},
      {"folder through ..", true, (standins / ".." / "standins").string(), true, {}},
      {"folder through .", true, (dir.path() / "." / "standins").string(), true, {}},
      {"a file, not a folder", true, (standins / "nmcli").string(), true, {}},
      {"both named", true, standins.string(), false, {Backend::network, Backend::time}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(marks)) fs::remove(entry.path());
    const ScopedEnv simulated(sim_device::kPathEnv, c.simulated_device ? device.c_str() : nullptr);
    const ScopedEnv folder(choice::kStandInVariable.data(), c.folder ? c.folder->c_str() : nullptr);
    const ForgetStandIns forget;
    base::log::TestSink log;
    settings_app::take_standin_programs(c.simulated_device);

    EXPECT_EQ(log.contains("stand-in programs not taken", "choose-backends"), c.refused);
    std::set<Backend> asked;
    for (const Backend b : kAll) {
      if (choice::asks_service(b, c.simulated_device)) asked.insert(b);
    }
    EXPECT_EQ(asked, c.simulated_device ? c.asked : every);

    // What the probes of the services asked for run, by the paths just settled.
    if (asked.contains(Backend::network)) {
      (void)settings_app::machine_network_backend(false, os_actions::network::c_locale_runner());
    }
    if (asked.contains(Backend::time)) {
      (void)os_actions::time::timedatectl_answers(
          os_actions::time::TimedatectlTime::system_runner(programs::path("timedatectl"), std::chrono::seconds(2)));
    }
    if (asked.contains(Backend::power)) {
      (void)os_actions::power::CommandPowerProfiles(programs::path(os_actions::power::kProfilesClient),
                                                    std::chrono::seconds(2))
          .active();
    }
    std::set<std::string> ran;
    for (const auto& entry : fs::directory_iterator(marks)) ran.insert(entry.path().filename().string());
    std::set<std::string> expected;
    if (!c.simulated_device || c.refused) {
      EXPECT_FALSE(programs::standin_folder().has_value());
    } else if (c.folder) {
      expected = {"folder-nmcli", "folder-timedatectl"};
      EXPECT_EQ(programs::path("nmcli"), (standins / "nmcli").string());
      EXPECT_EQ(programs::path("iw"), "/usr/sbin/iw");
    }
    EXPECT_EQ(ran, expected) << "a program ran that the table did not name";
  }
}

// A secured join on a simulated device whose stand-in folder holds NetworkManager's client: the
// backend the start-up probe chose hands the passphrase to that stand-in, on its standard input,
// and the client planted first on PATH never sees it.
TEST(StandInPrograms, ASecuredJoinReachesTheFolderStandInOnly) {
  TempDir dir;
  const fs::path planted = dir.path() / "planted";
  const fs::path standins = dir.path() / "standins";
  for (const auto& d : {planted, standins}) fs::create_directories(d);
  std::ofstream(planted / "nmcli") << "#!/bin/sh\ncat > '" << (planted / "record").string() << "'\necho running\n";
  fs::permissions(planted / "nmcli", fs::perms::owner_all);
  std::ofstream(standins / "nmcli") << R"(#!/bin/sh
here=$(dirname "$0")
echo "$*" >> "$here/calls"
case "$*" in
  *"RUNNING general"*) echo running ;;
  *"connection add"*) echo "Connection 'Cafe Corner' (0b5e7a3c-1111-4222-8333-944445555666) successfully added." ;;
  *"connection up"*) cat >> "$here/secrets" ;;
  *connection*) echo "Cafe Corner:0b5e7a3c-1111-4222-8333-944445555666:802-11-wireless:yes" ;;
esac
)";
  fs::permissions(standins / "nmcli", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  const ScopedEnv first("PATH", (planted.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str());
  const ScopedEnv simulated(sim_device::kPathEnv, (dir.path() / "device.json").c_str());
  const ScopedEnv folder(choice::kStandInVariable.data(), standins.c_str());
  const ForgetStandIns forget;
  settings_app::take_standin_programs(true);
  ASSERT_TRUE(choice::asks_service(Backend::network, true));

  auto network = settings_app::machine_network_backend(false, os_actions::network::c_locale_runner());
  ASSERT_NE(network, nullptr) << "the stand-in said NetworkManager runs";
  const auto joined = network->connect_wifi("Cafe Corner", base::SecretBuffer("harbour-lights-42"));
  ASSERT_TRUE(joined) << joined.error();
  std::ifstream secrets(standins / "secrets");
  const std::string handed(std::istreambuf_iterator<char>(secrets), {});
  EXPECT_EQ(handed, "802-11-wireless-security.psk:harbour-lights-42\n");
  std::ifstream calls(standins / "calls");
  const std::string argv(std::istreambuf_iterator<char>(calls), {});
  EXPECT_EQ(argv.find("harbour-lights"), std::string::npos) << "the passphrase was on an argument list";
  EXPECT_FALSE(fs::exists(planted / "record")) << "the client planted on PATH ran";
}

// The start on a simulated device whose stand-in folder holds NetworkManager's client, opening on
// a pane that reads no service: only the services that choose themselves and the one the folder
// serves are probed, after the window opens; every other service is logged as the simulated
// device at once, in the order of the services, before the privacy source.
TEST(StandInPrograms, TheStartProbesOnlyTheServicesAskedAndLogsTheRestInOrder) {
  TempDir dir;
  const fs::path standins = dir.path() / "standins";
  fs::create_directories(standins);
  std::ofstream(standins / "nmcli") << "#!/bin/sh\necho running\n";
  fs::permissions(standins / "nmcli", fs::perms::owner_all);
  const ScopedEnv simulated(sim_device::kPathEnv, (dir.path() / "device.json").c_str());
  const ScopedEnv folder(choice::kStandInVariable.data(), standins.c_str());
  const ForgetStandIns forget;
  base::log::TestSink log;

  settings_app::start_choosing_backends(settings_app::Pane::About);
  const auto chosen = [&log] {
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& event : log.events()) {
      // Where the device-mesh programs run from is settled before, and is no probe's.
      if (event.message == "os backends chosen" && event.field("subject") != "device mesh") {
        seen.emplace_back(std::string(event.field("subject")), std::string(event.field("device")));
      }
    }
    return seen;
  };
  using Seen = std::vector<std::pair<std::string, std::string>>;
  const std::string simulated_device(choice::kSimulatedDevice);
  EXPECT_EQ(chosen(), (Seen{{"modem", simulated_device},
                            {"bluetooth", simulated_device},
                            {"display", simulated_device},
                            {"time", simulated_device},
                            {"users", simulated_device},
                            {"updates", simulated_device},
                            {"firmware", simulated_device},
                            {"printers", simulated_device},
                            {"accounts daemon", simulated_device},
                            {"privacy", simulated_device}}));
  // The probes asked for hold their choices open until the window is open.
  for (const Backend backend : {Backend::audio, Backend::power, Backend::network}) {
    EXPECT_TRUE(choice::being_chosen(backend)) << static_cast<int>(backend);
  }
  EXPECT_FALSE(choice::being_chosen(Backend::time));

  choice::start_held();
  for (const auto pane : {settings_app::Pane::Network, settings_app::Pane::Sound, settings_app::Pane::Power}) {
    EXPECT_TRUE(choice::wait_for_pane(pane, std::chrono::seconds(10))) << settings_app::id(pane);
  }
  // The held probes end in any order; each logs its own choice.
  const Seen after = chosen();
  for (const auto& held : Seen{{"network", "NetworkManager"}, {"audio", simulated_device}, {"power", simulated_device}}) {
    EXPECT_NE(std::ranges::find(after, held), after.end()) << held.first;
  }
  EXPECT_TRUE(log.contains("audio backend chosen: simulated device (a simulated device is named)", "audio_backend"));
}

// Every program of the table is named by an absolute path, so none is ever looked up on PATH.
TEST(StandInPrograms, EveryProgramOfTheTableIsAbsolute) {
  for (const auto& program : programs::kTable) {
    SCOPED_TRACE(program.name);
    EXPECT_TRUE(programs::plain_absolute(program.path));
    EXPECT_EQ(programs::path(program.name), program.path);
  }
  EXPECT_EQ(programs::path("not-in-the-table"), "not-in-the-table");
}

}  // namespace standin_programs_test
