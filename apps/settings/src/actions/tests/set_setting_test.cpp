/*
 * Checks which preference keys and values are accepted, that the table of published rows is
 * consistent, and what carrying out a setting action does. Resolving an action first judges key
 * and value, then saves to the local settings and writes the value to the document under the key
 * and its twin, and leaves a sentence describing the outcome. The last tests cover the request
 * built around such an action and the optional target for a preference pane.
 */
#include "actions/settings_action.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "actions/pane_registration.hpp"
#include "lib/control_doc.hpp"
#include "records/local_settings.hpp"

namespace actions_set_setting_test {

using records::SettingValue;

// Wraps the string explicitly, so a row's value is of the text kind and cannot be taken for a
// boolean.
SettingValue text(std::string t) { return SettingValue{std::move(t)}; }
SettingValue boolean(bool b) { return SettingValue{b}; }

TEST(SetSetting, AcceptsPublishedKeysWithTheirValueKind) {
  struct Case {
    std::string key;
    SettingValue value;
    bool accepted;
  };
  // Acceptance depends on the exact key, its case included, and on the kind of value. Text may be
  // 1 to 1024 bytes long, as the rows with 0, 1024 and 1025 show. In "notifications.app." keys the
  // part after the last dot names the setting, so an application id may itself contain dots, as
  // org.mozilla.firefox does; the id may be 160 characters long but not 161, empty or with a
  // space. "mute" takes text or an integer, but no boolean.
  const Case cases[] = {
      {"appearance.theme", text("Dark"), true},
      {"appearance.theme", text(""), false},
      {"appearance.theme", text(std::string(1024, 'a')), true},
      {"appearance.theme", text(std::string(1025, 'a')), false},
      {"appearance.theme", boolean(true), false},
      {"a11y.high_contrast", boolean(true), true},
      {"a11y.high_contrast", text("true"), false},
      {"A11y.high_contrast", boolean(true), false},
      {"notifications.focus.days", text("Mon-Fri"), true},
      {"shortcuts.search", text("Super+K"), true},
      {"shortcuts.search", boolean(true), false},
      {"shortcuts.vim_mode", boolean(true), true},
      {"notifications.app.mail.banners", boolean(true), true},
      {"notifications.app.org.mozilla.firefox.priority_contacts", boolean(false), true},
      {"notifications.app.mail.mute", text("For 1 hour"), true},
      {"notifications.app.mail.mute", boolean(true), false},
      {"notifications.app.mail.mute", SettingValue{std::int64_t{1765000000}}, true},
      {"notifications.app.mail.banners", text("yes"), false},
      {"notifications.app.my mail.banners", boolean(true), false},
      {"notifications.app.mail.volume", boolean(true), false},
      {"notifications.app." + std::string(160, 'a') + ".sounds", boolean(true), true},
      {"notifications.app." + std::string(161, 'a') + ".sounds", boolean(true), false},
      {"notifications.app..sounds", boolean(true), false},
      {"unknown.key", text("x"), false},
      {"appearance.theme", SettingValue{std::int64_t{3}}, false},
      {"a11y.high_contrast", SettingValue{std::int64_t{1}}, false},
      {"notifications.app.mail.banners", SettingValue{std::int64_t{1}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(actions::accepts_setting(c.key, c.value), c.accepted) << c.key;
}

TEST(SetSetting, DefaultAppKeysAreBoundedPlainHandlerNames) {
  struct Case {
    std::string key;
    bool accepted;
  };
  // After the prefix, the accepted rows have mime, scheme or extension and then a name;
  // "default_apps.text/html" lacks that part and is refused. The explicit length 16 keeps the zero
  // byte and the "b" after it, which a plain literal would lose. The last row has 23 characters of
  // prefix and 234 letters, 257 in total, and is refused for its length.
  const Case cases[] = {
      {"default_apps.mime.text/html", true},
      {"default_apps.scheme.mailto", true},
      {"default_apps.mime.application/vnd.ms-excel+xml", true},
      {"default_apps.extension.md", true},
      {"default_apps.text/html", false},
      {"default_apps.browser.edit", false},
      {"default_apps.", false},
      {"default_apps.browser.error", false},
      {"default_apps.text html", false},
      {"default_apps.a\nb", false},
      {std::string("default_apps.a\0b", 16), false},
      {"default_apps.\x1b[31m", false},
      {"default_apps.caf\xc3\xa9", false},
      {"default_apps.mime.text/" + std::string(257 - 23, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(actions::accepts_setting(c.key, text("firefox.desktop")), c.accepted) << c.key;
}

// The panes hand their rows down one by one; a key two panes published would be read and written
// by whichever came first in the table, and a twin no row publishes would never be refreshed.
TEST(SetSetting, EveryPublishedKeyHasOnePaneAndEveryTwinARow) {
  // Maps the first key of each row to its pane; the remaining keys of a row are its twins. They
  // are gathered first and checked after the loop, since the row that publishes a twin may come
  // later in the table.
  std::map<std::string, settings_app::Pane> owner;
  std::vector<std::string> twins;
  for (const actions::PaneRegistration& entry : actions::pane_registrations()) {
    if (!entry.published.fixed) continue;
    for (const actions::PublishedRow& row : entry.published.fixed()) {
      // Must stop the test when it fails, because the lines below call front() and step past the
      // first key.
      ASSERT_FALSE(row.keys.empty());
      ASSERT_TRUE(row.read && row.write) << row.keys.front();
      // emplace keeps the existing entry and reports false when the key is already present, which
      // is how a second row for the same key shows up.
      const auto [at, fresh] = owner.emplace(row.keys.front(), entry.pane);
      EXPECT_TRUE(fresh) << row.keys.front() << " is published by two rows";
      twins.insert(twins.end(), row.keys.begin() + 1, row.keys.end());
    }
  }
  // Every pane whose section writes preferences of fixed keys publishes some.
  for (const auto pane : {settings_app::Pane::MouseKeyboard, settings_app::Pane::KeyboardShortcuts,
                          settings_app::Pane::Appearance, settings_app::Pane::Accessibility,
                          settings_app::Pane::Notifications, settings_app::Pane::RegionFormats}) {
    // Searches the map's values, so a pane counts only if it is the recorded owner of at least one
    // first key.
    EXPECT_TRUE(std::ranges::any_of(owner, [pane](const auto& key) { return key.second == pane; }))
        << static_cast<int>(pane);
  }
  for (const auto& twin : twins) EXPECT_TRUE(owner.contains(twin)) << twin;
  for (const actions::PaneRegistration& entry : actions::pane_registrations()) {
    if (!entry.published.named) continue;
    // A pane may also claim keys through a predicate instead of a list; a fixed key matching one
    // would have two ways of being handled.
    for (const auto& [key, _] : owner) EXPECT_FALSE(entry.published.named(key)) << key << " is also a named key";
  }
}

// The two keys share one stored preference: saving "Large" under a11y.text_size sets text_scale to
// 1.15 and fills both document keys. Asking for "Large" through the twin key is therefore answered
// "already", which relies on the first action having been resolved before it.
TEST(SetSetting, ResolveSavesTheValueThenWritesBothKeysAndRefusesStaleTargets) {
  auto doc = control_doc::new_document();
  actions::SetSetting set({"a11y.text_size", text("Large")});
  ASSERT_TRUE(set.resolve_target(doc));
  EXPECT_EQ(set.outcome_text(), "Text size saved as \"Large\".");
  EXPECT_DOUBLE_EQ(settings_app::load_local_settings().appearance.text_scale, 1.15);
  EXPECT_EQ(control_doc::get_text(doc, control_doc::ROOT, "a11y.text_size"), "Large");
  EXPECT_EQ(control_doc::get_text(doc, control_doc::ROOT, "appearance.text_size"), "Large");
  actions::SetSetting again({"appearance.text_size", text("Large")});
  ASSERT_TRUE(again.resolve_target(doc));
  EXPECT_EQ(again.outcome_text(), "Text size is already \"Large\".");

  // Text for a boolean key is refused before anything reaches the document, so the key stays
  // absent there.
  actions::SetSetting wrong({"a11y.high_contrast", text("on")});
  const auto refused = wrong.resolve_target(doc);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "settings target is stale, unknown, or has an invalid value: a11y.high_contrast");
  EXPECT_FALSE(control_doc::get_value(doc, "a11y.high_contrast"));
}

TEST(SetSetting, WritingTheStoredValueLeavesTheDocumentUnchanged) {
  auto doc = control_doc::new_document();
  ASSERT_TRUE(actions::SetSetting({"a11y.sticky_keys", boolean(true)}).resolve_target(doc));
  // Committing first brings the pending count to zero and fixes the heads, so whatever the
  // repeated write added would show in one of the two checks below.
  doc.commit();
  const auto heads = doc.heads();
  ASSERT_TRUE(actions::SetSetting({"a11y.sticky_keys", boolean(true)}).resolve_target(doc));
  EXPECT_EQ(doc.pending_ops(), 0u);
  EXPECT_EQ(doc.heads(), heads);
  // The counterpart with a changed value: it does leave pending operations, which shows that the
  // zero above comes from the equal value and not from a count that never moves.
  ASSERT_TRUE(actions::SetSetting({"a11y.sticky_keys", boolean(false)}).resolve_target(doc));
  EXPECT_GT(doc.pending_ops(), 0u);
}

TEST(SetSetting, RequestCarriesPayloadLabelAndTarget) {
  const records::SettingsAction action{records::SettingsAction::SetSetting{"appearance.theme", text("Dark")}};
  const auto request = actions::settings_action_request("app.id", "Settings", action);
  EXPECT_EQ(request.type_id, "settings.action");
  EXPECT_EQ(request.label, "Set setting");
  // The payload is optional and is dereferenced next, so its absence has to end the test here.
  ASSERT_TRUE(request.payload);
  EXPECT_EQ((*request.payload)["SetSetting"]["key"], "appearance.theme");
  EXPECT_EQ(request.target_app_id, "app.id");
  EXPECT_EQ(request.target_app_name, "Settings");
}

// The target can be asked for with an optional id or with a flag beside a plain id. A missing id
// and a false flag both give no target, and for the same id the two forms must give equal targets.
TEST(PreferenceTarget, OnlyWithAPreferenceId) {
  EXPECT_FALSE(actions::preference_pane_spec(std::nullopt, "Power", "Change power preferences"));
  const auto target = actions::preference_pane_spec("power", "Power", "Change power preferences");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->resource_id, "settings.preference:power");
  EXPECT_EQ(target->resource_kind, "settings.preference-pane");
  EXPECT_EQ(target->purpose, "Change power preferences");
  EXPECT_EQ(target->app_name, "Settings");
  EXPECT_FALSE(actions::preference_pane_spec(false, "power", "Power", "Change power preferences"));
  EXPECT_EQ(actions::preference_pane_spec(true, "power", "Power", "Change power preferences"), target);
}

}  // namespace actions_set_setting_test
