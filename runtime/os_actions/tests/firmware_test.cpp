// Device firmware: the simulated device's updates, history and installation; the one-installation
// rule of the process; and the fwupd client's recorded JSON, exit statuses and argument lists.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>
#include <vector>
#include <fstream>
#include <mutex>

#include "os_actions/firmware.hpp"
#include "sim_device/tests/temp_dir.hpp"

namespace firmware_test {

using namespace os_actions::firmware;
using namespace std::chrono_literals;
using sim_device::Device;
using sim_device::Json;

// The id of the update the simulated device offers, and of the first device in kUpdatesJson. It is
// 40 hex digits long, the form the fwupd client requires before it accepts a device.
constexpr std::string_view kSystemFirmwareId = "d174ea06ef7e24da6d61a63d4fdc5588f8a4da3f";

// A freshly seeded simulated device on a file of its own. The directory is declared first because
// the device's initializer uses its path, and members are destroyed in reverse order, so the
// directory outlives the device.
struct FirmwareFixture {
  sim_device::testing::TempDir dir;
  Device device = sim_device::testing::seeded(dir.path() / "device.json");

  // Sets the pause between the simulated installation's steps, so tests need not wait at the
  // seeded pace. A failed ASSERT here returns from this helper only; the calling test goes on with
  // the failure recorded.
  void set_step(int ms) {
    ASSERT_TRUE(device.update("firmware", [&](Json& s) -> std::expected<void, std::string> {
      s["install_step_ms"] = ms;
      return {};
    }));
  }
};

// Every event until the final one (or the channel closing), with a deadline.
std::vector<InstallEvent> drain(base::Receiver<InstallEvent>& rx, std::chrono::milliseconds deadline = 10s) {
  std::vector<InstallEvent> events;
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    // Waiting in slices of 50 ms lets the loop check the deadline between events. A slice that
    // merely times out goes round again; only a disconnected channel ends the wait early.
    auto event = rx.recv_for(50ms);
    if (!event) {
      if (event.error() == base::RecvError::disconnected) break;
      continue;
    }
    events.push_back(*event);
    if (is_final(events.back())) break;
  }
  // Running out of time is not reported here: the caller gets the events that came so far, and its
  // comparison with the expected ones shows the gap.
  return events;
}

// Puts a service in place for one test and the simulated one back afterwards.
struct Installed {
  // Tests declare this before their Threads object. Destruction runs in reverse, so the
  // installation threads are joined first and only then is the service swapped back.
  explicit Installed(std::shared_ptr<FirmwareService> service) { install(std::move(service)); }
  ~Installed() { install(nullptr); }
};

TEST(SimulatedFirmwareTest, ListsTheOfferedUpdateAndTwelveEntriesOfHistory) {
  FirmwareFixture f;
  SimulatedFirmware firmware(f.device);
  auto updates = firmware.updates();
  ASSERT_TRUE(updates) << updates.error();
  ASSERT_EQ(updates->size(), 1u);
  const FirmwareUpdate& u = (*updates)[0];
  EXPECT_EQ(u.device_id, kSystemFirmwareId);
  EXPECT_EQ(u.device_name, "System Firmware");
  EXPECT_EQ(u.current_version, "0.1.25");
  EXPECT_EQ(u.available_version, "0.1.27");
  EXPECT_TRUE(u.note.has_value());
  EXPECT_EQ(u.preconditions.size(), 2u);
  EXPECT_TRUE(u.restart_required);

  auto history = firmware.history();
  ASSERT_TRUE(history) << history.error();
  ASSERT_EQ(history->size(), 12u);
  // Exactly one seeded entry carries an error; the other eleven have none.
  EXPECT_EQ(std::count_if(history->begin(), history->end(), [](const auto& h) { return h.error.has_value(); }), 1);

  ASSERT_TRUE(firmware.refresh_metadata());
  // The refresh leaves its trace in the device's own state, which is how the test knows that the
  // call did more than return success.
  EXPECT_EQ(f.device.section("firmware")->at("metadata_refreshes"), 1);
}

