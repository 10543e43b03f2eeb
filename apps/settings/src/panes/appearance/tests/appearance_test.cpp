// The Appearance pane: its label tables, the theme its preferences resolve to, the controller's
// seeding from the file, the edits it dispatches, values saved for other programs, and the summary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "panes/appearance/appearance_section.hpp"
#include "actions/settings_action.hpp"
#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "pane_support/appearance_labels.hpp"
#include "panes/appearance/appearance_pane.hpp"
#include "settings_store/paths.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace appearance_test {

namespace w = zorv_ui::widget;
using panes::appearance::AppearancePane;
using settings_app::AppearancePrefs;
using settings_app::LocalSettings;

// A scale between two labels takes the closer one, and a scale beyond the offered range still gets
// a label. So 0.5 gives "Small" and "90%", 3.0 gives "Larger" and "150%", and 1.05 falls back to
// "Default" and "100%".
TEST(AppearanceLabels, NearestLabelWithEarlierEntryWinningTies) {
  struct Case {
    double scale;
    const char* text_size;
    const char* ui_scale;
  };
  const Case cases[] = {
      {1.2, "Large", "125%"}, {0.5, "Small", "90%"}, {3.0, "Larger", "150%"}, {1.05, "Default", "100%"},
      {1.0, "Default", "100%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(panes::appearance::text_size_label(c.scale), c.text_size) << c.scale;
    EXPECT_EQ(panes::appearance::ui_scale_label(c.scale), c.ui_scale) << c.scale;
  }
}

// Parsing is stricter than labelling: a different letter case, a missing percent sign or empty
// text gives no value instead of the nearest one. The equality checks are exact, so the tables
// must hold 1.3 and 1.25 themselves.
TEST(AppearanceLabels, ParsingTakesExactLabelsOnly) {
  EXPECT_EQ(panes::appearance::parse_text_size("Larger"), 1.3);
  EXPECT_EQ(panes::appearance::parse_ui_scale("125%"), 1.25);
  EXPECT_FALSE(panes::appearance::parse_text_size("larger"));
  EXPECT_FALSE(panes::appearance::parse_ui_scale("125"));
  EXPECT_FALSE(panes::appearance::parse_text_size(""));
}

TEST(AppearanceTheme, CustomNamesUseTheConfiguredThemeAndUnknownNamesTheDarkOne) {
  ::setenv("ZORV_THEME", "Nord", 1);
  // The text after "custom:" plays no part in the lookup; the theme comes from ZORV_THEME. The
  // variable belongs to the whole process, so it is unset right after this check, before other
  // lookups can see it.
  EXPECT_EQ(panes::appearance::theme_from_name("custom:anything at all").name, "Nord");
  ::unsetenv("ZORV_THEME");
  EXPECT_EQ(panes::appearance::theme_from_name("No Such Theme").name, "Dark");
  EXPECT_EQ(panes::appearance::theme_from_name("Gruvbox Light").name, "Gruvbox Light");
}

// High contrast is handled differently on the two paths. apply_theme swaps in the high contrast
// theme, while theme_override keeps "Nord" and carries high contrast as a separate flag. The UI
// scale and reduced motion must come through on both.
TEST(AppearanceTheme, HighContrastReplacesTheNamedThemeButTheOverrideKeepsIt) {
  AppearancePrefs prefs;
  prefs.theme = "Nord";
  prefs.high_contrast = true;
  prefs.ui_scale = 1.25;
  prefs.reduce_motion = true;
  const auto theme = panes::appearance::apply_theme(prefs);
  EXPECT_EQ(theme.name, zorv_ui::theme::Theme::high_contrast().name);
  EXPECT_FLOAT_EQ(theme.ui_scale, 1.25F);
  EXPECT_TRUE(theme.reduced_motion);

  LocalSettings settings;
  settings.appearance = prefs;
  // The store here only loads, and the dispatch callback does nothing. No sync runs before
  // theme_override, so the override has to come from the loaded settings alone.
  AppearancePane pane({.load = [settings] { return settings; }}, [](auto&, const auto&) {});
  const auto over = pane.theme_override();
  ASSERT_TRUE(over.has_value());
  EXPECT_EQ(over->theme.name, "Nord");
  EXPECT_TRUE(over->high_contrast);
  EXPECT_TRUE(over->reduce_motion);
  EXPECT_FLOAT_EQ(over->ui_scale, 1.25F);
}

// A pane over the settings document of the test's own configuration folder; dispatches are
// recorded and then handled as the application's "settings.action" handler would, which saves the
// field and writes the keys into the document they were dispatched against.
class AppearanceController : public ::testing::Test {
 protected:
  // Removes what an earlier test saved. remove_all is needed because one test puts a directory at
  // this path, and the error_code overload keeps a failed removal from throwing.
  void SetUp() override {
    if (auto path = settings_store::settings_path()) {
      std::error_code ec;
      std::filesystem::remove_all(*path, ec);
    }
  }
  // Saves m_stored before the pane is built, so a test must fill in m_stored before calling this.
  // The callback captures the fixture, so the pane must not outlive it.
  std::unique_ptr<AppearancePane> make_pane() {
    EXPECT_TRUE(settings_app::save_local_settings(m_stored).has_value());
    return std::make_unique<AppearancePane>(panes::appearance::PrefsStore::real(),
                                            [this](collab_doc::Document& doc, const records::SettingsAction& action) {
                                              // The edit is recorded before it is resolved, so a
                                              // refused or failed edit still shows in
                                              // m_dispatched. std::get throws if the action is
                                              // anything but its first alternative.
                                              m_dispatched.push_back(std::get<0>(action.value));
                                              actions::SetSetting set(std::get<0>(action.value));
                                              // Resolving against the document passed in is what
                                              // lets the pane find the outcome there. The answer
                                              // is kept so that tests can tell a refusal from a
                                              // success.
                                              m_answers.push_back(set.resolve_target(doc));
                                            });
  }
  void sync(AppearancePane& pane) {
    w::SyncContext ctx;
    pane.sync(ctx);
  }
  std::vector<std::string> dispatched_keys() const {
    std::vector<std::string> keys;
    for (const auto& s : m_dispatched) keys.push_back(s.key);
    return keys;
  }
  // Reads the file again on each call, so a check on it proves what was saved and not just what
  // the pane holds in memory.
  static AppearancePrefs saved() { return settings_app::load_local_settings().appearance; }

  LocalSettings m_stored;
  // Each dispatch appends one entry here and one to m_answers, so equal indexes belong together
  // until a test clears one of the two.
  std::vector<records::SettingsAction::SetSetting> m_dispatched;
  std::vector<std::expected<void, zorv_actions::ActionError>> m_answers;
};

// The stored scale 1.15 must appear as the label "Large", and the untouched UI scale as "100%" in
// its edit key. The second pass checks that the pane does not take its own seeded keys for user
// edits.
TEST_F(AppearanceController, FirstPassWritesTheKeysFromTheFileAndDispatchesNothing) {
  m_stored.appearance.theme = "Dracula";
  m_stored.appearance.text_scale = 1.15;
  auto pane = make_pane();
  sync(*pane);
  EXPECT_TRUE(m_dispatched.empty());
  EXPECT_EQ(control_doc::get_text(pane->document(), control_doc::ROOT, "appearance.theme"), "Dracula");
  EXPECT_EQ(control_doc::get_text(pane->document(), control_doc::ROOT, "appearance.text_size"), "Large");
  EXPECT_EQ(control_doc::get_text(pane->document(), control_doc::ROOT, "appearance.ui_scale.edit"), "100%");
  sync(*pane);
  EXPECT_TRUE(m_dispatched.empty()) << "a later pass dispatches nothing unchanged";
}

// Writing the ".edit" key plays the part of the control. The next pass dispatches "Larger", the
// handler saves it as 1.3, and the pane's preferences follow. A further pass must not send the
// same edit again, so the count stays at one.
TEST_F(AppearanceController, ChoosingATextSizeDispatchesItAndTheFileHoldsIt) {
  auto pane = make_pane();
  sync(*pane);
  (void)pane->document().put(control_doc::ROOT, "appearance.text_size.edit", std::string("Larger"));
  sync(*pane);
  ASSERT_EQ(m_dispatched.size(), 1U);
  EXPECT_EQ(m_dispatched[0].key, "appearance.text_size");
  EXPECT_EQ(m_dispatched[0].value, records::SettingValue{std::string("Larger")});
  EXPECT_DOUBLE_EQ(pane->prefs().text_scale, 1.3);
  EXPECT_DOUBLE_EQ(saved().text_scale, 1.3);
  EXPECT_EQ(control_doc::get_text(pane->document(), control_doc::ROOT, "a11y.text_size"), "Larger")
      << "the twin key Accessibility shows follows";
  sync(*pane);
  EXPECT_EQ(m_dispatched.size(), 1U);
}

TEST_F(AppearanceController, ValueSavedForAnotherProgramIsShownWithoutDispatching) {
  auto pane = make_pane();
  sync(*pane);
  for (auto [key, value] : {std::pair<std::string, records::SettingValue>{"appearance.theme", {std::string("Nord")}},
                            std::pair<std::string, records::SettingValue>{"appearance.reduce_motion", {true}}}) {
    // Resolving the setting directly bypasses the pane's callback, so anything found in
    // m_dispatched afterwards would have been sent by the pane itself.
    actions::SetSetting set({key, value});
    ASSERT_TRUE(set.resolve_target(pane->document()).has_value());
  }
  sync(*pane);
  EXPECT_TRUE(m_dispatched.empty());
  EXPECT_EQ(pane->prefs().theme, "Nord");
  EXPECT_TRUE(pane->prefs().reduce_motion);
  // The edit key has to follow the new value; if it kept the old theme, it would differ from the
  // setting just as a user's choice does.
  EXPECT_EQ(control_doc::get_text(pane->document(), control_doc::ROOT, "appearance.theme.edit"), "Nord");
  EXPECT_EQ(saved().theme, "Nord");
}

// Whatever the document held when the pane opened may be an earlier pane's seed: the keys are
// written from the file, and nothing is saved.
TEST_F(AppearanceController, ValuesHeldBeforeThePaneOpenedAreReplacedByTheStoredOnes) {
  m_stored.appearance.theme = "Dracula";
  auto pane = make_pane();
  (void)pane->document().put(control_doc::ROOT, "appearance.theme", std::string("Nord"));
  (void)pane->document().put(control_doc::ROOT, "appearance.high_contrast", true);
  (void)pane->document().put(control_doc::ROOT, "appearance.ui_scale", std::string("175%"));
  // The conflicting values were put after the pane was built but before its first pass, so this
  // pass must overwrite them without reading them as edits.
  sync(*pane);
  EXPECT_TRUE(m_dispatched.empty());
  EXPECT_EQ(pane->prefs().theme, "Dracula");
  EXPECT_FALSE(pane->prefs().high_contrast);
  EXPECT_EQ(control_doc::get_text(pane->document(), control_doc::ROOT, "appearance.theme"), "Dracula");
  EXPECT_EQ(saved().theme, "Dracula");
  EXPECT_FALSE(saved().high_contrast);
}

// A "custom:" name may be stored and is kept, but the same kind of name arriving through the edit
// key changes neither the preferences nor the file.
TEST_F(AppearanceController, ACustomThemeNeverEntersThroughTheControl) {
  m_stored.appearance.theme = "custom:mine";
  auto pane = make_pane();
  sync(*pane);
  (void)pane->document().put(control_doc::ROOT, "appearance.theme.edit", std::string("custom:other"));
  sync(*pane);
  EXPECT_EQ(pane->prefs().theme, "custom:mine");
  EXPECT_EQ(saved().theme, "custom:mine");
}

// An invocation without a choice writes the stored value back: for the UI scale that is the
// saved scale's label, never a reset to 100%.
TEST(AppearanceSection, ChoicesWithoutAChoiceKeepTheSavedValues) {
  struct Case {
    double ui_scale;
    const char* label;
  };
  // The last case lies between labels: 1.6 has none of its own, so the action writes back the
  // nearest, "150%".
  const Case cases[] = {{1.0, "100%"}, {1.25, "125%"}, {0.9, "90%"}, {1.6, "150%"}};
  for (const auto& c : cases) {
    LocalSettings saved;
    saved.appearance.ui_scale = c.ui_scale;
    saved.appearance.theme = "Nord";
    ASSERT_TRUE(settings_app::save_local_settings(saved).has_value());
    // With an empty document, the saved settings are the only place the section can take the
    // current scale from.
    const collab_doc::Document empty;
    const auto section = actions::appearance_section({.document = &empty, .settings = saved, .accounts = {}});
    const auto* spec = section.find_action("ui_scale");
    ASSERT_NE(spec, nullptr);
    // An empty argument object stands for an invocation in which no choice was made.
    const auto encoded = spec->encode(zorv_actions::ActionArgs(nlohmann::json::object()));
    const auto payload = nlohmann::json::parse(encoded.payload, nullptr, false);
    EXPECT_EQ(payload["SetSetting"]["key"], "appearance.ui_scale");
    EXPECT_EQ(payload["SetSetting"]["value"]["Text"], c.label) << c.ui_scale;
  }
}

// The refused "175%" is still dispatched, and the handler's answer is the error. The scale stays
// 1.0 and the edit key returns to "100%". The later "150%" shows that a refusal does not block the
// next edit.
TEST_F(AppearanceController, ALabelInNoTableIsRefusedAndTheControlGoesBack) {
  auto pane = make_pane();
  sync(*pane);
  (void)pane->document().put(control_doc::ROOT, "appearance.ui_scale.edit", std::string("175%"));
  sync(*pane);
  ASSERT_EQ(m_answers.size(), 1U);
  EXPECT_FALSE(m_answers[0].has_value());
  EXPECT_DOUBLE_EQ(pane->prefs().ui_scale, 1.0);
  EXPECT_EQ(control_doc::get_text(pane->document(), control_doc::ROOT, "appearance.ui_scale.edit"), "100%");
  (void)pane->document().put(control_doc::ROOT, "appearance.ui_scale.edit", std::string("150%"));
  sync(*pane);
  EXPECT_DOUBLE_EQ(pane->prefs().ui_scale, 1.5);
  EXPECT_DOUBLE_EQ(saved().ui_scale, 1.5);
}

TEST_F(AppearanceController, AFailedSaveFailsTheDispatchAndTheControlShowsTheStoredValue) {
  auto pane = make_pane();
  sync(*pane);
  const auto path = *settings_store::settings_path();
  std::filesystem::remove(path);
  // A directory in place of the settings file makes the save fail while the edit itself stays
  // valid, so the answer must be Failed.
  std::filesystem::create_directories(path);
  (void)pane->document().put(control_doc::ROOT, "appearance.high_contrast.edit", true);
  sync(*pane);
  ASSERT_EQ(m_answers.size(), 1U);
  ASSERT_FALSE(m_answers[0].has_value());
  EXPECT_EQ(m_answers[0].error().kind, zorv_actions::ActionError::Kind::Failed);
  EXPECT_FALSE(pane->prefs().high_contrast);
  // Comparing an optional with false also demands that the key is present; a missing value would
  // not pass.
  EXPECT_EQ(control_doc::to_optional(control_doc::get_bool(pane->document(), control_doc::ROOT,
                                                           "appearance.high_contrast.edit")),
            false);
  // Tests outside this fixture save settings without running SetUp, so the directory must not be
  // left for them.
  std::filesystem::remove_all(path);
}

TEST_F(AppearanceController, FlippingTheToggleRecordsTheEditAndDispatchesIt) {
  auto pane = make_pane();
  zorv_ui::testing::Harness harness(std::move(pane));
  // The harness now owns the pane, so the test reaches it through the root; the cast holds because
  // that root is the pane moved in above.
  auto& root = static_cast<AppearancePane&>(harness.root());
  harness.sync();
  harness.layout();
  auto* toggle = dynamic_cast<w::Toggle*>(zorv_ui::testing::find_by_control_id(root, "settings.appearance.reduce_motion"));
  ASSERT_NE(toggle, nullptr);
  toggle->flip();
  EXPECT_FALSE(root.take_control_invocation().has_value()) << "the pane keeps its own controls' edits";
  // Only what the next pass sends is counted, which shows that the flip is dispatched by sync.
  m_dispatched.clear();
  harness.sync();
  ASSERT_EQ(m_dispatched.size(), 1U);
  EXPECT_EQ(m_dispatched[0].key, "appearance.reduce_motion");
  EXPECT_TRUE(root.prefs().reduce_motion);
  EXPECT_TRUE(saved().reduce_motion);
}

// The summary gives the text scale as a percentage, 1.15 as "115%", not as its label. With high
// contrast on, it names that theme although "Nord" is stored.
TEST_F(AppearanceController, SummaryShowsTheResolvedTheme) {
  m_stored.appearance.ui_scale = 1.25;
  m_stored.appearance.text_scale = 1.15;
  m_stored.appearance.high_contrast = true;
  m_stored.appearance.theme = "Nord";
  zorv_ui::testing::Harness harness(make_pane());
  harness.sync();
  harness.layout();
  const auto texts = zorv_ui::testing::texts(harness.root());
  // Matches a whole text, so a value that is only part of a longer line does not count.
  auto has = [&](std::string_view t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
  EXPECT_TRUE(has("125%"));
  EXPECT_TRUE(has("115%"));
  EXPECT_TRUE(has(zorv_ui::theme::Theme::high_contrast().name));
  EXPECT_TRUE(has("Applied theme"));
  EXPECT_TRUE(has("Shared with your apps"));
}

}  // namespace appearance_test
