#include "pane_support/work_place.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "sim_device/tests/temp_dir.hpp"
#include "zorv_ui/widget/stack.hpp"

#include <chrono>
#include <fstream>
#include <thread>

// The test's way to start readings of a place directly, as the pane base does for its parts.
struct settings_app::WorkPlaceTesting {
  static ReadingKey key() { return {}; }
};

namespace work_place_test {

// A pane, or anything but the pane base, cannot make the key a reading takes: a reading started
// outside the parts a pane declares does not build.
static_assert(!std::is_default_constructible_v<settings_app::ReadingKey>);

using settings_app::ChangeLedger;
using settings_app::ChangeOutcome;
using settings_app::OperationStatus;
using settings_app::WorkPlace;
using Result = std::expected<std::string, std::string>;

// The workers of one pane, held: each job runs only when the test says its worker got that far.
class HeldWorkers {
 public:
  settings_app::workers::Spawner spawner() {
    return [this](std::optional<std::string>, std::move_only_function<void()> body) {
      if (m_refuse) return false;
      m_bodies.push_back(std::move(body));
      return true;
    };
  }
  void refuse(bool refuse) { m_refuse = refuse; }
  // Runs the worker started `index`-th (from 0) to its end on this thread; false when there is none.
  bool end(std::size_t index) {
    if (index >= m_bodies.size() || !m_bodies[index]) return false;
    auto body = std::move(m_bodies[index]);
    body();
    return true;
  }
  [[nodiscard]] std::size_t started() const { return m_bodies.size(); }

 private:
  std::vector<std::move_only_function<void()>> m_bodies;
  bool m_refuse = false;
};

// An instance of the pane: it draws nothing.
class TestPane final : public settings_app::PaneWidget {
 public:
  std::string_view type_name() const override { return "TestPane"; }
  std::string_view widget_type_name() const override { return "work_place_test::TestPane"; }