// The threads installations ran on, joined when a test ends, as the program's exit path joins
// its workers. Declared last in a test, so they end before what they use goes.
class Threads {
 public:
  Threads() = default;
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
  ~Threads() {
    // A std::thread destroyed while still joinable terminates the program, so the join is needed
    // even when a test stops early at a failed ASSERT. An installation that never ends would block
    // here.
    for (auto& t : m_threads) t.join();
  }
  ThreadStarter starter() {
    // The closure keeps a pointer to this object, so it must not be called after the object is
    // gone. Returning true tells start_firmware_install that the body has a thread to run on.
    return [this](std::move_only_function<void()> body) {
      m_threads.emplace_back(std::move(body));
      return true;
    };
  }

 private:
  std::vector<std::thread> m_threads;
};

TEST(SimulatedFirmwareTest, InstallRunsPreparingProgressFinishedAndPersists) {
  FirmwareFixture f;
  f.set_step(1);
  Installed service(std::make_shared<SimulatedFirmware>(f.device));
  auto updates = get_firmware_updates();
  ASSERT_TRUE(updates);
  Threads threads;
  auto rx = start_firmware_install(*updates, threads.starter());
  ASSERT_TRUE(rx) << rx.error();
  const auto events = drain(*rx);
  // One update is reported in three steps, as whole percentages rounded down: 0, 100/3 = 33 and
  // 200/3 = 66. There is no step for 100; InstallFinished takes its place, and its true says a
  // restart is needed, as the offered update does.
  const std::vector<InstallEvent> expected = {
      InstallPreparing{1},
      InstallProgress{"Installing System Firmware", 0},
      InstallProgress{"Installing System Firmware", 33},
      InstallProgress{"Installing System Firmware", 66},
      InstallFinished{true},
  };
  EXPECT_EQ(events, expected);

  // A new handle on the same file sees the installation: nothing offered, the newest history
  // entry is the installed update.
  SimulatedFirmware again(f.device);
  EXPECT_TRUE(again.updates()->empty());
  auto history = again.history();
  // The twelve seeded entries plus the new one, which goes to the front. Its versions run from
  // 0.1.25 to 0.1.27, matching the update that was offered.
  ASSERT_EQ(history->size(), 13u);
  EXPECT_EQ((*history)[0], (FirmwareHistoryEntry{std::string(kSystemFirmwareId), "System Firmware", "Restart required",
                                                 "0.1.25", "0.1.27", std::nullopt}));
}

TEST(SimulatedFirmwareTest, AnUpdateSetToFailEndsFailedAndStaysOffered) {
  FirmwareFixture f;
  f.set_step(0);
  ASSERT_TRUE(f.device.update("firmware", [](Json& s) -> std::expected<void, std::string> {
    // The failure is set in the device's stored state, before the service is made, so the update
    // is still offered normally and fails only when it is installed.
    s["updates"][0]["fails_with"] = "device is busy";
    return {};
  }));
  Installed service(std::make_shared<SimulatedFirmware>(f.device));
  Threads threads;
  auto rx = start_firmware_install(*get_firmware_updates(), threads.starter());
  ASSERT_TRUE(rx);
  const auto events = drain(*rx);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), InstallEvent(InstallFailed{"device is busy"}));
  // A failed installation changes neither list: the one update is still offered, and the history
  // keeps its twelve entries with no line for the attempt.
  EXPECT_EQ(get_firmware_updates()->size(), 1u);
  EXPECT_EQ(get_firmware_history()->size(), 12u);
}

