// The Appearance pane: its label tables, the theme its preferences resolve to, the controller's
// seeding, edits, values taken over from other programs and saving, and the summary it shows.
#include <gtest/gtest.h>

#include <cstdlib>

#include "actions/appearance_section.hpp"
#include "actions/settings_action.hpp"
#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "panes/appearance/appearance_labels.hpp"
#include "panes/appearance/appearance_pane.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace {

namespace w = zorv_ui::widget;
using panes::appearance::AppearancePane;
using settings_app::AppearancePrefs;
using settings_app::LocalSettings;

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

TEST(AppearanceLabels, ParsingTakesExactLabelsOnly) {
  EXPECT_EQ(panes::appearance::parse_text_size("Larger"), 1.3);
  EXPECT_EQ(panes::appearance::parse_ui_scale("125%"), 1.25);
  EXPECT_FALSE(panes::appearance::parse_text_size("larger"));
  EXPECT_FALSE(panes::appearance::parse_ui_scale("125"));
  EXPECT_FALSE(panes::appearance::parse_text_size(""));
}

TEST(AppearanceTheme, CustomNamesUseTheConfiguredThemeAndUnknownNamesTheDarkOne) {
  ::setenv("ZORV_THEME", "Nord", 1);
  EXPECT_EQ(panes::appearance::theme_from_name("custom:anything at all").name, "Nord");
  ::unsetenv("ZORV_THEME");
  EXPECT_EQ(panes::appearance::theme_from_name("No Such Theme").name, "Dark");
  EXPECT_EQ(panes::appearance::theme_from_name("Gruvbox Light").name, "Gruvbox Light");
}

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
  AppearancePane pane({.load = [settings] { return settings; }, .save = {}}, [](auto&, const auto&) {});
  const auto over = pane.theme_override();
  ASSERT_TRUE(over.has_value());
  EXPECT_EQ(over->theme.name, "Nord");
  EXPECT_TRUE(over->high_contrast);
  EXPECT_TRUE(over->reduce_motion);
  EXPECT_FLOAT_EQ(over->ui_scale, 1.25F);
}

