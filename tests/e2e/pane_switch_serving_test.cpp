// A pane switched away while its work for a request runs: the Settings program serving headless
// on a simulated device whose services answer slowly, driven with the zorv-action client. The
// request ends once, with what really happened, and the runner takes no other request until then.
#include <gtest/gtest.h>

#include <cairo.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "frames.hpp"
#include "serving.hpp"
#include "sim_device/device.hpp"
#include "zorv_ui/testing/x11.hpp"

namespace e2e {
namespace pane_switch_serving_test {

using namespace std::chrono_literals;
using Json = sim_device::Json;

constexpr const char* kMouse = "/org/bluez/hci0/dev_F4_73_35_9E_01_22";
constexpr const char* kUpdates = "settings.section:updates";
constexpr const char* kStillRunning = "another device-local Settings operation is still running";
constexpr const char* kPaneClosed = "the operation was interrupted because its pane was closed";
constexpr const char* kBootedBefore = "quay.io/zorv/os:stable";
constexpr const char* kRollbackImage = "quay.io/zorv/os:42.20261115.0";

class PaneSwitch : public ServingTest {
 protected:
  void SetUp() override {}

  // The program on the default device, changed first by `change`.
  void serve_on(const std::function<void(Json&)>& change, const Env& more = {}) {
    Json device = sim_device::default_state();
    change(device);
    std::ofstream(home.device()) << device.dump();
    serve(more);
  }

  [[nodiscard]] Finished open(const std::string& pane) const { return invoke("settings.section:" + pane, {"open"}); }

  // A request another program makes and waits for; the test reads its lines as they come.
  [[nodiscard]] std::unique_ptr<Process> start(const std::vector<std::string>& words) const {
    std::vector<std::string> argv{ZORV_ACTION_BINARY, "invoke"};
    argv.insert(argv.end(), words.begin(), words.end());
    return std::make_unique<Process>(argv, home.env());
  }

  [[nodiscard]] Json mouse() const {
    Json state = home.device_state();
    if (!state.is_object()) return Json::object();
    for (const auto& device : state["bluetooth"]["devices"]) {
      if (device.value("path", "") == kMouse) return device;
    }
    return Json::object();
  }

  [[nodiscard]] std::string booted_image() const {
    return home.device_state()["updates"]["bootc_status"]["status"]["booted"]["image"]["image"].value("image", "");
  }

  // Shows Updates and waits until it has read the service: a request it performs has ended.
  void load_updates() const {
    const auto loaded = invoke(kUpdates, {"metered", "value=true"});
    ASSERT_EQ(lines_of(loaded.out).back().rfind("succeeded", 0), 0u) << loaded.out;
  }

