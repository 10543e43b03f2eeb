// The update backend over a recording host: the exact commands, the readers of their output, the
// policy file, the texts of failures and the whitelists that run nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <deque>
#include <fstream>

#include "panes/updates/update_backend.hpp"
#include "sim_device/tests/temp_dir.hpp"

namespace panes::updates {
namespace update_backend_test {

// One recorded call. The defaulted equality compares program, arguments and time limit together,
// so a whole sequence of runs can be checked with one EXPECT_EQ.
struct CommandRun {
  Program program;
  std::vector<std::string> args;
  std::chrono::seconds timeout;
  friend bool operator==(const CommandRun&, const CommandRun&) = default;
};

// GoogleTest prints values through this operator, so a mismatch shows readable command lines
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const CommandRun& run) {
  os << program_name(run.program);
  for (const auto& a : run.args) os << ' ' << a;
  return os << " (" << run.timeout.count() << " s)";
}

// What one run gives back. The defaults describe a silent success, so a case names just the fields
// it needs, in the order output, exit code, standard error, runner error.
struct Reply {
  std::string out;
  int code = 0;
  std::string err;
  // Set when the command could not be run to its end, such as a failed start or a timeout; the
  // other fields are then ignored.
  std::optional<std::string> runner_error;
};

// Answers each run with the next reply (the last one repeats) and records what ran.
class RecordingHost final : public UpdateHost {
 public:
  std::vector<CommandRun> runs;
  std::deque<Reply> replies;
  // The outer value is success and the inner nullopt means there is no policy file, which is
  // different from a file that could not be read.
  PolicyText policy = std::nullopt;