// A service that holds its installation until the test lets it go.
class HeldFirmware final : public FirmwareService {
 public:
  std::expected<void, std::string> refresh_metadata() override { return {}; }
  std::expected<std::vector<FirmwareUpdate>, std::string> updates() override { return std::vector<FirmwareUpdate>{}; }
  std::expected<std::vector<FirmwareHistoryEntry>, std::string> history() override {
    return std::vector<FirmwareHistoryEntry>{};
  }
  // Emits the preparing event, blocks until release() and then emits the final event. A test that
  // has read InstallPreparing therefore knows the installation is under way and stays so until it
  // calls release().
  void install(const std::vector<FirmwareUpdate>& updates, const InstallEmit& emit) override {
    {
      // The lock covers only the counter and is dropped before the event is emitted, so a receiver
      // that calls installs() or release() in response cannot deadlock.
      std::lock_guard lock(m_mutex);
      ++m_installs;
    }
    emit(InstallPreparing{static_cast<std::uint32_t>(updates.size())});
    std::unique_lock lock(m_mutex);
    // The flag is tested before sleeping, so a release() that comes before the installation
    // reaches this line is not lost. The test that installs on its own thread depends on this,
    // since nobody else could let it go.
    m_released.wait(lock, [&] { return m_release; });
    // Each release lets one installation through. The flag is cleared before the final event goes
    // out, so a test that has read InstallFinished can call release() for the next installation
    // without having it wiped by this one.
    m_release = false;
    lock.unlock();
    emit(InstallFinished{false});
  }
  void release() {
    std::lock_guard lock(m_mutex);
    m_release = true;
    m_released.notify_all();
  }
  int installs() {
    std::lock_guard lock(m_mutex);
    return m_installs;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_release = false;
  int m_installs = 0;
};

TEST(FirmwareInstallTest, ASecondInstallWhileOneRunsIsRefusedAndNothingIsFlashedTwice) {
  auto held = std::make_shared<HeldFirmware>();
  Installed service(held);
  const std::vector<FirmwareUpdate> list = {{.device_id = std::string(kSystemFirmwareId), .device_name = "System Firmware"}};
  Threads threads;
  auto first = start_firmware_install(list, threads.starter());
  ASSERT_TRUE(first) << first.error();
  // Reading this event proves the first installation is running inside the service. Without it the
  // second start could come before the first had got that far, and the test would depend on
  // timing.
  ASSERT_EQ(first->recv_for(5s), InstallEvent(InstallPreparing{1}));

  auto second = start_firmware_install(list, threads.starter());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kInstallAlreadyRunning);

  held->release();
  ASSERT_EQ(first->recv_for(5s), InstallEvent(InstallFinished{false}));
  // The one who reads the final event may start the next installation at once.
  auto third = start_firmware_install(list, threads.starter());
  ASSERT_TRUE(third) << third.error();
  held->release();
  EXPECT_EQ(drain(*third).back(), InstallEvent(InstallFinished{false}));
  // Three starts but two installations, the first and the third: the refused one never reached the
  // service.
  EXPECT_EQ(held->installs(), 2);
}

// An installation on the caller's own thread hands it each event, and is the one installation of
// the process just as a started one is: neither runs while the other does.
TEST(FirmwareInstallTest, AnInstallationOnTheCallersThreadReportsEachStepAndExcludesAStartedOne) {
  auto held = std::make_shared<HeldFirmware>();
  Installed service(held);
  const std::vector<FirmwareUpdate> list = {{.device_id = std::string(kSystemFirmwareId), .device_name = "System Firmware"}};
  std::vector<InstallEvent> seen;
  const InstallEmit emit = [&seen](InstallEvent event) { seen.push_back(std::move(event)); };
  Threads threads;
  auto started = start_firmware_install(list, threads.starter());
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(started->recv_for(5s), InstallEvent(InstallPreparing{1}));
  // The refusal comes back as the return value. The emit callback is not called for it, which the
  // empty list of seen events confirms.
  auto refused = install_firmware_here(list, emit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kInstallAlreadyRunning);
  EXPECT_TRUE(seen.empty());
  held->release();
  // The final event must be read before the next installation is tried, because only then is the
  // process certain to be free for another one.
  ASSERT_EQ(started->recv_for(5s), InstallEvent(InstallFinished{false}));

  held->release();  // let go before it holds: it runs through on this thread
  ASSERT_TRUE(install_firmware_here(list, emit));
  EXPECT_EQ(seen, (std::vector<InstallEvent>{InstallPreparing{1}, InstallFinished{false}}));
  EXPECT_EQ(held->installs(), 2);
  // Ended: the next may start.
  auto next = start_firmware_install(list, threads.starter());
  ASSERT_TRUE(next) << next.error();
  held->release();
  EXPECT_EQ(drain(*next).back(), InstallEvent(InstallFinished{false}));
  EXPECT_EQ(install_firmware_here({}, emit).error(), kNothingToInstall);
}

TEST(FirmwareInstallTest, AnEmptyListInstallsNothing) {
  Threads threads;
  auto started = start_firmware_install({}, threads.starter());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), kNothingToInstall);
}

