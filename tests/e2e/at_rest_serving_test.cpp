// Every pane at rest, as the built program serves it headless on the simulated device with its
// frames written: each pane opened through the zorv-action client and left alone draws no frame
// and costs (next to) no CPU. One program start opens every pane in turn, so the table stays
// within a test's time limit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "serving.hpp"
#include "pane_support/pane.hpp"
#include "actions/catalogue.hpp"
#include "zorv_ui/testing/x11.hpp"

namespace e2e {
namespace at_rest_serving_test {

using namespace std::chrono_literals;

// How long a pane settles after it opened (its first readings end), then how long it is watched.
constexpr auto kSettle = 2s;
constexpr auto kWatched = 3s;

class PanesAtRest : public ServingTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(frames());
    serve({{"ZORV_HEADLESS_FRAMES", frames().string()}});
  }
  [[nodiscard]] std::filesystem::path frames() const { return home.dir() / "frames"; }

  // Opens each pane in turn and watches it: frames written and CPU ticks used (all threads) while
  // nothing is asked of the program. Under 1 % of a core is under 3 ticks in 3 s at 100 Hz.
  void check(std::span<const settings_app::Pane> panes) {
    const long hz = ::sysconf(_SC_CLK_TCK);
    const long allowed = hz * 3 / 100;
    for (const settings_app::Pane pane : panes) {
      const std::string section = actions::section_id(pane);
      const auto opened = home.action({"open", section + "#open"});
      ASSERT_EQ(opened.status, 0) << section << ": " << opened.out;
      std::this_thread::sleep_for(kSettle);
      const std::size_t frames_before = frames_in(frames());
      const long ticks_before = zorv_ui::testing::x11::cpu_ticks(settings->pid());
      std::this_thread::sleep_for(kWatched);
      const std::size_t drawn = frames_in(frames()) - frames_before;
      const long used = zorv_ui::testing::x11::cpu_ticks(settings->pid()) - ticks_before;
      std::cout << section << ": " << drawn << " frames, " << used << " ticks in 3 s\n";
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
  std::this_thread::sleep_for(kSettle);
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

}  // namespace at_rest_serving_test
}  // namespace e2e