// A pane over a record in memory; dispatches are recorded and then handled as the application's
// "settings.action" handler would, on the document they were dispatched against.
class AppearanceController : public ::testing::Test {
 protected:
  std::unique_ptr<AppearancePane> make_pane() {
    panes::appearance::PrefsStore store;
    store.load = [this] { return m_stored; };
    store.save = [this](const LocalSettings& s) -> std::expected<void, std::string> {
      ++m_saves;
      if (m_save_error) return std::unexpected(*m_save_error);
      m_stored = s;
      return {};
    };
    return std::make_unique<AppearancePane>(std::move(store), [this](collab_doc::Document& doc,
                                                                       const records::SettingsAction& action) {
      m_dispatched.push_back(std::get<0>(action.value));
      (void)actions::SetSetting(std::get<0>(action.value)).resolve_target(doc);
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

  LocalSettings m_stored;
  int m_saves = 0;
  std::optional<std::string> m_save_error;
  std::vector<records::SettingsAction::SetSetting> m_dispatched;
};

TEST_F(AppearanceController, FirstPassPublishesTheFiveValuesInOrderAndSavesNothing) {
  m_stored.appearance.theme = "Dracula";
  m_stored.appearance.text_scale = 1.15;
  auto pane = make_pane();
  sync(*pane);
  EXPECT_EQ(dispatched_keys(), (std::vector<std::string>{"appearance.theme", "appearance.text_size",
                                                         "appearance.ui_scale", "appearance.high_contrast",
                                                         "appearance.reduce_motion"}));
  EXPECT_EQ(m_dispatched[0].value, records::SettingValue{std::string("Dracula")});
  EXPECT_EQ(m_dispatched[1].value, records::SettingValue{std::string("Large")});
  EXPECT_EQ(m_dispatched[2].value, records::SettingValue{std::string("100%")});
  EXPECT_EQ(m_saves, 0);
  sync(*pane);
  EXPECT_EQ(m_dispatched.size(), 5U) << "a later pass publishes nothing unchanged";
}

TEST_F(AppearanceController, ChoosingATextSizePublishesItAndSaves) {
  auto pane = make_pane();
  sync(*pane);
  m_dispatched.clear();
  (void)pane->document().put(control_doc::ROOT, "appearance.text_size.edit", std::string("Larger"));
  sync(*pane);
  ASSERT_EQ(m_dispatched.size(), 1U);
  EXPECT_EQ(m_dispatched[0].key, "appearance.text_size");
  EXPECT_EQ(m_dispatched[0].value, records::SettingValue{std::string("Larger")});
  EXPECT_DOUBLE_EQ(pane->prefs().text_scale, 1.3);
  EXPECT_EQ(m_saves, 1);
  EXPECT_DOUBLE_EQ(m_stored.appearance.text_scale, 1.3);
  sync(*pane);
  EXPECT_EQ(m_saves, 1);
}

TEST_F(AppearanceController, ValueFromAnotherProgramIsTakenOverWithoutPublishing) {
  auto pane = make_pane();
  sync(*pane);
  m_dispatched.clear();
  (void)pane->document().put(control_doc::ROOT, "appearance.theme", std::string("Nord"));
  (void)pane->document().put(control_doc::ROOT, "appearance.reduce_motion", true);
  sync(*pane);
  EXPECT_TRUE(m_dispatched.empty());
  EXPECT_EQ(pane->prefs().theme, "Nord");
  EXPECT_TRUE(pane->prefs().reduce_motion);
  EXPECT_EQ(control_doc::get_text(pane->document(), control_doc::ROOT, "appearance.theme.edit"), "Nord");
  EXPECT_EQ(m_saves, 1);
  EXPECT_EQ(m_stored.appearance.theme, "Nord");
  EXPECT_TRUE(m_stored.appearance.reduce_motion);
}

// Values another program published while the pane was closed are the current ones: the seed
// leaves a valid one alone, the pane takes it over and saves it; an invalid one is replaced.
TEST_F(AppearanceController, ValuesHeldBeforeThePaneOpenedAreAdoptedNotOverwritten) {
  auto pane = make_pane();
  (void)pane->document().put(control_doc::ROOT, "appearance.theme", std::string("Nord"));
  (void)pane->document().put(control_doc::ROOT, "appearance.high_contrast", true);
  (void)pane->document().put(control_doc::ROOT, "appearance.ui_scale", std::string("175%"));
  sync(*pane);
  const auto keys = dispatched_keys();
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "appearance.theme"), 0);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "appearance.high_contrast"), 0);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "appearance.ui_scale"), 1) << "a label in no table is replaced";
  EXPECT_EQ(pane->prefs().theme, "Nord");
  EXPECT_TRUE(pane->prefs().high_contrast);
  EXPECT_EQ(m_saves, 1);
  EXPECT_EQ(m_stored.appearance.theme, "Nord");
  EXPECT_TRUE(m_stored.appearance.high_contrast);
  sync(*pane);
  EXPECT_EQ(m_saves, 1);
}

TEST_F(AppearanceController, ACustomThemeNeverEntersThroughTheControl) {
  m_stored.appearance.theme = "custom:mine";
  auto pane = make_pane();
  sync(*pane);
  (void)pane->document().put(control_doc::ROOT, "appearance.theme.edit", std::string("custom:other"));
  sync(*pane);
  EXPECT_EQ(pane->prefs().theme, "custom:mine");
  EXPECT_EQ(m_stored.appearance.theme, "custom:mine");
  EXPECT_EQ(m_saves, 0);
}

