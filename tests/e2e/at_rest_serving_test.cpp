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

}  // namespace at_rest_serving_test
}  // namespace e2e