  std::expected<bounded_command::Output, std::string> run(Program program, const std::vector<std::string>& args,
                                                          std::chrono::seconds timeout) override {
    // Recorded before any reply is chosen, so a run that fails is still counted.
    runs.push_back({program, args, timeout});
    Reply reply = replies.empty() ? Reply{} : replies.front();
    // The last reply stays in the queue. A single reply therefore serves every command of a
    // multi-command reader, while a list of three is handed out in call order.
    if (replies.size() > 1) replies.pop_front();
    if (reply.runner_error) return std::unexpected(*reply.runner_error);
    bounded_command::Output out;
    out.stdout_bytes = reply.out;
    out.stderr_bytes = reply.err;
    out.status.code = reply.code;
    return out;
  }
  PolicyText read_policy() override { return policy; }
};

// The exact arguments of the status query; the JSON readers depend on this format.
const std::vector<std::string> kBootcStatus = {"status", "--format", "json"};

TEST(UpdateCommandsTest, EachOperationRunsItsCommandWithItsTimeLimit) {
  // The queue is empty, so each command succeeds with no output. Results are ignored below, since
  // what counts is what was asked of the host.
  auto host = std::make_shared<RecordingHost>();
  SystemUpdateBackend backend(host);
  SystemReboot reboot(host);
  (void)backend.read_auto_update_timer();
  (void)backend.set_auto_update_timer(true);
  (void)backend.set_auto_update_timer(false);
  (void)backend.read_update_status();
  (void)backend.run_deployment_rollback();
  (void)backend.set_update_schedule("Weekly");
  (void)backend.set_metered_policy(true);
  (void)backend.run_deployment_update();
  (void)reboot.restart();
  (void)probe_update_service_status(*host, std::nullopt);
  using std::chrono::seconds;
  // Order matters, because the whole list is compared. The single probe at the end accounts for
  // the last three entries: status, journal and confirm timer. Unit starts use --wait, so their
  // exit status tells how the unit ended, and the update gets 1800 seconds where a policy change
  // gets 30.
  const std::vector<CommandRun> expected = {
      {Program::systemctl, {"is-enabled", "bootc-fetch-apply-updates.timer"}, seconds(10)},
      {Program::systemctl, {"enable", "--now", "bootc-fetch-apply-updates.timer"}, seconds(30)},
      {Program::systemctl, {"disable", "--now", "bootc-fetch-apply-updates.timer"}, seconds(30)},
      {Program::bootc, kBootcStatus, seconds(10)},
      {Program::systemctl, {"start", "--wait", "zorv-deployment-rollback.service"}, seconds(300)},
      {Program::systemctl, {"start", "--wait", "zorv-update-policy@schedule-weekly.service"}, seconds(30)},
      {Program::systemctl, {"start", "--wait", "zorv-update-policy@metered-allow.service"}, seconds(30)},
      {Program::systemctl, {"start", "--wait", "zorv-deployment-update.service"}, seconds(1800)},
      {Program::systemctl, {"reboot"}, seconds(30)},
      {Program::bootc, kBootcStatus, seconds(10)},
      {Program::journalctl,
       {"-u", "bootc-fetch-apply-updates.service", "-n", "6", "--output=short-iso", "--no-pager"},
       seconds(10)},
      {Program::systemctl, {"is-enabled", "zorv-rollback-confirm.timer"}, seconds(10)},
  };
  EXPECT_EQ(host->runs, expected);
}

// Privileged commands never come from PATH: a "bootc" placed first on PATH is not run, and the
// failure still names the program as people know it.
TEST(UpdateCommandsTest, TheMachineRunsProgramsByAbsolutePathOnly) {
  EXPECT_EQ(program_path(Program::systemctl), "/usr/bin/systemctl");
  EXPECT_EQ(program_path(Program::bootc), "/usr/bin/bootc");
  EXPECT_EQ(program_path(Program::journalctl), "/usr/bin/journalctl");
  struct stat st {};
  // With a real bootc at the absolute path the command could start, and the failure expected below
  // would not come.
  if (::stat("/usr/bin/bootc", &st) == 0) GTEST_SKIP() << "this machine has bootc";
  sim_device::testing::TempDir dir;
  const auto fake = dir.path() / "bootc";
  // The temporary stream closes at the end of the statement, so the script is complete on disk
  // before its mode is changed. It would print a valid status with a rollback entry, which makes a
  // wrong lookup visible as a success.
  std::ofstream(fake) << "#!/bin/sh\necho '{\"status\":{\"rollback\":{}}}'\n";
  ::chmod(fake.c_str(), 0755);
  // The fake's folder goes in front of the existing PATH, and an unset PATH is taken as empty,
  // since a null pointer cannot be appended to a string.
  const std::string path = dir.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  // The changed PATH is scoped to this object, so it has to outlive both reads below.
  sim_device::testing::ScopedEnv on_path("PATH", path.c_str());
  SystemUpdateHost host(dir.path() / "policy");
  auto out = run_command(host, Program::bootc, kBootcStatus, std::chrono::seconds(10));
  ASSERT_FALSE(out) << "the bootc on PATH ran";
  EXPECT_TRUE(out.error().starts_with("bootc command failed: ")) << out.error();
  EXPECT_NE(out.error().find("/usr/bin/bootc"), std::string::npos) << out.error();
  // The same failure has to pass through the reader as an error. An empty optional would claim
  // that the machine keeps no previous image.
  const auto rollback = read_update_status(host);
  ASSERT_FALSE(rollback) << "a bootc that did not run was read as a machine with no previous image";
  EXPECT_TRUE(rollback.error().starts_with("bootc command failed: ")) << rollback.error();
}

// The schedule falls back to "System schedule" and metered to false whenever a key is absent,
// misspelt or has an unknown value. Blanks round the equals sign do not count, but letter case
// does: "schedule = weekly " is Weekly, while "schedule=Weekly" is the default.
TEST(UpdatePolicyTest, KeysAndValuesAreTrimmedCaseSensitiveAndTheLastOneWins) {
  struct Case {
    const char* name;
    // No value stands for a missing file, which reads the same as a file without usable keys.
    std::optional<std::string> file;
    std::string schedule;
    bool metered;
  };
  const Case cases[] = {
      {"blanks around key and value", "schedule = weekly \n", "Weekly", false},
      {"values are case-sensitive", "schedule=Weekly\nmetered=Allow\n", "System schedule", false},
      {"daily", "schedule=daily", "Daily", false},
      {"unknown schedule", "schedule=hourly\n", "System schedule", false},
      {"last occurrence wins", "metered=avoid\nmetered = allow\n", "System schedule", true},
      {"lines without = are ignored", "schedule weekly\nmetered allow\n# note\n", "System schedule", false},
      {"keys are case-sensitive", "Schedule=weekly\n", "System schedule", false},
      {"missing file", std::nullopt, "System schedule", false},
  };
  for (const auto& c : cases) {
    auto host = std::make_shared<RecordingHost>();
    host->policy = c.file;
    SystemUpdateBackend backend(host);
    EXPECT_EQ(backend.parse_schedule(), c.schedule) << c.name;
    EXPECT_EQ(backend.read_metered_policy(), c.metered) << c.name;
    // Policy reads go through read_policy, so no process may start even when the file is missing.
    EXPECT_TRUE(host->runs.empty()) << c.name << ": reading the policy runs nothing";
  }
}

// Both entry points compare with a fixed list and refuse before reaching the host. The action
// becomes part of a systemd unit name, so a near match such as "metered-allow " or one carrying
// extra text must not get through.
TEST(UpdatePolicyTest, LabelsAndActionsOutsideTheirListsRunNothing) {
  auto host = std::make_shared<RecordingHost>();
  SystemUpdateBackend backend(host);
  // A label has to match to the letter: lower case and a trailing blank are refused just like an
  // unknown word.
  for (const char* label : {"daily", "Hourly", "", "System schedule "}) {
    auto set = backend.set_update_schedule(label);
    ASSERT_FALSE(set) << label;
    EXPECT_EQ(set.error(), kUnknownSchedule) << label;
  }
  for (const char* action : {"schedule-hourly", "metered-allow;reboot", "", "../../reboot", "metered-allow "}) {
    auto applied = apply_update_policy(*host, action);
    ASSERT_FALSE(applied) << action;
    EXPECT_EQ(applied.error(), kInvalidPolicyAction) << action;
  }
  // Checked once after both loops, so a single command from any of the nine refused inputs would
  // fail it.
  EXPECT_TRUE(host->runs.empty());
  EXPECT_EQ(schedule_labels(), (std::vector<std::string>{"System schedule", "Daily", "Weekly"}));
}

// A state systemctl names is the timer's, whatever the exit status (it fails for every state but
// the enabled ones), and so is a timer that is not installed; only on and off give the switch. A
// systemctl that could not run or failed without naming a state says nothing of the timer.
TEST(AutoUpdateTimerTest, AStateNamedOrAUnitNotInstalledIsReadAndAFailureIsNot) {
  struct Case {
    const char* name;
    Reply reply;
    TimerReading expected;
  };
  // Output is looked at before the exit code: "disabled" with code 1 is a valid off, and "static"
  // with code 0 is still unknown. Without a state name, code 4 means the unit is not installed.
  // Other failures become errors that carry standard error, or the exit status when that is empty.
  const Case cases[] = {
      {"enabled", {"enabled\n", 0}, TimerState::on},
      {"enabled at run time", {"enabled-runtime\n", 0}, TimerState::on},
      {"disabled", {"disabled\n", 1}, TimerState::off},
      {"static", {"static\n", 0}, TimerState::unknown},
      {"masked", {"masked\n", 1}, TimerState::unknown},
      {"not installed, named", {"not-found\n", 4}, TimerState::unknown},
      {"not installed, by status", {"", 4, "Unit bootc-fetch-apply-updates.timer could not be found.\n"}, TimerState::unknown},
      {"did not run",
       {"", 1, "", "could not start /usr/bin/systemctl: No such file or directory"},
       std::unexpected(std::string("systemctl command failed: could not start /usr/bin/systemctl: No such file or directory"))},
      {"no bus",
       {"", 1, "Failed to connect to bus: No such file or directory\n"},
       std::unexpected(std::string(
           "systemctl is-enabled bootc-fetch-apply-updates.timer failed: Failed to connect to bus: No such file or directory"))},
      {"silent failure",
       {"", 1},
       std::unexpected(std::string("systemctl is-enabled bootc-fetch-apply-updates.timer failed: systemctl failed (exit status 1)"))},
  };
  for (const auto& c : cases) {
    auto host = std::make_shared<RecordingHost>();
    host->replies = {c.reply};
    // The comparison covers the whole reading, so an error case has to match in its text and not
    // merely in having failed.
    EXPECT_EQ(SystemUpdateBackend(host).read_auto_update_timer(), c.expected) << c.name;
  }
}

// A policy file that is not there is the system's defaults; one that is there and could not be
// read gives no schedule and no metered policy, but why, naming the file.
TEST(UpdatePolicyTest, AFileThatIsThereButUnreadableIsNotReadAsTheDefaults) {
  sim_device::testing::TempDir dir;
  // A folder stands in for an unreadable file because reading one fails for every user, whereas
  // permission bits would not stop root.
  const struct {
    const char* name;
    std::filesystem::path path;
    PolicyText expected;
  } cases[] = {
      {"absent", dir.path() / "none", std::nullopt},
      {"a folder", dir.path(), std::unexpected(dir.path().string() + ": Is a directory")},
  };
  for (const auto& c : cases) {
    auto host = std::make_shared<SystemUpdateHost>(c.path);
    EXPECT_EQ(host->read_policy(), c.expected) << c.name;
    SystemUpdateBackend backend(host);
    // Tests whether the read succeeded, not whether a file exists: for the absent file this is
    // true although the optional inside is empty.
    if (c.expected) {
      EXPECT_EQ(backend.parse_schedule(), std::string("System schedule")) << c.name;
      EXPECT_EQ(backend.read_metered_policy(), false) << c.name;
    } else {
      EXPECT_EQ(backend.parse_schedule(), std::unexpected(c.expected.error())) << c.name;
      // Both readers pass the host's error on unchanged, so each setting can show the reason.
      EXPECT_EQ(backend.read_metered_policy(), std::unexpected(c.expected.error())) << c.name;
    }
  }
}

// Every changing operation reports failure by the same ladder: a run that did not finish gives the
// runner's message, otherwise trimmed standard error is used, and if that is blank the operation's
// own fallback. Each step sets one reply, which repeats for as many commands as the call makes.
TEST(ChangingCommandsTest, FailuresCarryStandardErrorElseTheOperationsFallback) {
  auto host = std::make_shared<RecordingHost>();
  SystemUpdateBackend backend(host);
  SystemReboot reboot(host);
  struct Case {
    const char* name;
    // Wrapped in a lambda so that one table can drive operations with different arguments, on both
    // the backend and the reboot object.
    std::function<Change()> call;
    // Restart has no fallback text, so a silent failure there gives an empty error.
    std::string fallback;
  };
  const Case cases[] = {
      {"enable", [&] { return backend.set_auto_update_timer(true); },
       "systemctl enable bootc-fetch-apply-updates.timer failed"},
      {"disable", [&] { return backend.set_auto_update_timer(false); },
       "systemctl disable bootc-fetch-apply-updates.timer failed"},
      {"schedule", [&] { return backend.set_update_schedule("Daily"); }, "zorv-update-policy@schedule-daily.service failed"},
      {"metered", [&] { return backend.set_metered_policy(false); }, "zorv-update-policy@metered-avoid.service failed"},
      {"update", [&] { return backend.run_deployment_update(); }, std::string(kUpdateFallback)},
      {"rollback", [&] { return backend.run_deployment_rollback(); }, std::string(kRollbackFallback)},
      {"restart", [&] { return reboot.restart(); }, ""},
  };
  for (const auto& c : cases) {
    // Standard error made of blanks alone counts as silent; otherwise the user would be shown an
    // empty-looking message.
    host->replies = {Reply{"", 1, " \n\t "}};
    auto silent = c.call();
    ASSERT_FALSE(silent) << c.name;
    EXPECT_EQ(silent.error(), c.fallback) << c.name;

    host->replies = {Reply{"", 4, "Access denied\n"}};
    auto denied = c.call();
    ASSERT_FALSE(denied) << c.name;
    EXPECT_EQ(denied.error(), "Access denied") << c.name;

    // The exit code is 0 here, yet the call must fail: a runner error outranks any status.
    host->replies = {Reply{"", 0, "", "timed out after 30 s"}};
    auto timed_out = c.call();
    ASSERT_FALSE(timed_out) << c.name;
    EXPECT_EQ(timed_out.error(), "systemctl command failed: timed out after 30 s") << c.name;

    host->replies = {Reply{"", 0, "warning: something\n"}};
    EXPECT_TRUE(c.call()) << c.name << ": a success is a success whatever it printed";
  }
}

// Tabs become blanks, each line is trimmed and line breaks stay. The limit counts characters, not
// bytes. Literals with hex escapes are split before letters such as b and c, because those are hex
// digits too and would be swallowed by the escape.
TEST(CommandFailureTextTest, KeepsLineBreaksDropsTerminalCodesWholeCutsAt512Characters) {
  EXPECT_EQ(command_failure_text("  Failed\tto start\r\n unit\x1b[0m.\x7f\n\n"), "Failed to start\nunit.");
  // A lone carriage return starts the line over, as on a terminal, so of the two progress texts
  // the last one is kept. Colour codes go as whole sequences, leaving no "[31m" behind.
  EXPECT_EQ(command_failure_text("\x1b[31m\x1b[1mWARNING\x1b[0m: low\nDownloading 10%\rDownloading 100%\r\n"),
            "WARNING: low\nDownloading 100%");
  // C1 controls (U+0080..U+009F) are control characters too; invalid bytes become U+FFFD.
  EXPECT_EQ(command_failure_text("a\xC2\x85" "b\xC2\x9F" "c\xFF"), "abc\xEF\xBF\xBD");
  // 600 two-byte characters make 1200 bytes, so a limit counted in bytes would give a different
  // size from one counted in characters.
  std::string long_text;
  for (int i = 0; i < 600; ++i) long_text += "\xC3\xA9";  // é, two bytes each
  const std::string cut = command_failure_text(long_text);
  // 512 whole characters remain, which is 1024 bytes; a cut at 512 bytes would keep just 256 of
  // them.
  EXPECT_EQ(cut.size(), 512u * 2);
  EXPECT_EQ(cut.substr(0, 4), "\xC3\xA9\xC3\xA9");
  // Trimming happens after the cut: blanks that end the 512 characters are dropped.
  EXPECT_EQ(command_failure_text(std::string(510, 'x') + "   tail"), std::string(510, 'x'));
}

TEST(JournalTailTest, DropsControlsCutsLinesAndLeavesOutBlankAndNoEntries) {
  // 300 characters of three bytes each, longer than the 220-character limit for a journal line.
  std::string multibyte;
  for (int i = 0; i < 300; ++i) multibyte += "\xE2\x82\xAC";  // €, three bytes each
  // Eight lines go in and four are expected out. The empty line, the one of blanks and both lines
  // containing the no-entries marker are dropped, even where other text surrounds the marker.
  const std::string text = "2026-12-14T03:00:02+01:00 host bootc[1]: Fetching\tquay.io/zorv/os\x1b[K\n"
                           "\n"
                           " \t \r\n"
                           "-- No entries --\n"
                           "prefix -- No entries -- suffix\n"
                           "  indented line  \r\n" +
                           multibyte + "\nlast without newline";
  const auto lines = journal_tail(text);
  ASSERT_EQ(lines.size(), 4u);
  // Control characters are removed one by one: the tab vanishes without leaving a blank, and the
  // escape byte goes while its "[K" stays. command_failure_text differs on both points.
  EXPECT_EQ(lines[0], "2026-12-14T03:00:02+01:00 host bootc[1]: Fetchingquay.io/zorv/os[K");
  EXPECT_EQ(lines[1], "  indented line  ") << "kept lines are stored untrimmed";
  // Cut at 220 characters, which is 660 bytes for this three-byte character, so none is split.
  EXPECT_EQ(lines[2].size(), 220u * 3);
  EXPECT_EQ(lines[3], "last without newline");
  EXPECT_TRUE(journal_tail("-- No entries --\n").empty());
}

// The rollback entry holds both an image reference and a version, so the result shows which one
// its reader prefers.
constexpr const char* kStatusStagedNull =
    R"({"status":{"staged":null,"booted":{"image":{"image":{"image":"quay.io/zorv/os:stable"},"version":"42.1"}},
        "rollback":{"image":{"image":{"image":"quay.io/zorv/os:41"},"version":"41.9"}}}})";

