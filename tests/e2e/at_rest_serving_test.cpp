// Every pane at rest, as the built program serves it headless on the simulated device with its
// frames written: each pane opened through the zorv-action client and left alone draws no frame
// and costs (next to) no CPU. One program start opens every pane in turn, so the table stays
// within a test's time limit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <iostream>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "frames.hpp"
#include "serving.hpp"
#include "pane_support/pane.hpp"
#include "actions/catalogue.hpp"
#include "zorv_ui/testing/x11.hpp"

namespace e2e {
namespace at_rest_serving_test {

using namespace std::chrono_literals;

// How long a pane settles after it opened (its first readings end), then how long it is watched:
// long enough to hold a whole cycle of the panes that read a service again on their own time
// (Printers every 3 s, a service that did not answer every 5 s), so that their cost is judged as
// an average and not by whether one reading fell inside the window.
constexpr auto kSettle = 2s;
constexpr auto kWatched = 6s;
// The first pane also waits out the program's own start (its backend choices and first readings
// of the device), which a loaded machine stretches.
constexpr auto kFirstSettle = 6s;
constexpr auto kSettleLimit = 20s;

class PanesAtRest : public ServingTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(frames());
    serve({{"ZORV_HEADLESS_FRAMES", frames().string()}});
  }
  [[nodiscard]] std::filesystem::path frames() const { return home.dir() / "frames"; }

  // Waits at least `least`, and until the pane has drawn no frame for `kSettle`: its first
  // readings, which a loaded machine stretches, are drawn before it is watched. A pane that keeps
  // drawing is watched after `kSettleLimit` all the same, and fails there.
  void settle(std::chrono::seconds least) const {
    const auto start = std::chrono::steady_clock::now();
    std::size_t seen = frames_in(frames());
    auto since = start;
    for (auto now = start; now - start < kSettleLimit && (now - start < least || now - since < kSettle);
         now = std::chrono::steady_clock::now()) {
      std::this_thread::sleep_for(100ms);
      if (const std::size_t drawn = frames_in(frames()); drawn != seen) {
        seen = drawn;
        since = std::chrono::steady_clock::now();
      }
    }
  }

  // Opens each pane in turn and watches it: frames written and CPU ticks used (all threads) while
  // nothing is asked of the program. Under 1 % of a core is under 6 ticks in 6 s at 100 Hz.
  void check(std::span<const settings_app::Pane> panes) {
    const long hz = ::sysconf(_SC_CLK_TCK);
    const long allowed = hz * std::chrono::duration_cast<std::chrono::seconds>(kWatched).count() / 100;
    bool first = true;
    for (const settings_app::Pane pane : panes) {
      const std::string section = actions::section_id(pane);
      const auto opened = home.action({"open", section + "#open"});
      ASSERT_EQ(opened.status, 0) << section << ": " << opened.out;
      settle(std::exchange(first, false) ? kFirstSettle : kSettle);
      const std::size_t frames_before = frames_in(frames());
      const long ticks_before = zorv_ui::testing::x11::cpu_ticks(settings->pid());
      std::this_thread::sleep_for(kWatched);
      const std::size_t drawn = frames_in(frames()) - frames_before;
      const long used = zorv_ui::testing::x11::cpu_ticks(settings->pid()) - ticks_before;
      std::cout << section << ": " << drawn << " frames, " << used << " ticks in " << kWatched.count() << " s\n";
      EXPECT_EQ(drawn, 0u) << section << " drew " << drawn << " frames at rest";
      EXPECT_LT(used, allowed) << section << " used " << used << " ticks of CPU at rest";
    }
  }
};

// Halves of the sidebar, so that each test stays near a minute.
constexpr std::size_t kHalf = settings_app::kPaneCount / 2;

TEST_F(PanesAtRest, TheFirstHalfOfThePanesDrawsNothingAndCostsNothingAtRest) {
  check(settings_app::sidebar_order().first<kHalf>());
}