  // A device-local request of another pane: refused while one runs.
  [[nodiscard]] Finished other_request() const { return invoke("settings.section:sound", {"volume", "value=0.4"}); }
};

// Pairing goes on after Sound replaced the Bluetooth pane: the request ends with the pairing's
// own outcome, the device is paired, and another request is refused until then. Once the mouse is
// listed the adapter answers 3 s late, so that the pairing still runs while the other programs
// are heard, even on a loaded machine.
TEST_F(PaneSwitch, APairingEndsWithItsOwnOutcomeAfterAnotherPaneIsOpened) {
  serve_on([](Json& device) { device["bluetooth"]["answer_delay_ms"] = 1500; });
  ASSERT_TRUE(eventually([&] { return home.action({"list"}).out.find(kMouse) != std::string::npos; }, 15s))
      << "the mouse was never listed";
  home.answer_late("bluetooth", 3000);
  auto pair = start({std::string("settings.bluetooth-device:") + kMouse, "pair"});
  ASSERT_TRUE(pair->wait_line("running", 10s)) << "the pairing never ran";
  ASSERT_TRUE(eventually([&] { return mouse().value("pairing", false); }, 15s)) << "the pairing never started";
  const auto opened = open("sound");
  ASSERT_EQ(opened.status, 0) << opened.out;
  ASSERT_TRUE(mouse().value("pairing", false)) << "the pairing ended before Sound was opened";

  const auto refused = other_request();
  EXPECT_NE(refused.out.find(kStillRunning), std::string::npos) << refused.out;

  const auto outcome = pair->wait_line("", 20s);
  ASSERT_TRUE(outcome) << "the pairing never ended";
  EXPECT_EQ(*outcome, "succeeded: MX Master 3S is paired and connected.");
  EXPECT_TRUE(mouse().value("paired", false));
  EXPECT_TRUE(mouse().value("connected", false));

  const auto next = other_request();
  EXPECT_EQ(lines_of(next.out).back().rfind("succeeded", 0), 0u) << next.out;
}

// A rollback whose service answers slowly: opening Sound meanwhile changes nothing of it, and
// the deployments are swapped exactly once.
TEST_F(PaneSwitch, ARollbackEndsWithItsOwnOutcomeAndSwapsOnce) {
  serve_on([](Json& device) { device["updates"]["answer_delay_ms"] = 1500; });
  ASSERT_EQ(booted_image(), kBootedBefore);
  load_updates();
  auto rollback = start({kUpdates, "rollback", "--confirm"});
  ASSERT_TRUE(rollback->wait_line("running", 20s)) << "the rollback never ran";
  std::this_thread::sleep_for(700ms);
  const auto opened = open("sound");
  ASSERT_EQ(opened.status, 0) << opened.out;

  const auto outcome = rollback->wait_line("", 30s);
  ASSERT_TRUE(outcome) << "the rollback never ended";
  EXPECT_EQ(*outcome, "succeeded: previous system image selected for next boot");
  EXPECT_EQ(booted_image(), kRollbackImage);
}

// Reopening Updates while its earlier instance's rollback runs shows it running: the new pane
// starts nothing of its own, so the deployments are still swapped once, and another request is
// refused until the rollback has ended. The rollback's two commands answer 4 s late each, so that
// it still runs after the two switches and the other request even on a loaded machine.
TEST_F(PaneSwitch, ReopeningThePaneWhileItsWorkRunsStartsNothing) {
  serve_on([](Json& device) { device["updates"]["answer_delay_ms"] = 1500; });
  load_updates();
  home.answer_late("updates", 4000);
  auto rollback = start({kUpdates, "rollback", "--confirm"});
  ASSERT_TRUE(rollback->wait_line("running", 20s)) << "the rollback never ran";
  std::this_thread::sleep_for(700ms);
  ASSERT_EQ(open("sound").status, 0);
  ASSERT_EQ(open("updates").status, 0);
  const auto refused = other_request();
  EXPECT_NE(refused.out.find(kStillRunning), std::string::npos) << refused.out;

  const auto outcome = rollback->wait_line("", 30s);
  ASSERT_TRUE(outcome) << "the rollback never ended";
  EXPECT_EQ(*outcome, "succeeded: previous system image selected for next boot");
  // Long enough for a second rollback the reopened pane might have started to swap back.
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(booted_image(), kRollbackImage);
}

// A switch while Updates is still reading the service, before it took the request: nothing of
// the request started, so it ends with the pane-closed failure and nothing changes.
TEST_F(PaneSwitch, ASwitchBeforeThePaneTookTheRequestFailsItAndChangesNothing) {
  serve_on([](Json& device) { device["updates"]["answer_delay_ms"] = 3000; });
  ASSERT_EQ(open("sound").status, 0);
  auto rollback = start({kUpdates, "rollback", "--confirm"});
  ASSERT_TRUE(rollback->wait_line("running", 20s)) << "the rollback never ran";
  ASSERT_EQ(open("sound").status, 0);
  const auto outcome = rollback->wait_line("", 20s);
  ASSERT_TRUE(outcome) << "the rollback never ended";
  EXPECT_EQ(*outcome, std::string("failed: ") + kPaneClosed);
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(booted_image(), kBootedBefore);
}

// The content right of the sidebar: the pane's header (its title and the status line under it),
// and what the pane draws below it.
constexpr FrameBox kPaneBody{280, 110, 1280, 800};

// A rollback handed over by Updates runs on while Sound is shown and nothing changes: the window
// draws no frame and the program costs (next to) no CPU, yet the rollback's outcome reaches the
// client. Updates reopened says what came of the rollback (its "Done." card above the rest), once:
// opened again, it shows what a fresh start of the program reads from the machine rolled back.
// The rollback's commands answer 6 s late each, so that it still runs through the watch even on a
// loaded machine.
TEST_F(PaneSwitch, WorkHandedOverByAClosedPaneDrawsNothingAndCostsNothingWhileItRuns) {
  const auto frames = home.dir() / "frames";
  std::filesystem::create_directories(frames);
  serve_on([](Json& device) { device["updates"]["answer_delay_ms"] = 1500; },
           {{"ZORV_HEADLESS_FRAMES", frames.string()}});
  load_updates();
  home.answer_late("updates", 6000);
  auto rollback = start({kUpdates, "rollback", "--confirm"});
  ASSERT_TRUE(rollback->wait_line("running", 20s)) << "the rollback never ran";
  std::this_thread::sleep_for(700ms);
  ASSERT_EQ(open("sound").status, 0);
  // Sound's first readings end, then the window is watched. The rollback's own worker and Sound's
  // watcher run on meanwhile, and this build checks every memory access: the process stays under
  // 5 % of a core (a pass on each tick of the handed work took over a third of one).
  std::this_thread::sleep_for(2s);
  const long allowed = ::sysconf(_SC_CLK_TCK) * 3 * 5 / 100;
  const std::size_t frames_before = frames_in(frames);
  const long ticks_before = zorv_ui::testing::x11::cpu_ticks(settings->pid());
  std::this_thread::sleep_for(3s);
  const std::size_t drawn = frames_in(frames) - frames_before;
  const long used = zorv_ui::testing::x11::cpu_ticks(settings->pid()) - ticks_before;
  std::printf("while the handed rollback ran: %zu frames, %ld ticks in 3 s\n", drawn, used);
  ASSERT_FALSE(rollback->wait_exit(0ms)) << "the rollback ended before the watch did: lengthen its commands";
  EXPECT_EQ(drawn, 0u) << drawn << " frames drawn while the handed rollback ran";
  EXPECT_LT(used, allowed) << used << " ticks of CPU used while the handed rollback ran";

  const auto outcome = rollback->wait_line("", 30s);
  ASSERT_TRUE(outcome) << "the rollback never ended";
  EXPECT_EQ(*outcome, "succeeded: previous system image selected for next boot");
  EXPECT_EQ(booted_image(), kRollbackImage);

  home.answer_late("updates", 0);
  ASSERT_EQ(open("updates").status, 0);
  const auto told = settled_frame(frames);
  ASSERT_EQ(open("sound").status, 0);
  (void)settled_frame(frames);
  ASSERT_EQ(open("updates").status, 0);
  const auto reopened = settled_frame(frames);
  // The outcome is said on the overview's status line, which is empty once it was shown: a line of
  // text differs, and nothing moves.
  EXPECT_GT(differing(told, reopened, kPaneBody), 1000u) << "Updates reopened did not say the rollback was done";
  // The program started anew on the machine as the rollback left it.
  settings.reset();
  const auto fresh_frames = home.dir() / "fresh-frames";
  std::filesystem::create_directories(fresh_frames);
  serve({{"ZORV_HEADLESS_FRAMES", fresh_frames.string()}});
  // The socket file of the program stopped may still be there until the new one takes its place.
  ASSERT_TRUE(eventually([&] { return open("updates").status == 0; }, 20s)) << "Updates never opened after the start";
  const auto fresh = settled_frame(fresh_frames);
  // What the reopened pane shows is what a fresh reading of the rolled-back machine shows.
  const std::size_t from_fresh = differing(reopened, fresh);
  EXPECT_LT(from_fresh, std::size_t{1280 * 800 / 100}) << "Updates reopened differs from a fresh start in " << from_fresh
                                                        << " pixels";
}

// The newest frame the headless program wrote into `dir`; empty when there is none.
std::filesystem::path newest_frame(const std::filesystem::path& dir) {
  std::filesystem::path last;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".png" && entry.path().filename() > last.filename()) last = entry.path();
  }
  return last;
}

