/*
 * Checks when a pane's parts are read and when the loop has to come back for them, with time
 * passed in as a value instead of slept through. The first two tests give PaneParts start
 * functions that only note the attempt number; the test hands that number back through ended, so a
 * reading runs for as long as the script wants. A pass goes through run and a tick through settle,
 * and both get the ChangeLedger, because a change holds readings back and makes earlier ones out
 * of date. The last test uses a whole PaneWidget, whose work place runs each job at once, to see
 * which quiet readings lead to drawing.
 */
#include "pane_support/pane_parts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <optional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pane_support/work_place.hpp"
#include "zorv_ui/widget/stack.hpp"

namespace pane_parts_test {

using namespace std::chrono_literals;
using settings_app::ChangeLedger;
using settings_app::PaneParts;
using Clock = PaneParts::Clock;

// Stands in wherever run and settle want a pane. These tests never lay it out, so its view can
// stay an empty container.
class TestPane final : public settings_app::PaneWidget {
 public:
  std::string_view type_name() const override { return "TestPane"; }
  std::string_view widget_type_name() const override { return "pane_parts_test::TestPane"; }

 protected:
  zorv_ui::widget::WidgetBox build_view() override { return zorv_ui::widget::Container::with_child(nullptr); }
};

// One order of events on a pane with the parts "a" and "b" ("b" is quiet), written as words:
//   "pass@T"      the pane's pass T seconds in (each part whose time has come is asked)
//   "tick@T"      a tick of the loop with no pass due, T seconds in (only quiet parts are asked)
//   "poll:P" / "once:P"  P polls every 3 s from now on / no longer
//   "ok:P" / "fail:P"   P's running reading ends read / failed
//   "stale:P"     P's running reading is judged to predate a change
//   "refresh:P"   P's Refresh is pressed
//   "again:P"     what P shows was changed elsewhere
//   "elsewhere:P" what P shows was just read by other means (a change's own reading)
//   "change" / "changed"  a change of the pane starts / ends
// and the readings started, in order ("P#n": P's n-th attempt), with "|" after each pass.
struct Order {
  // Becomes the gtest case name through the generator at the end of the suite, so it has to be
  // unique and made of letters, digits and underscores only.
  const char* name;
  const char* events;
  const char* started;
};

class PartsInEveryOrder : public testing::TestWithParam<Order> {};

TEST_P(PartsInEveryOrder, EachPartIsAskedByTheOneRule) {
  TestPane pane;
  ChangeLedger ledger;
  PaneParts parts;
  std::vector<std::string> started;
  std::map<std::string, std::uint64_t> running;
  for (const std::string id : {"a", "b"}) {
    parts.add(settings_app::PartSpec{.id = id, .what = "Part " + id},
              [&started, &running, id](settings_app::PaneWidget&, std::uint64_t attempt) {
                // `id` is captured by value because the loop variable is gone after its turn,
                // while the two containers are shared by reference with the script below.
                started.push_back(id + "#" + std::to_string(attempt));
                // Keeps the latest attempt of each part. The ending words look it up with at(),
                // which throws when a script ends a reading that never started.
                running[id] = attempt;
              },
              /*quiet=*/id == "b");
  }
  // The real clock is read once as an origin. Every later time is an offset from it, so a script
  // that spans 20 s takes no waiting.
  const Clock::time_point start = Clock::now();
  Clock::time_point now = start;
  std::istringstream words(GetParam().events);
  for (std::string word; words >> word;) {
    SCOPED_TRACE(word);
    // For a word with neither mark, such as "change", find_first_of gives npos and adding 1 wraps
    // to 0, so arg is the whole word and goes unused.
    const std::string arg = word.substr(word.find_first_of(":@") + 1);
    if (word.starts_with("pass@")) {
      now = start + std::chrono::milliseconds(static_cast<int>(std::stod(arg) * 1000));
      parts.run(pane, ledger, now);
      started.emplace_back("|");
    } else if (word.starts_with("tick@")) {
      now = start + std::chrono::milliseconds(static_cast<int>(std::stod(arg) * 1000));
      // settle returns true here because b, a quiet part, is registered in every script. With loud
      // parts alone it returns false, as the deadline test shows.
      EXPECT_TRUE(parts.settle(pane, ledger, now)) << "the quiet part was not looked at";
      started.emplace_back("|");
    } else if (word.starts_with("poll:")) {
      parts.poll(arg, 3s);
    } else if (word.starts_with("once:")) {
      parts.poll(arg, std::nullopt);
    } else if (word.starts_with("ok:")) {
      // The mark is taken as the reading ends, not as it started, so a change that ran in between
      // would not make this reading look old. Scripts that need such a reading use "stale:"
      // instead.
      parts.ended(arg, running.at(arg), {}, ledger.mark(), now);
    } else if (word.starts_with("fail:")) {
      parts.ended(arg, running.at(arg), std::unexpected(std::string("no answer")), ledger.mark(), now);
      EXPECT_EQ(parts.state(arg).failure, "Part " + arg + " could not be read: no answer");
    } else if (word.starts_with("stale:")) {
      parts.read_after_changes(arg, running.at(arg));
    } else if (word.starts_with("refresh:")) {
      parts.refresh(arg);
    } else if (word.starts_with("again:")) {
      parts.read_again(arg);
    } else if (word.starts_with("elsewhere:")) {
      // This mark is taken after the change has finished when the script says "changed
      // elsewhere:a". That is why the next pass reads only b for that change.
      parts.read_elsewhere(arg, ledger.mark());
    } else if (word == "change") {
      ASSERT_TRUE(ledger.start("k"));
    } else if (word == "changed") {
      (void)ledger.finish("k");
    } else {
      FAIL() << "unknown event " << word;
    }
  }
  std::string all;
  // A space goes only between two readings of the same pass: nothing is put before a "|", after
  // one, or at the very start. Two readings followed by two empty passes give "a#1 b#1|||".
  for (const auto& s : started) all += (all.empty() || s == "|" || all.back() == '|' ? "" : " ") + s;
  EXPECT_EQ(all, GetParam().started);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, PartsInEveryOrder,
    testing::Values(
        Order{"every_part_at_the_first_pass_and_no_second_reading_while_one_runs", "pass@0 pass@0.1 ok:a pass@1",
              "a#1 b#1|||"},
        Order{"a_failed_part_is_asked_again_5_s_after_its_attempt_ended_and_only_it",
              "pass@0 ok:b fail:a pass@1 pass@4.9 pass@5.0 pass@6 ok:a pass@20", "a#1 b#1|||a#2|||"},
        Order{"a_refresh_asks_at_once_and_the_rule_counts_from_its_end",
              "pass@0 ok:b fail:a pass@1 refresh:a pass@2 fail:a pass@6.9 pass@7", "a#1 b#1||a#2||a#3|"},
        Order{"a_refresh_while_a_reading_runs_starts_no_second", "pass@0 refresh:a pass@1 ok:a pass@2",
              "a#1 b#1|||"},
        Order{"a_part_changed_elsewhere_is_read_at_once_or_after_the_reading_that_runs",
              "pass@0 ok:b again:b again:a pass@1 ok:a ok:b pass@2", "a#1 b#1|b#2|a#2|"},
        Order{"a_read_part_is_read_again_once_a_change_ended_after_its_reading_began",
              "pass@0 ok:a ok:b change pass@1 changed pass@2", "a#1 b#1||a#2 b#2|"},
        Order{"a_reading_judged_stale_is_asked_again_only_once_no_change_runs",
              "change pass@0 stale:a ok:b pass@1 changed pass@2", "a#1 b#1||a#2 b#2|"},
        Order{"a_part_a_change_read_itself_is_not_read_again_for_it",
              "pass@0 ok:a ok:b change changed elsewhere:a pass@1", "a#1 b#1|b#2|"},
        Order{"a_polling_part_is_asked_each_interval_from_the_end_of_its_last_reading_never_twice_at_once",
              "poll:a pass@0 ok:a ok:b pass@2.9 pass@3 pass@7 ok:a pass@9.9 pass@10", "a#1 b#1||a#2|||a#3|"},
        Order{"a_failed_polling_part_is_asked_at_its_interval_before_the_failure_rule",
              "poll:a pass@0 fail:a ok:b pass@3", "a#1 b#1|a#2|"},
        Order{"no_part_polls_while_a_change_runs_and_every_part_is_read_once_it_ended",
              "poll:a pass@0 ok:a ok:b change pass@4 changed pass@4.5", "a#1 b#1||a#2 b#2|"},
        Order{"a_part_that_no_longer_polls_is_not_asked_again", "poll:a pass@0 ok:a ok:b once:a pass@10",
              "a#1 b#1||"},
        Order{"a_tick_asks_only_the_quiet_parts_whose_time_has_come",
              "poll:b pass@0 fail:a ok:b tick@2 tick@3 tick@4 ok:b tick@6.9 tick@7", "a#1 b#1||b#2|||b#3|"},
        Order{"a_tick_asks_a_failed_quiet_part_by_the_failure_rule", "pass@0 ok:a fail:b tick@4.9 tick@5",
              "a#1 b#1||b#2|"}),
    [](const testing::TestParamInfo<Order>& info) { return std::string(info.param.name); });

// When the loop is to come back for the parts without input.
TEST(PartsDeadline, FollowsTheIntervalTheFailureRuleAndTheQuietReadingThatRuns) {
  TestPane pane;
  ChangeLedger ledger;
  PaneParts parts;
  std::map<std::string, std::uint64_t> running;
  const auto add = [&](std::string id, bool quiet) {
    parts.add(settings_app::PartSpec{.id = id, .what = id},
              [&running, id](settings_app::PaneWidget&, std::uint64_t attempt) { running[id] = attempt; }, quiet);
  };
  const Clock::time_point t0 = Clock::now();
  // Expected deadlines are written as offsets from t0, the same origin as the times passed in.
  const auto at = [&](std::chrono::milliseconds ms) { return zorv_ui::widget::Deadline::from(t0 + ms); };

  add("loud", false);
  parts.run(pane, ledger, t0);
  EXPECT_EQ(parts.deadline(false, t0), std::nullopt) << "a loud reading's end wakes the loop itself";
  parts.ended("loud", running.at("loud"), {}, ledger.mark(), t0 + 1s);
  EXPECT_EQ(parts.deadline(false, t0 + 1s), std::nullopt) << "a part read, not polling, is not asked again";
  EXPECT_FALSE(parts.settle(pane, ledger, t0 + 1s)) << "a tick over loud parts alone is the pass's";

  parts.poll("loud", 3s);
  // The reading ended at 1 s and the interval is 3 s, which gives 4 s. The first argument of
  // deadline says whether a change runs.
  EXPECT_EQ(parts.deadline(false, t0 + 1s), at(4s)) << "counted from the end of its last reading";
  EXPECT_EQ(parts.deadline(true, t0 + 1s), std::nullopt) << "no polling while a change runs";

  add("quiet", true);
  parts.run(pane, ledger, t0 + 1s);
  // Two times compete here, the poll at 4 s and the look at the quiet reading at 7 s, and the
  // earlier one wins. Ending the poll below leaves the later one.
  EXPECT_EQ(parts.deadline(false, t0 + 2s), at(4s)) << "the interval's end comes before a quiet reading's look";
  parts.poll("loud", std::nullopt);
  // 7 s is 5 s after the time passed in, 2 s. Counted from the start of the quiet reading at 1 s
  // it would be 6 s.
  EXPECT_EQ(parts.deadline(false, t0 + 2s), at(7s)) << "a quiet reading's end asks for no pass: the loop looks again";
  parts.ended("quiet", running.at("quiet"), std::unexpected(std::string("no answer")), ledger.mark(), t0 + 3s);
  EXPECT_EQ(parts.deadline(false, t0 + 3s), at(8s)) << "a failed part is asked again 5 s after its attempt ended";
}

// A quiet part read between passes: the pane is drawn only when what it shows changed.
class QuietPane final : public settings_app::PaneWidget {
 public:
  // Set before the constructor body runs, so the first reading already has a value to return. The
  // test changes it between ticks.
  std::expected<int, std::string> answer = 1;
  std::optional<int> shown;
  int built = 0;