TEST_F(PanesAtRest, TheSecondHalfOfThePanesDrawsNothingAndCostsNothingAtRest) {
  check(settings_app::sidebar_order().last<settings_app::kPaneCount - kHalf>());
}

// Another program's requests on a pane at rest: a list or a search is answered without a frame
// (each frame lays out and draws the whole window), a change is drawn.
TEST_F(PanesAtRest, ListsAndSearchesDrawNothingAndAChangeIsDrawn) {
  ASSERT_EQ(home.action({"open", "settings.section:sound#open"}).status, 0);
  settle(kSettle);
  struct Case {
    std::vector<std::string> request;
    bool drawn;
  };
  const std::vector<Case> cases = {
      {{"search", "zzzz"}, false},
      {{"search", "volume"}, false},
      {{"list"}, false},
      {{"list", "settings.section:sound"}, false},
      {{"invoke", "settings.section:sound", "volume", "value=0.4"}, true},
  };
  for (const auto& c : cases) {
    const std::size_t before = frames_in(frames());
    const auto run = home.action(c.request);
    ASSERT_EQ(run.status, 0) << c.request.front() << ": " << run.out;
    // A frame the request asked for is written within a moment of the answer.
    std::this_thread::sleep_for(500ms);
    const std::size_t drawn = frames_in(frames()) - before;
    if (c.drawn) {
      EXPECT_GT(drawn, 0u) << fmt::format("{}", fmt::join(c.request, " "));
    } else {
      EXPECT_EQ(drawn, 0u) << fmt::format("{}", fmt::join(c.request, " "));
    }
  }
}

// Replaces settings.json whole, by rename, as another program saves it: the folder is made when
// missing, as no preference was saved before.
void save_as_another_program(const SettingsHome& home, const nlohmann::json& doc) {
  const auto folder = home.dir() / "config" / "zorv";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "settings.json.other-program") << doc.dump();
  std::filesystem::rename(folder / "settings.json.other-program", folder / "settings.json");
}

// The appearance section as the program writes it, with `theme` and the scales.
nlohmann::json look(const char* theme, double ui_scale = 1.0, double text_scale = 1.0) {
  return {{"theme", theme}, {"high_contrast", false}, {"reduce_motion", false}, {"text_scale", text_scale},
          {"ui_scale", ui_scale}};
}

// The window's look as another program saves it straight into settings.json while the program
// rests on Sound: each save that changes the look is drawn within a second with no input and no
// request, a return to the defaults included; a save that keeps the look draws nothing.
TEST_F(PanesAtRest, ALookAnotherProgramSavesIsDrawnAtRestAndASaveThatKeepsItDrawsNothing) {
  ASSERT_EQ(home.action({"open", "settings.section:sound#open"}).status, 0);
  const auto rest = settled_frame(frames());
  ASSERT_FALSE(rest.empty()) << "no frame was drawn";
  ASSERT_LT(brightness(rest).value_or(1.0), 0.35) << "the window does not start dark";

  const nlohmann::json dnd = {{"do_not_disturb", true}};
  struct Step {
    const char* what;
    nlohmann::json doc;
    bool light;  // the look the window is to draw
    bool drawn;  // whether a frame is to be drawn for it
  };
  const Step steps[] = {
      {"Light", {{"version", 1}, {"appearance", look("Light")}}, true, true},
      {"Light kept, another section changed",
       {{"version", 1}, {"appearance", look("Light")}, {"notifications", dnd}}, true, false},
      {"Dark", {{"version", 1}, {"appearance", look("Dark")}, {"notifications", dnd}}, false, true},
      {"Light again", {{"version", 1}, {"appearance", look("Light")}, {"notifications", dnd}}, true, true},
      {"the look's key removed: the defaults", {{"version", 1}, {"notifications", dnd}}, false, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::size_t before = frames_in(frames());
    save_as_another_program(home, step.doc);
    const auto saved = std::chrono::system_clock::now();
    if (!step.drawn) {
      std::this_thread::sleep_for(1s);
      EXPECT_EQ(frames_in(frames()), before) << "a save that keeps the look was drawn";
      continue;
    }
    std::filesystem::path drawn;
    const bool shown = eventually(
        [&] {
          if (frames_in(frames()) == before) return false;
          drawn = last_frame(frames());
          const auto lit = brightness(drawn);
          return lit && (step.light ? *lit > 0.7 : *lit < 0.35);
        },
        5s);
    ASSERT_TRUE(shown) << "not drawn; the last frame's brightness is " << brightness(last_frame(frames())).value_or(-1);
    // When the program wrote the frame, not when this test got to read it.
    const auto drawn_at = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(drawn));
    std::cout << step.what << ": drawn after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(drawn_at - saved).count() << " ms\n";
    EXPECT_LE(drawn_at, saved + 1s) << "drawn more than a second after the save";
    // The frames the save asked for are all out before the next save.
    std::this_thread::sleep_for(300ms);
  }
}

