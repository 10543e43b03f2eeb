// The Power pane's controller: seeding, direct changes outside the application, and requests that
// arrive as intents inside it, each ending in one outcome.
#include <gtest/gtest.h>

#include "actions/operation_keys.hpp"
#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "panes/power/power_pane.hpp"
#include "panes/power/tests/power_fakes.hpp"

namespace {

using namespace panes::power;
using power_test::World;
using records::PowerOperation;
using settings_app::OperationStatus;

std::optional<std::string> text_at(const collab_doc::Document& doc, std::string_view key) {
  return control_doc::get_text(doc, control_doc::ROOT, key);
}

void put(collab_doc::Document& doc, std::string_view key, std::string text) {
  ASSERT_TRUE(doc.put(control_doc::ROOT, std::string(key), collab_doc::ScalarValue(std::move(text))));
}

// A pane on fake services; attached to two fresh application cells when asked.
struct Fixture {
  explicit Fixture(bool attached, std::shared_ptr<World> w = std::make_shared<World>()) : world(std::move(w)) {
    dispatcher = std::make_shared<power_test::RecordingDispatcher>();
    pane = PowerPane::load(dispatcher, power_test::sources_for(world));
    if (attached) {
      pane = PowerPane::with_operation_intent_cell(std::move(pane), intent);
      pane = PowerPane::with_operation_status_cell(std::move(pane), status);
    }
  }

  void pass() {
    zorv_ui::widget::SyncContext ctx{pane->intent_attached() ? nullptr : &outside, {}};
    pane->sync(ctx);
  }
  collab_doc::Document& doc() { return pane->intent_attached() ? pane->document() : outside; }

  // What the runner does with an accepted request: the intent and the running mark.
  std::string request(const PowerOperation& operation) {
    const std::string key = actions::power_operation_key(operation);
    local_state::set_status(status, OperationStatus::running(key));
    local_state::set_device_result(intent, settings_app::DeviceLocalIntent{operation});
    return key;
  }
  OperationStatus outcome() const { return local_state::get_status(status); }

  std::shared_ptr<World> world;
  std::shared_ptr<power_test::RecordingDispatcher> dispatcher;
  settings_app::IntentCell intent = local_state::new_intent();
  settings_app::StatusCell status = local_state::new_status();
  collab_doc::Document outside = control_doc::new_document();
  std::unique_ptr<PowerPane> pane;
};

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
}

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
  EXPECT_EQ(f.dispatcher->requested, std::vector<PowerProfile>{PowerProfile::performance});
  EXPECT_EQ(f.pane->profile_status(), "Performance is now active.");
  EXPECT_EQ(f.world->caps_set, std::vector<std::uint32_t>{60});
  EXPECT_EQ(f.pane->battery().charge_limit, 60U) << "set without re-reading the battery";
  EXPECT_EQ(f.pane->charge_status(), "Hardware confirmed a 60% charge cap.");
  EXPECT_EQ(f.outcome().state, OperationStatus::State::none) << "the private status cell stays idle";
}

TEST(PowerController, ControlTextsOutsideTheTablesAreIgnored) {
  Fixture f(false);
  f.pass();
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
    std::function<void(const Fixture&)> check;
  };
  using Op = PowerOperation;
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
    Fixture f(true);
    f.pass();
    const std::string key = f.request(c.operation);
    f.pass();
    EXPECT_EQ(f.outcome(), OperationStatus::succeeded(key, c.message)) << key;
    EXPECT_FALSE(local_state::get_status(f.status).is_running(key));
    c.check(f);
  }
}

// Every request ends in one outcome, also one that asks for what is already applied.
TEST(PowerController, RequestForTheAppliedValueSucceedsWithoutChange) {
  using Op = PowerOperation;
  const std::vector<std::pair<PowerOperation, std::string>> cases = {
      {Op{Op::SetBlankTimeout{"10 minutes"}}, "Screen blank timeout saved."},
      {Op{Op::SetProfile{"Balanced"}}, "Balanced is now active."},
      {Op{Op::SetChargeLimit{80}}, "hardware confirmed a 80% charge cap"},
      {Op{Op::SetSuspendTimeout{"balanced", "15 minutes"}}, "balanced suspend timeout saved."},
  };
  for (const auto& [operation, message] : cases) {
    Fixture f(true);
    f.pass();
    const std::string key = f.request(operation);
    f.pass();
    EXPECT_EQ(f.outcome(), OperationStatus::succeeded(key, message));
    EXPECT_EQ(f.world->saves, 0);
    EXPECT_TRUE(f.dispatcher->requested.empty());
    EXPECT_TRUE(f.world->caps_set.empty());
  }
}