// The caller could start no thread (or handed in no starter): the installation fails to start and
// the process is not left marked as installing.
TEST(FirmwareInstallTest, AnInstallationWithoutAThreadFailsAndTheNextMayStart) {
  auto held = std::make_shared<HeldFirmware>();
  Installed service(held);
  const std::vector<FirmwareUpdate> list = {{.device_id = std::string(kSystemFirmwareId), .device_name = "System Firmware"}};
  // Reports that no thread could be started and drops the body without running it, so the
  // service's install() is never entered.
  const ThreadStarter no_thread = [](std::move_only_function<void()>) { return false; };
  for (const ThreadStarter& starter : {no_thread, ThreadStarter{}}) {
    auto refused = start_firmware_install(list, starter);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "firmware installation could not start");
  }
  EXPECT_EQ(held->installs(), 0);
  Threads threads;
  // This start succeeds only if both refusals above gave the process's one installation slot back.
  auto started = start_firmware_install(list, threads.starter());
  ASSERT_TRUE(started) << started.error();
  held->release();
  EXPECT_EQ(drain(*started).back(), InstallEvent(InstallFinished{false}));
}

// ---- fwupd over recorded output ----

struct Call {
  // One recorded run of the client: the arguments exactly as they were passed, and the time limit
  // that came with them.
  std::vector<std::string> args;
  std::chrono::milliseconds timeout;
};

// What a run of fwupdmgr is to give back: its two output streams and its exit status, 0 unless a
// test says otherwise.
struct Answer {
  std::string out;
  std::string err;
  int code = 0;
};

// Takes the place of running fwupdmgr: it notes each call and replies from a prepared list. The
// runner keeps a pointer to this object, so it must outlive the FwupdFirmware built from it.
struct RecordingClient {
  std::vector<Call> calls;
  std::vector<Answer> answers;  // one per call, in order; the last repeats
  bool cannot_start = false;

  FwupdRunner runner() {
    return [this](const std::vector<std::string>& args, std::chrono::milliseconds timeout) -> bounded_command::Result {
      // Recorded before anything else, so a call counts even when the start is made to fail, and
      // so the index below can rely on at least one call.
      calls.push_back({args, timeout});
      if (cannot_start) {
        return std::unexpected(bounded_command::Error(bounded_command::Error::Kind::start_failed,
                                                      "could not start /usr/bin/fwupdmgr: No such file or directory"));
      }
      // The call is already counted, hence the minus one. With two answers, calls one, two and
      // three pick indexes 0, 1 and 1. There must be at least one answer, or the index would wrap
      // round; only a client that cannot start gets by without.
      const Answer& a = answers[std::min(calls.size(), answers.size()) - 1];
      bounded_command::Output out;
      out.stdout_bytes = a.out;
      out.stderr_bytes = a.err;
      out.status.code = a.code;
      return out;
    };
  }
};

// Three devices, each for a rule of its own. The first has every optional field and two releases,
// of which the first listed is taken. The second has an option in place of an id. The third has an
// upper-case id and neither a current version nor a reboot flag. In a raw string the \n stays an
// escape for the JSON parser to read.
constexpr const char* kUpdatesJson = R"({
  "Devices": [
    {"Name": "System Firmware", "DeviceId": "d174ea06ef7e24da6d61a63d4fdc5588f8a4da3f", "Version": "0.1.25",
     "Flags": ["internal", "updatable", "require-ac", "needs-reboot"], "BatteryThreshold": 30,
     "Releases": [{"Version": "0.1.27", "UpdateMessage": "Fixes a hang\nwhen docking."}, {"Version": "0.1.26"}]},
    {"Name": "Rogue", "DeviceId": "--force", "Version": "1", "Releases": [{"Version": "2"}]},
    {"Name": "Touchpad", "DeviceId": "FE02812EB6BEAE205870EAACDB5071AF0AAD585F", "Flags": ["updatable"],
     "Releases": [{"Version": "1.3.1"}]}
  ]
})";