// An invocation without a choice writes the current value back: for the UI scale that is the
// saved scale's label (as for the other choices the saved value), never a reset to 100%.
TEST(AppearanceSection, ChoicesWithoutAChoiceKeepTheSavedValues) {
  struct Case {
    double ui_scale;
    const char* label;
  };
  const Case cases[] = {{1.0, "100%"}, {1.25, "125%"}, {0.9, "90%"}, {1.6, "150%"}};
  for (const auto& c : cases) {
    LocalSettings saved;
    saved.appearance.ui_scale = c.ui_scale;
    saved.appearance.theme = "Nord";
    const collab_doc::Document empty;
    const auto section = actions::appearance_section({.document = &empty, .settings = saved, .accounts = {}});
    const auto* spec = section.find_action("ui_scale");
    ASSERT_NE(spec, nullptr);
    const auto encoded = spec->encode(zorv_actions::ActionArgs(nlohmann::json::object()));
    const auto payload = nlohmann::json::parse(encoded.payload, nullptr, false);
    EXPECT_EQ(payload["SetSetting"]["key"], "appearance.ui_scale");
    EXPECT_EQ(payload["SetSetting"]["value"]["Text"], c.label) << c.ui_scale;
  }
}

TEST_F(AppearanceController, UnknownLabelFromOutsideChangesNothingAndDoesNotBlockTheControl) {
  auto pane = make_pane();
  sync(*pane);
  (void)pane->document().put(control_doc::ROOT, "appearance.ui_scale", std::string("175%"));
  sync(*pane);
  sync(*pane);
  EXPECT_DOUBLE_EQ(pane->prefs().ui_scale, 1.0);
  EXPECT_EQ(m_saves, 0);
  (void)pane->document().put(control_doc::ROOT, "appearance.ui_scale.edit", std::string("150%"));
  sync(*pane);
  EXPECT_DOUBLE_EQ(pane->prefs().ui_scale, 1.5);
  EXPECT_EQ(m_saves, 1);
}

TEST_F(AppearanceController, FailedSaveIsLoggedAndTheValueKept) {
  base::log::TestSink sink;
  m_save_error = "disk full";
  auto pane = make_pane();
  sync(*pane);
  (void)pane->document().put(control_doc::ROOT, "appearance.high_contrast.edit", true);
  sync(*pane);
  EXPECT_TRUE(sink.contains("failed to persist appearance prefs", "appearance_save"));
  EXPECT_TRUE(pane->prefs().high_contrast);
}

TEST_F(AppearanceController, FlippingTheToggleRecordsTheEditAndPublishesIt) {
  auto pane = make_pane();
  zorv_ui::testing::Harness harness(std::move(pane));
  auto& root = static_cast<AppearancePane&>(harness.root());
  harness.sync();
  harness.layout();
  auto* toggle = dynamic_cast<w::Toggle*>(zorv_ui::testing::find_by_control_id(root, "settings.appearance.reduce_motion"));
  ASSERT_NE(toggle, nullptr);
  toggle->flip();
  EXPECT_FALSE(root.take_control_invocation().has_value()) << "the pane keeps its own controls' edits";
  m_dispatched.clear();
  harness.sync();
  ASSERT_EQ(m_dispatched.size(), 1U);
  EXPECT_EQ(m_dispatched[0].key, "appearance.reduce_motion");
  EXPECT_TRUE(root.prefs().reduce_motion);
}

TEST_F(AppearanceController, SummaryShowsTheResolvedTheme) {
  m_stored.appearance.ui_scale = 1.25;
  m_stored.appearance.text_scale = 1.15;
  m_stored.appearance.high_contrast = true;
  m_stored.appearance.theme = "Nord";
  zorv_ui::testing::Harness harness(make_pane());
  harness.sync();
  harness.layout();
  const auto texts = zorv_ui::testing::texts(harness.root());
  auto has = [&](std::string_view t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
  EXPECT_TRUE(has("125%"));
  EXPECT_TRUE(has("115%"));
  EXPECT_TRUE(has(zorv_ui::theme::Theme::high_contrast().name));
  EXPECT_TRUE(has("Applied theme"));
  EXPECT_TRUE(has("Shared with your apps"));
}

}  // namespace