// For a staged image the version comes first, then the image reference, then a general text. For
// the rollback image the order is turned round: reference, version, general text. A null or absent
// entry gives no value in either reader, unlike an entry that is present but names nothing.
TEST(BootcStatusTest, StagedAndRollbackReadersTryTheirFieldsInTheirOwnOrder) {
  struct Case {
    const char* name;
    const char* json;
    std::optional<std::string> staged;
    std::optional<std::string> rollback;
  };
  // Fields of the wrong kind are passed over as if absent: a numeric version and a flat image
  // string still leave a staged entry, so the general text is used. Input that is not JSON gives
  // no value here; telling that apart from a missing entry is left to read_update_status.
  const Case cases[] = {
      {"staged null", kStatusStagedNull, std::nullopt, "quay.io/zorv/os:41"},
      {"staged with version and image",
       R"({"status":{"staged":{"version":"42.2","image":{"image":{"image":"quay.io/zorv/os:stable"}}}}})", "42.2",
       std::nullopt},
      {"staged with image only", R"({"status":{"staged":{"image":{"image":{"image":"quay.io/zorv/os:stable"}}}}})",
       "quay.io/zorv/os:stable", std::nullopt},
      {"staged without version or image", R"({"status":{"staged":{"pinned":false}}})", "Update staged for next boot",
       std::nullopt},
      {"staged image of the wrong kind", R"({"status":{"staged":{"version":7,"image":{"image":"flat"}}}})",
       "Update staged for next boot", std::nullopt},
      {"rollback with version only", R"({"status":{"rollback":{"image":{"version":"41.9"}}}})", std::nullopt, "41.9"},
      {"rollback without image or version", R"({"status":{"rollback":{"pinned":true}}})", std::nullopt,
       "the previous image"},
      {"rollback null", R"({"status":{"rollback":null}})", std::nullopt, std::nullopt},
      {"no status", R"({"spec":{}})", std::nullopt, std::nullopt},
      {"status of the wrong kind", R"({"status":[1,2]})", std::nullopt, std::nullopt},
      {"not JSON", "bootc: command not found", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_staged_image(c.json), c.staged) << c.name;
    EXPECT_EQ(parse_rollback_image(c.json), c.rollback) << c.name;
  }
}