TEST(PowerController, RequestThatNoLongerAppliesFails) {
  Fixture f(true);
  f.pass();
  f.world->capability.reset();
  // The runner checked a cap the hardware offered then; the pane's capability no longer has it.
  const PowerOperation operation{PowerOperation::SetChargeLimit{70}};
  const std::string key = f.request(operation);
  f.pass();
  EXPECT_EQ(f.outcome().state, OperationStatus::State::failed);
  EXPECT_EQ(f.outcome().message, "Charge cap was not applied: charge limit is not supported by this battery");
}

TEST(PowerController, UnsupportedProfileFailsAndRestoresTheControl) {
  auto world = std::make_shared<World>();
  world->available = std::vector<PowerProfile>{PowerProfile::power_saver, PowerProfile::balanced};
  Fixture f(true, world);
  f.pass();
  const std::string key = f.request(PowerOperation{PowerOperation::SetProfile{"Performance"}});
  f.pass();
  EXPECT_EQ(f.outcome(), OperationStatus::failed(key, "Power profile is not supported by this device."));
  EXPECT_EQ(f.pane->profile_status(), "Performance is not supported by this device.");
  EXPECT_EQ(text_at(f.doc(), control::kProfile), "Balanced");
  EXPECT_TRUE(f.dispatcher->requested.empty());
}

TEST(PowerController, DispatcherAndBatteryFailuresArePublishedAndLogged) {
  base::log::TestSink sink;
  Fixture f(true);
  f.pass();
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

TEST(PowerController, FailedSaveStillMovesTheAppliedValue) {
  Fixture f(true);
  f.pass();
  f.world->save_error = "read-only file system";
  const std::string key = f.request(PowerOperation{PowerOperation::SetLockTimeout{"30 minutes"}});
  f.pass();
  EXPECT_EQ(f.outcome(),
            OperationStatus::failed(key, "Power preference was not saved: read-only file system"));
  EXPECT_EQ(f.pane->applied().lock_minutes, 30U);
  f.pass();  // the revert pass keeps the new value
  EXPECT_EQ(text_at(f.doc(), control::kLock), "30 minutes");
}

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

TEST(PowerController, AnotherPanesRequestBlocksChangesUntilItEnds) {
  Fixture f(true);
  f.pass();
  local_state::set_status(f.status, OperationStatus::running("settings.audio-operation:{\"SetMono\":{\"enabled\":true}}"));
  put(f.doc(), control::kLock, "Never");
  f.pass();
  EXPECT_EQ(f.world->saves, 0);
  EXPECT_EQ(text_at(f.doc(), control::kLock), "Never") << "kept while the other request runs";
  local_state::set_status(f.status, OperationStatus{});
  f.pass();
  EXPECT_EQ(text_at(f.doc(), control::kLock), "5 minutes");
  EXPECT_EQ(f.world->saves, 0);
}

TEST(PowerController, OtherPanesIntentsAreLeftInTheCell) {
  Fixture f(true);
  f.pass();
  const records::AudioOperation audio{records::AudioOperation::SetMono{true}};
  local_state::set_device_result(f.intent, settings_app::DeviceLocalIntent{audio});
  f.pass();
  EXPECT_NE(local_state::take_intent<records::AudioOperation>(f.intent), std::nullopt);
}

TEST(PowerController, SaveReplacesOnlyThePowerSection) {
  Fixture f(false);
  f.pass();
  f.world->stored.audio.mono_output = true;  // written by another pane meanwhile
  put(f.doc(), control::kSuspend, "5 minutes");
  f.pass();
  EXPECT_TRUE(f.world->stored.audio.mono_output);
  EXPECT_EQ(f.world->stored.power.suspend_minutes, 5U);
}

}  // namespace
