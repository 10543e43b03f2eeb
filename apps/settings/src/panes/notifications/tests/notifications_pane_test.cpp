/*
 * Exercises the notifications pane from document keys up to a real window and checks the result in
 * the settings file as well as on screen. Most tests use Rig, which writes a settings file, builds
 * the pane over a fixed application list and answers its dispatches; preferences must be set in
 * stored before load() or create(). Tests that need widgets move the pane into a Harness, after
 * which the rig's own sync() and doc() can no longer be used. The last two run a whole RootWindow
 * with its event loop. The settings file is shared between the tests, so each one that depends on
 * its contents starts by replacing or removing it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <climits>
#include <deque>
#include <functional>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "actions/published_preferences.hpp"
#include "actions/settings_action.hpp"
#include "panes/notifications/notifications_section.hpp"
#include "settings_store/paths.hpp"
#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "panes/notifications/notifications_pane.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/control_table.hpp"
#include "settings_app/testing/root_window.hpp"
#include "pane_support/workers.hpp"
#include "sim_device/tests/temp_dir.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace notifications_pane_test {

namespace n = panes::notifications;
using collab_doc::ROOT;
using records::SettingValue;

// The clock "settings.action" reads when it applies a mute.
const std::int64_t kNow = n::unix_now();

// Passes until the pane has listed its applications, a part read on a worker (at most ten seconds).
void sync_until_listed(const n::NotificationsPane& pane, const std::function<void()>& pass) {
  // The steady clock keeps the time limit independent of changes to the system time. The loop
  // alternates passes with short sleeps, so the worker gets time to finish and the pane gets a
  // pass in which to take up its result.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  pass();
  while (!pane.apps_read() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    pass();
  }
  // A fatal assertion leaves only this helper. The test that called it goes on, so later failures
  // in the same test may just follow from this one.
  ASSERT_TRUE(pane.apps_read());
}

// A pane over fixed applications and the settings document of the test's own configuration
// folder. Dispatches are recorded and then resolved the way the application's "settings.action"
// handler does: the field is saved, then its key written from the file. Each application has a
// rule in the file, as one the Notifications section lists.
struct Rig {
  // The view reads the simulated device; it lives in the test's folder, never in the user's state.
  sim_device::testing::TempDir device_dir;
  // Members are initialised in the order of declaration, so device_dir has to stay above this
  // line, which uses its path.
  sim_device::testing::ScopedEnv device{"ZORV_SIM_DEVICE", (device_dir.path() / "device.json").c_str()};
  // The settings that create() writes to the file. Changing them afterwards does not alter the
  // file; use apply() for that.
  settings_app::LocalSettings stored;
  // Holds each setting the pane sent, including refused ones. The entry with the same index in
  // answers tells how it went.
  std::vector<records::SettingsAction::SetSetting> dispatched;
  std::vector<std::expected<void, zorv_actions::ActionError>> answers;
  // The pane reads this through a lambda that captured the rig, so a test can set the pane's time
  // here. For the same reason a rig must not be copied or moved once its pane exists.
  std::int64_t now = kNow;
  // Declared last, so it is destroyed first, while the members its callbacks refer to still exist.
  std::unique_ptr<n::NotificationsPane> pane;

  // Makes the pane and runs its passes until it has listed its applications.
  void load(std::vector<n::AppEntry> apps = {{"org.ex.Mail", "Mail"}, {"chat", "Chat"}}) {
    create(std::move(apps));
    sync_until_listed(*pane, [this] { sync(); });
  }
  // Makes the pane; no pass has run.
  void create(std::vector<n::AppEntry> apps = {{"org.ex.Mail", "Mail"}, {"chat", "Chat"}}) {
    // remove_all is used because the path can also be a directory: the test for a failed save puts
    // one there, and it would stay behind if that test stopped early.
    if (auto path = settings_store::settings_path()) {
      std::error_code ec;
      std::filesystem::remove_all(*path, ec);
    }
    // Indexing creates an empty rule where there is none and leaves a rule alone that the test has
    // already filled in.
    for (const auto& app : apps) (void)stored.notifications.per_app[app.id];
    EXPECT_TRUE(settings_app::save_local_settings(stored).has_value());
    n::NotificationSources sources;
    sources.apps = [apps](const n::AppRules&) { return apps; };
    sources.now = [this] { return now; };
    // Runs inside the pane's pass, so by the time sync() returns, the file and the document
    // already hold the outcome.
    sources.dispatch = [this](collab_doc::Document& doc, const records::SettingsAction& action) {
      const auto& set = std::get<records::SettingsAction::SetSetting>(action.value);
      // Recorded before it is resolved, so a setting that gets refused is still counted as sent.
      dispatched.push_back(set);
      answers.push_back(actions::SetSetting(set).resolve_target(doc));
    };
    pane = n::load_state_with(std::move(sources));
  }
  void sync() {
    zorv_ui::widget::SyncContext ctx{nullptr, zorv_ui::widget::Deadline::from(std::chrono::steady_clock::now())};
    pane->sync(ctx);
  }
  collab_doc::Document& doc() { return pane->document(); }
  // Writes to the document without going through a widget. Under an ".edit" key the pane takes
  // this as a person's edit; under an application's rule key it does not.
  void put(const std::string& key, collab_doc::ScalarValue v) { ASSERT_TRUE(doc().put(ROOT, key, std::move(v))); }
  // "settings.action" from another program.
  void apply(const std::string& key, SettingValue value) {
    // Resolves the action directly and not through sources.dispatch, so nothing is added to
    // dispatched. Tests rely on this to show that the pane itself sent nothing.
    ASSERT_TRUE(actions::SetSetting({key, std::move(value)}).resolve_target(doc()));
  }
  std::optional<bool> get_bool(const std::string& key) {
    return control_doc::to_optional(control_doc::get_bool(doc(), ROOT, key));
  }
  std::optional<std::string> get_text(const std::string& key) { return control_doc::get_string_at(doc(), ROOT, key); }
  // Reads the file afresh on each call, which makes it independent of what the pane holds in
  // memory.
  static settings_app::NotificationPrefs saved() { return settings_app::load_local_settings().notifications; }
};

TEST(NotificationsPane, FirstSyncSeedsEveryControlWithoutSavingOrDispatching) {
  Rig rig;
  rig.stored.notifications.show_previews = false;
  rig.stored.notifications.focus.start_minute = 1140;
  rig.stored.notifications.per_app["chat"].banners = false;
  rig.stored.notifications.per_app["chat"].muted_until = kNow + 100;
  rig.load();
  // Comparing the complete JSON text covers each field that gets written, not just the ones set
  // above. The text is taken after load(), so it guards the pass below, while the check on
  // dispatched reaches back to the creation of the pane.
  const std::string before = settings_app::LocalSettings::to_json("{}", settings_app::load_local_settings());
  rig.sync();
  EXPECT_EQ(settings_app::LocalSettings::to_json("{}", settings_app::load_local_settings()), before);
  EXPECT_TRUE(rig.dispatched.empty());
  EXPECT_EQ(rig.get_bool("notifications.show_previews"), false);
  EXPECT_EQ(rig.get_bool("notifications.show_previews.edit"), false);
  EXPECT_EQ(rig.get_text("notifications.focus.start.edit"), "18:00");
  EXPECT_EQ(rig.get_text("notifications.focus.days"), "Every day");
  EXPECT_EQ(rig.get_bool("notifications.app.chat.banners"), false);
  EXPECT_EQ(rig.get_bool("notifications.app.chat.previews"), false);  // follows the global switch
  EXPECT_EQ(rig.get_bool("notifications.app.org.ex.Mail.banners"), true);
  EXPECT_EQ(rig.get_text("notifications.app.chat.mute"), "For 1 hour");
  EXPECT_EQ(rig.get_text("notifications.app.org.ex.Mail.mute"), "Not muted");
}

TEST(NotificationsPane, FlippingDoNotDisturbDispatchesOnceAndTheFileHoldsIt) {
  Rig rig;
  rig.load();
  rig.sync();
  // The edit goes to the ".edit" key, but the dispatch names the setting without the suffix. Both
  // the pane's copy and the file must then agree with it.
  rig.put("notifications.do_not_disturb.edit", true);
  rig.sync();
  ASSERT_EQ(rig.dispatched.size(), 1U);
  EXPECT_EQ(rig.dispatched[0].key, "notifications.do_not_disturb");
  EXPECT_EQ(rig.dispatched[0].value, SettingValue{true});
  EXPECT_TRUE(rig.pane->prefs().do_not_disturb);
  EXPECT_TRUE(Rig::saved().do_not_disturb);
  // The handler wrote the value under the setting key: nothing more to do.
  rig.sync();
  EXPECT_EQ(rig.dispatched.size(), 1U);
}

TEST(NotificationsPane, ValueSavedForAnotherProgramIsShownWithoutDispatch) {
  Rig rig;
  rig.load();
  rig.sync();
  // These three go straight to the file and the mirrored keys, as another program's request would.
  // The pane has to notice them in its next pass and copy them to the edit keys without taking its
  // own copy for a new edit.
  rig.apply("notifications.show_banners", SettingValue{false});
  rig.apply("notifications.focus.end", SettingValue{std::string("23:00")});
  rig.apply("notifications.focus.days", SettingValue{std::string("Weekends")});
  rig.sync();
  EXPECT_TRUE(rig.dispatched.empty());
  EXPECT_EQ(rig.get_bool("notifications.show_banners.edit"), false);
  EXPECT_EQ(rig.get_text("notifications.focus.end.edit"), "23:00");
  EXPECT_FALSE(rig.pane->prefs().show_banners);
  // 23 hours are 1380 minutes, and the weekend is the two bits 0x20 and 0x40.
  EXPECT_EQ(rig.pane->prefs().focus.end_minute, 1380);
  EXPECT_EQ(rig.pane->prefs().focus.weekdays, 0x60);
  const auto saved = Rig::saved();
  EXPECT_TRUE(saved.focus.allow_priority);  // carried along unchanged
  // The applications without an override follow the global switch; none gets one.
  EXPECT_EQ(rig.get_bool("notifications.app.chat.banners"), false);
  EXPECT_FALSE(saved.per_app.at("chat").banners.has_value());
}

TEST(NotificationsPane, AppSwitchIsDispatchedAndStoresAnOverride) {
  Rig rig;
  rig.load();
  rig.sync();
  // The same key is tried in two ways: first written directly, which must be ignored, then changed
  // by flipping the widget, which must be dispatched.
  rig.put("notifications.app.chat.banners", false);
  rig.put("notifications.app.chat.priority", true);
  rig.sync();
  EXPECT_TRUE(rig.dispatched.empty()) << "a value written under the key by itself is no edit";
  // The harness owns the pane from here on and rig.pane is null. The rig still has to outlive it,
  // because the pane's callbacks point back to the rig; declaring it first ensures that.
  zorv_ui::testing::Harness harness(std::move(rig.pane));
  harness.sync();
  harness.layout();
  auto* toggle = dynamic_cast<zorv_ui::widget::Toggle*>(
      zorv_ui::testing::find_by_control_id(harness.root(), "notifications.app.chat.banners"));
  ASSERT_NE(toggle, nullptr);
  EXPECT_TRUE(toggle->value()) << "the stored rule shows";
  toggle->flip();
  EXPECT_FALSE(harness.root().take_control_invocation()) << "the pane dispatches the flip itself";
  harness.sync();
  ASSERT_EQ(rig.dispatched.size(), 1U);
  EXPECT_EQ(rig.dispatched[0].key, "notifications.app.chat.banners");
  const auto rule = Rig::saved().per_app.at("chat");
  EXPECT_EQ(rule.banners, false);
  // Only the flipped field becomes an override. Previews stay unset and go on following the global
  // switch, and the priority value written directly above never reached the file.
  EXPECT_FALSE(rule.previews.has_value());
  EXPECT_FALSE(rule.priority);
}

TEST(NotificationsPane, MuteChoicesSetAndClearTheMute) {
  Rig rig;
  rig.load();
  rig.sync();
  rig.apply("notifications.app.chat.mute", SettingValue{std::string("For 8 hours")});
  rig.sync();
  // The mute is counted from the clock at the moment it is applied, while kNow was read when the
  // program started. The end is therefore 28800 seconds after a slightly later time, and the
  // comparison allows 5 seconds of difference.
  EXPECT_NEAR(static_cast<double>(*rig.pane->prefs().per_app.at("chat").muted_until), double(kNow + 28800), 5.0);
  // Only labels from the mute table are accepted. The refusal must reach the caller as an error
  // instead of being stored as some other duration.
  EXPECT_FALSE(actions::SetSetting({"notifications.app.chat.mute", SettingValue{std::string("for ever")}})
                   .resolve_target(rig.doc())
                   .has_value())
      << "outside the table";
  rig.apply("notifications.app.chat.mute", SettingValue{std::string("Not muted")});
  rig.sync();
  EXPECT_FALSE(rig.pane->prefs().per_app.at("chat").muted_until.has_value());
  EXPECT_FALSE(Rig::saved().per_app.at("chat").muted_until.has_value());
  EXPECT_TRUE(rig.dispatched.empty());
}

// The end of a mute is now plus its length; near the largest time the file can hold it stops
// there instead of wrapping into the past (which would read as "Not muted").
TEST(NotificationsPane, AMuteNearTheLargestTimeSaturates) {
  Rig rig;
  // Adding 24 hours, 86400 seconds, to this time would go 86390 past the largest value, so the sum
  // has to stop at INT64_MAX.
  rig.now = INT64_MAX - 10;
  // Two clocks must agree here: rig.now gives the pane the time for its labels, and this one is
  // what the handler counts the mute from.
  actions::use_clock([&rig] { return rig.now; });
  // Declared after the rig and so destroyed before it. The clock that refers to rig.now is thus
  // dropped even when an assertion ends the test early, and later tests get the system clock
  // again.
  struct ResetClock {
    ~ResetClock() { actions::use_clock({}); }
  } reset;
  rig.load();
  zorv_ui::testing::Harness harness(std::move(rig.pane), {1280, 8000});
  // Moving the owning pointer does not move the pane itself, so this reference stays good for as
  // long as the harness does.
  auto& pane = static_cast<n::NotificationsPane&>(harness.root());
  harness.sync();
  harness.layout();
  auto* mute = dynamic_cast<zorv_ui::widget::dropdown::Dropdown*>(
      zorv_ui::testing::find_by_control_id(harness.root(), "notifications.app.chat.mute"));
  ASSERT_NE(mute, nullptr);
  // Pins the label to index 3, because the click below is aimed at the fourth row by position and
  // not by text.
  ASSERT_EQ(mute->model().options().at(3), "For 24 hours");
  // Opens the list with a click and clicks its fourth row.
  zorv_ui::testing::click(harness.root(), *mute);
  const auto list = mute->list_rect();
  const auto rows = static_cast<double>(mute->model().options().size());
  const double row = zorv_ui::widget::dropdown::Dropdown::kRowHeight;
  const double x = (list.x0 + list.x1) / 2;
  // The rows are centred in the list, so half of the spare height is skipped first: with 8 units
  // to spare, the first row starts 4 below the top. Another 3.5 row heights then lead to the
  // middle of the fourth row.
  const double y = list.y0 + (list.height() - rows * row) / 2 + 3.5 * row;
  // A click is played as it would arrive: the pointer moves over the row, then the button goes
  // down and up at the same place.
  for (const zorv_ui::widget::Event& event :
       {zorv_ui::widget::Event{zorv_ui::widget::PointerMove{x, y}},
        zorv_ui::widget::Event{zorv_ui::widget::PointerButton{0, true, x, y}},
        zorv_ui::widget::Event{zorv_ui::widget::PointerButton{0, false, x, y}}}) {
    zorv_ui::widget::EventContext ctx;
    harness.root().handle_event(event, 1.0, ctx);
  }
  EXPECT_FALSE(harness.root().take_control_invocation()) << "the pane dispatches the pick itself";
  harness.sync();
  ASSERT_EQ(rig.dispatched.size(), 1U);
  EXPECT_EQ(rig.dispatched[0].key, "notifications.app.chat.mute");
  EXPECT_TRUE(rig.answers.at(0).has_value());
  // The exact maximum is expected in the file and in the pane. A sum that wrapped would be
  // negative and read as a mute that ended long ago.
  EXPECT_EQ(Rig::saved().per_app.at("chat").muted_until, INT64_MAX);
  EXPECT_EQ(pane.prefs().per_app.at("chat").muted_until, INT64_MAX);
}

TEST(NotificationsPane, ClockBeforeTheEpochReadsNotMuted) {
  Rig rig;
  rig.stored.notifications.per_app["chat"].muted_until = 100;
  // Zero is an ordinary time for the pane and does not mean that no time is known: an end at 100
  // is still 100 seconds away. An end before zero compares as past in the usual way.
  rig.now = 0;
  rig.load();
  rig.sync();
  EXPECT_EQ(rig.get_text("notifications.app.chat.mute"), "For 1 hour");
  EXPECT_EQ(n::mute_duration_label(-5, 0), "Not muted");
}

TEST(NotificationsPane, AFailedSaveLeavesTheStoredValueShown) {
  Rig rig;
  rig.load();
  rig.sync();
  const auto path = *settings_store::settings_path();
  // Puts a directory where the settings file belongs, so that saving fails without any change to
  // permissions.
  std::filesystem::remove(path);
  std::filesystem::create_directories(path);
  rig.put("notifications.show_badges.edit", false);
  rig.sync();
  ASSERT_EQ(rig.answers.size(), 1U);
  EXPECT_FALSE(rig.answers[0].has_value());
  EXPECT_TRUE(rig.pane->prefs().show_badges);
  // The edit key had been set to false. It has to go back to the stored value, or the switch would
  // show a choice that was never saved.
  EXPECT_EQ(rig.get_bool("notifications.show_badges.edit"), true);
  // Removes the directory so that a settings file can be written at this path again.
  std::filesystem::remove_all(path);
}

TEST(NotificationsPane, ToggleFlippedInTheViewTravelsThroughTheDocument) {
  Rig rig;
  rig.load();
  zorv_ui::testing::Harness harness(std::move(rig.pane));
  auto& pane = static_cast<n::NotificationsPane&>(harness.root());
  harness.sync();
  harness.layout();
  // The lookup uses the control id "notifications.dnd", whereas the dispatch below carries the
  // setting key "notifications.do_not_disturb".
  auto* toggle = dynamic_cast<zorv_ui::widget::Toggle*>(zorv_ui::testing::find_by_control_id(harness.root(), "notifications.dnd"));
  ASSERT_NE(toggle, nullptr);
  EXPECT_FALSE(toggle->value());
  toggle->flip();
  // The pane keeps the flip for its next pass instead of handing it on.
  EXPECT_FALSE(pane.take_control_invocation());
  harness.sync();
  ASSERT_EQ(rig.dispatched.size(), 1U);
  EXPECT_EQ(rig.dispatched[0].key, "notifications.do_not_disturb");
  EXPECT_TRUE(pane.prefs().do_not_disturb);
  // Lays the tree out again after the pass, so that the search looks at the view built from the
  // new preferences.
  harness.layout();
  EXPECT_TRUE(zorv_ui::testing::contains_text(harness.root(), "Silenced"));
}

TEST(NotificationsPane, ALabelInNoTableIsRefusedAndNeverRewritesTheSettings) {
  Rig rig;
  rig.load();
  rig.sync();
  // Neither label is in its table. Both are still sent as edits, and the handler is what refuses
  // them.
  rig.put("notifications.focus.start.edit", "25:61");
  rig.put("notifications.focus.days.edit", "Sundays");
  // The first pass sends and refuses both edits. The two further passes show that a refused label
  // is not sent again and again.
  for (int pass = 0; pass < 3; ++pass) rig.sync();
  EXPECT_EQ(rig.get_text("notifications.focus.start.edit"), "22:00");
  EXPECT_EQ(rig.get_text("notifications.focus.days.edit"), "Every day");
  EXPECT_EQ(rig.dispatched.size(), 2U) << "each refused once, then shown as stored";
  EXPECT_EQ(rig.pane->prefs().focus.start_minute, settings_app::NotificationPrefs{}.focus.start_minute);
  EXPECT_EQ(Rig::saved().focus.start_minute, settings_app::NotificationPrefs{}.focus.start_minute);
}

// What the document held before the pane opened may be an earlier pane's seed: the keys are
// written from the file and nothing is saved.
TEST(NotificationsPane, ValuesHeldWhileThePaneWasClosedAreReplacedByTheStoredOnes) {
  Rig rig;
  // Only creates the pane, so the values below are in the document before its first pass, as if
  // they had been left there earlier.
  rig.create();
  rig.put("notifications.do_not_disturb", true);
  rig.put("notifications.focus.days", "Weekdays");
  rig.put("notifications.app.chat.banners", false);
  rig.put("notifications.app.chat.mute", "For 8 hours");
  sync_until_listed(*rig.pane, [&rig] { rig.sync(); });
  EXPECT_TRUE(rig.dispatched.empty());
  EXPECT_EQ(rig.get_bool("notifications.do_not_disturb"), false);
  // The edit key must be overwritten as well. If it kept or copied the old true, a later pass
  // could take the difference from the file for an edit and save it.
  EXPECT_EQ(rig.get_bool("notifications.do_not_disturb.edit"), false);
  EXPECT_EQ(rig.get_text("notifications.focus.days"), "Every day");
  EXPECT_EQ(rig.get_bool("notifications.app.chat.banners"), true);
  EXPECT_EQ(rig.get_text("notifications.app.chat.mute"), "Not muted");
  const auto saved = Rig::saved();
  EXPECT_FALSE(saved.do_not_disturb);
  EXPECT_FALSE(saved.per_app.at("chat").banners.has_value());
  EXPECT_FALSE(saved.per_app.at("chat").muted_until.has_value());
}

TEST(NotificationsPane, DispatchesLeaveInTheControllersOrder) {
  Rig rig;
  rig.load();
  rig.sync();
  // Written in a different order from the one expected below and followed by a single pass, so the
  // order of the dispatches can only come from the pane.
  const std::pair<std::string, collab_doc::ScalarValue> edits[] = {
      {"notifications.focus.end.edit", std::string("09:00")},   {"notifications.focus.start.edit", std::string("20:00")},
      {"notifications.focus.enabled.edit", true},               {"notifications.show_badges.edit", false},
      {"notifications.show_on_lock_screen.edit", true},         {"notifications.play_sounds.edit", false},
      {"notifications.show_previews.edit", false},              {"notifications.show_banners.edit", false},
      {"notifications.focus.days.edit", std::string("Weekends")}, {"notifications.do_not_disturb.edit", true},
  };
  for (const auto& [key, value] : edits) rig.put(key, value);
  rig.sync();
  std::vector<std::string> keys;
  for (const auto& set : rig.dispatched) keys.push_back(set.key);
  const std::vector<std::string> expected{
      "notifications.do_not_disturb", "notifications.focus.days",          "notifications.show_banners",
      "notifications.show_previews",  "notifications.play_sounds",         "notifications.show_on_lock_screen",
      "notifications.show_badges",    "notifications.focus.enabled",       "notifications.focus.start",
      "notifications.focus.end"};
  EXPECT_EQ(keys, expected);
  // "20:00" is 20 times 60, or 1200 minutes. With ten edits in one pass, this also shows that
  // later saves did not undo an earlier one.
  EXPECT_EQ(Rig::saved().focus.start_minute, 1200);
  EXPECT_EQ(Rig::saved().focus.weekdays, 0x60);
}

// The view as a person sees it: texts that depend on the saved values.
struct ViewCase {
  std::string name;
  // Changes the default preferences before the pane is built; an empty function here would throw
  // when called.
  std::function<void(settings_app::NotificationPrefs&)> prefs;
  std::vector<n::AppEntry> apps;
  media::notification_sound::SoundBackend sound;
  std::vector<std::string_view> shown;
  // Texts that belong to the other states. Without them, a view that drew two badges at once would
  // go unnoticed.
  std::vector<std::string_view> not_shown;
};

TEST(NotificationsPane, ViewTextsFollowTheSavedValues) {
  using media::notification_sound::SoundBackend;
  const std::vector<n::AppEntry> chat{{"chat", "Chat"}};
  // The first case turns banners off as well, to show that Do Not Disturb decides the badge. The
  // last one turns banners off for one application only: its card says so while the badge for the
  // whole pane stays "Active".
  const ViewCase cases[] = {
      {"silenced", [](auto& p) { p.do_not_disturb = true; p.show_banners = false; }, {}, SoundBackend::sound_theme,
       {"Silenced", "Per-application controls appear after a packaged application is installed.",
        "Available through the session sound theme"},
       {"Active", "Banners off", "Verified application"}},
      {"active", [](auto&) {}, chat, SoundBackend::session_route,
       {"Active", "Available through the PipeWire session route", "Banners and their contents are currently allowed.",
        "Verified application"},
       {"Silenced"}},
      {"banners off", [](auto& p) { p.show_banners = false; }, chat, SoundBackend::none,
       {"Banners off", "Unavailable: install libcanberra or PipeWire sound tools",
        "Notifications go to history without a banner."},
       {"Active"}},
      {"app hides previews",
       [](auto& p) { p.per_app["chat"].previews = false; }, chat, SoundBackend::none,
       {"Banners are allowed with their contents hidden."}, {}},
      {"app banners off while global on",
       [](auto& p) { p.per_app["chat"].banners = false; }, chat, SoundBackend::none,
       {"Notifications go to history without a banner.", "Active"}, {}},
  };
  for (const auto& c : cases) {
    // Only its stored settings and device folder are used. No pane is made from the rig and no
    // settings file is written, because the source below returns the settings directly.
    Rig rig;
    c.prefs(rig.stored.notifications);
    n::NotificationSources sources;
    const auto apps = c.apps;
    sources.apps = [apps](const n::AppRules&) { return apps; };
    sources.settings = [&rig] { return rig.stored; };
    sources.now = [] { return kNow; };
    // Copies the backend into the callback, which therefore does not depend on the loop variable.
    sources.sound = [sound = c.sound] { return sound; };
    zorv_ui::testing::Harness harness(n::load_state_with(std::move(sources)));
    sync_until_listed(static_cast<const n::NotificationsPane&>(harness.root()), [&harness] { harness.sync(); });
    harness.layout();
    for (auto text : c.shown) EXPECT_TRUE(zorv_ui::testing::contains_text(harness.root(), text)) << c.name << ": " << text;
    for (auto text : c.not_shown) EXPECT_FALSE(zorv_ui::testing::contains_text(harness.root(), text)) << c.name << ": " << text;
  }
}

TEST(NotificationsPane, SwitchesShowTheSavedValuesBeforeTheFirstPass) {
  Rig rig;
  rig.stored.notifications.show_previews = false;
  rig.stored.notifications.per_app["chat"].banners = false;
  rig.load();
  zorv_ui::testing::Harness harness(std::move(rig.pane));
  // Only a layout runs in the harness, with no pass before the switches are read. The chat banner
  // is off through its own rule, while Mail has no override and follows the global switch, which
  // is on.
  harness.layout();
  const std::pair<std::string_view, bool> cases[] = {
      {"notifications.banners", true},
      {"notifications.previews", false},
      {"notifications.dnd", false},
      {"notifications.app.chat.banners", false},
      {"notifications.app.org.ex.Mail.banners", true},
  };
  for (const auto& [id, on] : cases) {
    auto* toggle = dynamic_cast<zorv_ui::widget::Toggle*>(zorv_ui::testing::find_by_control_id(harness.root(), id));
    ASSERT_NE(toggle, nullptr) << id;
    EXPECT_EQ(toggle->value(), on) << id;
  }
}

TEST(NotificationsPane, AMuteLabelLeftByAnEarlierPaneNeverLengthensTheRunningMute) {
  Rig rig;
  rig.stored.notifications.per_app["chat"].muted_until = kNow + 100;  // reads "For 1 hour"
  rig.load();
  rig.put("notifications.app.chat.mute", "For 8 hours");  // chosen seven hours ago
  rig.sync();
  // Compared exactly, with no tolerance, because nothing may be applied here. Had the label been
  // taken as a choice, the end would lie about 28800 seconds ahead instead of 100.
  EXPECT_EQ(Rig::saved().per_app.at("chat").muted_until, kNow + 100);
  EXPECT_EQ(rig.pane->prefs().per_app.at("chat").muted_until, kNow + 100);
  EXPECT_EQ(rig.get_text("notifications.app.chat.mute"), "For 1 hour");
}

// Every control of the pane, as a person uses it in the real window: what the settings file
// holds afterwards, read fresh, and what the next frame draws. The application's rule in the file
// gives it its card; the folders the program scans for applications are the test's own.
TEST(NotificationsPane, EveryControlActsOnceAndIsDrawnWithWhatItSaved) {
  using settings_app::testing::ControlRow;
  using settings_app::testing::Input;
  sim_device::testing::TempDir dir;
  sim_device::testing::ScopedEnv device{"ZORV_SIM_DEVICE", (dir.path() / "device.json").c_str()};
  sim_device::testing::ScopedEnv data_home{"XDG_DATA_HOME", (dir.path() / "data").c_str()};
  sim_device::testing::ScopedEnv data_dirs{"XDG_DATA_DIRS", (dir.path() / "system").c_str()};
  // Starts from a missing file, so the rows begin with the default preferences and one empty rule.
  if (auto path = settings_store::settings_path()) std::filesystem::remove(*path);
  settings_app::LocalSettings stored;
  (void)stored.notifications.per_app["org.ex.Mail"];
  ASSERT_TRUE(settings_app::save_local_settings(stored).has_value());

  const auto prefs = [] { return settings_app::load_local_settings().notifications; };
  // Returns a copy of the rule. The map it comes from is a temporary, so a reference into it would
  // dangle once the call is over.
  const auto mail = [&] { return prefs().per_app["org.ex.Mail"]; };
  // The rows name their controls by view; the ids made here live as long as the rows.
  std::deque<std::string> ids;
  // Adding to the end of a deque leaves the existing strings where they are. In a vector they
  // would move as it grows, and the views of short strings, whose text is stored inside the
  // object, would dangle.
  const auto id = [&](std::string made) -> std::string_view { return ids.emplace_back(std::move(made)); };
  const auto rule = [&](std::string_view r) { return id(n::app_rule_control_id("org.ex.Mail", r)); };
  // The rows run in order on the same file, so each starts from what the previous ones left. Do
  // Not Disturb is switched on and off again. The global banners, previews, sounds and badges are
  // turned off first, so the application's switches start as off and one click must store an
  // override of true. The mute check asks for more than 3600 seconds left, which tells eight hours
  // from one.
  const ControlRow rows[] = {
      {n::kDoNotDisturb.control_id, Input::click, {}, {}, [&] { return prefs().do_not_disturb; }, "on"},
      {n::kDoNotDisturb.control_id, Input::click, {}, {}, [&] { return !prefs().do_not_disturb; }, "off"},
      {n::kBanners.control_id, Input::click, {}, {}, [&] { return !prefs().show_banners; }, "off"},
      {n::kPreviews.control_id, Input::click, {}, {}, [&] { return !prefs().show_previews; }, "off"},
      {n::kLockScreen.control_id, Input::click, {}, {}, [&] { return prefs().show_on_lock_screen; }, "on"},
      {n::kSounds.control_id, Input::click, {}, {}, [&] { return !prefs().play_sounds; }, "off"},
      {n::kBadges.control_id, Input::click, {}, {}, [&] { return !prefs().show_badges; }, "off"},
      {n::kFocusEnabled.control_id, Input::click, {}, {}, [&] { return prefs().focus.enabled; }, "on"},
      {id(n::edit_control_id(n::kFocusStartKey)), Input::list_by_click, "23:00", {},
       [&] { return prefs().focus.start_minute == 1380; }, "23:00"},
      {id(n::edit_control_id(n::kFocusDaysKey)), Input::list_by_keys, "Weekends", {},
       [&] { return prefs().focus.weekdays == 0x60; }, "Weekends"},
      {id(n::edit_control_id(n::kFocusEndKey)), Input::list_by_keys, "08:00", {},
       [&] { return prefs().focus.end_minute == 480; }, "08:00"},
      // The application's switches show the global choices until it has its own.
      {rule(n::kRuleBanners), Input::click, {}, {}, [&] { return mail().banners == true; }, "on"},
      {rule(n::kRulePreviews), Input::click, {}, {}, [&] { return mail().previews == true; }, "on"},
      {rule(n::kRuleSounds), Input::click, {}, {}, [&] { return mail().sounds == true; }, "on"},
      {rule(n::kRuleBadges), Input::click, {}, {}, [&] { return mail().badges == true; }, "on"},
      {rule(n::kRulePriority), Input::click, {}, {}, [&] { return mail().priority; }, "on"},
      {rule(n::kRulePriorityContacts), Input::click, {}, {}, [&] { return mail().priority_contacts; }, "on"},
      {rule(n::kRuleMute), Input::list_by_click, "For 8 hours", {},
       [&] { return mail().muted_until > n::unix_now() + 3600; }, "For 8 hours"},
  };
  settings_app::testing::RootWindow window;
  window.app().select_pane(settings_app::Pane::Notifications);
  // The application's id appears only with its card, which needs the worker's list. The rows for
  // its rules would find no control before that.
  ASSERT_TRUE(window.until([&] { return window.shows("org.ex.Mail"); }));
  for (const auto& row : rows) settings_app::testing::drive(window, row);
  // Lets the workers finish before the temporary folders and environment values they may be using
  // go away.
  EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
}

// A mute that runs out while the pane is shown: the window, left alone, wakes at muted_until and
// draws "Not muted" at once, and draws nothing in between. The clock the pane reads starts at a
// fixed time and goes on in whole seconds, with how far it is into the current one beside them.
TEST(NotificationsPane, AMuteThatRunsOutIsDrawnNotMutedWithoutInput) {
  sim_device::testing::TempDir dir;
  sim_device::testing::ScopedEnv device{"ZORV_SIM_DEVICE", (dir.path() / "device.json").c_str()};
  if (auto path = settings_store::settings_path()) std::filesystem::remove(*path);
  constexpr std::int64_t kStart = 1'800'000'000;
  constexpr std::int64_t kMuteLeft = 4;  // room for a loaded machine to draw the pane first
  settings_app::LocalSettings stored;
  // Four seconds left read "For 1 hour". The other mute has 7200, more than one hour, so it reads
  // "For 8 hours" before and after the first one ends.
  stored.notifications.per_app["chat"].muted_until = kStart + kMuteLeft;
  stored.notifications.per_app["org.ex.Mail"].muted_until = kStart + 7200;  // still muted after
  ASSERT_TRUE(settings_app::save_local_settings(stored).has_value());

  // Both time sources below count from this one point, so the whole seconds and the part of a
  // second fit together.
  const auto started = std::chrono::steady_clock::now();
  settings_app::SettingsAppServices services;
  // Puts the pane with its made-up clock into the real window. Other panes get no value from this
  // loader.
  services.pane_loader = [&](settings_app::Pane pane, const settings_app::PaneCells&,
                             std::optional<float>) -> std::optional<settings_app::BuiltPane> {
    if (pane != settings_app::Pane::Notifications) return std::nullopt;
    n::NotificationSources sources;
    sources.apps = [](const n::AppRules&) { return std::vector<n::AppEntry>{{"org.ex.Mail", "Mail"}, {"chat", "Chat"}}; };
    sources.now = [started] {
      return kStart + std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    };
    // The part of the current second that has passed. At 2.3 seconds after the start, now() gives
    // kStart + 2 and this gives 300 ms, so the wait until the mute ends is 1.7 seconds and not 2.
    sources.second_elapsed = [started] {
      const auto since = std::chrono::steady_clock::now() - started;
      return std::chrono::duration_cast<std::chrono::nanoseconds>(since - std::chrono::floor<std::chrono::seconds>(since));
    };
    return settings_app::BuiltPane{n::load_state_with(std::move(sources)), false};
  };
  settings_app::testing::RootWindow window(std::move(services));
  window.app().select_pane(settings_app::Pane::Notifications);
  // Reads the label from the control's accessibility value, which is what the widget presents. A
  // control that is not there yet gives an empty text, so the wait below can poll without special
  // handling.
  const auto mute = [&](std::string_view app) -> std::string {
    auto* list = zorv_ui::testing::find_by_control_id(window.root(), n::app_rule_control_id(app, n::kRuleMute));
    const auto node = list != nullptr ? list->accessibility() : std::nullopt;
    return node ? node->value.value_or(std::string()) : std::string();
  };
  ASSERT_TRUE(window.until([&] { return mute("chat") == "For 1 hour"; })) << mute("chat");

  // From here the loop runs as the window's does: it sleeps until input or a wake-up comes.
  auto& loop = window.loop();
  // Taken after the pane has been drawn, so the frames needed for loading do not count against the
  // limit below.
  const std::size_t frames_before = loop.stats().frames;
  // Seven seconds after the start, three more than the mute needs. The time is checked whenever a
  // wait returns.
  const auto limit = started + std::chrono::seconds(kMuteLeft + 3);
  while (mute("chat") != n::kNotMuted && std::chrono::steady_clock::now() < limit) {
    // Waits before each turn of the loop, so the label can change only if the pane itself asked to
    // be woken; polling here would hide a missing wake-up.
    loop.wait();
    (void)loop.run_once();
  }
  const auto after = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(mute("chat"), n::kNotMuted) << "the mute that ran out is still drawn";
  // The time is bounded on both sides: 4 seconds at least and less than 4.5, which a wake-up that
  // is late by most of a second would miss.
  EXPECT_GE(after, std::chrono::seconds(kMuteLeft)) << "drawn as run out before it did";
  // A wait counted in whole seconds from a reading within a second would come up to a second late.
  EXPECT_LT(after, std::chrono::seconds(kMuteLeft) + std::chrono::milliseconds(500)) << "drawn long after it ran out";
  EXPECT_EQ(mute("org.ex.Mail"), "For 8 hours") << "a mute still running was drawn as over";
  // A wake at the mute's end, and maybe one for a second that began while the wait was counted.
  EXPECT_LE(loop.stats().frames - frames_before, 3U) << "the pane woke more often than the mute needs";
  EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
}

}  // namespace notifications_pane_test