// A `bootc status` that fails says nothing of the images: its previous image is not read (not
// "none"), and nothing else is taken from its output.
TEST(BootcStatusTest, AFailingStatusGivesNothingEvenWithValidJson) {
  const std::string with_everything =
      R"({"status":{"staged":{"version":"42.2"},"rollback":{"image":{"version":"41.9"}},
          "labels":{"documentation":"https://docs.zorv.example/42"}}})";
  sim_device::testing::TempDir dir;
  const auto os_release = dir.path() / "os-release";
  std::ofstream(os_release) << "NAME=Zorv\nPRETTY_NAME=\"Zorv 42\"\n";
  // The same output is replayed with exit codes 0 and 1, so any difference in the results comes
  // from the code alone.
  for (const int code : {0, 1}) {
    auto host = std::make_shared<RecordingHost>();
    host->replies = {Reply{with_everything, code}};
    const bool ok = code == 0;
    const auto rollback = read_update_status(*host);
    if (ok) {
      // The optional is wrapped explicitly because a reading has two layers: an error, or a
      // success that may hold no image.
      EXPECT_EQ(rollback, RollbackReading(std::optional<std::string>("41.9")));
    } else {
      ASSERT_FALSE(rollback);
      // Standard error is empty in this reply, so the message is built from the exit status.
      EXPECT_EQ(rollback.error(), "bootc status failed: bootc failed (exit status 1)");
    }
    const auto release = read_os_release(*host, os_release);
    // The name comes from the file, so it is still there when bootc fails; just the staged image
    // is lost.
    EXPECT_EQ(release.pretty_name, "Zorv 42");
    EXPECT_EQ(release.staged, ok ? std::optional<std::string>("42.2") : std::nullopt) << code;
    // The same reply also answers the journal and timer commands; the link is the one part of the
    // status checked here.
    const auto status = probe_update_service_status(*host, std::nullopt);
    EXPECT_EQ(status.release_notes_link, ok ? std::optional<std::string>("https://docs.zorv.example/42") : std::nullopt)
        << code;
  }
}