TEST(FwupdFirmwareTest, UpdatesReadNamesVersionsNotesPreconditionsAndOnlyRealDeviceIds) {
  RecordingClient client;
  client.answers = {{kUpdatesJson, "", 0}};
  FwupdFirmware fwupd(client.runner());
  auto updates = fwupd.updates();
  ASSERT_TRUE(updates) << updates.error();
  ASSERT_EQ(client.calls.size(), 1u);
  EXPECT_EQ(client.calls[0].args, (std::vector<std::string>{"get-updates", "--json"}));
  ASSERT_EQ(updates->size(), 2u) << "the device whose id is not 40 hex digits is left out";
  // How the fields map: require-ac and the battery threshold of 30 become the two preconditions,
  // the line break in the message becomes a space, and needs-reboot becomes the closing true.
  const FirmwareUpdate expected_first{std::string(kSystemFirmwareId),
                                      "System Firmware",
                                      {"connect AC power", "charge the battery to at least 30%"},
                                      "0.1.25",
                                      "0.1.27",
                                      "Fixes a hang when docking.",
                                      true};
  EXPECT_EQ((*updates)[0], expected_first);
  EXPECT_EQ((*updates)[1].device_name, "Touchpad");
  // A version absent from the JSON stays absent and does not become an empty string.
  EXPECT_EQ((*updates)[1].current_version, std::nullopt);
  EXPECT_EQ((*updates)[1].available_version, "1.3.1");
  EXPECT_TRUE((*updates)[1].preconditions.empty());
  EXPECT_FALSE((*updates)[1].restart_required);
}

