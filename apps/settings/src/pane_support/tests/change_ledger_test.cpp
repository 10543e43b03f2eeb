/*
 * Checks how readings of a system's state are kept apart from changes still being made to it. A
 * table of event orders is replayed word by word against a fresh ChangeLedger: a mark taken when a
 * reading begins is judged when it arrives, and the ledger then says whether a reading is owed.
 * Separate tests cover two changes of one control, a run of reads cut short by a time-out, and a
 * value that outlives a later failed read.
 */
#include "pane_support/change_ledger.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "pane_support/readings.hpp"

namespace change_ledger_test {

using settings_app::ChangeLedger;
using Verdict = ChangeLedger::Verdict;

// One order of events, written as words: "read" a reading begins (its mark is taken), "start:K" /
// "end:K" a change of K starts / ends, "judge" the reading arrives, "due" / "not-due" whether the
// pane is to start its owed reading at that point.
struct Order {
  // Also becomes the test's name, so it must be unique in the table and use only letters, digits
  // and underscores, as GoogleTest requires.
  const char* name;
  // Split at white space and replayed from left to right; "read" has to come before "judge", or
  // the mark judged would be the initial 0.
  const char* events;
  Verdict verdict;  // what "judge" answers
  // GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its
  // raw bytes.
  friend void PrintTo(const Order& order, std::ostream* out) { *out << order.name; }
};

class ReadingAgainstChanges : public testing::TestWithParam<Order> {};

TEST_P(ReadingAgainstChanges, StaleReadingIsNeverAppliedAndOwedOneFollowsTheLastChange) {
  ChangeLedger ledger;
  ChangeLedger::Mark mark = 0;
  std::istringstream words(GetParam().events);
  for (std::string word; words >> word;) {
    SCOPED_TRACE(word);
    if (word == "read") {
      mark = ledger.mark();
    } else if (word.starts_with("start:")) {
      // The prefix is six characters long, so "start:a" starts a change of "a". A refused start
      // ends the test, as the rest of the row would then mean nothing.
      ASSERT_TRUE(ledger.start(word.substr(6)));
    } else if (word.starts_with("end:")) {
      ledger.finish(word.substr(4));
    } else if (word == "judge") {
      EXPECT_EQ(ledger.judge(mark), GetParam().verdict);
    } else if (word == "due") {
      EXPECT_TRUE(ledger.take_due_reading());
      // Taking the owed reading also clears the debt, so a second ask must answer false.
      EXPECT_FALSE(ledger.take_due_reading()) << "an owed reading is due once";
    } else if (word == "not-due") {
      EXPECT_FALSE(ledger.take_due_reading());
    } else {
      FAIL() << "unknown event " << word;
    }
  }
}

// The verdict depends on what still runs when the reading arrives. In other_change_still_runs, a
// ends but b runs, so the answer is after_changes and the reading falls due only at end:b. In the
// read_again rows nothing runs any more, so the caller reads again at once and no reading is left
// owed.
INSTANTIATE_TEST_SUITE_P(
    EveryOrder, ReadingAgainstChanges,
    testing::Values(
        Order{"no_change", "read judge not-due", Verdict::apply},
        Order{"change_ended_before_reading", "start:a end:a read judge not-due", Verdict::apply},
        Order{"change_runs_through_reading", "start:a read judge not-due end:a due", Verdict::after_changes},
        Order{"change_starts_during_reading", "read start:a judge not-due end:a due", Verdict::after_changes},
        Order{"change_starts_and_ends_during_reading", "read start:a end:a judge not-due", Verdict::read_again},
        Order{"change_began_first_ended_during_reading", "start:a read end:a judge not-due", Verdict::read_again},
        Order{"owed_until_the_last_of_two_changes", "read start:a start:b end:a judge not-due end:b due",
              Verdict::after_changes},
        Order{"other_change_still_runs", "start:a read start:b end:a judge not-due end:b due", Verdict::after_changes},
        Order{"two_changes_ended_during_reading", "read start:a start:b end:b end:a judge not-due",
              Verdict::read_again}),
    [](const testing::TestParamInfo<Order>& info) { return std::string(info.param.name); });

TEST(ChangeLedger, SecondChangeOfTheSameControlIsRefusedAndTheRunningOneNamed) {
  ChangeLedger ledger;
  ASSERT_TRUE(ledger.start("network.hotspot"));
  ASSERT_TRUE(ledger.start("network.vpn.work"));
  // The refused start must leave no trace: the single finish below is enough to free the control
  // for a new start.
  EXPECT_FALSE(ledger.start("network.hotspot"));
  EXPECT_EQ(ledger.running_change(), "network.hotspot");
  ledger.finish("network.hotspot");
  EXPECT_EQ(ledger.running_change(), "network.vpn.work");
  EXPECT_TRUE(ledger.start("network.hotspot"));
  ledger.finish("network.hotspot");
  ledger.finish("network.vpn.work");
  EXPECT_TRUE(ledger.idle());
  EXPECT_EQ(ledger.running_change(), std::nullopt);
}

TEST(ReadsInTurn, FirstTimeOutEndsTheRunAndOtherFailuresDoNot) {
  const std::string timeout = "nmcli timed out after 10 seconds";
  settings_app::ReadsInTurn ask;
  int calls = 0;
  // The text is captured by value because the returned lambda outlives this call's parameter; the
  // counter is shared by reference.
  auto fails_with = [&](std::string text) {
    return [&calls, text]() -> std::expected<int, std::string> {
      ++calls;
      return std::unexpected(text);
    };
  };
  EXPECT_EQ(ask(fails_with("no such device")).error(), "no such device");
  EXPECT_FALSE(ask.hung());
  EXPECT_EQ(ask([&]() -> std::expected<int, std::string> { ++calls; return 4; }).value(), 4);
  EXPECT_EQ(ask(fails_with(timeout)).error(), timeout);
  // This callable must not run: the earlier time-out is answered in its place, so calls stays at 3
  // (one failure, one value, one time-out).
  EXPECT_EQ(ask([&]() -> std::expected<int, std::string> { ++calls; return 5; }).error(), timeout);
  EXPECT_EQ(calls, 3) << "no read runs after the time-out";
}

TEST(ReadState, FailureKeepsTheLastGoodValueBesideItsReason) {
  settings_app::ReadState<std::vector<std::string>> profiles;
  profiles.take(std::unexpected(std::string("nmcli timed out")));
  EXPECT_FALSE(profiles.known());
  profiles.take(std::vector<std::string>{"Lab", "Home"});
  profiles.take(std::unexpected(std::string("nmcli timed out")));
  ASSERT_TRUE(profiles.known());
  EXPECT_EQ(*profiles.last, (std::vector<std::string>{"Lab", "Home"}));
  EXPECT_EQ(profiles.failure, "nmcli timed out");
  // An empty list is a good reading, not a missing one: it replaces the two names and clears the
  // failure.
  profiles.take(std::vector<std::string>{});
  EXPECT_EQ(profiles.last, std::vector<std::string>{});
  EXPECT_FALSE(profiles.failed());
  EXPECT_EQ(settings_app::unreadable_text("Network details", "nmcli timed out"),
            "Network details could not be read: nmcli timed out");
}

}  // namespace change_ledger_test
