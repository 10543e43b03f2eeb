#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "actions/settings_action.hpp"
#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "panes/notifications/notifications_pane.hpp"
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
  harness.sync();
  ASSERT_EQ(rig.dispatched.size(), 1U);
  EXPECT_EQ(rig.dispatched[0].key, "notifications.do_not_disturb");
  EXPECT_TRUE(pane.prefs().do_not_disturb);
  harness.layout();
  EXPECT_TRUE(zorv_ui::testing::contains_text(harness.root(), "Silenced"));
}

}  // namespace