 protected:
  zorv_ui::widget::WidgetBox build_view() override { return zorv_ui::widget::Container::with_child(nullptr); }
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
//   "change:K/J"     a change of key K with the job J asks to start; "change:K/J~L" in the lane L;
//                    "…=kept" it is kept to start later rather than started now
//   "read:R"         a reading R starts
//   "quiet:R=same"   a quiet reading R starts whose answer draws nothing new; "quiet:R=new" one whose does
//   "between"        the root takes quiet readings between passes; seen "pass" when one is due, else "no pass"
//   "throws:J"       job J will throw when it runs; "no-thread" the next worker cannot be started
//   "end:J"          job J's worker ends
//   "take"           the shown instance takes what is in at its pass; "root" the root takes what is left
//   "show" / "drop"  an instance of the pane is built (and attached) / dropped
//   "ask:Op"         the request Op is marked running in the status cell
//   "change:K/J>M/J2" its finish starts the change M with the job J2 and passes the requests
//                    waiting on K to it ("passed on"); "change:K/J>M" it only tries to ("not passed")
//   "pass:K"         passing requests on to K outside any finish, which is refused
//   "wait:K:Op"      Op waits on the change of K; "…=none" nothing of K runs or waits
//   "answered:Op"    the status cell holds Op's outcome (see `seen`); "open:Op" it still runs
//   "runs:K" / "ended:K"  whether the ledger holds K running
// and what the test saw, in order: each change's finish ("K: <result> (pane|none)"), each reading's
// verdict ("R: apply|read-again|after-changes") and each outcome the status cell held when
// asked ("Op <- <message>").
struct Order {
  const char* name;
  const char* events;
  const char* seen;
  friend void PrintTo(const Order& order, std::ostream* out) { *out << order.name; }
};

class WorkPlaceInEveryOrder : public testing::TestWithParam<Order> {};

TEST_P(WorkPlaceInEveryOrder, ChangesOutliveTheirInstanceReadingsAreJudgedAndRequestsAnswered) {
  HeldWorkers held;
  settings_app::StatusCell status = local_state::new_status();
  auto place = std::make_shared<WorkPlace>(status, held.spawner());
  std::unique_ptr<TestPane> pane;
  collab_doc::Document doc;
  std::vector<std::string> seen;
  std::map<std::string, bool> throws;
  std::map<std::string, std::size_t> worker_of;
  const auto job = [&throws](std::string name) {
    return [&throws, name]() -> Result {
      if (throws[name]) throw std::runtime_error(name + " threw");
      return name + " done";
    };
  };
  const auto show = [&] {
    const WorkPlace::Building building(place);
    pane = std::make_unique<TestPane>();
  };
  // A change of `key` running the job `name`. With `then` ("K/J"), its finish starts the change K
  // running J and passes the requests waiting on it to that change; with `then` "K" it only tries
  // to pass them to K.
  std::function<bool(std::string, std::string, std::string, std::string)> start_change =
      [&](std::string key, std::string name, std::string lane, std::string then) {
        // The job's worker is the next one started, now or when the change's turn comes.
        const std::size_t before = held.started();
        const bool started = place->change<TestPane>(
            key,
            [job, name]() mutable { return job(name)(); },
            [&seen, &place, &start_change, key, then](Result result, TestPane* instance, collab_doc::Document*) {
              seen.push_back(key + ": " + (result ? *result : "failed: " + result.error()) +
                             (instance != nullptr ? " (pane)" : " (none)"));
              if (!then.empty()) {
                const auto slash = then.find('/');
                const std::string next = then.substr(0, slash);
                if (slash != std::string::npos) (void)start_change(next, then.substr(slash + 1), {}, {});
                seen.emplace_back(place->pass_waiting_to(next) ? "passed on" : "not passed");
              }
              return ChangeOutcome{result.has_value(), result ? *result : result.error()};
            },
            {}, lane);
        // A kept change's worker is told once its turn came.
        worker_of[name] = started ? before : static_cast<std::size_t>(-1);
        return started;
      };
  show();
  std::istringstream words(GetParam().events);
  for (std::string word; words >> word;) {
    SCOPED_TRACE(word);
    const auto arg = word.substr(word.find(':') + 1);
    if (word.starts_with("change:")) {
      std::string spec = arg;
      const bool kept = spec.ends_with("=kept");
      if (kept) spec.resize(spec.size() - 5);
      std::string then;
      if (const auto arrow = spec.find('>'); arrow != std::string::npos) {
        then = spec.substr(arrow + 1);
        spec.resize(arrow);
      }
      std::string lane;
      if (const auto tilde = spec.find('~'); tilde != std::string::npos) {
        lane = spec.substr(tilde + 1);
        spec.resize(tilde);
      }
      EXPECT_EQ(start_change(spec.substr(0, spec.find('/')), spec.substr(spec.find('/') + 1), lane, then), !kept);
    } else if (word.starts_with("read:")) {
      const std::size_t worker = held.started();
      place->reading<TestPane>(settings_app::WorkPlaceTesting::key(), job(arg), [&seen, &place, arg](Result, ChangeLedger::Mark mark, TestPane&,
                                                               collab_doc::Document&) {
        seen.push_back(arg + ": " + verdict_name(place->ledger().judge(mark)));
      });
      worker_of[arg] = worker;
    } else if (word.starts_with("quiet:")) {
      const std::string name = arg.substr(0, arg.find('='));
      const bool drawn = arg.ends_with("=new");
      const std::size_t worker = held.started();
      place->quiet_reading<TestPane>(settings_app::WorkPlaceTesting::key(), job(name), [&seen, &place, name, drawn](Result, ChangeLedger::Mark mark, TestPane&,
                                                                              collab_doc::Document* at_pass) {
        seen.push_back(name + ": " + verdict_name(place->ledger().judge(mark)) +
                       (at_pass != nullptr ? " (pass)" : " (between)"));
        return drawn;
      });
      worker_of[name] = worker;
    } else if (word == "between") {
      seen.emplace_back(place->take_quiet() ? "pass" : "no pass");
    } else if (word.starts_with("throws:")) {
      throws[arg] = true;
    } else if (word == "no-thread") {
      held.refuse(true);
      continue;
    } else if (word.starts_with("end:")) {
      // A kept change's worker is the one started when its turn came: the last started not yet ended.
      std::size_t index = worker_of.at(arg);
      if (index == static_cast<std::size_t>(-1)) index = held.started() - 1;
      ASSERT_TRUE(held.end(index)) << "no worker of " << arg << " waits";
    } else if (word == "take") {
      ASSERT_TRUE(pane) << "no instance is shown";
      place->take_results(pane.get(), &doc);
    } else if (word == "root") {
      place->take_unattended();
    } else if (word == "show") {
      show();
    } else if (word == "drop") {
      pane.reset();
    } else if (word.starts_with("ask:")) {
      (void)local_state::set_status(status, OperationStatus::running(arg));
    } else if (word.starts_with("wait:")) {
      const bool none = arg.ends_with("=none");
      const std::string rest = none ? arg.substr(0, arg.size() - 5) : arg;
      const auto colon = rest.find(':');
      EXPECT_EQ(place->wait(rest.substr(0, colon), rest.substr(colon + 1)), !none);
    } else if (word.starts_with("pass:")) {
      EXPECT_FALSE(place->pass_waiting_to(arg)) << "passed on outside a finish";
    } else if (word.starts_with("answered:")) {
      const OperationStatus now = local_state::get_status(status);
      EXPECT_TRUE(now.is_finished() && now.key == arg) << now.key;
      seen.push_back(arg + " <- " + (now.state == OperationStatus::State::succeeded ? "" : "failed: ") + now.message);
    } else if (word.starts_with("open:")) {
      EXPECT_TRUE(local_state::get_status(status).is_running(arg));
    } else if (word.starts_with("runs:")) {
      EXPECT_TRUE(place->ledger().running(arg));
    } else if (word.starts_with("ended:")) {
      EXPECT_FALSE(place->ledger().running(arg));
    } else {
      FAIL() << "unknown event " << word;
    }
    held.refuse(false);
  }
  std::string all;
  for (const auto& line : seen) all += (all.empty() ? "" : " | ") + line;
  EXPECT_EQ(all, GetParam().seen);
}

INSTANTIATE_TEST_SUITE_P(
    HeldJobs, WorkPlaceInEveryOrder,
    testing::Values(
        Order{"reading_alone", "read:r end:r take", "r: apply"},
        Order{"change_runs_until_its_result_is_taken", "change:a/j runs:a end:j runs:a take ended:a",
              "a: j done (pane)"},
        Order{"reading_that_lands_while_a_change_runs", "change:a/j read:r end:r take end:j take",
              "r: after-changes | a: j done (pane)"},
        Order{"reading_begun_while_a_change_ran_lands_after_it_was_taken",
              "change:a/j read:r end:j take end:r take", "a: j done (pane) | r: read-again"},
        Order{"results_taken_together_end_the_change_before_the_reading_is_judged",
              "read:r change:a/j end:j end:r take", "a: j done (pane) | r: read-again"},
        Order{"a_change_ends_with_no_instance_once_the_pane_was_dropped",
              "change:a/j drop end:j runs:a root ended:a", "a: j done (none)"},
        Order{"a_request_waiting_on_a_change_is_answered_with_no_instance",
              "ask:op1 change:a/j wait:a:op1 drop end:j open:op1 root answered:op1",
              "a: j done (none) | op1 <- j done"},
        Order{"the_next_instance_takes_what_ended_while_none_was_shown", "change:a/j drop end:j show take ended:a",
              "a: j done (pane)"},
        Order{"a_reading_is_dropped_with_no_instance", "read:r drop end:r root show take", ""},
        Order{"a_reading_waits_for_the_shown_instances_pass", "read:r end:r root take", "r: apply"},
        Order{"a_change_of_a_running_key_is_kept_and_the_last_asked_replaces_one_kept",
              "change:a/j1 change:a/j2=kept change:a/j3=kept end:j1 take runs:a end:j3 take ended:a",
              "a: j1 done (pane) | a: j3 done (pane)"},
        Order{"changes_of_one_lane_run_in_the_order_asked",
              "change:a/j1~L change:b/j2~L=kept change:c/j3 end:j3 take end:j1 take runs:b end:j2 take",
              "c: j3 done (pane) | a: j1 done (pane) | b: j2 done (pane)"},
        Order{"a_request_waiting_on_a_kept_change_is_answered_by_it",
              "ask:op1 change:a/j1 change:a/j2=kept wait:a:op1 end:j1 take open:op1 end:j2 take answered:op1",
              "a: j1 done (pane) | a: j2 done (pane) | op1 <- j2 done"},
        Order{"a_kept_change_starts_when_its_turn_comes_with_no_instance",
              "ask:op1 change:a/j1 change:a/j2=kept wait:a:op1 drop end:j1 root end:j2 root answered:op1",
              "a: j1 done (none) | a: j2 done (none) | op1 <- j2 done"},
        Order{"a_waiting_request_gets_the_failure_of_a_job_that_threw",
              "ask:op1 throws:j change:a/j wait:a:op1 end:j take ended:a answered:op1",
              "a: failed: j threw (pane) | op1 <- failed: j threw"},
        Order{"no_thread_ends_the_change_failed_at_the_next_take",
              "ask:op1 no-thread change:a/j runs:a wait:a:op1 take ended:a answered:op1",
              "a: failed: no worker thread could be started (pane) | op1 <- failed: no worker thread could be "
              "started"},
        Order{"waiting_on_nothing_is_refused", "wait:a:op1=none", ""},
        Order{"a_finish_passes_its_requests_to_the_change_it_started_which_answers_them",
              "ask:op1 change:a/j>b/j2 wait:a:op1 end:j take ended:a runs:b open:op1 drop end:j2 root answered:op1",
              "a: j done (pane) | passed on | b: j2 done (none) | op1 <- j2 done"},
        Order{"requests_passed_to_nothing_are_answered_by_the_finish_that_tried",
              "ask:op1 change:a/j>b wait:a:op1 end:j take answered:op1", "a: j done (pane) | not passed | op1 <- j done"},
        Order{"passing_on_outside_a_finish_is_refused", "ask:op1 change:a/j wait:a:op1 pass:a end:j take answered:op1",
              "a: j done (pane) | op1 <- j done"},
        Order{"a_quiet_reading_that_draws_nothing_new_asks_for_no_pass", "quiet:r=same end:r between",
              "r: apply (between) | no pass"},
        Order{"a_quiet_reading_that_draws_something_new_asks_for_a_pass", "quiet:r=new end:r between",
              "r: apply (between) | pass"},
        Order{"a_quiet_reading_not_ended_asks_for_nothing", "quiet:r=new between end:r take", "no pass | r: apply (pass)"},
        Order{"a_change_that_ended_first_keeps_the_quiet_reading_after_it_for_the_pass",
              "change:a/j quiet:r=same end:j end:r between runs:a take ended:a",
              "pass | a: j done (pane) | r: read-again (pass)"},
        Order{"a_quiet_reading_with_no_instance_is_left_to_the_pass", "quiet:r=same drop end:r between root show take",
              "pass"}),
    [](const testing::TestParamInfo<Order>& info) { return std::string(info.param.name); });

// A file another program rewrites, watched by the place for the run: only a change of what the
// pane reads of it is told, once, to whichever instance asks; the watch keeps the place at rest
// (no job, no change), is set once per id, and ends with the place.
TEST(WorkPlaceWatch, TellsAChangeOfWhatIsReadOnceAndKeepsThePlaceAtRest) {
  using namespace std::chrono_literals;
  sim_device::testing::TempDir dir;
  const auto file = dir.path() / "outputs.txt";
  // The file's first line is what the pane draws; the rest is another program's.
  const auto write = [&](std::string_view drawn, std::string_view other) {
    const auto part = dir.path() / "outputs.txt.new";
    std::ofstream(part) << drawn << "\n" << other << "\n";
    std::filesystem::rename(part, file);
  };
  const auto look = [file] {
    std::ifstream in(file);
    std::string first;
    std::getline(in, first);
    return first;
  };
  const auto told_within = [](WorkPlace& place, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (place.take_watched("outputs")) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  write("one monitor", "a");
  auto place = std::make_shared<WorkPlace>();
  ASSERT_TRUE(place->watch("outputs", file, look));
  EXPECT_TRUE(place->watch("outputs", dir.path() / "elsewhere.txt", look)) << "the watch there is is kept";
  EXPECT_FALSE(place->busy());
  EXPECT_FALSE(place->changing());
  // Give the worker its first reading before anything changes.
  std::this_thread::sleep_for(100ms);

  write("one monitor", "b");
  EXPECT_FALSE(told_within(*place, 500ms)) << "a change of what the pane does not draw was told";
  {
    const WorkPlace::Building building(place);
    const TestPane shown;
    write("two monitors", "b");
    EXPECT_TRUE(told_within(*place, 5s)) << "a monitor plugged in was not told";
  }
  // With no instance shown the change is kept for the next one.
  write("one monitor", "b");
  std::this_thread::sleep_for(300ms);
  {
    const WorkPlace::Building building(place);
    const TestPane next;
    EXPECT_TRUE(told_within(*place, 5s)) << "the change made while no instance was shown was lost";
  }
  EXPECT_FALSE(place->take_watched("outputs")) << "a change is told once";
  EXPECT_FALSE(place->take_watched("never watched"));
  EXPECT_FALSE(place->busy());
  EXPECT_FALSE(place->changing());
  place.reset();
  EXPECT_TRUE(settings_app::workers::finish_workers(5s)) << "the watch's worker outlived its place";
}

}  // namespace work_place_test
