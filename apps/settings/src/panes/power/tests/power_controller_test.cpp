// The Power pane's controller: seeding, direct changes outside the application, and requests that
// the performer carries out in the pane's work place, each ending in one outcome.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "actions/operation_keys.hpp"
#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "panes/power/power_pane.hpp"
#include "panes/power/tests/power_fakes.hpp"
#include "pane_support/work_place.hpp"

namespace power_controller_test {

using namespace panes::power;
using power_test::World;
using records::PowerOperation;
using settings_app::OperationStatus;

// The optional compares directly with a label, and an empty one equals no label, so a control
// without text fails its check instead of crashing the test.
std::optional<std::string> text_at(const collab_doc::Document& doc, std::string_view key) {
  return control_doc::get_text(doc, control_doc::ROOT, key);
}

// ASSERT_TRUE needs a function that returns void. When it fails it leaves only this helper, not
// the test that called it, so the test goes on with the document unchanged.
void put(collab_doc::Document& doc, std::string_view key, std::string text) {
  ASSERT_TRUE(doc.put(control_doc::ROOT, std::string(key), collab_doc::ScalarValue(std::move(text))));
}

// Runs each job of the work place on the spot, or holds it until the test runs it, as a worker
// that has not answered yet; one that refuses stands for a program out of threads.
struct Jobs {
  // Both switches are read each time a job is handed over, not when the spawner is made, so a test
  // may flip them on a fixture that is already built. Refusing is checked before holding.
  bool hold = false;
  bool refuse = false;
  std::vector<std::move_only_function<void()>> held;
  // The list is moved out before the jobs run, because a job may hand over a further one, and
  // adding to the vector during the loop would invalidate its iterators. While jobs are held, such
  // a follow-up waits for the next call, which is why some tests run the jobs twice.
  void run_all() {
    auto now = std::move(held);
    held.clear();
    for (auto& job : now) job();
  }
  // The returned function keeps a plain pointer to this object, so the Jobs must outlive each work
  // place that was given the spawner. An answer of false means the body was dropped without being
  // run.
  settings_app::workers::Spawner spawner() {
    return [this](std::optional<std::string>, std::move_only_function<void()> body) {
      if (refuse) return false;
      if (hold) {
        held.push_back(std::move(body));
      } else {
        // Run here, the job has finished before the spawner returns, so with the default settings
        // a test needs no waiting.
        body();
      }
      return true;
    };
  }
};

// A pane on fake services in a work place of its own; attached to two fresh application cells
// when asked, whose requests the registration's performer carries out, as the root hands it them.
struct Fixture {
  // The world may be passed in already filled, because the constructor loads the pane at once.
  // Values that the first reading must find are set before the fixture exists; changes made
  // afterwards stand for something that happened behind the pane's back.
  explicit Fixture(bool attached, std::shared_ptr<World> w = std::make_shared<World>(), bool hold_jobs = false)
      : world(std::move(w)) {
    // Must come before build: loading the pane may already hand over jobs, and these have to be
    // held too.
    jobs->hold = hold_jobs;
    build(attached);
  }
  // May be called again on the same fixture: it makes a new dispatcher, work place and pane, but
  // keeps the world, the jobs, the two cells and the outside document. A dispatcher pointer taken
  // before is then no longer the one in use.
  void build(bool attached) {
    dispatcher = std::make_shared<power_test::RecordingDispatcher>();
    // Has to stay a named local. The load below is not given the work place as an argument and
    // relies on this object being alive while the pane is made.
    const settings_app::WorkPlace::Building building(std::make_shared<settings_app::WorkPlace>(status, jobs->spawner()));
    pane = PowerPane::load(dispatcher, power_test::sources_for(world));
    if (attached) {
      // Each call takes the pane over and hands it back. The attached intent cell is also what
      // pass and doc go by when they choose between the pane's own document and the outside one.
      pane = PowerPane::with_operation_intent_cell(std::move(pane), intent);
      pane = PowerPane::with_operation_status_cell(std::move(pane), status);
    }
  }

  // One frame: first the waiting request is performed, then the pane is synced. With jobs that run
  // on the spot one pass carries a request to its outcome; with held jobs it takes a pass to start
  // the work, run_all to do it and another pass to show the result.
  void pass() {
    // The waiting intent is a value of its own, since the cell is emptied before the operation is
    // performed; otherwise the next pass would perform it a second time. An intent of another kind
    // gives null here and stays in the cell.
    if (auto waiting = intent.get(); waiting.get<PowerOperation>() != nullptr) {
      (void)intent.set(settings_app::OperationIntent{});
      // Only the intent and status cells belong to the fixture. The others are made fresh for the
      // call and dropped after it, so a test cannot read anything from them.
      const settings_app::PaneCells cells{intent,   status,  local_state::new_device_mesh_intent(),
                                          settings_app::AccountRequestCell::create(settings_app::AccountRequest{}),
                                          nullptr, std::nullopt};
      perform(settings_app::PaneIntent{*waiting.intent}, pane->work(), cells);
    }
    // Outside the application the pane gets the document through the context; an attached pane
    // gets null and works on its own. This must agree with the choice in doc, or the tests would
    // edit a document that the pane does not look at.
    zorv_ui::widget::SyncContext ctx{pane->intent_attached() ? nullptr : &outside, {}};
    pane->sync(ctx);
  }
  // Looks at the pane on each call, so it must not be used between a reset of the pane and the
  // making of the next one.
  collab_doc::Document& doc() { return pane->intent_attached() ? pane->document() : outside; }