// Why the previous image is not read, as the pane's line says it; an answer with no rollback entry
// is read, as a machine that keeps none.
TEST(BootcStatusTest, ThePreviousImageIsNotReadUnlessStatusAnswersItsJson) {
  struct Case {
    const char* name;
    Reply reply;
    RollbackReading expected;
  };
  // Exit code 0 with empty output is an error, since nothing was answered. Valid JSON with a null
  // rollback is a success holding no image. Mixing up the two would tell users that there is
  // nothing to go back to when the state is simply not known.
  const Case cases[] = {
      {"not managed", Reply{"", 1, "error: bootc is not managing this system\n"},
       std::unexpected(std::string("bootc status failed: error: bootc is not managing this system"))},
      {"empty answer", Reply{"", 0, "", std::nullopt}, std::unexpected(std::string("bootc status answered what is not JSON"))},
      {"did not run", Reply{"", 0, "", std::string("timed out after 10 s")},
       std::unexpected(std::string("bootc command failed: timed out after 10 s"))},
      {"no rollback entry", Reply{R"({"status":{"rollback":null}})", 0}, std::optional<std::string>()},
  };
  for (const auto& c : cases) {
    // Lives on the stack, since read_update_status takes the host by reference and no backend
    // shares ownership of it.
    RecordingHost host;
    host.replies = {c.reply};
    EXPECT_EQ(read_update_status(host), c.expected) << c.name;
  }
}