  QuietPane() {
    // With an interval of 0 ms the part is due again at each tick. The last function says whether
    // the view must change: exchange stores the new value and returns the old one, so 1 after 1
    // gives false, while the first value differs from the empty optional and gives true.
    add_part<QuietPane>(
        settings_app::PartSpec{.id = "q", .what = "The level", .every = 0ms},
        [this]() { return answer; },
        [](int value, QuietPane& pane, collab_doc::Document*) { return std::exchange(pane.shown, value) != value; });
  }
  std::string_view type_name() const override { return "QuietPane"; }
  std::string_view widget_type_name() const override { return "pane_parts_test::QuietPane"; }
  // Takes the mark as well as reading it, so each step has to call it once or a leftover would
  // count for the next step.
  bool view_asked() { return take_structure_dirty_own_first(); }

 protected:
  zorv_ui::widget::WidgetBox build_view() override { return zorv_ui::widget::Container::with_child(nullptr); }
};

TEST(QuietPart, IsDrawnOnlyWhenItsValueOrItsLineChanged) {
  // Each job runs to its end as it starts, on this thread.
  auto place = std::make_shared<settings_app::WorkPlace>(
      local_state::new_status(), [](std::optional<std::string>, std::move_only_function<void()> body) {
        body();
        return true;
      });
  // Stands before the pane because the pane's constructor is handed no work place of its own.
  const settings_app::WorkPlace::Building building(place);
  QuietPane pane;
  struct Step {
    const char* what;
    std::expected<int, std::string> answer;
    bool drawn;
  };
  // The order matters, as each step is compared with what the one before left. A failure has no
  // value to store, so `shown` stays 2 through the three failing steps; the last step brings 2
  // again, the value function reports no change, and the pane is still drawn because the failure
  // line goes away.
  const Step steps[] = {
      {"the same value again", 1, false},
      {"another value", 2, true},
      {"a failure", std::unexpected(std::string("no answer")), true},
      {"the same failure", std::unexpected(std::string("no answer")), false},
      {"another failure", std::unexpected(std::string("timed out")), true},
      {"the value read before: the line goes", 2, true},
  };
  ASSERT_TRUE(place->take_quiet()) << "the first reading is drawn";
  EXPECT_EQ(pane.shown, 1);
  (void)pane.view_asked();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    pane.answer = step.answer;
    ASSERT_TRUE(pane.start_due_readings()) << "a tick over a quiet part needs no pass";
    EXPECT_EQ(place->take_quiet(), step.drawn);
    EXPECT_EQ(pane.view_asked(), step.drawn);
    EXPECT_EQ(pane.part("q").failure.has_value(), !step.answer.has_value());
  }
  EXPECT_EQ(pane.part("q").failure, std::nullopt);
  EXPECT_TRUE(pane.part("q").read);
}

}  // namespace pane_parts_test
