// The Updates pane's loading, controller and workers on fake services: what each request does to
// the system, what the pane shows and the one outcome it publishes.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "actions/operation_keys.hpp"
#include "panes/updates/tests/updates_fakes.hpp"

namespace updates_pane_test {

using namespace updates_test;
using settings_app::OperationStatus;
namespace fw = os_actions::firmware;

// Only TriBool::True counts as set. An explicit false and any other answer of get_bool both come
// back as false, so EXPECT_FALSE(flag(...)) does not tell them apart.
bool flag(const collab_doc::Document& doc, std::string_view key) {
  return control_doc::get_bool(doc, control_doc::ROOT, key) == control_doc::TriBool::True;
}

// A pane on fake services, attached to two fresh application cells when asked.
struct Fixture {
  // `saves_wait`: the preference saves wait among the jobs, as behind the settings document's writer.
  explicit Fixture(bool attached = true, std::shared_ptr<World> w = std::make_shared<World>(), bool saves_wait = false)
      : world(std::move(w)), services(services_for(world)) {
    // Has to happen before load_on, which takes its own copy of the services. The saves then queue
    // in the same deque as the pane's other work, so a test can run a change and stop short of its
    // save.
    if (saves_wait) services.save_spawn = jobs.spawner();
    // The pane is built but has read nothing yet: its loading waits in jobs until settle() runs
    // it. That leaves a test room to make a request, or to look at the pane, before any reading is
    // in.
    pane = load_on(jobs, services);
    if (attached) attach();
  }
  // Each call takes the pane by move and hands it back, so the result must be assigned again. The
  // cells stay members of the fixture and outlive the instance, which lets come_back() attach a
  // new pane to the same request and status.
  void attach() {
    pane = UpdatesPane::with_operation_intent_cell(std::move(pane), intent);
    pane = UpdatesPane::with_operation_status_cell(std::move(pane), status);
  }

  // The person shows another pane: the instance goes, its work place stays, as the root keeps it,
  // and takes what ends meanwhile at the root's passes.
  void leave() {
    // The work place has to be fetched before the reset, since it can only be asked of a living
    // pane. Holding it here keeps the running work's results reachable while no instance exists.
    place = pane->shared_work();
    pane.reset();
  }
  // Needs leave() first: place is null until then.
  void root_pass() { place->take_unattended(); }
  // ... and shows this pane again: a new instance on the same place and cells.
  void come_back() {
    // load_with takes nothing but services, so the place reaches the new pane through this scope
    // object, which must be alive during the call. load_on does the same with a fresh place; here
    // the old one is used again, with whatever still runs on it.
    const settings_app::WorkPlace::Building building(place);
    pane = UpdatesPane::load_with(services);
    attach();
  }

  // Lets the workers run, then a pass.
  void settle() {
    // run_all goes on until the queue is empty, so jobs queued by other jobs run as well. Jobs
    // that the following pass starts stay in the queue, which is why some tests settle twice: once
    // for the reading, once for the change it let through.
    jobs.run_all();
    pass();
  }
  void pass() {
    // An attached pane gets no document and works on its own; an unattached one is handed the
    // caller's. doc() makes the same choice, so a test reads the controls where the pane wrote
    // them.
    zorv_ui::widget::SyncContext ctx{pane->intent_attached() ? nullptr : &outside, {}, nullptr};
    pane->sync(ctx);
  }
  collab_doc::Document& doc() { return pane->intent_attached() ? pane->document() : outside; }

  // What the runner does with an accepted request: the intent and the running mark.
  std::string request(const UpdateOperation& operation) {
    // Two requests for the same operation get the same key, so a repeated request overwrites the
    // first outcome with a running mark under that key. Nothing is carried out here: the next
    // pass() finds the intent.
    const std::string key = actions::update_operation_key(operation);
    (void)local_state::set_status(status, OperationStatus::running(key));
    (void)local_state::set_device_result(intent, settings_app::DeviceLocalIntent{operation});
    return key;
  }
  OperationStatus outcome() const { return local_state::get_status(status); }
  // Empties the log as it returns it. Tests mostly ignore the result and call this after the first
  // settle() to drop the "timer?" and "status?" of loading, so that later expectations list just
  // what the request caused.
  std::vector<std::string> commands_after_load() {
    std::vector<std::string> out = world->commands;
    world->commands.clear();
    return out;
  }

