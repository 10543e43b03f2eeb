// The power-profile client backend against stand-ins of the client: a small script per case that
// prints what the real one prints, fails, or hangs.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "os_actions/power_profiles_command.hpp"
#include "sim_device/tests/temp_dir.hpp"

namespace power_profiles_command_test {

using os_actions::power::CommandPowerProfiles;
using os_actions::power::PowerProfile;

// The client marks the active profile with "*" and indents the others by two blanks. The detail
// lines sit deeper and also hold a colon, "Degraded:   no" among them, so a reader must not take
// them for profiles.
constexpr std::string_view kThree =
    "  performance:\n"
    "    CpuDriver:\tintel_pstate\n"
    "    Degraded:   no\n"
    "\n"
    "* balanced:\n"
    "    CpuDriver:\tintel_pstate\n"
    "    PlatformDriver:\tplatform_profile\n"
    "\n"
    "  power-saver:\n"
    "    CpuDriver:\tintel_pstate\n";

// A machine without performance: the list has to come back with two entries, not with a fixed
// three.
constexpr std::string_view kTwo =
    "* balanced:\n"
    "    PlatformDriver:\tplaceholder\n"
    "\n"
    "  power-saver:\n"
    "    PlatformDriver:\tplaceholder\n";

// A stand-in client: answers `get` and `list` with the given texts, records `set` arguments.
struct StandIn {
  sim_device::testing::TempDir dir;
  std::string program = (dir.path() / "powerprofilesctl").string();

  void write(std::string_view body) {
    std::ofstream(program) << "#!/bin/sh\n" << body;
    ::chmod(program.c_str(), 0700);
  }
  void answers(std::string_view active, std::string_view list) {
    // The list lands directly before END, so it must end in a line feed or the here-document would
    // not close there. For `set`, printf repeats its format per argument and puts a blank after
    // each one.
    write(fmt::format("case \"$1\" in\n"
                      "  get) printf '%s\\n' '{}' ;;\n"
                      "  list) cat <<'END'\n{}END\n ;;\n"
                      "  set) printf '%s ' \"$@\" > '{}' ;;\n"
                      "esac\n",
                      active, list, (dir.path() / "set-args").string()));
  }
  std::string set_args() const {
    std::ifstream in(dir.path() / "set-args");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST(CommandPowerProfiles, ReadsTheListAndTheActiveProfile) {
  const struct {
    std::string_view active;
    std::string_view list;
    PowerProfile expected_active;
    std::vector<PowerProfile> expected_list;
  } cases[] = {
      {"balanced", kThree, PowerProfile::balanced,
       {PowerProfile::performance, PowerProfile::balanced, PowerProfile::power_saver}},
      {"power-saver", kTwo, PowerProfile::power_saver, {PowerProfile::balanced, PowerProfile::power_saver}},
  };
  for (const auto& c : cases) {
    StandIn client;
    client.answers(c.active, c.list);
    CommandPowerProfiles profiles(client.program);
    EXPECT_EQ(profiles.active(), c.expected_active);
    EXPECT_EQ(profiles.available(), c.expected_list);
  }
}

TEST(CommandPowerProfiles, SetPassesTheServiceNameAsOneArgument) {
  StandIn client;
  client.answers("balanced", kThree);
  CommandPowerProfiles profiles(client.program);
  ASSERT_TRUE(profiles.set_active(PowerProfile::power_saver).has_value());
  // Two arguments, each followed by the blank the script adds; a name split in two would show as a
  // further blank.
  EXPECT_EQ(client.set_args(), "set power-saver ");
}

TEST(CommandPowerProfiles, FailuresAreErrorsWithTheirReason) {
  StandIn client;
  client.write("echo 'No such interface net.hadess.PowerProfiles' >&2\nexit 1\n");
  CommandPowerProfiles profiles(client.program);
  // The error text is what the client wrote to stderr, without the line feed that echo adds.
  EXPECT_EQ(profiles.active(), std::unexpected(std::string("No such interface net.hadess.PowerProfiles")));
  EXPECT_EQ(profiles.available(), std::unexpected(std::string("No such interface net.hadess.PowerProfiles")));
  EXPECT_FALSE(profiles.set_active(PowerProfile::balanced).has_value());

  // The same backend object meets the new script, so the client is run again for this call. It
  // exits with 0 here, and the name it prints is what makes the call fail.
  client.write("printf 'turbo\\n'\n");
  EXPECT_EQ(profiles.active(), std::unexpected(std::string("unknown power profile \"turbo\"")));

  CommandPowerProfiles missing((client.dir.path() / "absent").string());
  EXPECT_FALSE(missing.active().has_value());
}

TEST(CommandPowerProfiles, HangingClientEndsAtTheTimeLimit) {
  StandIn client;
  client.write("sleep 30\n");
  CommandPowerProfiles profiles(client.program, std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  const auto active = profiles.active();
  // Far above the 200 ms limit to leave room for a loaded machine, far below the 30 s the script
  // would sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_FALSE(active.has_value());
  EXPECT_EQ(active.error(), "power-profile service did not answer within 200 ms");
}

}  // namespace power_profiles_command_test