  // What the runner does with an accepted request: the intent and the running mark.
  std::string request(const PowerOperation& operation) {
    // The key is worked out from the operation alone, so asking twice for the same thing gives the
    // same key. The test of a repeated request relies on this.
    const std::string key = actions::power_operation_key(operation);
    // Overwrites whatever outcome the cell held, so a test must check one request's outcome before
    // it makes the next. Nothing is performed until the following pass.
    local_state::set_status(status, OperationStatus::running(key));
    local_state::set_device_result(intent, settings_app::DeviceLocalIntent{operation});
    return key;
  }
  OperationStatus outcome() const { return local_state::get_status(status); }

  std::shared_ptr<World> world;
  // Declared before the pane, and so destroyed after it: the spawner in the pane's work place
  // points into this object.
  std::shared_ptr<Jobs> jobs = std::make_shared<Jobs>();
  std::shared_ptr<power_test::RecordingDispatcher> dispatcher;
  settings_app::IntentCell intent = local_state::new_intent();
  settings_app::StatusCell status = local_state::new_status();
  collab_doc::Document outside = control_doc::new_document();
  // Declared last, so that it is destroyed first, while the cells, the outside document and the
  // jobs it was connected to still exist.
  std::unique_ptr<PowerPane> pane;
};

// The stored 7 minutes has no label of its own and is drawn as "10 minutes". The second pass finds
// that label in the document and must not take it for a choice: there is no save, and the applied
// value is still 7, not 10.
TEST(PowerController, FirstPassSeedsEveryControlFromTheRecord) {
  auto world = std::make_shared<World>();
  world->stored.power.blank_minutes = 7;  // saved by another program: no table entry
  world->stored.power.lid_close_action = PowerAction::ignore;
  Fixture f(false, world);
  f.pass();
  EXPECT_EQ(text_at(f.doc(), control::kProfile), "Balanced");
  EXPECT_EQ(text_at(f.doc(), control::kBlank), "10 minutes");
  EXPECT_EQ(text_at(f.doc(), control::kLock), "5 minutes");
  EXPECT_EQ(text_at(f.doc(), control::kSuspend), "15 minutes");
  EXPECT_EQ(text_at(f.doc(), control::kPerformanceSuspend), "30 minutes");
  EXPECT_EQ(text_at(f.doc(), control::kLid), "Do nothing");
  EXPECT_EQ(text_at(f.doc(), control::kChargeLimit), "80%");
  EXPECT_EQ(control_doc::get_bool(f.doc(), control_doc::ROOT, control::kAutoSuspend), control_doc::TriBool::True);
  EXPECT_EQ(f.pane->applied(), f.pane->prefs());
  EXPECT_EQ(f.world->saves, 0);
  f.pass();  // the labels the pane put there itself are no edit on any later pass
  EXPECT_EQ(f.world->saves, 0);
  EXPECT_EQ(f.pane->applied().blank_minutes, 7U);
}

// A stored value in no table shows as its fallback label; only a real choice of that label saves it.
TEST(PowerController, FallbackLabelIsSavedOnlyWhenChosen) {
  for (const bool attached : {false, true}) {
    SCOPED_TRACE(attached ? "inside the application" : "outside");
    auto world = std::make_shared<World>();
    world->stored.power.blank_minutes = 7;
    // A second value without a label, which is not chosen below. If a save turned the drawn labels
    // back into numbers, this 7 would change along with the blank timeout.
    world->stored.power.saver_suspend_minutes = 7;
    Fixture f(attached, world);
    f.pass();
    // The second pass is the one that could mistake the labels drawn by the first for edits.
    f.pass();
    ASSERT_EQ(f.world->saves, 0);
    if (attached) {
      // A request names its label outright, so it counts as a choice even though the control
      // already shows "10 minutes".
      const std::string key = f.request(PowerOperation{PowerOperation::SetBlankTimeout{"10 minutes"}});
      f.pass();
      EXPECT_EQ(f.outcome(), OperationStatus::succeeded(key, "Screen blank timeout saved."));
    } else {
      // The control already reads "10 minutes", and writing the same text would be no change to
      // notice. Going by way of "Never" makes two real edits, so the stored value runs from 7 to 0
      // to 10.
      put(f.doc(), control::kBlank, "Never");
      f.pass();
      put(f.doc(), control::kBlank, "10 minutes");
      f.pass();
    }
    EXPECT_EQ(f.world->stored.power.blank_minutes, 10U);
    EXPECT_EQ(f.world->stored.power.saver_suspend_minutes, 7U) << "the other untabled value is left alone";
  }
}

// Five edits of different kinds are made before a single pass, so one pass must apply them all.
// Labels become minutes on the way: "Never" is stored as 0 and "1 hour" as 60.
TEST(PowerController, OutsideTheApplicationChangesApplyAtOnce) {
  Fixture f(false);
  f.pass();
  put(f.doc(), control::kBlank, "Never");
  put(f.doc(), control::kBalancedSuspend, "1 hour");
  put(f.doc(), control::kCritical, "Lock screen");
  put(f.doc(), control::kProfile, "Performance");
  put(f.doc(), control::kChargeLimit, "60%");
  f.pass();
  EXPECT_EQ(f.world->stored.power.blank_minutes, 0U);
  EXPECT_EQ(f.world->stored.power.balanced_suspend_minutes, 60U);
  EXPECT_EQ(f.world->stored.power.critical_action, PowerAction::lock);
  EXPECT_EQ(f.pane->active_profile(), PowerProfile::performance);
  // Comparing the whole list also proves that the service was asked just once; the list of charge
  // caps below is checked the same way.
  EXPECT_EQ(f.dispatcher->requested, std::vector<PowerProfile>{PowerProfile::performance});
  EXPECT_EQ(f.pane->profile_status(), "Performance is now active.");
  EXPECT_EQ(f.world->caps_set, std::vector<std::uint32_t>{60});
  // The pane's own line is a full sentence with a capital and a full stop. The outcome message of
  // a request for a charge cap is worded without them, so the two texts are not interchangeable.
  EXPECT_EQ(f.pane->charge_status(), "Hardware confirmed a 60% charge cap.");
  f.pass();  // the reading after the changes
  ASSERT_TRUE(f.pane->charge_capability());
  EXPECT_EQ(f.pane->charge_capability()->current_cap, 60U);
  EXPECT_EQ(text_at(f.doc(), control::kChargeLimit), "60%");
  EXPECT_EQ(f.outcome().state, OperationStatus::State::none) << "the private status cell stays idle";
}

// Most of the texts are near misses: the percent sign is absent or set apart, or the capital is
// wrong. Matching must be exact, with no trimming and no reading of the number alone. Each text
// gets its own pass, so that a later one does not hide what an earlier one did.
TEST(PowerController, ControlTextsOutsideTheTablesAreIgnored) {
  Fixture f(false);
  f.pass();
  // The type of the list is taken from the first entry, which is why only that one spells out
  // std::pair.
  for (auto [key, text] : {std::pair{control::kChargeLimit, "60"}, {control::kChargeLimit, "60 %"},
                           {control::kChargeLimit, "70%"}, {control::kBlank, "never"},
                           {control::kLid, "Hibernate"}, {control::kProfile, "Turbo"}}) {
    put(f.doc(), key, text);
    f.pass();
  }
  EXPECT_TRUE(f.world->caps_set.empty());
  EXPECT_TRUE(f.dispatcher->requested.empty());
  EXPECT_EQ(f.world->saves, 0);
}

TEST(PowerController, RequestIsPerformedAndPublishedUnderItsKey) {
  struct Case {
    PowerOperation operation;
    std::string message;
    // Looks at the effect itself, in the stored record, the pane or the battery, because a success
    // message alone would not show that the right field was changed.
    std::function<void(const Fixture&)> check;
  };
  using Op = PowerOperation;
  // In the suspend rows the profile word opens the message as it was given, in lower case, except
  // for "default", which gives the plain "Suspend timeout saved."
  const std::vector<Case> cases = {
      {Op{Op::SetAutoSuspend{false}}, "Automatic suspend preference saved.",
       [](const Fixture& f) { EXPECT_FALSE(f.world->stored.power.auto_suspend); }},
      {Op{Op::SetBlankTimeout{"1 minute"}}, "Screen blank timeout saved.",
       [](const Fixture& f) { EXPECT_EQ(f.world->stored.power.blank_minutes, 1U); }},
      {Op{Op::SetLockTimeout{"Never"}}, "Automatic lock timeout saved.",
       [](const Fixture& f) { EXPECT_EQ(f.world->stored.power.lock_minutes, 0U); }},
      {Op{Op::SetSuspendTimeout{"default", "45 minutes"}}, "Suspend timeout saved.",
       [](const Fixture& f) { EXPECT_EQ(f.world->stored.power.suspend_minutes, 45U); }},
      {Op{Op::SetSuspendTimeout{"saver", "1 hour"}}, "saver suspend timeout saved.",
       [](const Fixture& f) { EXPECT_EQ(f.world->stored.power.saver_suspend_minutes, 60U); }},
      {Op{Op::SetSuspendTimeout{"performance", "Never"}}, "performance suspend timeout saved.",
       [](const Fixture& f) { EXPECT_EQ(f.world->stored.power.performance_suspend_minutes, 0U); }},
      {Op{Op::SetLidAction{"Lock screen"}}, "Lid-close action saved.",
       [](const Fixture& f) { EXPECT_EQ(f.world->stored.power.lid_close_action, PowerAction::lock); }},
      {Op{Op::SetPowerKeyAction{"Do nothing"}}, "Power-key action saved.",
       [](const Fixture& f) { EXPECT_EQ(f.world->stored.power.power_key_action, PowerAction::ignore); }},
      {Op{Op::SetCriticalAction{"Lock screen"}}, "Critical-battery action saved.",
       [](const Fixture& f) { EXPECT_EQ(f.world->stored.power.critical_action, PowerAction::lock); }},
      {Op{Op::SetProfile{"Power Saver"}}, "Power Saver is now active.",
       [](const Fixture& f) { EXPECT_EQ(f.pane->active_profile(), PowerProfile::power_saver); }},
      {Op{Op::SetChargeLimit{100}}, "hardware confirmed a 100% charge cap",
       [](const Fixture& f) { EXPECT_EQ(f.world->caps_set, std::vector<std::uint32_t>{100}); }},
  };
  for (const auto& c : cases) {
    // A new world and pane for each case, so that no case starts from what the one before it
    // saved. The first pass lets the pane take in its readings before the request comes.
    Fixture f(true);
    f.pass();
    const std::string key = f.request(c.operation);
    f.pass();
    EXPECT_EQ(f.outcome(), OperationStatus::succeeded(key, c.message)) << key;
    EXPECT_FALSE(local_state::get_status(f.status).is_running(key));
    c.check(f);
  }
}

// A suspend delay goes to the control of its profile word; a word for no profile is saved nowhere
// and fails.
TEST(PowerController, SuspendDelaysGoToTheirProfilesControl) {
  struct Case {
    std::string_view word;
    std::uint32_t PowerPrefs::*field;  // none: refused
    std::string message;
  };
  const std::vector<Case> cases = {
      {"default", &PowerPrefs::suspend_minutes, "Suspend timeout saved."},
      {"saver", &PowerPrefs::saver_suspend_minutes, "saver suspend timeout saved."},
      {"balanced", &PowerPrefs::balanced_suspend_minutes, "balanced suspend timeout saved."},
      {"performance", &PowerPrefs::performance_suspend_minutes, "performance suspend timeout saved."},
      {"turbo", nullptr, "unsupported power profile timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word));
    Fixture f(true);
    f.pass();
    // A copy of the whole section, not only of the field under test, so that the comparison below
    // also catches a delay written to the wrong profile.
    const PowerPrefs before = f.world->stored.power;
    const std::string key =
        f.request(PowerOperation{PowerOperation::SetSuspendTimeout{.profile = std::string(c.word), .label = "45 minutes"}});
    f.pass();
    if (c.field != nullptr) {
      EXPECT_EQ(f.outcome(), OperationStatus::succeeded(key, c.message));
      PowerPrefs expected = before;
      // The member access binds first, so this sets the field that c.field points to. For "saver"
      // the expected record differs from the earlier one only in saver_suspend_minutes, now 45.
      expected.*c.field = 45;
      EXPECT_EQ(f.world->stored.power, expected) << "only that profile's delay changed";
    } else {
      EXPECT_EQ(f.outcome(), OperationStatus::failed(key, c.message));
      EXPECT_EQ(f.world->saves, 0);
      // One more pass, so that the check below sees a control drawn after the refusal. An unknown
      // word must not end up on another profile's control.
      f.pass();
      EXPECT_EQ(text_at(f.doc(), control::kPerformanceSuspend), "30 minutes") << "the control shows what is stored";
    }
  }
}

// Every request ends in one outcome, also one that asks for what is already applied.
TEST(PowerController, RequestForTheAppliedValueSucceedsWithoutChange) {
  using Op = PowerOperation;
  // Each row asks for what the default world already holds. The blank timeout is 10 minutes, so
  // asking for "10 minutes" must report success with the usual message while the count of saves
  // stays 0.
  const std::vector<std::pair<PowerOperation, std::string>> cases = {
      {Op{Op::SetBlankTimeout{"10 minutes"}}, "Screen blank timeout saved."},
      {Op{Op::SetProfile{"Balanced"}}, "Balanced is now active."},
      {Op{Op::SetChargeLimit{80}}, "hardware confirmed a 80% charge cap"},
      {Op{Op::SetSuspendTimeout{"balanced", "15 minutes"}}, "balanced suspend timeout saved."},
      {Op{Op::SetAutoSuspend{true}}, "Automatic suspend preference saved."},
      {Op{Op::SetLockTimeout{"5 minutes"}}, "Automatic lock timeout saved."},
      {Op{Op::SetLidAction{"Suspend"}}, "Lid-close action saved."},
      {Op{Op::SetPowerKeyAction{"Suspend"}}, "Power-key action saved."},
      {Op{Op::SetCriticalAction{"Suspend"}}, "Critical-battery action saved."},
  };
  for (const auto& [operation, message] : cases) {
    Fixture f(true);
    f.pass();
    const std::string key = f.request(operation);
    f.pass();
    EXPECT_EQ(f.outcome(), OperationStatus::succeeded(key, message));
    EXPECT_EQ(f.world->saves, 0);
    // Success is reported without asking the profile service or the battery for a change they
    // already have.
    EXPECT_TRUE(f.dispatcher->requested.empty());
    EXPECT_TRUE(f.world->caps_set.empty());
  }
}

TEST(PowerController, RequestThatNoLongerAppliesFails) {
  Fixture f(true);
  f.pass();
  // Taken away after the first pass, so the pane was loaded with a battery that had a charge
  // limit, and the request meets one that has none.
  f.world->capability.reset();
  // The runner checked a cap the hardware offered then; the pane's capability no longer has it.
  const PowerOperation operation{PowerOperation::SetChargeLimit{70}};
  // The helper puts the operation straight into the cell, so no earlier check stands in the way
  // and the pane has to judge it.
  const std::string key = f.request(operation);
  f.pass();
  EXPECT_EQ(f.outcome().state, OperationStatus::State::failed);
  EXPECT_EQ(f.outcome().message, "Charge cap was not applied: charge limit is not supported by this battery");
}

TEST(PowerController, UnsupportedProfileFailsAndRestoresTheControl) {
  auto world = std::make_shared<World>();
  // Set before the fixture is built, so the first reading already lacks Performance.
  world->available = std::vector<PowerProfile>{PowerProfile::power_saver, PowerProfile::balanced};
  Fixture f(true, world);
  f.pass();
  const std::string key = f.request(PowerOperation{PowerOperation::SetProfile{"Performance"}});
  f.pass();
  EXPECT_EQ(f.outcome(), OperationStatus::failed(key, "Power profile is not supported by this device."));
  // The two texts differ on purpose in this check: the card's line names the profile, while the
  // outcome speaks of it in general.
  EXPECT_EQ(f.pane->profile_status(), "Performance is not supported by this device.");
  EXPECT_EQ(text_at(f.doc(), control::kProfile), "Balanced");
  EXPECT_TRUE(f.dispatcher->requested.empty());
}

TEST(PowerController, DispatcherAndBatteryFailuresArePublishedAndLogged) {
  // Created before the fixture, so it is there from the pane's first reading on and is destroyed
  // after the pane.
  base::log::TestSink sink;
  Fixture f(true);
  f.pass();
  // Set only after the first pass, so the readings succeed and just the change fails. The
  // service's own words must come through at the end of the published message.
  f.dispatcher->error = "daemon gone";
  std::string key = f.request(PowerOperation{PowerOperation::SetProfile{"Performance"}});
  f.pass();
  EXPECT_EQ(f.outcome(), OperationStatus::failed(key, "Could not change the power profile: daemon gone"));
  EXPECT_EQ(text_at(f.doc(), control::kProfile), "Balanced");
  EXPECT_TRUE(sink.contains("power pane dispatch failed", "set_power_profile"));

  local_state::set_status(f.status, OperationStatus{});
  f.world->cap_error = "permission denied";
  key = f.request(PowerOperation{PowerOperation::SetChargeLimit{60}});
  f.pass();
  EXPECT_EQ(f.outcome(), OperationStatus::failed(key, "Charge cap was not applied: permission denied"));
  EXPECT_EQ(f.pane->charge_status(), "Charge cap was not applied: permission denied");
  EXPECT_TRUE(sink.contains("battery cap failed", "set_charge_limit"));
}

// A value that was not saved is not in effect: the control shows the stored one again, and the
// save of the next change does not carry it along.
// A save that ends after its pane was left still answers its request, and the pane opened next
// in the same work place draws its line and the value in effect.
TEST(PowerController, ASaveEndingAfterItsPaneWasLeftAnswersAndTheNextPaneDrawsIt) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "fails" : "saved");
    Fixture f(true, std::make_shared<World>(), /*hold_jobs=*/true);
    // Runs the jobs that loading the pane handed over; the pass after it takes their answers in.
    // Without this the request would meet a pane that is still reading.
    f.jobs->run_all();
    f.pass();
    const std::uint32_t before = f.world->stored.power.lock_minutes;
    // The save is still to be handed over, and its job is held until after the pane is gone, so
    // the error is in place when the writing is tried.
    if (fails) f.world->save_error = "read-only file system";
    const std::string key = f.request(PowerOperation{PowerOperation::SetLockTimeout{"30 minutes"}});
    f.pass();
    ASSERT_TRUE(f.outcome().is_running(key));
    // The fixture keeps no pointer to the work place, so this one has to be taken before the pane
    // is dropped; it keeps the place alive for the held save and for the next pane.
    const std::shared_ptr<settings_app::WorkPlace> place = f.pane->shared_work();
    f.pane.reset();
    f.jobs->run_all();
    // With the pane gone, no pass picks up the finished save. This call settles it, and so must
    // come after the jobs have run and before the outcome is checked.
    place->take_unattended();
    const std::string said =
        fails ? std::string("\u201cLock after\u201d was not saved: read-only file system") : "Automatic lock timeout saved.";
    EXPECT_EQ(f.outcome(), fails ? OperationStatus::failed(key, said) : OperationStatus::succeeded(key, said));
    EXPECT_EQ(f.world->stored.power.lock_minutes, fails ? before : 30U);

