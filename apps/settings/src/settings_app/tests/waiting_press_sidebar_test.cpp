// A switch clicked twice while settings.json is locked by another program, and another pane chosen
// in the sidebar before the first save went through: the window stays on the pane chosen, the
// second value is the one saved, and the sidebar goes on opening what it is asked to.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "actions/preference_writes.hpp"
#include "harness/lock_holder.hpp"
#include "pane_support/workers.hpp"
#include "records/local_settings.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/root_window.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "settings_store/paths.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace waiting_press_sidebar_test {

namespace t = zorv_ui::testing;
namespace w = zorv_ui::widget;
using settings_app::Pane;
using Window = settings_app::testing::RootWindow;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Row {
  std::string_view name;
  Pane pane;
  std::string_view sidebar_row;
  std::string_view control;
  // The value the file holds for the switch.
  std::function<bool(const settings_app::LocalSettings&)> in_file;
};

// Waits, passing the window's loop, until `at` on the clock.
void pass_until(Window& window, Clock::time_point at) {
  (void)window.until([&] { return Clock::now() >= at; });
}

TEST(WaitingPressSidebar, APressThatWaitedLeavesThePaneChosenMeanwhileAndTheSidebarWorking) {
  const Row rows[] = {
      {"Power: Suspend when idle", Pane::Power, "Power", "power.auto_suspend",
       [](const settings_app::LocalSettings& s) { return s.power.auto_suspend; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    settings_app::testing::TempHome home{"waiting-press"};
    {
      Window window;
      window.set_patience(20s);
      ASSERT_TRUE(window.click(row.sidebar_row));
      const auto shown = [&]() -> std::optional<bool> {
        auto* toggle = dynamic_cast<w::Toggle*>(t::find_by_control_id(window.root(), row.control));
        return toggle != nullptr && !toggle->state_unknown() ? std::optional<bool>(toggle->value()) : std::nullopt;
      };
      ASSERT_TRUE(window.until([&] { return shown().has_value(); })) << "the switch was never drawn";
      const bool before = *shown();
      ASSERT_EQ(row.in_file(settings_app::load_local_settings()), before);

      // Another program holds settings.json's lock for 1.2 s.
      const harness::LockHolder holder(settings_store::settings_path().value().string() + ".lock", 1200ms);
      ASSERT_TRUE(holder.holding());
      const auto start = Clock::now();
      ASSERT_TRUE(window.click(row.control));
      ASSERT_TRUE(window.app().running()) << "the first click asked nothing";
      pass_until(window, start + 400ms);
      ASSERT_TRUE(window.click(row.control));
      pass_until(window, start + 500ms);
      ASSERT_TRUE(window.click("Time & Date"));
      ASSERT_EQ(window.app().selected_pane(), Pane::TimeDate);

      // Both saves end; the window stays where the person went.
      ASSERT_TRUE(window.until([&] { return !window.app().running() && Clock::now() >= start + 3500ms; }));
      EXPECT_EQ(window.app().selected_pane(), Pane::TimeDate) << "the press that waited brought its pane back";
      EXPECT_EQ(row.in_file(settings_app::load_local_settings()), before) << "the second value was not the one saved";

      // The pointer rests on "Time & Date" while another program opens Network, which builds the
      // sidebar anew under it: a click there without moving the mouse opens Time & Date again.
      ASSERT_TRUE(window.invoke_from_outside("settings.section:network", "open").has_value());
      window.pass();
      ASSERT_EQ(window.app().selected_pane(), Pane::Network);
      ASSERT_TRUE(window.click_without_moving("Time & Date"));
      window.pass();
      EXPECT_EQ(window.app().selected_pane(), Pane::TimeDate) << "a click on a row built under the pointer did nothing";

      // Later clicks on the sidebar open what they name.
      for (const std::string_view next : {std::string_view("Time & Date"), std::string_view("Network"),
                                          std::string_view("Time & Date"), row.sidebar_row}) {
        ASSERT_TRUE(window.click(next)) << next;
        window.pass();
        EXPECT_EQ(settings_app::title(window.app().selected_pane()), next) << "the sidebar did not open it";
      }
      // The pane opened again draws the value saved.
      EXPECT_TRUE(window.until([&] { return shown() == before; })) << "the switch does not show what was saved";
    }
    EXPECT_TRUE(settings_app::workers::finish_workers(10s));
  }
}

}  // namespace waiting_press_sidebar_test
