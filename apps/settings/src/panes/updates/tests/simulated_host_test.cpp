// The simulated update service: it answers exactly the backend's nine commands from the device's
// "updates" section, refuses every other, and the backend reads it through the same parsers.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "panes/updates/update_backend.hpp"
#include "sim_device/tests/temp_dir.hpp"

namespace panes::updates {
namespace simulated_host_test {

using sim_device::Json;

// Member order matters: the device file lives in dir, the host is built on device and the backend
// on host. Destruction runs in reverse, so the folder goes last. Changes made through device are
// seen by the backend, which lets a test alter the state and read it back either way.
struct SimulatedFixture {
  sim_device::testing::TempDir dir;
  sim_device::Device device = sim_device::testing::seeded(dir.path() / "device.json");
  std::shared_ptr<SimulatedUpdateHost> host = std::make_shared<SimulatedUpdateHost>(device);
  SystemUpdateBackend backend{host};

  // Returns a fresh copy on each call, so a test sees what the last command stored and cannot
  // change the device through it.
  Json section() { return *device.section("updates"); }
  void set(const char* key, Json value) {
    // A failed ASSERT in a helper returns from the helper alone; the calling test goes on with the
    // old value.
    ASSERT_TRUE(device.update("updates", [&](Json& s) -> std::expected<void, std::string> {
      s[key] = std::move(value);
      return {};
    }));
  }
};

TEST(SimulatedUpdateHostTest, AnswersTheReadsFromTheDevice) {
  SimulatedFixture f;
  // Takes the simulated delay out of the test.
  f.set("update_delay_ms", 0);
  EXPECT_EQ(f.backend.read_auto_update_timer(), TimerState::on);
  EXPECT_EQ(f.backend.parse_schedule(), "Daily");
  EXPECT_EQ(f.backend.read_metered_policy(), false);
  EXPECT_EQ(f.backend.read_update_status(), "quay.io/zorv/os:42.20261115.0");
  // The os-release path does not exist on purpose: the staged image comes from the host, not from
  // that file.
  const auto release = read_os_release(*f.host, f.dir.path() / "no-os-release");
  EXPECT_EQ(release.staged, std::nullopt) << "nothing is staged at first";
  const auto status = probe_update_service_status(*f.host, f.backend.read_update_status().value());
  EXPECT_EQ(status.release_notes_link, "https://docs.zorv.example/releases/42.20261201.0");
  EXPECT_EQ(status.journal_lines.size(), 5u);
  EXPECT_EQ(status.rollback_protection, "Protected · fallback available: quay.io/zorv/os:42.20261115.0");

  f.set("journal", Json::array());
  f.set("rollback_confirm_timer", "disabled");
  // With no rollback image passed in and the confirm timer disabled, neither half of the
  // protection text has anything to report.
  const auto quiet = probe_update_service_status(*f.host, std::nullopt);
  EXPECT_TRUE(quiet.journal_lines.empty()) << "journalctl's \"-- No entries --\" is no line";
  EXPECT_EQ(quiet.rollback_protection, "Rollback protection state is not reported");
}

TEST(SimulatedUpdateHostTest, TheChangingUnitsChangeTheDevice) {
  SimulatedFixture f;
  f.set("update_delay_ms", 0);
  ASSERT_TRUE(f.backend.set_auto_update_timer(false));
  EXPECT_EQ(f.backend.read_auto_update_timer(), TimerState::off);
  ASSERT_TRUE(f.backend.set_auto_update_timer(true));
  EXPECT_EQ(f.backend.read_auto_update_timer(), TimerState::on);

  ASSERT_TRUE(f.backend.set_update_schedule("Weekly"));
  ASSERT_TRUE(f.backend.set_metered_policy(true));
  EXPECT_EQ(f.backend.parse_schedule(), "Weekly");
  EXPECT_EQ(f.backend.read_metered_policy(), true);
  ASSERT_TRUE(f.backend.set_update_schedule("System schedule"));
  EXPECT_EQ(f.backend.parse_schedule(), "System schedule");
  // Both keys survive a change to either one, and going back to the system schedule writes a value
  // instead of removing the line.
  EXPECT_EQ(f.section()["policy"], "metered=allow\nschedule=system\n");

  // The update unit stages the pending image; a second run finds nothing new.
  ASSERT_TRUE(f.backend.run_deployment_update());
  // The staged reader gives the image reference here; the version appears in the journal line
  // checked below.
  EXPECT_EQ(read_os_release(*f.host, f.dir.path() / "none").staged, "quay.io/zorv/os:stable");
  EXPECT_TRUE(f.section()["pending_update"].is_null());
  const auto journal = probe_update_service_status(*f.host, std::nullopt).journal_lines;
  ASSERT_FALSE(journal.empty());
  EXPECT_NE(journal.back().find("Queued for next boot: 42.20261214.0"), std::string::npos) << journal.back();
  ASSERT_TRUE(f.backend.run_deployment_update());
  EXPECT_EQ(read_os_release(*f.host, f.dir.path() / "none").staged, "quay.io/zorv/os:stable");

  // The rollback unit swaps the next boot; with nothing to go back to it fails with its error.
  ASSERT_TRUE(f.backend.run_deployment_rollback());
  // The image that was staged is now the one to go back to, in place of 42.20261115.0.
  EXPECT_EQ(f.backend.read_update_status(), "quay.io/zorv/os:stable");
  EXPECT_EQ(f.section()["bootc_status"]["status"]["rollbackQueued"], true);
  // Removes the rollback entry directly on the device, as no backend operation used here does
  // that.
  ASSERT_TRUE(f.device.update("updates", [](Json& s) -> std::expected<void, std::string> {
    s["bootc_status"]["status"]["rollback"] = nullptr;
    return {};
  }));
  auto none = f.backend.run_deployment_rollback();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "error: No rollback available");
}

TEST(SimulatedUpdateHostTest, ARebootIsOnlyRecorded) {
  SimulatedFixture f;
  SystemReboot reboot(f.host);
  ASSERT_TRUE(reboot.restart());
  ASSERT_TRUE(reboot.restart());
  EXPECT_EQ(f.section()["reboots"], 2);
}

TEST(SimulatedUpdateHostTest, RefusesEveryOtherCommand) {
  SimulatedFixture f;
  // Snapshot of the whole device, not just the updates section, so a side effect elsewhere would
  // show too.
  const Json before = *f.device.read();
  // Mostly near misses of accepted commands: a start without --wait, a status without its JSON
  // format, a journal read of 600 lines instead of 6. They show that the whole argument list has
  // to match, not just its first word.
  const std::vector<std::pair<Program, std::vector<std::string>>> others = {
      {Program::systemctl, {"is-enabled", "sshd.service"}},
      {Program::systemctl, {"start", "--wait", "zorv-update-policy@schedule-hourly.service"}},
      {Program::systemctl, {"start", "zorv-deployment-update.service"}},
      {Program::systemctl, {"reboot", "--force"}},
      {Program::systemctl, {"poweroff"}},
      {Program::systemctl, {}},
      {Program::bootc, {"upgrade"}},
      {Program::bootc, {"status"}},
      {Program::journalctl, {"-u", "sshd.service", "-n", "6", "--output=short-iso", "--no-pager"}},
      {Program::journalctl, {"-u", "bootc-fetch-apply-updates.service", "-n", "600", "--output=short-iso", "--no-pager"}},
  };
  for (const auto& [program, args] : others) {
    auto out = run_command(*f.host, program, args, std::chrono::seconds(10));
    // One entry has no arguments, so args[0] has to be guarded.
    ASSERT_FALSE(out) << program_name(program) << " " << (args.empty() ? "" : args[0]);
    EXPECT_EQ(out.error(), fmt::format("{} command failed: {}", program_name(program), kSimulatedRefusal));
  }
  EXPECT_EQ(*f.device.read(), before) << "a refused command changes nothing";
}

}  // namespace panes::updates

}  // namespace simulated_host_test
