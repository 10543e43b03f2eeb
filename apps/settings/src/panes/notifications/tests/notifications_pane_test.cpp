#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <vector>

#include "actions/settings_action.hpp"
#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "panes/notifications/notifications_pane.hpp"
#include "sim_device/tests/temp_dir.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace {

namespace n = panes::notifications;
using collab_doc::ROOT;
using records::SettingValue;

constexpr std::int64_t kNow = 1'700'000'000;

// A pane over fixed applications and a settings record in memory. Dispatches are recorded and
// then resolved into the document the way the application's "settings.action" handler does.
struct Rig {
  // The view reads the simulated device; it lives in the test's folder, never in the user's state.
  sim_device::testing::TempDir device_dir;
  sim_device::testing::ScopedEnv device{"ZORV_SIM_DEVICE", (device_dir.path() / "device.json").c_str()};
  settings_app::LocalSettings stored;
  std::vector<settings_app::LocalSettings> saves;
  std::vector<records::SettingsAction::SetSetting> dispatched;
  std::optional<std::string> save_error;
  std::int64_t now = kNow;
  std::unique_ptr<n::NotificationsPane> pane;

  void load(std::vector<n::AppEntry> apps = {{"org.ex.Mail", "Mail"}, {"chat", "Chat"}}) {
    n::NotificationSources sources;
    sources.apps = [apps](const n::AppRules&) { return apps; };
    sources.settings = [this] { return stored; };
    sources.save = [this](const settings_app::LocalSettings& s) -> std::expected<void, std::string> {
      if (save_error) return std::unexpected(*save_error);
      saves.push_back(s);
      stored = s;
      return {};
    };
    sources.now = [this] { return now; };
    sources.dispatch = [this](collab_doc::Document& doc, const records::SettingsAction& action) {
      const auto& set = std::get<records::SettingsAction::SetSetting>(action.value);
      dispatched.push_back(set);
      ASSERT_TRUE(actions::SetSetting(set).resolve_target(doc));
    };
    pane = n::load_state_with(std::move(sources));
  }
  void sync() {
    zorv_ui::widget::SyncContext ctx{nullptr, zorv_ui::widget::Deadline::from(std::chrono::steady_clock::now())};
    pane->sync(ctx);
  }
  collab_doc::Document& doc() { return pane->document(); }
  void put(const std::string& key, collab_doc::ScalarValue v) { ASSERT_TRUE(doc().put(ROOT, key, std::move(v))); }
  std::optional<bool> get_bool(const std::string& key) {
    return control_doc::to_optional(control_doc::get_bool(doc(), ROOT, key));
  }
  std::optional<std::string> get_text(const std::string& key) { return control_doc::get_string_at(doc(), ROOT, key); }
};