TEST(ImageLinksTest, OwnKeysComeBeforeNestedOnesAndOnlyShortHttpsLinksCount) {
  // The prefix has 26 bytes, so the link is 526 bytes long and over the limit of 512.
  const std::string long_link = "https://docs.zorv.example/" + std::string(500, 'a');
  struct Case {
    const char* name;
    std::string json;
    std::optional<std::string> link;
  };
  // Keys are tried by preference at one level before the search goes deeper. An unusable value
  // does not end the search: after a plain http or over-long link the next key is tried. Going
  // deeper is depth first, so a link inside the second array element beats one directly in the
  // third.
  const Case cases[] = {
      {"own key before a nested one",
       R"({"nested":{"org.opencontainers.image.documentation":"https://deep.example"},"releaseNotes":"https://own.example"})",
       "https://own.example"},
      {"key order, not document order",
       R"({"org.opencontainers.image.source":"https://source.example","org.opencontainers.image.url":"https://url.example"})",
       "https://url.example"},
      {"plain http is skipped for the next key",
       R"({"org.opencontainers.image.documentation":"http://docs.example","documentation":"https://docs.example"})",
       "https://docs.example"},
      {"an over-long link is skipped", R"({"documentation":")" + long_link + R"(","releaseNotes":"https://short.example"})",
       "https://short.example"},
      {"a link of exactly 512 bytes counts",
       R"({"documentation":"https://)" + std::string(512 - 8, 'b') + R"("})", "https://" + std::string(512 - 8, 'b')},
      {"nested members in document order",
       R"({"b":{"documentation":"https://first.example"},"a":{"documentation":"https://second.example"}})",
       "https://first.example"},
      {"arrays in order", R"([1, {"x":[{"releaseNotes":"https://in-array.example"}]}, {"documentation":"https://later.example"}])",
       "https://in-array.example"},
      {"a scheme that only starts like https", R"({"documentation":"https-ish://x.example"})", std::nullopt},
      {"a link under another key", R"({"homepage":"https://home.example"})", std::nullopt},
      {"not JSON", "{", std::nullopt},
      {"nested too deep", std::string(200, '[') + std::string(200, ']'), std::nullopt},
  };
  // The case with 200 nested arrays has to return no link instead of recursing through all of
  // them. The "b" before "a" case needs members in document order; sorted by name they would give
  // the second link.
  for (const auto& c : cases) EXPECT_EQ(release_notes_link(c.json), c.link) << c.name;
}

// The four cases pair each timer outcome with and without an image to return to. An active timer
// decides the wording first; with an inactive or unreadable one, the text depends on whether an
// image is known.
TEST(UpdateServiceStatusTest, ProtectionTextFollowsTheConfirmTimerAndTheRollbackImage) {
  struct Case {
    Reply confirm;
    std::optional<std::string> rollback;
    std::string text;
  };
  const Case cases[] = {
      {{"enabled\n", 0}, "quay.io/zorv/os:41", "Protected · fallback available: quay.io/zorv/os:41"},
      {{"enabled-runtime\n", 0}, std::nullopt, "Boot confirmation active · no previous image retained yet"},
      {{"disabled\n", 1}, "41.9", "Fallback available (41.9); automatic confirmation not reported"},
      {{"", 0, "", "timed out"}, std::nullopt, "Rollback protection state is not reported"},
  };
  for (const auto& c : cases) {
    auto host = std::make_shared<RecordingHost>();
    // Replies follow the probe's call order: bootc status, journal, confirm timer. The first fails
    // and the second holds just the marker, so neither adds a link or a line, and the text rests
    // on the timer and the image.
    host->replies = {Reply{"not json", 1}, Reply{"-- No entries --\n", 0}, c.confirm};
    const auto status = probe_update_service_status(*host, c.rollback);
    EXPECT_EQ(status.rollback_protection, c.text);
    EXPECT_TRUE(status.journal_lines.empty());
    EXPECT_EQ(status.release_notes_link, std::nullopt);
  }
  // A journal command that fails gives no lines even when it printed some.
  auto host = std::make_shared<RecordingHost>();
  // The status and the timer succeed, so the empty list can come from nothing but the journal's
  // exit code.
  host->replies = {Reply{"{}", 0}, Reply{"a line\n", 1}, Reply{"enabled\n", 0}};
  EXPECT_TRUE(probe_update_service_status(*host, std::nullopt).journal_lines.empty());
}

TEST(OsReleaseTest, NameFallsBackWhenTheFileIsMissingOrNamesNothing) {
  sim_device::testing::TempDir dir;
  auto host = std::make_shared<RecordingHost>();
  // Keeps bootc out of the picture: the name must come from the file or the built-in fallback.
  host->replies = {Reply{"", 1}};
  EXPECT_EQ(read_os_release(*host, dir.path() / "missing").pretty_name, "Zorv (Fedora bootc)");
  // NAME is set, yet the fallback text wins, because an empty PRETTY_NAME does not lead to NAME
  // being used.
  std::ofstream(dir.path() / "empty-name") << "PRETTY_NAME=\"\"\nNAME=Zorv\n";
  EXPECT_EQ(read_os_release(*host, dir.path() / "empty-name").pretty_name, "Zorv (Fedora bootc)");
  // An empty entry does not end the search, so the second line supplies the name. Blanks round the
  // line and the single quotes are taken off, while the parentheses inside stay.
  std::ofstream(dir.path() / "second") << "PRETTY_NAME=''\n  PRETTY_NAME='Zorv 42 (Cobalt)'  \n";
  EXPECT_EQ(read_os_release(*host, dir.path() / "second").pretty_name, "Zorv 42 (Cobalt)");
}

// The parts are joined with one blank just when both are there, so a missing one leaves no stray
// blank at either end. With neither, the text is empty instead of an error.
TEST(TimestampTest, AFailingServiceLeavesItsPartOut) {
  const TextSource date = [] { return std::expected<std::string, std::string>("Monday, 14 December 2026"); };
  const TextSource clock = [] { return std::expected<std::string, std::string>("13:05"); };
  // The error text must not reach the stamp; the part is simply left out.
  const TextSource broken = [] { return std::expected<std::string, std::string>(std::unexpected("no clock")); };
  EXPECT_EQ(current_timestamp_text(date, clock), "Monday, 14 December 2026 13:05");
  EXPECT_EQ(current_timestamp_text(date, broken), "Monday, 14 December 2026");
  EXPECT_EQ(current_timestamp_text(broken, clock), "13:05");
  EXPECT_EQ(current_timestamp_text(broken, broken), "");
}

// The stamp is read in the zone the time service names, and in UTC when it names none.
TEST(TimestampTest, TakesTheDevicesZoneOrUtc) {
  // Repeats the zone it was given, so the expected stamp proves which zone reached the date
  // source.
  const ZonedTextSource date = [](std::string_view zone) {
    return std::expected<std::string, std::string>("Monday, 14 December 2026 in " + std::string(zone));
  };
  // Gives a different time for Auckland, so the clock's zone is checked separately from the
  // date's; passing the zone to one source alone would fail a case.
  const ZonedTextSource clock = [](std::string_view zone) {
    return std::expected<std::string, std::string>(zone == "Pacific/Auckland" ? "02:05" : "13:05");
  };
  struct Case {
    std::optional<std::string> zone;
    std::string_view stamp;
  };
  const Case cases[] = {
      {"Pacific/Auckland", "Monday, 14 December 2026 in Pacific/Auckland 02:05"},
      {std::nullopt, "Monday, 14 December 2026 in UTC 13:05"},
  };
  for (const auto& c : cases) {
    // The zone is supplied through a callable, and one that returns no value makes both sources
    // receive "UTC".
    EXPECT_EQ(current_timestamp_text([&] { return c.zone; }, date, clock), c.stamp);
  }
}

}  // namespace panes::updates

}  // namespace update_backend_test
