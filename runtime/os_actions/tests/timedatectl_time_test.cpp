// The timedatectl backend on fixture outputs: all fields reported, nothing reported, a failing
// or hanging command; and what it hands the program when asked for a change.
#include <gtest/gtest.h>

#include <fstream>

#include "os_actions/timedatectl_time.hpp"
#include "sim_device/tests/temp_dir.hpp"

namespace timedatectl_time_test {

using os_actions::time::TimedatectlTime;
using os_actions::time::TimeSyncStatus;

// Answers every call with the same output and records the arguments.
struct Fixture {
  // Declared before the tables, whose paths are built from it.
  sim_device::testing::TempDir dir;
  os_actions::time::ZoneTables tables{dir.path() / "zone1970.tab", dir.path() / "zone.tab"};
  std::vector<std::vector<std::string>> calls;
  bounded_command::Result answer = bounded_command::Output{};

  Fixture() { std::ofstream(tables.zone1970) << "JP\t+353916+1394441\tAsia/Tokyo\nDE\t+5230+01322\tEurope/Berlin\n"; }
  TimedatectlTime backend() {
    // The runner holds a pointer to this fixture, so the fixture must outlive the backend. It
    // reads the answer at the time of each call, so an answer set after the backend was built
    // still takes effect.
    return TimedatectlTime(
        [this](const std::vector<std::string>& args) {
          calls.push_back(args);
          return answer;
        },
        tables);
  }
  // Sets the result of a command that ran to its end; a command that could not finish is the other
  // arm of the result and is assigned directly.
  void says(std::string out, int code = 0, std::string err = {}) {
    answer = bounded_command::Output{.stdout_bytes = std::move(out), .stderr_bytes = std::move(err), .status = {code, 0}};
  }
};

TEST(TimedatectlTime, ReadsTheShowOutput) {
  struct Case {
    const char* name;
    std::string out;
    TimeSyncStatus status;
  };
  // The lines count by position: zone, automatic time, synchronized. An empty line or a word other
  // than yes and no leaves its field at the default, so "1" is not taken as true.
  const Case cases[] = {
      {"all fields", "Europe/Berlin\nyes\nno\n", {.time_zone = "Europe/Berlin", .automatic_time = true, .synchronized = false}},
      {"nothing reported", "", {}},
      {"blank lines", "\n\n\n", {}},
      {"unknown words", "Asia/Tokyo\nmaybe\n1\n", {.time_zone = "Asia/Tokyo"}},
      {"no final newline", "UTC\nno\nyes", {.time_zone = "UTC", .automatic_time = false, .synchronized = true}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.says(c.out);
    auto status = f.backend().get_time_sync_status();
    ASSERT_TRUE(status) << c.name;
    EXPECT_EQ(status->time_zone, c.status.time_zone) << c.name;
    EXPECT_EQ(status->automatic_time, c.status.automatic_time) << c.name;
    EXPECT_EQ(status->synchronized, c.status.synchronized) << c.name;
    // The source is not among the properties requested, so it stays unset whatever the output
    // says.
    EXPECT_EQ(status->source, std::nullopt) << c.name;
    ASSERT_EQ(f.calls.size(), 1u);
    // One command fetches the three values together. With --value the output carries no property
    // names, which is why the parser has to go by line position.
    EXPECT_EQ(f.calls[0], (std::vector<std::string>{"show", "-p", "Timezone", "-p", "NTP", "-p", "NTPSynchronized",
                                                     "--value"}));
  }
}

TEST(TimedatectlTime, AFailingCommandIsAnErrorWithItsReason) {
  Fixture f;
  // A non-zero exit makes the call fail, and the text from standard error must reach the caller
  // inside the error. The getter and the setter below fail on the same answer.
  f.says("", 1, "Failed to connect to bus: No such file or directory\n");
  auto status = f.backend().get_time_sync_status();
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().find("Failed to connect to bus"), std::string::npos) << status.error();
  EXPECT_FALSE(f.backend().get_ntp());
  EXPECT_FALSE(f.backend().set_ntp(true));

  // Here the runner itself reports an error, so there is no output or exit code to look at.
  f.answer = std::unexpected(bounded_command::Error(bounded_command::Error::Kind::timed_out, "timedatectl timed out"));
  EXPECT_FALSE(f.backend().get_time_sync_status());
  EXPECT_FALSE(os_actions::time::timedatectl_answers([&](const std::vector<std::string>&) { return f.answer; }));
}

TEST(TimedatectlTime, ChangesGoAsPlainArgumentsAfterTheZoneIsChecked) {
  Fixture f;
  f.says("");
  auto backend = f.backend();
  ASSERT_TRUE(backend.set_ntp(false));
  ASSERT_TRUE(backend.set_timezone("Asia/Tokyo"));
  // The exact list shows that each change is one command with the value as its own argument, and
  // that checking the zone costs no extra call because it uses the tables.
  EXPECT_EQ(f.calls, (std::vector<std::vector<std::string>>{{"set-ntp", "false"}, {"set-timezone", "Asia/Tokyo"}}));
  f.calls.clear();
  EXPECT_EQ(backend.set_timezone("Mars/Base").error(), os_actions::time::kUnknownZone);
  EXPECT_EQ(backend.set_timezone("../etc/passwd").error(), os_actions::time::kInvalidZoneName);
  // Starts with a listed zone, so a check of the beginning alone would let it through; the whole
  // string has to be a plain name.
  EXPECT_EQ(backend.set_timezone("Asia/Tokyo; reboot").error(), os_actions::time::kInvalidZoneName);
  EXPECT_TRUE(f.calls.empty()) << "a refused zone never reaches the program";
}

TEST(TimedatectlTime, SleepingProgramIsCutAtItsTimeLimit) {
  sim_device::testing::TempDir dir;
  const auto stand_in = dir.path() / "timedatectl";
  // The temporary stream closes at the end of this line, which matters because Linux refuses to
  // execute a file still open for writing.
  std::ofstream(stand_in) << "#!/bin/sh\nsleep 30\n";
  // A newly created file has no execute permission, and without it the run would fail at the start
  // and not at the time limit.
  std::filesystem::permissions(stand_in, std::filesystem::perms::owner_all);
  TimedatectlTime backend(TimedatectlTime::system_runner(stand_in.string(), std::chrono::milliseconds(200)));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(backend.get_time_sync_status());
  // Five seconds leaves a slow machine ample room beyond the 200 ms limit, yet is far below the
  // script's 30 seconds, so waiting for the script to end would fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace timedatectl_time_test