    {
      // Uses the old work place again. Calling build here would make a new one, and the line of
      // the earlier save would be lost with the old place.
      const settings_app::WorkPlace::Building building(place);
      f.pane = PowerPane::with_operation_status_cell(
          PowerPane::with_operation_intent_cell(PowerPane::load(f.dispatcher, power_test::sources_for(f.world)), f.intent),
          f.status);
    }
    f.pass();
    f.jobs->run_all();
    f.pass();
    // After a failure the control shows the label of the earlier value; after a success, the one
    // the departed pane had asked for.
    EXPECT_EQ(text_at(f.doc(), control::kLock), fails ? std::string(lock_label(before)) : "30 minutes");
    const auto line = f.pane->outcomes()->line(kSavingSlot);
    ASSERT_TRUE(line.has_value()) << "the next pane draws no line of the save";
    EXPECT_EQ(line->text, said);
  }
}

TEST(PowerController, FailedSavePutsTheStoredValueBack) {
  struct Case {
    PowerOperation operation;
    std::string_view control;
    std::string shown_after;
    std::string_view title;  // what the failure calls the control, as the row beside it does
  };
  using Op = PowerOperation;
  // The expected labels are those of the default record: a lock timeout of 5 minutes, a saver
  // delay of 10 minutes and Suspend for the lid.
  const std::vector<Case> cases = {
      {Op{Op::SetLockTimeout{"30 minutes"}}, control::kLock, "5 minutes", "Lock after"},
      {Op{Op::SetSuspendTimeout{"saver", "1 hour"}}, control::kSaverSuspend, "10 minutes", "Power Saver suspend"},
      {Op{Op::SetLidAction{"Do nothing"}}, control::kLid, "Suspend", "When the lid is closed"},
  };
  for (const bool attached : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(actions::power_operation_key(c.operation) + (attached ? " inside" : " outside"));
      Fixture f(attached);
      f.pass();
      const settings_app::PowerPrefs before = f.pane->prefs();
      // A settings folder that cannot be written.
      f.world->save_error = "read-only file system";
      if (attached) {
        const std::string key = f.request(c.operation);
        f.pass();
        EXPECT_EQ(f.outcome(), OperationStatus::failed(key, fmt::format("\u201c{}\u201d was not saved: read-only file system",
                                                                       c.title)));
      } else {
        std::string label;
        // Outside there is no request, so the text to type into the control is taken from the
        // operation itself, from whichever of the two fields it has. The checks are made at
        // compile time, because the lambda must also compile for operations with neither field;
        // the label would then stay empty.
        std::visit([&](const auto& v) {
          if constexpr (requires { v.label; }) label = v.label;
          else if constexpr (requires { v.action; }) label = v.action;
        }, c.operation.value);
        put(f.doc(), c.control, label);
        f.pass();
      }
      // Both records must be back: what is in effect and what the pane would save next. If only
      // the first were restored, the refused value would go out with the following save.
      EXPECT_EQ(f.pane->applied(), before);
      EXPECT_EQ(f.pane->prefs(), before);
      f.pass();
      EXPECT_EQ(text_at(f.doc(), c.control), c.shown_after);

      // Saving works again, and a different control is changed. A refused lock timeout of 30
      // minutes must not be written now: the stored one is still 5.
      f.world->save_error.clear();
      put(f.doc(), control::kBlank, "Never");
      // Inside the application the edit above does not count by itself, so the same choice is also
      // made as a request.
      if (attached) {
        f.request(PowerOperation{PowerOperation::SetBlankTimeout{"Never"}});
      }
      f.pass();
      EXPECT_EQ(f.world->stored.power.blank_minutes, 0U);
      EXPECT_EQ(f.world->stored.power.lock_minutes, before.lock_minutes);
      EXPECT_EQ(f.world->stored.power.saver_suspend_minutes, before.saver_suspend_minutes);
      EXPECT_EQ(f.world->stored.power.lid_close_action, before.lid_close_action);
    }
  }
}

