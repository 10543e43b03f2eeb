#include "pane_support/pane_parts.hpp"

#include <gtest/gtest.h>

#include <chrono>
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

class TestPane final : public settings_app::PaneWidget {
 public:
  std::string_view type_name() const override { return "TestPane"; }
  std::string_view widget_type_name() const override { return "pane_parts_test::TestPane"; }

 protected:
  zorv_ui::widget::WidgetBox build_view() override { return zorv_ui::widget::Container::with_child(nullptr); }
};

// One order of events on a pane with the parts "a" and "b", written as words:
//   "pass@T"      the pane's pass T seconds in (each part whose time has come is asked)
//   "ok:P" / "fail:P"   P's running reading ends read / failed
//   "stale:P"     P's running reading is judged to predate a change
//   "refresh:P"   P's Refresh is pressed
//   "again:P"     what P shows was changed elsewhere
//   "change" / "changed"  a change of the pane starts / ends
// and the readings started, in order ("P#n": P's n-th attempt), with "|" after each pass.
struct Order {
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
                started.push_back(id + "#" + std::to_string(attempt));
                running[id] = attempt;
              });
  }
  const Clock::time_point start = Clock::now();
  Clock::time_point now = start;
  std::istringstream words(GetParam().events);
  for (std::string word; words >> word;) {
    SCOPED_TRACE(word);
    const std::string arg = word.substr(word.find_first_of(":@") + 1);
    if (word.starts_with("pass@")) {
      now = start + std::chrono::milliseconds(static_cast<int>(std::stod(arg) * 1000));
      parts.run(pane, ledger, now);
      started.emplace_back("|");
    } else if (word.starts_with("ok:")) {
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
    } else if (word == "change") {
      ASSERT_TRUE(ledger.start("k"));
    } else if (word == "changed") {
      (void)ledger.finish("k");
    } else {
      FAIL() << "unknown event " << word;
    }
  }
  std::string all;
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
              "change pass@0 stale:a ok:b pass@1 changed pass@2", "a#1 b#1||a#2 b#2|"}),
    [](const testing::TestParamInfo<Order>& info) { return std::string(info.param.name); });

}  // namespace pane_parts_test