// Bluetooth reopened while the pairing its earlier instance started runs: the new pane draws the
// devices as last read with the running pairing named (its line, and "Cancel pairing" in the
// mouse's row), and then the devices it reads afresh as the pane did before (not a stand-in).
// Once the mouse is listed every call of the adapter answers 3 s late, so that the pairing still
// runs after the two switches.
TEST_F(PaneSwitch, BluetoothReopenedDuringAPairingNamesItAndDrawsItsDevices) {
  const auto frames = home.dir() / "frames";
  std::filesystem::create_directories(frames);
  serve_on([](Json&) {}, {{"ZORV_HEADLESS_FRAMES", frames.string()}});
  ASSERT_TRUE(eventually([&] { return home.action({"list"}).out.find(kMouse) != std::string::npos; }, 15s))
      << "the mouse was never listed";
  ASSERT_EQ(open("bluetooth").status, 0);
  const auto shown = settled_frame(frames);
  home.answer_late("bluetooth", 3000);
  auto pair = start({std::string("settings.bluetooth-device:") + kMouse, "pair"});
  ASSERT_TRUE(pair->wait_line("running", 10s)) << "the pairing never ran";
  ASSERT_TRUE(eventually([&] { return mouse().value("pairing", false); }, 15s)) << "the pairing never started";
  ASSERT_EQ(open("sound").status, 0);
  ASSERT_EQ(open("bluetooth").status, 0);

  bool named = false;
  ASSERT_TRUE(eventually(
      [&] {
        const auto frame = newest_frame(frames);
        if (frame.empty() || !mouse().value("pairing", false)) return false;
        named = differing(shown, frame, kPaneBody) > 0;
        return named;
      },
      10s))
      << "the reopened pane does not name the running pairing";
  // The readings answer at once again, so the new pane's devices come soon.
  home.answer_late("bluetooth", 0);
  EXPECT_TRUE(eventually([&] { return differing(shown, newest_frame(frames), kPaneBody) < kPaneBody.size() / 20; }, 30s))
      << "the reopened pane does not draw its devices";

  const auto outcome = pair->wait_line("", 30s);
  ASSERT_TRUE(outcome) << "the pairing never ended";
  EXPECT_EQ(*outcome, "succeeded: MX Master 3S is paired and connected.");
}

}  // namespace pane_switch_serving_test
}  // namespace e2e