// Inside the application a change has to come as a request. An edit of the document alone is
// neither saved nor sent to the battery, and the same pass that finds it puts the stored values
// back.
TEST(PowerController, DirectChangeInsideTheApplicationIsReverted) {
  Fixture f(true);
  f.pass();
  put(f.doc(), control::kBlank, "Never");
  put(f.doc(), control::kChargeLimit, "60%");
  ASSERT_TRUE(f.doc().put(control_doc::ROOT, std::string(control::kAutoSuspend), collab_doc::ScalarValue(false)));
  f.pass();
  EXPECT_EQ(f.world->saves, 0);
  EXPECT_TRUE(f.world->caps_set.empty());
  EXPECT_EQ(text_at(f.doc(), control::kBlank), "10 minutes");
  EXPECT_EQ(text_at(f.doc(), control::kChargeLimit), "80%");
  EXPECT_EQ(control_doc::get_bool(f.doc(), control_doc::ROOT, control::kAutoSuspend), control_doc::TriBool::True);
}

TEST(PowerController, OtherPanesIntentsAreLeftInTheCell) {
  Fixture f(true);
  f.pass();
  const records::AudioOperation audio{records::AudioOperation::SetMono{true}};
  local_state::set_device_result(f.intent, settings_app::DeviceLocalIntent{audio});
  f.pass();
  // Taking the audio operation out succeeds only if neither the performing step nor the pane's
  // sync emptied the cell.
  EXPECT_NE(local_state::take_intent<records::AudioOperation>(f.intent), std::nullopt);
}

