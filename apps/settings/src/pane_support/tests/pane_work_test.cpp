#include "pane_support/pane_work.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace pane_work_test {

using settings_app::ChangeLedger;
using settings_app::ChangeOutcome;
using Result = std::expected<std::string, std::string>;

// The workers of one pane, held: each job runs only when the test says its worker got that far.
class HeldWorkers {
 public:
  settings_app::workers::Spawner spawner() {
    return [this](std::optional<std::string>, std::move_only_function<void()> body) {
      if (m_refuse) return false;
      m_bodies.emplace(m_naming, std::move(body));
      return true;
    };
  }
  // The job about to be started is called `name`.
  void naming(std::string name) { m_naming = std::move(name); }
  void refuse(bool refuse) { m_refuse = refuse; }
  // Runs the job `name` to its end on this thread, as its worker would; false when there is none.
  bool end(const std::string& name) {
    auto it = m_bodies.find(name);
    if (it == m_bodies.end()) return false;
    auto body = std::move(it->second);
    m_bodies.erase(it);
    body();
    return true;
  }

 private:
  std::map<std::string, std::move_only_function<void()>> m_bodies;
  std::string m_naming;
  bool m_refuse = false;
};

std::string verdict_name(ChangeLedger::Verdict verdict) {
  switch (verdict) {
    case ChangeLedger::Verdict::apply:
      return "apply";
    case ChangeLedger::Verdict::read_again:
      return "read-again";
    case ChangeLedger::Verdict::after_changes:
      return "after-changes";
  }
  return "?";
}

// One order of events, written as words:
//   "change:K"   a change of K starts (its job held); "change:K=busy" it is refused, nothing starts
//   "read:R"     a reading R starts (its job held)
//   "throws:J"   job J will throw when it runs; "no-thread" the next worker cannot be started
//   "end:J"      job J's worker ends; "take" the pane takes what is in
//   "wait:K:Op"  the request Op waits on the change K; "wait:K:Op=none" no change K runs
//   "runs:K" / "ended:K"  whether the ledger holds K running
//   "drop"       the pane goes; its changes stay in the ledger until their workers return
//   "mark" / "judged:V"  a successor's reading begins / lands and is judged V by the ledger
// and what the pane saw, in order: each change's finish ("K: <result>"), each reading's verdict
// ("R: apply|read-again|after-changes") and each outcome published ("Op <- <message>").
struct Order {
  const char* name;
  const char* events;
  const char* seen;
  friend void PrintTo(const Order& order, std::ostream* out) { *out << order.name; }
};

class PaneWorkInEveryOrder : public testing::TestWithParam<Order> {};