TEST(FwupdFirmwareTest, ExitTwoMeansNothingToDoAndOtherFailuresCarryTheirCause) {
  struct Case {
    const char* name;
    Answer answer;
    bool cannot_start;
    std::optional<std::string> error;  // none: succeeds with an empty list
  };
  // The table fixes where an error text comes from: the client's standard error if it wrote any,
  // otherwise the name of the command that failed. Exit status 0 is not enough for success,
  // because the output must also parse.
  const Case cases[] = {
      {"nothing to do", {"", "No updatable devices\n", 2}, false, std::nullopt},
      // colour codes go whole, not just their ESC byte
      {"daemon error", {"", "\x1b[31mFailed to connect\x1b[0m to daemon\n", 1}, false, "Failed to connect to daemon"},
      {"silent failure", {"", "", 1}, false, "fwupdmgr get-updates failed"},
      {"not JSON", {"Devices: none", "", 0}, false, "fwupdmgr output is not valid JSON"},
      {"cannot start", {}, true, "fwupdmgr command failed: could not start /usr/bin/fwupdmgr: No such file or directory"},
  };
  for (const auto& c : cases) {
    RecordingClient client;
    client.answers = {c.answer};
    client.cannot_start = c.cannot_start;
    auto updates = FwupdFirmware(client.runner()).updates();
    if (c.error) {
      ASSERT_FALSE(updates) << c.name;
      EXPECT_EQ(updates.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(updates) << c.name << ": " << updates.error();
      EXPECT_TRUE(updates->empty()) << c.name;
    }
  }
}

TEST(FwupdFirmwareTest, HistoryReadsEachUpdateStateAndItsError) {
  RecordingClient client;
  // States 1 to 5 each have a text, and 9 stands for a number outside them. An UpdateError of
  // blanks counts as none. Unlike in the update list, an entry without a device id is kept, with
  // an empty id; an element that is not an object is skipped.
  client.answers = {{R"({"Devices": [
      {"Name": "A", "DeviceId": "d174ea06ef7e24da6d61a63d4fdc5588f8a4da3f", "Version": "1", "UpdateState": 1, "Releases": [{"Version": "2"}]},
      {"Name": "B", "Version": "1", "UpdateState": 2, "Releases": [{"Version": "2"}]},
      {"Name": "C", "Version": "1", "UpdateState": 3, "UpdateError": "device vanished", "Releases": [{"Version": "2"}]},
      {"Name": "D", "UpdateState": 4, "Releases": [{"Version": "2"}]},
      {"Name": "E", "UpdateState": 5, "UpdateError": "  "},
      {"Name": "F", "UpdateState": 9},
      "not a device"
    ]})", "", 0}};
  auto history = FwupdFirmware(client.runner()).history();
  ASSERT_TRUE(history) << history.error();
  EXPECT_EQ(client.calls[0].args, (std::vector<std::string>{"get-history", "--json"}));
  const std::vector<FirmwareHistoryEntry> expected = {
      {std::string(kSystemFirmwareId), "A", "Pending", "1", "2", std::nullopt},
      {"", "B", "Installed", "1", "2", std::nullopt},
      {"", "C", "Failed", "1", "2", "device vanished"},
      {"", "D", "Restart required", std::nullopt, "2", std::nullopt},
      {"", "E", "Failed (transient)", std::nullopt, std::nullopt, std::nullopt},
      {"", "F", "Unknown", std::nullopt, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(*history, expected);

  RecordingClient none;
  // Exit status 2 means nothing to report, so the output is not parsed: an empty text would
  // otherwise fail as invalid JSON.
  none.answers = {{"", "No history\n", 2}};
  auto empty = FwupdFirmware(none.runner()).history();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(FwupdFirmwareTest, RefreshTakesNothingToDoAsSuccess) {
  RecordingClient client;
  // The first refresh gets status 2 and succeeds; the second gets status 1 and fails with the
  // standard error text, its trailing newline removed.
  client.answers = {{"", "", 2}, {"", "Failed to download metadata: no network\n", 1}};
  FwupdFirmware fwupd(client.runner());
  EXPECT_TRUE(fwupd.refresh_metadata());
  auto failed = fwupd.refresh_metadata();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to download metadata: no network");
  EXPECT_EQ(client.calls[0].args, (std::vector<std::string>{"refresh", "--force"}));
}

TEST(FwupdFirmwareTest, InstallRunsEachDeviceInTurnAndStopsAtTheFirstFailure) {
  const FirmwareUpdate system{.device_id = std::string(kSystemFirmwareId), .device_name = "System Firmware",
                              .restart_required = true};
  const FirmwareUpdate touchpad{.device_id = "fe02812eb6beae205870eaacdb5071af0aad585f", .device_name = "Touchpad"};
  const FirmwareUpdate webcam{.device_id = "94aa360de483ab21b0842301fe280725ee4fd88b", .device_name = "Webcam"};

  RecordingClient client;
  // The second answer would repeat for a third call, so the count of two calls below shows that
  // the webcam was never tried.
  client.answers = {{"", "", 0}, {"", "Device is locked\n\tunlock it first\n", 1}};
  std::vector<InstallEvent> events;
  FwupdFirmware(client.runner()).install({system, touchpad, webcam}, [&](InstallEvent e) { events.push_back(e); });
  // Progress is the index of the device over the count, rounded down: 0 of 3 is 0 and 1 of 3 is
  // 33. The line break and tab in the error text fold into a single space.
  const std::vector<InstallEvent> expected = {
      InstallPreparing{3},
      InstallProgress{"Installing System Firmware", 0},
      InstallProgress{"Installing Touchpad", 33},
      InstallFailed{"Device is locked unlock it first"},
  };
  EXPECT_EQ(events, expected);
  ASSERT_EQ(client.calls.size(), 2u);
  EXPECT_EQ(client.calls[0].args,
            (std::vector<std::string>{"update", "--assume-yes", "--no-reboot-check", std::string(kSystemFirmwareId)}));
  EXPECT_EQ(client.calls[1].args, (std::vector<std::string>{"update", "--assume-yes", "--no-reboot-check",
                                                            "fe02812eb6beae205870eaacdb5071af0aad585f"}));
  EXPECT_EQ(client.calls[0].timeout, kFwupdInstallTimeout);

  // All succeed: finished, with a restart because one device needs it.
  RecordingClient ok;
  // A single answer serves both devices, since the last one repeats.
  ok.answers = {{"", "", 0}};
  events.clear();
  FwupdFirmware(ok.runner()).install({touchpad, system}, [&](InstallEvent e) { events.push_back(e); });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), InstallEvent(InstallFinished{true}));
  EXPECT_EQ(ok.calls.size(), 2u);
}

TEST(FwupdFirmwareTest, AnIdThatIsNotTheDaemonsNeverReachesTheArgumentList) {
  RecordingClient client;
  client.answers = {{"", "", 0}};
  std::vector<InstallEvent> events;
  const FirmwareUpdate good{.device_id = std::string(kSystemFirmwareId), .device_name = "System Firmware"};
  const FirmwareUpdate bad{.device_id = "--allow-older", .device_name = "Rogue"};
  // The valid update stands first on purpose: if ids were checked one at a time as the devices are
  // installed, it would already have run before the bad one was noticed.
  FwupdFirmware(client.runner()).install({good, bad}, [&](InstallEvent e) { events.push_back(e); });
  EXPECT_TRUE(client.calls.empty()) << "nothing runs when any id is wrong";
  // The failure is the only event, so not even InstallPreparing is sent for a list that is
  // refused.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<InstallFailed>(events[0]));
}

}  // namespace firmware_test