TEST(PowerController, SaveReplacesOnlyThePowerSection) {
  Fixture f(false);
  f.pass();
  // Changed after the pane had read the settings, so the pane does not know of it. A save that
  // wrote back the whole document as first read would turn this off again.
  f.world->stored.audio.mono_output = true;  // written by another pane meanwhile
  put(f.doc(), control::kSuspend, "5 minutes");
  f.pass();
  EXPECT_TRUE(f.world->stored.audio.mono_output);
  EXPECT_EQ(f.world->stored.power.suspend_minutes, 5U);
}

// The profile service may hang up to its time limit: the readings and a change run as jobs off
// the UI thread; meanwhile the card says it is checking, another request of the pane is refused
// naming the change, the same request again waits on it, and both end once the service answered.
TEST(PowerController, ProfileServiceCallsRunAsJobsAndEndWhenTheyAnswer) {
  auto world = std::make_shared<World>();
  // Differs from the Balanced that the default world reports, so the label below can only come
  // from the reading.
  world->active = PowerProfile::performance;
  Fixture f(true, world, /*hold_jobs=*/true);
  f.pass();
  EXPECT_TRUE(f.pane->profiles_loading());
  ASSERT_FALSE(f.jobs->held.empty()) << "the profiles are read by a job";
  f.jobs->run_all();
  f.pass();
  EXPECT_FALSE(f.pane->profiles_loading());
  EXPECT_EQ(text_at(f.doc(), control::kProfile), "Performance");

  const std::string key = f.request(PowerOperation{PowerOperation::SetProfile{"Power Saver"}});
  f.pass();
  EXPECT_TRUE(f.pane->profile_change_running());
  EXPECT_EQ(f.pane->profile_status(), std::string(kChecking));
  EXPECT_TRUE(f.outcome().is_running(key)) << "no outcome before the service answered";
  // The change is only a held job so far; the service must not be called from the pass itself.
  EXPECT_TRUE(f.dispatcher->requested.empty());

  // Another change of the pane cannot be answered by it: refused at once, naming it.
  const std::string blank = f.request(PowerOperation{PowerOperation::SetBlankTimeout{"1 minute"}});
  f.pass();
  // The status cell now carries the refused request's key, while the profile change goes on in the
  // background untouched.
  EXPECT_EQ(f.outcome(), OperationStatus::failed(blank, "changing the power profile to Power Saver is still running"));
  EXPECT_EQ(f.world->saves, 0);
  // The same request again waits on the running change and starts nothing of its own.
  EXPECT_EQ(f.request(PowerOperation{PowerOperation::SetProfile{"Power Saver"}}), key);
  f.pass();
  EXPECT_TRUE(f.outcome().is_running(key));

  f.jobs->run_all();
  f.pass();
  // One entry, although the change was requested twice.
  EXPECT_EQ(f.dispatcher->requested, std::vector<PowerProfile>{PowerProfile::power_saver});
  EXPECT_EQ(f.outcome(), OperationStatus::succeeded(key, "Power Saver is now active."));
  EXPECT_EQ(f.pane->active_profile(), PowerProfile::power_saver);
  EXPECT_FALSE(f.pane->profile_change_running());
  f.world->active = PowerProfile::power_saver;  // what the service now holds
  f.jobs->run_all();  // the readings after the change
  f.pass();

  // A change the service refuses puts the control back once the answer is there.
  f.dispatcher->error = "timed out";
  const std::string second = f.request(PowerOperation{PowerOperation::SetProfile{"Balanced"}});
  f.pass();
  EXPECT_TRUE(f.outcome().is_running(second));
  // The refusal becomes known only here; the pass that follows publishes it and puts the control
  // back to Power Saver, the profile read after the first change.
  f.jobs->run_all();
  f.pass();
  EXPECT_EQ(f.outcome(), OperationStatus::failed(second, "Could not change the power profile: timed out"));
  EXPECT_EQ(text_at(f.doc(), control::kProfile), "Power Saver");
}