TEST(NotificationsPane, FirstSyncSeedsEveryControlWithoutSavingOrDispatching) {
  Rig rig;
  rig.stored.notifications.show_previews = false;
  rig.stored.notifications.focus.start_minute = 1140;
  rig.stored.notifications.per_app["chat"].banners = false;
  rig.stored.notifications.per_app["chat"].muted_until = kNow + 100;
  rig.load();
  rig.sync();
  EXPECT_TRUE(rig.saves.empty());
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

TEST(NotificationsPane, FlippingDoNotDisturbDispatchesOnceAndSavesOnce) {
  Rig rig;
  rig.load();
  rig.sync();
  rig.put("notifications.do_not_disturb.edit", true);
  rig.sync();
  ASSERT_EQ(rig.dispatched.size(), 1U);
  EXPECT_EQ(rig.dispatched[0].key, "notifications.do_not_disturb");
  EXPECT_EQ(rig.dispatched[0].value, SettingValue{true});
  EXPECT_TRUE(rig.pane->prefs().do_not_disturb);
  ASSERT_EQ(rig.saves.size(), 1U);
  EXPECT_TRUE(rig.saves[0].notifications.do_not_disturb);
  // The handler stored the value under the setting key: nothing more to do.
  rig.sync();
  EXPECT_EQ(rig.dispatched.size(), 1U);
  EXPECT_EQ(rig.saves.size(), 1U);
}

TEST(NotificationsPane, ValueSetFromOutsideIsAdoptedWithoutDispatch) {
  Rig rig;
  rig.load();
  rig.sync();
  rig.put("notifications.show_banners", false);
  rig.put("notifications.focus.end", "23:00");
  rig.put("notifications.focus.days", "Weekends");
  rig.sync();
  EXPECT_TRUE(rig.dispatched.empty());
  EXPECT_EQ(rig.get_bool("notifications.show_banners.edit"), false);
  EXPECT_EQ(rig.get_text("notifications.focus.end.edit"), "23:00");
  ASSERT_EQ(rig.saves.size(), 1U);
  const auto& saved = rig.saves[0].notifications;
  EXPECT_FALSE(saved.show_banners);
  EXPECT_EQ(saved.focus.end_minute, 1380);
  EXPECT_EQ(saved.focus.weekdays, 0x60);
  EXPECT_TRUE(saved.focus.allow_priority);  // carried along unchanged
  // Every listed application has its rule from the first save on.
  EXPECT_EQ(saved.per_app.size(), 2U);
  EXPECT_TRUE(saved.per_app.contains("org.ex.Mail"));
}

TEST(NotificationsPane, AppSwitchStoresAnOverrideOnceAndIsNotDispatched) {
  Rig rig;
  rig.load();
  rig.sync();
  rig.put("notifications.app.chat.banners", false);
  rig.put("notifications.app.chat.priority", true);
  rig.sync();
  EXPECT_TRUE(rig.dispatched.empty());
  ASSERT_EQ(rig.saves.size(), 1U);
  const auto& rule = rig.saves[0].notifications.per_app.at("chat");
  EXPECT_EQ(rule.banners, false);
  EXPECT_FALSE(rule.previews.has_value());
  EXPECT_TRUE(rule.priority);
  rig.sync();
  EXPECT_EQ(rig.saves.size(), 1U);
}

TEST(NotificationsPane, MuteChoicesSetAndClearTheMute) {
  Rig rig;
  rig.load();
  rig.sync();
  rig.put("notifications.app.chat.mute", "For 8 hours");
  rig.sync();
  ASSERT_EQ(rig.saves.size(), 1U);
  EXPECT_EQ(rig.pane->prefs().per_app.at("chat").muted_until, kNow + 28800);
  rig.sync();  // the label already applied
  EXPECT_EQ(rig.saves.size(), 1U);
  rig.put("notifications.app.chat.mute", "for ever");  // outside the table
  rig.sync();
  EXPECT_EQ(rig.saves.size(), 1U);
  rig.put("notifications.app.chat.mute", "Not muted");
  rig.sync();
  ASSERT_EQ(rig.saves.size(), 2U);
  EXPECT_FALSE(rig.pane->prefs().per_app.at("chat").muted_until.has_value());
}

TEST(NotificationsPane, ClockBeforeTheEpochReadsNotMuted) {
  Rig rig;
  rig.stored.notifications.per_app["chat"].muted_until = 100;
  rig.now = 0;
  rig.load();
  rig.sync();
  EXPECT_EQ(rig.get_text("notifications.app.chat.mute"), "For 1 hour");
  EXPECT_EQ(n::mute_duration_label(-5, 0), "Not muted");
}

TEST(NotificationsPane, FailedSaveIsLoggedAndTriedAgainOnTheNextChange) {
  base::log::TestSink sink;
  Rig rig;
  rig.save_error = "disk full";
  rig.load();
  rig.sync();
  rig.put("notifications.show_badges.edit", false);
  rig.sync();
  EXPECT_FALSE(rig.pane->prefs().show_badges);
  ASSERT_FALSE(sink.events().empty());
  EXPECT_EQ(sink.events().back().message, "failed to persist notification prefs");
  EXPECT_EQ(sink.events().back().op, "notifications_save");
  EXPECT_EQ(sink.events().back().error, "disk full");
  rig.save_error.reset();
  rig.put("notifications.play_sounds.edit", false);
  rig.sync();
  ASSERT_EQ(rig.saves.size(), 1U);
  EXPECT_FALSE(rig.saves[0].notifications.show_badges);
}

TEST(NotificationsPane, ToggleFlippedInTheViewTravelsThroughTheDocument) {
  Rig rig;
  rig.load();
  zorv_ui::testing::Harness harness(std::move(rig.pane));
  auto& pane = static_cast<n::NotificationsPane&>(harness.root());
  harness.sync();
  harness.layout();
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
  harness.layout();
  EXPECT_TRUE(zorv_ui::testing::contains_text(harness.root(), "Silenced"));
}

TEST(NotificationsPane, ALabelInNoTableIsShownButNeverRewritesTheSettings) {
  Rig rig;
  rig.load();
  rig.sync();
  // Another program may set any text under a schedule key.
  rig.put("notifications.focus.start", "25:61");
  rig.put("notifications.focus.days", "Sundays");
  for (int pass = 0; pass < 3; ++pass) rig.sync();
  EXPECT_EQ(rig.get_text("notifications.focus.start.edit"), "25:61");
  EXPECT_EQ(rig.get_text("notifications.focus.days.edit"), "Sundays");
  EXPECT_TRUE(rig.saves.empty());
  EXPECT_TRUE(rig.dispatched.empty());
  EXPECT_EQ(rig.pane->prefs().focus.start_minute, settings_app::NotificationPrefs{}.focus.start_minute);
}

TEST(NotificationsPane, ValuesSetWhileThePaneWasClosedAreAdoptedNotOverwrittenBySeeds) {
  Rig rig;
  rig.load();
  // What other programs published into the application's document before this pane opened.
  rig.put("notifications.do_not_disturb", true);
  rig.put("notifications.focus.days", "Weekdays");
  rig.put("notifications.focus.end", "not a time");  // invalid: the seed replaces it
  rig.put("notifications.app.chat.banners", false);
  rig.put("notifications.app.chat.mute", "For 8 hours");
  rig.sync();
  EXPECT_TRUE(rig.dispatched.empty());
  EXPECT_EQ(rig.get_bool("notifications.do_not_disturb"), true);
  EXPECT_EQ(rig.get_bool("notifications.do_not_disturb.edit"), true);
  EXPECT_EQ(rig.get_text("notifications.focus.end"), "07:00");
  ASSERT_EQ(rig.saves.size(), 1U);
  const auto& saved = rig.saves[0].notifications;
  EXPECT_TRUE(saved.do_not_disturb);
  EXPECT_EQ(saved.focus.weekdays, 0x1F);
  EXPECT_EQ(saved.per_app.at("chat").banners, false);
  EXPECT_EQ(saved.per_app.at("chat").muted_until, kNow + 28800);
  rig.sync();
  EXPECT_EQ(rig.saves.size(), 1U);
}

TEST(NotificationsPane, DispatchesLeaveInTheControllersOrder) {
  Rig rig;
  rig.load();
  rig.sync();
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
  EXPECT_EQ(rig.saves.size(), 1U);
  EXPECT_EQ(rig.saves[0].notifications.focus.start_minute, 1200);
  EXPECT_EQ(rig.saves[0].notifications.focus.weekdays, 0x60);
}

TEST(NotificationsPane, AMuteNearTheLargestTimeSaturates) {
  Rig rig;
  rig.now = INT64_MAX - 10;
  rig.load();
  rig.sync();
  rig.put("notifications.app.chat.mute", "For 24 hours");
  rig.sync();
  EXPECT_EQ(rig.pane->prefs().per_app.at("chat").muted_until, INT64_MAX);
}

// The view as a person sees it: texts that depend on the saved values.
struct ViewCase {
  std::string name;
  std::function<void(settings_app::NotificationPrefs&)> prefs;
  std::vector<n::AppEntry> apps;
  media::notification_sound::SoundBackend sound;
  std::vector<std::string_view> shown;
  std::vector<std::string_view> not_shown;
};

TEST(NotificationsPane, ViewTextsFollowTheSavedValues) {
  using media::notification_sound::SoundBackend;
  const std::vector<n::AppEntry> chat{{"chat", "Chat"}};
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
    Rig rig;
    c.prefs(rig.stored.notifications);
    n::NotificationSources sources;
    const auto apps = c.apps;
    sources.apps = [apps](const n::AppRules&) { return apps; };
    sources.settings = [&rig] { return rig.stored; };
    sources.save = [](const settings_app::LocalSettings&) -> std::expected<void, std::string> { return {}; };
    sources.now = [] { return kNow; };
    sources.sound = [sound = c.sound] { return sound; };
    zorv_ui::testing::Harness harness(n::load_state_with(std::move(sources)));
    harness.sync();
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
  EXPECT_TRUE(rig.saves.empty());
  EXPECT_EQ(rig.pane->prefs().per_app.at("chat").muted_until, kNow + 100);
  EXPECT_EQ(rig.get_text("notifications.app.chat.mute"), "For 1 hour");
}

}  // namespace
