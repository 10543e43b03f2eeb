// An unread part of the shown pane is asked again 5 s after its last attempt ended, one attempt at
// a time; a part that reads is left alone.
#include <gtest/gtest.h>

#include "pane_support/reread.hpp"

namespace reread_test {

using settings_app::RereadRule;
using namespace std::chrono_literals;

TEST(RereadRule, AnUnreadPartIsAskedAgainAfterItsLastAttemptOneAttemptAtATime) {
  const auto t0 = RereadRule::Clock::time_point{} + 100s;
  RereadRule rule;
  // Nothing failed yet: no attempt is due and the loop need not wake.
  EXPECT_FALSE(rule.start_if_due(t0 + 60s));
  EXPECT_FALSE(rule.deadline());

  rule.started();
  rule.ended(false, t0);
  EXPECT_TRUE(rule.unread());
  ASSERT_TRUE(rule.deadline());
  EXPECT_EQ(rule.deadline()->time_point(), t0 + 5s);
  EXPECT_FALSE(rule.start_if_due(t0 + 4999ms));
  EXPECT_TRUE(rule.start_if_due(t0 + 5s));
  // The attempt runs: none other starts, however long it takes, and nothing wakes the loop for it.
  EXPECT_FALSE(rule.start_if_due(t0 + 60s));
  EXPECT_FALSE(rule.deadline());

  // It failed again: the next one counts from its end, not from the first failure.
  rule.ended(false, t0 + 30s);
  EXPECT_FALSE(rule.start_if_due(t0 + 34s));
  EXPECT_TRUE(rule.start_if_due(t0 + 35s));

  // Read at last: nothing more is asked.
  rule.ended(true, t0 + 36s);
  EXPECT_FALSE(rule.unread());
  EXPECT_FALSE(rule.start_if_due(t0 + 600s));
  EXPECT_FALSE(rule.deadline());
}

TEST(RereadRule, AnAttemptStartedElsewhereHoldsTheRulesOwnBack) {
  const auto t0 = RereadRule::Clock::time_point{} + 100s;
  RereadRule rule(1s);
  rule.ended(false, t0);
  // Refresh pressed meanwhile: its reading is the attempt.
  rule.started();
  EXPECT_FALSE(rule.start_if_due(t0 + 10s));
  rule.ended(false, t0 + 10s);
  EXPECT_FALSE(rule.start_if_due(t0 + 10500ms));
  EXPECT_TRUE(rule.start_if_due(t0 + 11s));
}

TEST(RereadRule, EarlierPicksTheFirstDeadlineOfTwo) {
  const auto a = zorv_ui::widget::Deadline{.seconds = 3, .nanos = 0};
  const auto b = zorv_ui::widget::Deadline{.seconds = 2, .nanos = 5};
  EXPECT_EQ(settings_app::earlier(a, b), b);
  EXPECT_EQ(settings_app::earlier(std::nullopt, a), a);
  EXPECT_EQ(settings_app::earlier(b, std::nullopt), b);
  EXPECT_FALSE(settings_app::earlier(std::nullopt, std::nullopt));
}

}  // namespace reread_test