// A mute another program left in settings.json runs out while Notifications is shown and nothing
// else happens: within a second of its end, with no input and no request, the row is drawn as the
// pane draws it when opened afterwards ("Not muted"), and not before the end. The interface is
// drawn at half size with smaller text, so the application's card lies inside the frame.
TEST_F(PanesAtRest, AMuteThatRunsOutWhileNotificationsRestsIsDrawnNotMutedWithinASecond) {
  // Listed first: an application with a rule is listed by its id when nothing installed names it.
  const std::string app = "A.Chat";
  // Long enough for the pane to open and settle before the mute ends.
  constexpr std::int64_t kMuteLeft = 8;
  ASSERT_EQ(home.action({"open", "settings.section:sound#open"}).status, 0);
  const std::int64_t ends = std::time(nullptr) + kMuteLeft;
  save_as_another_program(home, {{"version", 1},
                                 {"appearance", look("Dark", 0.5, 0.7)},
                                 {"notifications", {{"per_app", {{app, {{"muted_until", ends}}}}}}}});
  ASSERT_EQ(home.action({"open", "settings.section:notifications#open"}).status, 0);
  const auto muted = settled_frame(frames());
  const auto end = std::chrono::system_clock::from_time_t(ends);
  ASSERT_LT(std::chrono::system_clock::now(), end - 1s) << "the pane settled too late to watch the mute run out";

  // Left alone: the first frame that differs from the one drawn with the mute running, and when
  // the program wrote it.
  std::filesystem::path drawn;
  while (drawn.empty() && std::chrono::system_clock::now() < end + 3s) {
    const auto newest = last_frame(frames());
    const std::size_t changed = newest == muted ? 0 : differing(muted, newest);
    if (changed > 0 && changed != SIZE_MAX) {
      drawn = newest;
    } else {
      std::this_thread::sleep_for(20ms);
    }
  }
  ASSERT_FALSE(drawn.empty()) << "nothing was drawn when the mute ran out";
  const auto drawn_at = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(drawn));
  std::cout << "drawn " << std::chrono::duration_cast<std::chrono::milliseconds>(drawn_at - end).count()
            << " ms after the mute ran out\n";
  EXPECT_GE(drawn_at, end) << "drawn as run out before it did";
  EXPECT_LE(drawn_at, end + 1s) << "drawn more than a second after the mute ran out";

  // The pane opened anew, after the end, draws the row as "Not muted".
  ASSERT_EQ(home.action({"open", "settings.section:sound#open"}).status, 0);
  (void)settled_frame(frames());
  ASSERT_EQ(home.action({"open", "settings.section:notifications#open"}).status, 0);
  const auto reopened = settled_frame(frames());
  EXPECT_GT(differing(muted, reopened), 0u) << "the pane opened after the end draws the running mute";
  EXPECT_EQ(differing(drawn, reopened), 0u) << "what was drawn when the mute ran out is not what the pane shows of it";
}

}  // namespace at_rest_serving_test
}  // namespace e2e