TEST(PowerController, NoWorkerForTheProfilesIsAFailureNotAHang) {
  Fixture f(true);
  // The constructor has already built a pane with working jobs, so the fixture is built a second
  // time to have a pane whose very first reading finds no worker.
  f.jobs->refuse = true;
  f.build(true);
  f.pass();
  // A refused job must also end the loading state, or the card would go on checking for an answer
  // that nobody is going to give.
  EXPECT_FALSE(f.pane->profiles_loading());
  EXPECT_EQ(f.pane->part(kProfilesPart).failure, "The power profiles could not be read: no worker thread could be started");
  EXPECT_FALSE(f.pane->profiles_read());
  const std::string key = f.request(PowerOperation{PowerOperation::SetProfile{"Performance"}});
  f.pass();
  EXPECT_EQ(f.outcome(), OperationStatus::failed(key, "Could not change the power profile: no worker thread could be "
                                                     "started"));
  EXPECT_TRUE(f.dispatcher->requested.empty());
}

// The pane's reading is old by the time a request comes: whether the profile is in effect or
// offered is judged on what the service says then, and without an answer nothing succeeds.
TEST(PowerController, ProfileRequestIsJudgedOnAFreshReading) {
  struct Case {
    std::string name;
    std::expected<PowerProfile, std::string> active_now;
    std::vector<PowerProfile> offered_now;
    std::string asked;
    // The changes that the service must have been asked for; empty where the answer is settled by
    // the reading alone.
    std::vector<PowerProfile> requested;
    OperationStatus::State state;
    std::string message;
  };
  const std::vector<PowerProfile> all = {PowerProfile::power_saver, PowerProfile::balanced, PowerProfile::performance};
  // In the first row the pane still shows Balanced while the service has moved to Performance, so
  // asking for Balanced must send a real change. In the last row the service already holds Power
  // Saver, which succeeds with nothing sent.
  const std::vector<Case> cases = {
      {"shown active, changed since", PowerProfile::performance, all, "Balanced", {PowerProfile::balanced},
       OperationStatus::State::succeeded, "Balanced is now active."},
      {"shown active, no answer now", std::unexpected(std::string("power-profile service did not answer within 5 seconds")),
       all, "Balanced", {}, OperationStatus::State::failed,
       "Could not change the power profile: power-profile service did not answer within 5 seconds"},
      {"shown offered, withdrawn since", PowerProfile::balanced, {PowerProfile::power_saver, PowerProfile::balanced},
       "Performance", {}, OperationStatus::State::failed, "Power profile is not supported by this device."},
      {"other, no answer now", std::unexpected(std::string("power-profile service did not answer within 5 seconds")),
       all, "Power Saver", {}, OperationStatus::State::failed,
       "Could not change the power profile: power-profile service did not answer within 5 seconds"},
      {"set by someone else meanwhile", PowerProfile::power_saver, all, "Power Saver", {},
       OperationStatus::State::succeeded, "Power Saver is now active."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(true);
    f.pass();
    ASSERT_EQ(f.pane->active_profile(), PowerProfile::balanced);
    // Changed with no pass before the request, so the pane still shows Balanced and its old list
    // of profiles when it is asked.
    f.world->active = c.active_now;
    f.world->available = c.offered_now;
    const std::string key = f.request(PowerOperation{PowerOperation::SetProfile{c.asked}});
    f.pass();
    EXPECT_EQ(f.outcome().state, c.state);
    EXPECT_EQ(f.outcome().message, c.message);
    EXPECT_EQ(f.dispatcher->requested, c.requested);
  }
}

}  // namespace power_controller_test