TEST_P(PaneWorkInEveryOrder, ChangesEndWhenTakenReadingsAreJudgedAndWaitingRequestsAnswered) {
  HeldWorkers held;
  auto ledger = std::make_shared<ChangeLedger>();
  int pane = 0;
  auto work = std::make_unique<settings_app::PaneWork<>>(ledger, &pane, held.spawner());
  std::vector<std::string> seen;
  work->set_publish([&](const std::string& key, const ChangeOutcome& outcome) {
    seen.push_back(key + " <- " + (outcome.succeeded ? "" : "failed: ") + outcome.message);
  });
  std::map<std::string, bool> throws;
  ChangeLedger::Mark mark = 0;
  const auto job = [&throws](std::string name) {
    return [&throws, name]() -> Result {
      if (throws[name]) throw std::runtime_error(name + " threw");
      return name + " done";
    };
  };
  std::istringstream words(GetParam().events);
  for (std::string word; words >> word;) {
    SCOPED_TRACE(word);
    const auto arg = word.substr(word.find(':') + 1);
    if (word.starts_with("change:")) {
      const bool busy = arg.ends_with("=busy");
      const std::string key = busy ? arg.substr(0, arg.size() - 5) : arg;
      held.naming(key);
      const bool started = work->start_change(key, job(key), [&seen, key](Result result) {
        seen.push_back(key + ": " + (result ? *result : "failed: " + result.error()));
        return ChangeOutcome{result.has_value(), result ? *result : result.error()};
      });
      EXPECT_EQ(started, !busy);
    } else if (word.starts_with("read:")) {
      held.naming(arg);
      work->start_reading(job(arg), [&seen, &ledger, arg](Result, ChangeLedger::Mark mark) {
        seen.push_back(arg + ": " + verdict_name(ledger->judge(mark)));
      });
    } else if (word.starts_with("throws:")) {
      throws[arg] = true;
    } else if (word == "no-thread") {
      held.refuse(true);
    } else if (word.starts_with("end:")) {
      ASSERT_TRUE(held.end(arg)) << "no worker of " << arg << " waits";
    } else if (word == "take") {
      work->take_results();
    } else if (word.starts_with("wait:")) {
      const bool none = arg.ends_with("=none");
      const std::string rest = none ? arg.substr(0, arg.size() - 5) : arg;
      const auto colon = rest.find(':');
      EXPECT_EQ(work->wait(rest.substr(0, colon), rest.substr(colon + 1)), !none);
    } else if (word.starts_with("runs:")) {
      EXPECT_TRUE(ledger->running(arg));
    } else if (word.starts_with("ended:")) {
      EXPECT_FALSE(ledger->running(arg));
    } else if (word == "drop") {
      work.reset();
    } else if (word == "mark") {
      mark = ledger->mark();
    } else if (word.starts_with("judged:")) {
      EXPECT_EQ(verdict_name(ledger->judge(mark)), arg);
    } else {
      FAIL() << "unknown event " << word;
    }
    if (word != "no-thread") held.refuse(false);
  }
  std::string all;
  for (const auto& line : seen) all += (all.empty() ? "" : " | ") + line;
  EXPECT_EQ(all, GetParam().seen);
}

INSTANTIATE_TEST_SUITE_P(
    HeldJobs, PaneWorkInEveryOrder,
    testing::Values(
        Order{"reading_alone", "read:r end:r take", "r: apply"},
        Order{"change_runs_until_its_result_is_taken",
              "change:a runs:a end:a runs:a take ended:a", "a: a done"},
        Order{"second_change_of_a_key_waits_for_the_first_to_be_taken",
              "change:a change:a=busy end:a change:a=busy take change:a end:a take", "a: a done | a: a done"},
        Order{"reading_that_lands_while_a_change_runs", "change:a read:r end:r take end:a take",
              "r: after-changes | a: a done"},
        Order{"reading_begun_while_a_change_ran_lands_after_it_was_taken",
              "change:a read:r end:a take end:r take", "a: a done | r: read-again"},
        Order{"reading_begun_before_a_change_lands_after_it_was_taken",
              "read:r change:a end:a take end:r take", "a: a done | r: read-again"},
        Order{"results_taken_together_end_the_change_before_the_reading_is_judged",
              "read:r change:a end:a end:r take", "a: a done | r: read-again"},
        Order{"reading_begun_after_the_change_was_taken", "change:a end:a take read:r end:r take",
              "a: a done | r: apply"},
        Order{"requests_waiting_on_a_change_get_its_outcome",
              "change:a wait:a:op1 wait:b:op2=none wait:a:op2 end:a take",
              "a: a done | op1 <- a done | op2 <- a done"},
        Order{"a_waiting_request_gets_the_failure_of_a_job_that_threw",
              "throws:a change:a wait:a:op1 end:a take ended:a", "a: failed: a threw | op1 <- failed: a threw"},
        Order{"no_thread_ends_the_change_failed_at_the_next_take",
              "no-thread change:a runs:a wait:a:op1 take ended:a",
              "a: failed: no worker thread could be started | op1 <- failed: no worker thread could be started"},
        Order{"a_reading_without_a_thread_is_judged_like_any_other", "change:a no-thread read:r take end:a take",
              "r: after-changes | a: a done"},
        Order{"a_change_outlives_its_dropped_pane_until_its_worker_returns_and_answers_nothing",
              "change:a wait:a:op1 drop runs:a mark judged:after-changes end:a ended:a judged:read-again",
              ""},
        Order{"a_reading_of_the_dropped_pane_ends_nothing", "change:a read:r drop end:r runs:a end:a ended:a", ""}),
    [](const testing::TestParamInfo<Order>& info) { return std::string(info.param.name); });

}  // namespace pane_work_test