  // Declaration order matters in this block. The constructor moves its argument into world and
  // then builds services from world, so world must come before services.
  std::shared_ptr<World> world;
  // The spawner captures the address of this object, so it has to stay in place and outlive
  // whatever holds a spawner. Being declared ahead of services, place and pane, it is destroyed
  // after them.
  Jobs jobs;
  UpdatesServices services;
  std::shared_ptr<settings_app::WorkPlace> place;
  settings_app::IntentCell intent = local_state::new_intent();
  settings_app::StatusCell status = local_state::new_status();
  // Stands for the caller's document, and is used only while the pane has no intent cell.
  collab_doc::Document outside = control_doc::new_document();
  // Declared last so that it is destroyed first, while the cells, services and jobs it was built
  // on still exist.
  std::unique_ptr<UpdatesPane> pane;
};

// ---- loading ---------------------------------------------------------------------------------

TEST(UpdatesLoading, RunsOnAWorkerAndRequestsWaitUntilItIsDone) {
  // The request is placed while the loading job is still queued. The first settle() runs the
  // reading, and its pass takes the reading and starts the metered change; the second runs that
  // change and publishes the outcome.
  Fixture f;
  EXPECT_TRUE(f.pane->loading());
  EXPECT_TRUE(f.world->commands.empty()) << "nothing of the system is read on the UI thread";
  const std::string key = f.request(UpdateOperation{UpdateOperation::SetMetered{true}});
  f.pass();
  EXPECT_EQ(f.outcome(), OperationStatus::running(key)) << "the request waits for the reading";
  // The intent is still in the cell, so the pane has not taken it. Taking it early would lose the
  // request or judge it against values not read yet.
  EXPECT_TRUE(f.intent.get().get<UpdateOperation>() != nullptr);
  f.settle();
  EXPECT_FALSE(f.pane->loading());
  f.settle();
  EXPECT_EQ(f.outcome(), OperationStatus::succeeded(key, "metered-network policy changed"));
  // The counter rises only in FakeBackend::firmware_inventory. Loading can get its lists from the
  // firmware_updates and firmware_history services, which leave the counter alone.
  EXPECT_EQ(f.world->metadata_refreshes, 0) << "loading never refreshes firmware metadata";
}

// The first two cases set the timer against the saved value and the timer wins: off with a saved
// true shows false, on with a saved false shows true. The last two give an unknown timer, and the
// saved value is shown as it is.
TEST(UpdatesLoading, TheTimerStateOverridesTheSavedValueOnlyWhenKnown) {
  struct Case {
    TimerState timer;
    bool saved;
    bool shown;
  };
  for (const Case c : {Case{TimerState::off, true, false}, Case{TimerState::on, false, true},
                       Case{TimerState::unknown, true, true}, Case{TimerState::unknown, false, false}}) {
    // The world is filled before the pane exists, because the saved preferences and the timer are
    // both part of what the load takes in.
    auto world = std::make_shared<World>();
    world->timer = c.timer;
    world->stored.auto_ = c.saved;
    Fixture f(true, world);
    f.settle();
    EXPECT_EQ(f.pane->prefs().auto_, c.shown) << static_cast<int>(c.timer) << " " << c.saved;
    // The preference in memory and the switch in the document are checked separately, since a pane
    // could hold the right value and still draw the old one.
    EXPECT_EQ(flag(f.doc(), control::kAuto), c.shown);
  }
}

// An empty rollback is a successful reading that found no previous image. It differs from
// status_failure, which makes the reading itself fail and leaves the whole system part unread.
TEST(UpdatesLoading, WithoutBootcThereIsNoStagedRollbackOrLink) {
  auto world = std::make_shared<World>();
  world->rollback.reset();
  // The text comes from the pane's own rollback_protection_text, so the literal expected below
  // pins the wording for a state that is not known. The call with true at the end pins the wording
  // for an active confirmation without a previous image.
  world->service = UpdateServiceStatus{{}, std::nullopt, rollback_protection_text(false, std::nullopt)};
  Fixture f(true, world);
  f.settle();
  EXPECT_FALSE(f.pane->os_release().staged);
  EXPECT_FALSE(f.pane->rollback_image());
  EXPECT_FALSE(f.pane->service_status().release_notes_link);
  EXPECT_EQ(f.pane->service_status().rollback_protection, "Rollback protection state is not reported");
  EXPECT_EQ(rollback_protection_text(true, std::nullopt), "Boot confirmation active \u00b7 no previous image retained yet");
}

TEST(UpdatesLoading, AWorkerThatCannotStartLeavesEveryReaderAtItsFallback) {
  auto world = std::make_shared<World>();
  Jobs jobs;
  // Must be set before load_on, because the loading worker is asked for while the pane is built.
  // Fixture has no way to refuse that first worker, so this test puts the pane together by hand.
  jobs.refuse = true;
  auto pane = load_on(jobs, services_for(world));
  collab_doc::Document doc = control_doc::new_document();
  zorv_ui::widget::SyncContext ctx{&doc, {}, nullptr};
  // One pass is enough to end the loading state: nothing was queued, so there is no result to wait
  // for. A pane that kept waiting would hold back its requests for good.
  pane->sync(ctx);
  EXPECT_FALSE(pane->loading());
  EXPECT_EQ(pane->timer_state(), TimerState::unknown);
  EXPECT_FALSE(pane->schedule_label());
  // The metered policy is reported with the same three-valued type as the timer, so "not read"
  // stays apart from "off".
  EXPECT_EQ(pane->metered_policy(), TimerState::unknown);
  // Tests false because there is no list at all, which is not the same as an empty list of
  // updates.
  EXPECT_FALSE(pane->firmware_updates());
  EXPECT_TRUE(world->commands.empty());
}

// ---- controller ------------------------------------------------------------------------------

TEST(UpdatesController, SetAutomaticEqualToTheAppliedValueRunsNoCommand) {
  // The fake timer starts as on, so after loading the applied value is already true and the
  // request asks for no change.
  Fixture f;
  f.settle();
  f.commands_after_load();
  const auto key = f.request(UpdateOperation{UpdateOperation::SetAutomatic{true}});
  // A single pass gives the answer, with no worker run in between. The empty queue and the empty
  // log below show that the comparison is made before anything is started.
  f.pass();
  EXPECT_EQ(f.outcome(), OperationStatus::succeeded(key, "automatic-update timer was already selected"));
  EXPECT_TRUE(f.jobs.pending.empty());
  EXPECT_TRUE(f.world->commands.empty());
}

// The fake accepts the disable but leaves the timer on, through timer_after_change. The command's
// success therefore proves nothing, and the result has to come from reading the timer again.
TEST(UpdatesController, TimerStillOnAfterADisableIsANoticeSavedAndFailed) {
  auto world = std::make_shared<World>();
  world->timer_after_change = TimerState::on;
  Fixture f(true, world);
  f.settle();
  f.commands_after_load();
  const auto key = f.request(UpdateOperation{UpdateOperation::SetAutomatic{false}});
  // This pass starts the worker without running it, so the pane is caught in the middle of the
  // change: the progress line shows and the request still runs.
  f.pass();
  EXPECT_EQ(f.pane->change_line(), kApplyingSettings);
  EXPECT_EQ(f.outcome(), OperationStatus::running(key));
  f.settle();
  // The order counts: the timer is read after the change, and that second reading decides the
  // outcome. The log holds exactly these two entries.
  EXPECT_EQ(f.world->commands, (std::vector<std::string>{"disable", "timer?"}));
  ASSERT_TRUE(f.pane->status_message());
  // The message carries false for failure, although the request's outcome is failed. The pane
  // words it as a notice, while whoever asked still learns that the change did not take effect.
  EXPECT_EQ(*f.pane->status_message(),
            (StatusMessage{"Automatic updates are still on. The system did not accept the change.", false}));
  EXPECT_EQ(f.world->saves, 1);
  // What is saved is the state in effect, on, and not the value that was asked for. Saving the
  // request would leave a preference that contradicts the timer.
  EXPECT_TRUE(f.world->stored.auto_);
  EXPECT_EQ(f.outcome(), OperationStatus::failed(key, "the system did not accept the automatic-update timer change"));
  EXPECT_FALSE(f.pane->change_line());

  // The timer is still on, so asking for off again is tried again, not "already selected".
  f.world->timer_after_change.reset();
  // With timer_after_change empty, the fake sets the timer as asked. The same operation now
  // succeeds, which also shows that the earlier failure was not remembered as applied.
  const auto again = f.request(UpdateOperation{UpdateOperation::SetAutomatic{false}});
  f.pass();
  f.settle();
  EXPECT_EQ(f.outcome(), OperationStatus::succeeded(again, "automatic-update timer changed"));
  EXPECT_FALSE(f.world->stored.auto_);
}

// Here the command itself fails, so the fake returns before touching the timer and it stays on.
// Unlike the case above, where the command succeeded without effect, no save is made at all.
TEST(UpdatesController, AFailedTimerChangeShowsTheStateReadAgainAndSavesNothing) {
  auto world = std::make_shared<World>();
  world->timer_change = std::unexpected(std::string("Access denied"));
  Fixture f(true, world);
  f.settle();
  const auto key = f.request(UpdateOperation{UpdateOperation::SetAutomatic{false}});
  f.pass();
  f.settle();
  EXPECT_EQ(f.outcome(), OperationStatus::failed(key, "Automatic updates could not be changed: Access denied"));
  EXPECT_TRUE(f.pane->prefs().auto_);
  // The switch in the document must return to on as well, or the pane would draw the rejected
  // value.
  EXPECT_TRUE(flag(f.doc(), control::kAuto));
  EXPECT_EQ(f.world->saves, 0);
}

TEST(UpdatesController, PolicyChangesRestoreTheControlOnFailureAndReadTheFileOnSuccess) {
  // A failed unit puts the dropdown back on the current label.
  {
    auto world = std::make_shared<World>();
    // With an error in schedule_change the fake leaves the schedule at "Daily", so the label
    // expected below is both the old one and the one the file still holds.
    world->schedule_change = std::unexpected(std::string("unit failed"));
    Fixture f(true, world);
    f.settle();
    const auto key = f.request(UpdateOperation{UpdateOperation::SetSchedule{"Weekly"}});
    f.pass();
    f.settle();
    EXPECT_EQ(f.outcome(), OperationStatus::failed(key, "Download schedule could not be changed: unit failed"));
    EXPECT_EQ(control_doc::get_text(f.doc(), control_doc::ROOT, control::kSchedule), "Daily");
    EXPECT_EQ(f.pane->schedule_label(), "Daily");
  }
  // Success takes the label the policy file holds afterwards.
  {
    // With no schedule_written, the fake stores the label it was given, so reading the file back
    // yields "Weekly".
    Fixture f;
    f.settle();
    const auto key = f.request(UpdateOperation{UpdateOperation::SetSchedule{"Weekly"}});
    f.pass();
    f.settle();
    EXPECT_EQ(f.outcome(), OperationStatus::succeeded(key, "update schedule changed"));
    EXPECT_EQ(f.pane->schedule_label(), "Weekly");
    EXPECT_EQ(control_doc::get_text(f.doc(), control_doc::ROOT, control::kSchedule), "Weekly");
  }
  // The metered policy is read back as well; a failed unit puts the toggle back.
  {
    // The metered policy starts as false and a failing change leaves it there, so the toggle must
    // read false after a request for true.
    auto world = std::make_shared<World>();
    world->metered_change = std::unexpected(std::string("unit failed"));
    Fixture f(true, world);
    f.settle();
    const auto key = f.request(UpdateOperation{UpdateOperation::SetMetered{true}});
    f.pass();
    f.settle();
    EXPECT_EQ(f.outcome(), OperationStatus::failed(key, "Metered-network policy could not be changed: unit failed"));
    EXPECT_FALSE(flag(f.doc(), control::kMetered));
  }
}

// Success is judged on the policy file read back: a unit that wrote another schedule did not
// apply the request, and the pane shows the schedule in effect.
TEST(UpdatesController, AScheduleTheFileDoesNotHoldAfterwardsFails) {
  auto world = std::make_shared<World>();
  // The fake stores this label in place of "Weekly" and still reports success, so a pane trusting
  // the return value alone would answer succeeded and draw the wrong schedule.
  world->schedule_written = "System schedule";
  Fixture f(true, world);
  f.settle();
  const auto key = f.request(UpdateOperation{UpdateOperation::SetSchedule{"Weekly"}});
  f.pass();
  f.settle();
  EXPECT_EQ(f.pane->schedule_label(), "System schedule");
  EXPECT_EQ(control_doc::get_text(f.doc(), control_doc::ROOT, control::kSchedule), "System schedule");
  EXPECT_EQ(f.outcome(),
            OperationStatus::failed(key, "Download schedule could not be changed: the system kept \"System schedule\""));
}

TEST(UpdatesController, UnavailableSchedulesAndPoliciesFailTheRequest) {
  auto world = std::make_shared<World>();
  // Both readings succeed and hold no value, which means that the machine has no such policy. With
  // policy_failure the reading itself would fail, and the requests would be refused with the
  // reading's error instead.
  world->schedule.reset();
  world->metered.reset();
  Fixture f(true, world);
  f.settle();
  f.commands_after_load();
  auto key = f.request(UpdateOperation{UpdateOperation::SetSchedule{"Daily"}});
  // Each request is answered in its first pass, since an unavailable value is known from loading
  // and no worker is needed. "Daily" is the fake's usual label, but here nothing is loaded for it
  // to match.
  f.pass();
  EXPECT_EQ(f.outcome(), OperationStatus::failed(key, "update schedule is unavailable on this machine"));
  key = f.request(UpdateOperation{UpdateOperation::SetMetered{true}});
  f.pass();
  EXPECT_EQ(f.outcome(), OperationStatus::failed(key, "metered-network policy is unavailable on this machine"));
  EXPECT_TRUE(f.world->commands.empty());
}

// Both outcomes are tried, because a failed restart must be repeated as a failure, just as an
// accepted one is repeated as accepted.
TEST(UpdatesController, ARepeatedRestartRunsNothingAndRepeatsTheFirstOutcome) {
  for (const bool fails : {false, true}) {
    auto world = std::make_shared<World>();
    if (fails) world->restart_change = std::unexpected(std::string("Failed to reboot"));
    Fixture f(true, world);
    f.settle();
    f.commands_after_load();
    const auto key = f.request(UpdateOperation{UpdateOperation::Restart{}});
    f.pass();
    EXPECT_EQ(f.pane->change_line(), "Restarting into the staged update\u2026") << "not a settings change";
    f.settle();
    const auto first = fails ? OperationStatus::failed(key, "Restarting into the staged update failed: Failed to reboot")
                             : OperationStatus::succeeded(key, "restart command accepted by the system");
    EXPECT_EQ(f.outcome(), first);
    (void)f.request(UpdateOperation{UpdateOperation::Restart{}});
    // The request put a running mark over the first outcome. This pass restores that outcome
    // without running a job, so the answer comes from what the pane remembers and not from a new
    // restart.
    f.pass();
    EXPECT_EQ(f.outcome(), first);
    // What runs now is the pane's reading after the change, never a second restart.
    f.settle();
    // Counts the reboots alone: readings may also be in the log by now, so comparing the whole
    // list would be too strict.
    EXPECT_EQ(std::ranges::count(f.world->commands, std::string("reboot")), 1);
  }
}

TEST(UpdatesController, AFailedRollbackKeepsTheReviewOpen) {
  auto world = std::make_shared<World>();
  // While rollback_change holds an error, the fake keeps the previous image at 42.1, so the failed
  // attempt changes nothing on the system.
  world->rollback_change = std::unexpected(std::string("No rollback available"));
  Fixture f(true, world);
  f.settle();
  // The review is a navigation: it arrives as an intent with nothing running, and publishes nothing.
  (void)local_state::set_device_result(f.intent, settings_app::DeviceLocalIntent{UpdateOperation{UpdateOperation::ReviewRollback{}}});
  f.pass();
  EXPECT_TRUE(f.pane->review_open());
  // The status cell was never touched, because the intent was placed without request() and its
  // running mark. A pane that answered a review would leave an outcome for something nobody waits
  // on.
  EXPECT_EQ(f.outcome(), OperationStatus::none());
  const auto key = f.request(UpdateOperation{UpdateOperation::Rollback{}});
  f.pass();
  EXPECT_EQ(f.pane->change_line(), kRollingBack);
  f.settle();
  EXPECT_EQ(f.outcome(), OperationStatus::failed(key, "Rolling back failed: No rollback available"));
  // The review stays open after the failure, so the rollback can be asked for again from the same
  // place, as the next step does.
  EXPECT_TRUE(f.pane->review_open());

  // An empty Change is a success. The same pane then rolls back without a new review.
  f.world->rollback_change = {};
  const auto again = f.request(UpdateOperation{UpdateOperation::Rollback{}});
  f.pass();
  f.settle();
  EXPECT_EQ(f.outcome(), OperationStatus::succeeded(again, "previous system image selected for next boot"));
  EXPECT_FALSE(f.pane->review_open());
  // The fake swaps the previous image from 42.1 to 42.2 on a successful rollback, so this value
  // can only come from a reading made after the change.
  EXPECT_EQ(f.pane->rollback_image(), "quay.io/zorv/os:42.2");
  EXPECT_FALSE(f.pane->status_message()->failure);
}

// A `bootc status`, a `systemctl is-enabled` or a policy file that failed leaves the operating
// system's part not read: nothing is known to go back to or to change, so the requests standing on
// it are refused with the part's line and run nothing, no review opens, and no switch or schedule
// is drawn from a default. Once the reading answers, the pane draws what it read.
TEST(UpdatesController, WhileTheSystemIsNotReadTheRequestsOnItAreRefusedAndRunNothing) {
  // failing points at the World member that makes one reading fail. One loop can then break each
  // of the three readings in turn and later clear the same member again.
  struct Case {
    const char* name;
    std::optional<std::string> World::*failing;
    std::string why;
  };
  const Case cases[] = {
      {"images", &World::status_failure, "bootc status failed: error: the deployment is locked"},
      {"timer", &World::timer_failure,
       "systemctl is-enabled bootc-fetch-apply-updates.timer failed: Failed to connect to bus: Permission denied"},
      {"policy", &World::policy_failure, "/var/lib/zorv/update-policy: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto world = std::make_shared<World>();
    (*world).*c.failing = c.why;
    // Differs from the fake's usual "Daily", so a label shown after recovery must have come from
    // the file and not from a default.
    world->schedule = std::string("Weekly");
    Fixture f(true, world);
    f.settle();
    // One failed reading marks the whole part as not read, even though the other two would have
    // answered. In the "images" case the fake timer is on, and timer_state() is still unknown
    // below.
    ASSERT_FALSE(f.pane->system_read());
    const std::string line = "The operating system's updates could not be read: " + c.why;
    ASSERT_EQ(f.pane->system_unavailable(), line);
    EXPECT_FALSE(f.pane->schedule_label()) << "a schedule drawn that was never read";
    EXPECT_EQ(f.pane->timer_state(), TimerState::unknown);
    f.commands_after_load();
    (void)local_state::set_device_result(f.intent,
                                         settings_app::DeviceLocalIntent{UpdateOperation{UpdateOperation::ReviewRollback{}}});
    f.pass();
    EXPECT_FALSE(f.pane->review_open());
    for (const UpdateOperation& operation :
         {UpdateOperation{UpdateOperation::Rollback{}}, UpdateOperation{UpdateOperation::SetAutomatic{false}},
          UpdateOperation{UpdateOperation::SetSchedule{"Daily"}}, UpdateOperation{UpdateOperation::SetMetered{true}}}) {
      const auto key = f.request(operation);
      f.pass();
      // The pass should already refuse the request. Settling afterwards runs any job it had queued
      // by mistake, whose command would then show up in the log checked below.
      f.settle();
      EXPECT_EQ(f.outcome(), OperationStatus::failed(key, line));
    }
    // The two readings are allowed, since the pane may try again to read the part. Any other entry
    // would mean that a refused request reached the system.
    EXPECT_TRUE(std::ranges::none_of(f.world->commands, [](const std::string& c) { return c != "status?" && c != "timer?"; }))
        << fmt::format("{}", fmt::join(f.world->commands, ", "));

    // The service answers: the part's Refresh reads it, and the pane draws it.
    (*f.world).*c.failing = std::nullopt;
    // Refreshing the part reads it again after loading has ended. Two settles follow, because a
    // pass can queue work that only the next run_all reaches.
    f.pane->parts().refresh(kSystemPart);
    f.settle();
    f.settle();
    ASSERT_TRUE(f.pane->system_read());
    EXPECT_FALSE(f.pane->system_unavailable());
    EXPECT_EQ(f.pane->schedule_label(), std::optional<std::string>("Weekly"));
    EXPECT_EQ(f.pane->timer_state(), TimerState::on);
  }
}

TEST(UpdatesController, AnAttachedPaneWithoutARequestRewritesItsValuesAndRunsNothing) {
  Fixture f;
  f.settle();
  f.commands_after_load();
  // This is the pane's own document, as the fixture is attached. The three values written to it
  // look like input from the controls, but with no intent in the cell they must not count as
  // requests.
  auto& doc = f.doc();
  (void)doc.put(control_doc::ROOT, std::string(control::kAuto), collab_doc::ScalarValue(false));
  (void)doc.put(control_doc::ROOT, std::string(control::kSchedule), collab_doc::ScalarValue(std::string("Weekly")));
  (void)doc.put(control_doc::ROOT, std::string(control::kRestart), collab_doc::ScalarValue(true));
  // A pass, the workers and another pass: had the first pass mistaken a value for a request, its
  // job would run here and leave a command in the log.
  f.pass();
  f.jobs.run_all();
  f.pass();
  EXPECT_TRUE(flag(f.doc(), control::kAuto));
  EXPECT_EQ(control_doc::get_text(f.doc(), control_doc::ROOT, control::kSchedule), "Daily");
  // The restart control is a trigger, so it must fall back to false. Left at true, it could be
  // read as a new press on a later pass.
  EXPECT_FALSE(flag(f.doc(), control::kRestart));
  EXPECT_TRUE(f.world->commands.empty());
}

// Without cells, the document handed to each pass is the request itself: a changed schedule and a
// raised check flag are acted on directly, with no key and no published outcome.
TEST(UpdatesController, AnUnattachedPaneActsOnItsCallersValues) {
  Fixture f(false);
  f.settle();
  f.commands_after_load();
  (void)f.outside.put(control_doc::ROOT, std::string(control::kSchedule), collab_doc::ScalarValue(std::string("Weekly")));
  (void)f.outside.put(control_doc::ROOT, std::string(control::kCheck), collab_doc::ScalarValue(true));
  f.pass();
  // The pass lowers the flag as it starts the check, so the next pass does not start another one.
  EXPECT_FALSE(flag(f.outside, control::kCheck));
  EXPECT_TRUE(f.pane->check_running());
  f.settle();
  // Jobs run one at a time in the order they were queued, so the update and the status reading
  // come before the schedule change. Reading the schedule back leaves no entry, because the fake's
  // parse_schedule logs nothing.
  EXPECT_EQ(f.world->commands, (std::vector<std::string>{"update", "status?", "schedule Weekly"}));
  EXPECT_EQ(f.pane->schedule_label(), "Weekly");
}

TEST(UpdatesController, ARunningRequestTakenFromTheIntentIsNotTakenAgain) {
  Fixture f;
  f.settle();
  const auto key = f.request(UpdateOperation{UpdateOperation::Check{}});
  f.pass();
  // The cell says running both for a request just handed over and for one already taken. The pane
  // has to recognise its own key, or this second pass would queue a second check.
  f.pass();  // the check still runs: the running key is the pane's own
  EXPECT_EQ(f.outcome(), OperationStatus::running(key));
  EXPECT_EQ(f.jobs.pending.size(), 1U);
  // A review handed over meanwhile runs nothing and leaves the check alone.
  (void)local_state::set_device_result(f.intent, settings_app::DeviceLocalIntent{UpdateOperation{UpdateOperation::ReviewRollback{}}});
  // Two passes again, to show that the review is taken once and that the check's running mark
  // survives both.
  f.pass();
  f.pass();
  EXPECT_TRUE(f.pane->review_open());
  EXPECT_EQ(f.outcome(), OperationStatus::running(key));
  EXPECT_EQ(f.jobs.pending.size(), 1U);
  f.settle();
  EXPECT_EQ(f.outcome(), OperationStatus::succeeded(key, "update check finished"));
}

TEST(UpdatesController, AnIntentForAnotherPaneIsLeftInTheCell) {
  Fixture f;
  f.settle();
  (void)local_state::set_device_result(f.intent, settings_app::DeviceLocalIntent{records::PowerOperation{}});
  // The pane looks at the intent's kind before taking it. Removing a power request here would keep
  // it from the pane it is meant for.
  f.pass();
  EXPECT_EQ(f.intent.get().tag(), settings_app::IntentTag::power);
}

// ---- workers ---------------------------------------------------------------------------------

TEST(UpdatesWorkers, ACheckWhileOneRunsIsRefused) {
  Fixture f;
  f.settle();
  f.request(UpdateOperation{UpdateOperation::Check{}});
  f.pass();
  EXPECT_TRUE(f.pane->check_running());
  // A redraw is wanted while the check runs, so the pane goes on showing its progress.
  EXPECT_TRUE(f.pane->needs_redraw());
  // Outside the runner (another instance of the request under the same key).
  (void)f.doc().put(control_doc::ROOT, std::string(control::kCheck), collab_doc::ScalarValue(true));
  // Called directly, past the intent cell, to reach the guard inside the function: on the usual
  // path a running check would not be started again in the first place. The single pending job
  // below is the first check.
  check_for_updates(*f.pane, f.doc());
  EXPECT_EQ(f.outcome().message, "an update check is already running");
  EXPECT_EQ(f.jobs.pending.size(), 1U);
}

TEST(UpdatesWorkers, ACheckUpdatesLastCheckedAndSavesOnlyOnSuccess) {
  for (const bool fails : {false, true}) {
    auto world = std::make_shared<World>();
    // A failing update leaves World::updated false, so the release read afterwards is the one
    // without a staged version.
    if (fails) world->update_change = std::unexpected(std::string("update service failed; see its system journal"));
    world->stored.last_checked = "Never";
    Fixture f(true, world);
    f.settle();
    const auto key = f.request(UpdateOperation{UpdateOperation::Check{}});
    f.pass();
    f.settle();
    if (fails) {
      EXPECT_EQ(f.outcome(), OperationStatus::failed(key, "Updates could not be checked: update service failed; see its "
                                                          "system journal"));
      EXPECT_EQ(f.pane->prefs().last_checked, "Never");
      EXPECT_EQ(f.world->saves, 0);
    } else {
      EXPECT_EQ(f.outcome(), OperationStatus::succeeded(key, "update check finished"));
      EXPECT_EQ(f.pane->prefs().last_checked, "2026-12-14 10:30");
      EXPECT_EQ(f.world->stored.last_checked, "2026-12-14 10:30");
      // The staged version appears only in release_after_update, which the fake returns once an
      // update has succeeded. Seeing "42.2" proves that the release was read again after the
      // check.
      EXPECT_EQ(f.pane->os_release().staged, "42.2");
    }
  }
}

// The outcome of a change that saves a preference waits for that save: whoever asked finds the
// preference in the document when the answer comes. A save that failed is named beside the
// change that was made, there and on the status line. The save changes only its own member: what
// another program stored meanwhile stays.
TEST(UpdatesWorkers, AnOutcomeWaitsForItsSaveWhichChangesOnlyItsMember) {
  // done is the wording of the change itself and unsaved names what the save was for. A failed
  // save joins them, as in "update check finished; the time of the check could not be saved: ...".
  struct Case {
    const char* name;
    UpdateOperation operation;
    std::string done;
    std::string unsaved;
  };
  const Case cases[] = {
      {"automatic updates", UpdateOperation{UpdateOperation::SetAutomatic{false}}, "automatic-update timer changed",
       "the preference"},
      {"check", UpdateOperation{UpdateOperation::Check{}}, "update check finished", "the time of the check"},
  };
  for (const Case& c : cases) {
    for (const bool fails : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (fails ? ", the save fails" : ""));
      auto world = std::make_shared<World>();
      world->stored.last_checked = "Never";
      // The third argument queues the saves as jobs, which is what lets the test stop between the
      // change and its save.
      Fixture f(true, world, true);
      f.settle();
      const auto key = f.request(c.operation);
      f.pass();
      f.jobs.run_all();  // the change or the check
      // This pass takes the result of the change and queues the save. The one job left in the
      // queue is therefore the save, and the outcome has to wait for it.
      f.pass();
      EXPECT_EQ(f.outcome(), OperationStatus::running(key)) << "answered before the save ended";
      ASSERT_EQ(f.jobs.pending.size(), 1U) << "the save is not waiting";
      // Meanwhile another program stores the other member.
      const bool checking = std::holds_alternative<UpdateOperation::Check>(c.operation.value);
      // The test writes the member that the pending save does not own. If the save stored the
      // whole preferences as loaded earlier, this value would be lost; it has to change its own
      // member in what is stored at that moment.
      if (checking) {
        world->stored.auto_ = false;
      } else {
        world->stored.last_checked = "Yesterday";
      }
      if (fails) world->save_refusal = "settings.json is in use by another program";
      f.settle();
      if (fails) {
        const std::string text = c.done + "; " + c.unsaved + " could not be saved: settings.json is in use by another program";
        // Still succeeded, because the system was changed. The text adds the unsaved preference so
        // that the person knows it may not last.
        EXPECT_EQ(f.outcome(), OperationStatus::succeeded(key, text));
        ASSERT_TRUE(f.pane->status_message());
        EXPECT_EQ(f.pane->status_message()->text, text);
        // What was asked was done: the line is news beside it, never under a failure heading.
        EXPECT_EQ(f.pane->status_line(), settings_app::StatusLine::info(text));
        // A refused save never applies its change, so the checks on the stored values below do not
        // hold for this case.
        continue;
      }
      EXPECT_EQ(f.outcome(), OperationStatus::succeeded(key, c.done));
      EXPECT_EQ(world->stored.last_checked, checking ? "2026-12-14 10:30" : "Yesterday");
      // False is right in both cases for different reasons: for the check, another program stored
      // it and it must survive the save; for automatic updates, the save itself wrote it.
      EXPECT_FALSE(world->stored.auto_);
    }
  }
}

// A job that throws, or whose worker cannot start, ends its change failed with that reason: on the
// message card and as the request's outcome.
TEST(UpdatesWorkers, JobsThatThrowOrCannotStartFailTheRequest) {
  // refuse chooses between a worker that cannot start and a job that throws. Rollback appears only
  // with refuse, because the fake's rollback never throws.
  struct Case {
    UpdateOperation operation;
    bool refuse;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{UpdateOperation::Check{}}, false, "Updates could not be checked: the update service hung up"},
      {{UpdateOperation::Check{}}, true, "Updates could not be checked: no worker thread could be started"},
      {{UpdateOperation::RefreshFirmware{}}, false, "Firmware metadata could not be refreshed: the update service hung up"},
      {{UpdateOperation::RefreshFirmware{}}, true,
       "Firmware metadata could not be refreshed: no worker thread could be started"},
      {{UpdateOperation::SetMetered{true}}, false, "Metered-network policy could not be changed: the update service hung up"},
      {{UpdateOperation::Rollback{}}, true, "Rolling back failed: no worker thread could be started"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.settle();
    // Both switches are set after the first settle, so loading has finished normally and the
    // failure belongs to the request alone.
    if (!c.refuse) f.world->throws = "the update service hung up";
    f.jobs.refuse = c.refuse;
    const auto key = f.request(c.operation);
    f.pass();
    f.settle();
    EXPECT_EQ(f.outcome(), OperationStatus::failed(key, c.text)) << key;
    ASSERT_TRUE(f.pane->status_message());
    EXPECT_EQ(f.pane->status_message()->text, c.text);
    // The progress marks must go down on these paths too. One left up would refuse later checks or
    // firmware work as already running.
    EXPECT_FALSE(f.pane->check_running());
    EXPECT_FALSE(f.pane->refresh_running());
    EXPECT_FALSE(f.pane->change_line());
  }
}

TEST(UpdatesWorkers, FirmwareRefreshAndInstallExcludeEachOther) {
  auto world = std::make_shared<World>();
  // An install needs a listed update to work on. Both blocks share this world, and neither runs
  // its firmware job, so the list stays the same throughout.
  world->firmware = std::vector<fw::FirmwareUpdate>{firmware_update("System Firmware")};
  // An install during a refresh.
  {
    Fixture f(true, world);
    f.settle();
    f.request(UpdateOperation{UpdateOperation::RefreshFirmware{}});
    // The refresh is started but its job is never run, so it still counts as in progress when the
    // install is asked for.
    f.pass();
    const auto key = f.request(UpdateOperation{UpdateOperation::InstallFirmware{}});
    f.pass();
    // The cell now holds the install's key, since request() replaced the refresh's running mark
    // with it.
    EXPECT_EQ(f.outcome(), OperationStatus::failed(key, "firmware work is already in progress"));
    EXPECT_EQ(f.pane->status_message()->text, "Firmware work is already in progress");
  }
  // A refresh during an install.
  {
    Fixture f(true, world);
    f.settle();
    f.request(UpdateOperation{UpdateOperation::InstallFirmware{}});
    // installing() turns true in the pass that starts the work, before any worker runs. That early
    // mark is what shuts out the refresh asked for next.
    f.pass();
    EXPECT_TRUE(f.pane->installing());
    const auto key = f.request(UpdateOperation{UpdateOperation::RefreshFirmware{}});
    f.pass();
    EXPECT_EQ(f.outcome(), OperationStatus::failed(key, "firmware work is already in progress"));
  }
}

TEST(UpdatesWorkers, InstallProgressNeverGoesDownAndFinishes) {
  for (const bool restart : {true, false}) {
    auto world = std::make_shared<World>();
    world->firmware = std::vector<fw::FirmwareUpdate>{firmware_update("System Firmware")};
    Fixture f(true, world);
    f.settle();
    const auto key = f.request(UpdateOperation{UpdateOperation::InstallFirmware{}});
    f.pass();
    // The starting state is set by the pane itself: no event has been sent yet, and the job has
    // not begun.
    EXPECT_EQ(f.pane->install_state(), InstallState(InstallRunning{"Preparing firmware transaction\u2026", 0}));
    // The fake installation blocks until an event arrives, so running it with settle() would hang
    // the test. It gets a thread of its own, and the queue was emptied before, so the first job is
    // the installation.
    std::jthread installer = f.jobs.start_next();
    std::vector<int> shown;
    int sent = 0;
    for (const std::uint8_t p : {40, 0, 35, 60}) {
      ASSERT_TRUE(world->install_tx->send(fw::InstallProgress{"System Firmware", p}));
      // The event travels through another thread, so a pass made right after the send might come
      // too early. The count is the total since the start, hence the running number.
      ASSERT_TRUE(world->installation_took(++sent));
      f.pass();
      shown.push_back(std::get<InstallRunning>(f.pane->install_state()).percent);
    }
    // Sent were 40, 0, 35 and 60. The two lower values leave 40 standing, and 60 moves it on.
    EXPECT_EQ(shown, (std::vector<int>{40, 40, 40, 60}));
    EXPECT_EQ(f.outcome(), OperationStatus::running(key));
    // Emptied before the final event, so the list seen at the end of the test shows whether the
    // pane read it again after the installation.
    world->firmware = std::vector<fw::FirmwareUpdate>{};
    ASSERT_TRUE(world->install_tx->send(fw::InstallFinished{restart}));
    // A final event ends the fake's loop, so the thread finishes. Joining first makes sure that
    // the result is there for the pass below.
    installer.join();
    f.pass();
    EXPECT_EQ(f.pane->install_state(), InstallState(InstallDone{restart}));
    EXPECT_EQ(f.pane->status_message()->text, restart ? "Firmware installation finished. Restart to activate the update."
                                                      : "Firmware installation finished successfully.");
    EXPECT_EQ(f.outcome(), OperationStatus::succeeded(key, "firmware installation finished"));
    EXPECT_FALSE(f.pane->installing());
    f.settle();  // the lists are read again on a worker
    EXPECT_TRUE(f.pane->firmware_updates()->empty());
  }
}

TEST(UpdatesWorkers, AnInstallChannelClosedWithoutAFinalEventFails) {
  auto world = std::make_shared<World>();
  world->firmware = std::vector<fw::FirmwareUpdate>{firmware_update("System Firmware")};
  Fixture f(true, world);
  f.settle();
  const auto key = f.request(UpdateOperation{UpdateOperation::InstallFirmware{}});
  f.pass();
  std::jthread installer = f.jobs.start_next();
  ASSERT_TRUE(world->install_tx->send(fw::InstallProgress{"System Firmware", 30}));
  // Dropping the sender closes the channel. The fake takes the event still queued, then its recv
  // comes back empty and it returns success, so the pane must treat the lack of a final event as
  // the failure.
  world->install_tx.reset();
  installer.join();
  f.pass();
  // Back to idle, although progress had been reported. A state left at running would block
  // firmware work from then on.
  EXPECT_EQ(f.pane->install_state(), InstallState(InstallIdle{}));
  EXPECT_FALSE(f.pane->installing());
  const std::string text = "Firmware installation failed: firmware installation service stopped";
  EXPECT_EQ(f.pane->status_message()->text, text);
  EXPECT_EQ(f.outcome(), OperationStatus::failed(key, text));
}

TEST(UpdatesWorkers, InstallingFromAFailedQueryFailsWithItsText) {
  auto world = std::make_shared<World>();
  // The list holds an error where the updates would be. Loading still completes, and the error is
  // kept for the request that needs the list.
  world->firmware = std::unexpected(std::string("fwupd is not running"));
  Fixture f(true, world);
  f.settle();
  const auto key = f.request(UpdateOperation{UpdateOperation::InstallFirmware{}});
  f.pass();
  // The text is built in three layers: what was asked, why it could not start, and the reason
  // given by the firmware service. One pass is enough, since no worker is needed to refuse.
  EXPECT_EQ(f.outcome(), OperationStatus::failed(key, "Firmware upgrades could not be installed: The firmware inventory "
                                                     "could not be read: fwupd is not running"));
}

TEST(UpdatesWorkers, ResultsWakeTheLoopWithoutAnyInputEvent) {
  const auto loop = zorv_ui::wake::LoopWaker::current();
  Fixture f;
  f.settle();
  for (const auto& operation : {UpdateOperation{UpdateOperation::Check{}}, UpdateOperation{UpdateOperation::SetMetered{true}},
                                UpdateOperation{UpdateOperation::Rollback{}}}) {
    const auto key = f.request(operation);
    f.pass();
    (void)loop->take_pending();
    // The jobs run without a pass here, and earlier wake-ups were just cleared, so a pending
    // wake-up found next was raised by the finished work. Without it the result would wait until
    // some input event caused a pass.
    f.jobs.run_all();
    EXPECT_TRUE(loop->take_pending()) << key;
    f.pass();
    EXPECT_TRUE(f.outcome().is_finished()) << key;
  }
}

// ---- the pane left while its work runs --------------------------------------------------------

// A check or an installation asked of one instance runs on when the person shows another pane:
// it ends whether or not an instance is shown then, its request is answered once, with what it
// came to, and the instance shown afterwards draws its line without carrying the request out again.
TEST(UpdatesLeftWhileWorking, TheWorkEndsItsRequestIsAnsweredOnceAndTheNextInstanceDrawsItsLine) {
  // back_while_running decides whether the work ends with no instance shown or after a new one has
  // taken over. line is what the new instance must draw, and is empty for a check that succeeded,
  // which leaves no message.
  struct Case {
    const char* name;
    UpdateOperation operation;
    Change update;  // what the check's update does
    // The installation's last event; none: it ends without one.
    std::optional<fw::InstallEvent> last;
    bool back_while_running;
    bool succeeded;
    std::string outcome;
    std::optional<StatusMessage> line;
    InstallState install;
  };
  const UpdateOperation check{UpdateOperation::Check{}};
  const UpdateOperation install{UpdateOperation::InstallFirmware{}};
  const std::string unreachable = "Updates could not be checked: registry unreachable";
  const std::string busy = "Firmware installation failed: device is busy";
  const std::vector<Case> cases = {
      {"a check ended while away", check, {}, {}, false, true, "update check finished", std::nullopt, InstallIdle{}},
      {"a failed check ended while away", check, std::unexpected(std::string("registry unreachable")), {}, false, false,
       unreachable, StatusMessage{unreachable, true}, InstallIdle{}},
      {"a failed check ended after coming back", check, std::unexpected(std::string("registry unreachable")), {}, true,
       false, unreachable, StatusMessage{unreachable, true}, InstallIdle{}},
      {"an installation ended while away", install, {}, fw::InstallFinished{true}, false, true,
       "firmware installation finished",
       StatusMessage{"Firmware installation finished. Restart to activate the update.", false}, InstallDone{true}},
      {"an installation failed after coming back", install, {}, fw::InstallFailed{"device is busy"}, true, false, busy,
       StatusMessage{busy, true}, InstallIdle{}},
      {"an installation whose service went away meanwhile", install, {}, std::nullopt, false, false,
       "Firmware installation failed: firmware installation service stopped",
       StatusMessage{"Firmware installation failed: firmware installation service stopped", true}, InstallIdle{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto world = std::make_shared<World>();
    world->firmware = std::vector<fw::FirmwareUpdate>{firmware_update("System Firmware")};
    world->update_change = c.update;
    Fixture f(true, world);
    f.settle();
    const auto key = f.request(c.operation);
    // Taken after the request's own running mark, so the version may rise by exactly one more: the
    // final answer. An instance that answered again, or set a new running mark, would push it
    // further.
    const std::uint64_t asked = f.status.version();
    f.pass();
    ASSERT_EQ(f.outcome(), OperationStatus::running(key));
    const bool installs = std::holds_alternative<UpdateOperation::InstallFirmware>(c.operation.value);
    std::jthread installer;
    if (installs) {
      installer = f.jobs.start_next();
      ASSERT_TRUE(world->install_tx->send(fw::InstallProgress{"System Firmware", 40}));
      // Makes sure that the 40 percent event was handed on before the pane goes, so the new
      // instance can be expected to show it.
      ASSERT_TRUE(world->installation_took(1));
    }
    // Ends the work in the way each case needs: the check's jobs are run here, while the
    // installation gets its last event, or loses its sender, and is then joined so that its result
    // is complete.
    const auto end_the_work = [&] {
      if (!installs) {
        f.jobs.run_all();
        return;
      }
      if (c.last) {
        ASSERT_TRUE(world->install_tx->send(*c.last));
      } else {
        world->install_tx.reset();
      }
      installer.join();
    };
    f.leave();
    if (!c.back_while_running) {
      end_the_work();
      // Takes the result with no pane there to do it. A check that succeeded may start saving its
      // time from here, so the jobs and a second root pass follow before the answer is looked at.
      f.root_pass();
      f.jobs.run_all();  // the time of a check, saved
      f.root_pass();
      EXPECT_EQ(f.outcome().state,
                c.succeeded ? OperationStatus::State::succeeded : OperationStatus::State::failed)
          << "answered with no instance shown";
    }
    f.come_back();
    if (c.back_while_running) {
      if (installs) {
        // Runs the new instance's own loading. The installation is not in the queue, since
        // start_next took it out, so this does not wait for it.
        f.settle();
        EXPECT_EQ(f.pane->install_state(), InstallState(InstallRunning{"System Firmware", 40}))
            << "the new instance draws the installation as it goes";
        EXPECT_TRUE(f.pane->installing());
      }
      EXPECT_EQ(f.outcome(), OperationStatus::running(key));
      end_the_work();
    }
    f.settle();
    f.settle();
    EXPECT_EQ(f.outcome(), c.succeeded ? OperationStatus::succeeded(key, c.outcome) : OperationStatus::failed(key, c.outcome));
    // Covers both instances and the passes in between: the work place and the new pane together
    // may publish the answer one time only.
    EXPECT_EQ(f.status.version(), asked + 1) << "answered once";
    EXPECT_EQ(f.pane->status_message(), c.line);
    EXPECT_EQ(f.pane->status_line().has_value(), c.line.has_value());
    EXPECT_EQ(f.pane->install_state(), c.install);
    EXPECT_FALSE(f.pane->check_running());
    EXPECT_FALSE(f.pane->installing());
    if (!installs) {
      // The world's log spans both instances, so a second "update" would mean that the new one
      // carried the request out again.
      EXPECT_EQ(std::ranges::count(world->commands, std::string("update")), 1) << "checked once";
    }
    // The first instance is gone, so these values show that the new one has the saved time and the
    // staged version, and not just the outcome.
    if (!installs && c.succeeded) {
      EXPECT_EQ(f.pane->prefs().last_checked, "2026-12-14 10:30");
      EXPECT_EQ(f.pane->os_release().staged, "42.2");
    }
  }
}

}  // namespace updates_pane_test
