// The text-assistance switches of the Mouse & Keyboard pane against the application's action
// document and the settings document of the test's own configuration folder: seeding from the
// file once the pane has read it, dispatching a change made with a switch (which "settings.action" saves), and showing a
// value another program saved; never adopting what the document held.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "base/log.hpp"
#include "actions/settings_action.hpp"
#include "lib/control_doc.hpp"
#include "settings_store/paths.hpp"
#include "panes/mouse_keyboard/layout_catalogue.hpp"
#include "panes/mouse_keyboard/mouse_keyboard_pane.hpp"
#include "settings_store/sections.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace text_assistance_test {

namespace fs = std::filesystem;
namespace mk = panes::mouse_keyboard;
using control_doc::ROOT;
using control_doc::TriBool;
using Set = records::SettingsAction::SetSetting;

struct Rig {
  std::vector<Set> sent;
  std::vector<std::expected<void, zorv_actions::ActionError>> answers;
  collab_doc::Document app_doc;  // the application's action document

  explicit Rig(mk::TextAssistance stored = {}) {
    if (auto path = settings_store::settings_path()) {
      std::error_code ec;
      fs::remove_all(*path, ec);
    }
    mk::save_text_assistance(mk::kCheckSpelling, stored.check_spelling);
    mk::save_text_assistance(mk::kAutoCorrect, stored.auto_correct);
  }
  mk::LoadSources sources() {
    mk::LoadSources s = mk::LoadSources::real();
    s.layouts = [] { return mk::builtin_layouts(); };
    // Records and does what the application's "settings.action" handling does.
    s.dispatch = [this](collab_doc::Document& doc, const records::SettingsAction& action) {
      const auto& set = std::get<Set>(action.value);
      sent.push_back(set);
      answers.push_back(actions::SetSetting(set).resolve_target(doc));
    };
    return s;
  }
  void sync(mk::MouseKeyboardPane& pane) {
    zorv_ui::widget::SyncContext ctx;
    ctx.document = &app_doc;
    pane.sync(ctx);
  }
  // Passes until the pane's preferences are read (at most ten seconds).
  void sync_until_read(mk::MouseKeyboardPane& pane) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    sync(pane);
    while (!pane.prefs_read() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      sync(pane);
    }
  }
  TriBool flag(std::string_view key) { return control_doc::get_bool(app_doc, ROOT, key); }
  static mk::TextAssistance saved() { return mk::load_text_assistance(); }
};

TEST(MouseKeyboardTextAssistance, FirstSyncSavesNothingAndAFlipIsDispatchedAndSavedOnce) {
  Rig rig({.check_spelling = false, .auto_correct = true});
  auto pane = mk::load_state(rig.sources());
  rig.sync_until_read(*pane);
  EXPECT_EQ(rig.flag("text.check_spelling"), TriBool::False);
  EXPECT_EQ(rig.flag("text.auto_correct"), TriBool::True);
  EXPECT_TRUE(rig.sent.empty());

  // A person turns spell checking on: the switch's own value is dispatched and saved.
  zorv_ui::testing::Harness harness(std::move(pane));
  auto& mkpane = dynamic_cast<mk::MouseKeyboardPane&>(harness.root());
  rig.sync(mkpane);
  harness.layout();
  auto* spell = dynamic_cast<zorv_ui::widget::Toggle*>(zorv_ui::testing::find_by_control_id(harness.root(), "text.check_spelling"));
  ASSERT_NE(spell, nullptr);
  EXPECT_FALSE(spell->value());
  ASSERT_TRUE(zorv_ui::testing::press(*spell));
  EXPECT_FALSE(harness.root().take_control_invocation()) << "the pane keeps the switch's invocation";
  rig.sync(mkpane);
  rig.sync(mkpane);
  ASSERT_EQ(rig.sent.size(), 1U);
  EXPECT_EQ(rig.sent[0].key, "text.check_spelling");
  EXPECT_EQ(std::get<bool>(rig.sent[0].value.value), true);
  EXPECT_TRUE(Rig::saved().check_spelling);
  EXPECT_EQ(rig.flag("text.check_spelling"), TriBool::True);
  EXPECT_TRUE(mkpane.saved_text_assistance().check_spelling);
}

// What the document held when the pane opened may be an earlier pane's seed: the switches show
// the file. A value another program saves while the pane is open is shown, not dispatched again.
TEST(MouseKeyboardTextAssistance, HeldValuesAreReplacedAndSavedValuesShown) {
  Rig rig;
  (void)rig.app_doc.put(ROOT, "text.auto_correct", collab_doc::ScalarValue(false));
  auto pane = mk::load_state(rig.sources());
  rig.sync_until_read(*pane);
  EXPECT_EQ(rig.flag("text.auto_correct"), TriBool::True);
  EXPECT_TRUE(Rig::saved().auto_correct);
  EXPECT_TRUE(pane->saved_text_assistance().auto_correct);

  ASSERT_TRUE(actions::SetSetting({"text.check_spelling", records::SettingValue{false}}).resolve_target(rig.app_doc));
  EXPECT_FALSE(Rig::saved().check_spelling);
  rig.sync(*pane);
  rig.sync(*pane);
  EXPECT_FALSE(pane->saved_text_assistance().check_spelling);
  EXPECT_TRUE(rig.sent.empty());
}

class TextAssistanceStore : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("text-assistance-" + std::to_string(::getpid()));
    fs::create_directories(m_dir);
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) m_old = old;
    ::setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
  }
  void TearDown() override {
    if (m_old) {
      ::setenv("XDG_CONFIG_HOME", m_old->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    fs::remove_all(m_dir);
  }
  fs::path m_dir;
  std::optional<std::string> m_old;
};

TEST_F(TextAssistanceStore, OneKeyIsWrittenAndAFailedSaveFailsTheDispatchOnce) {
  mk::save_text_assistance(mk::kAutoCorrect, false);
  auto loaded = mk::load_text_assistance();
  EXPECT_FALSE(loaded.auto_correct);
  EXPECT_TRUE(loaded.check_spelling);

  // The settings file cannot be replaced: the flip's dispatch fails, once, and the switch shows
  // what the file holds.
  Rig rig;
  auto pane = mk::load_state(rig.sources());
  rig.sync_until_read(*pane);
  fs::remove_all(m_dir / "zorv");
  fs::create_directories(m_dir / "zorv" / "settings.json" / "blocker");
  zorv_ui::testing::Harness harness(std::move(pane));
  auto& mkpane = dynamic_cast<mk::MouseKeyboardPane&>(harness.root());
  rig.sync(mkpane);
  harness.layout();
  auto* spell = dynamic_cast<zorv_ui::widget::Toggle*>(zorv_ui::testing::find_by_control_id(harness.root(), "text.check_spelling"));
  ASSERT_NE(spell, nullptr);
  ASSERT_TRUE(zorv_ui::testing::press(*spell));
  EXPECT_FALSE(harness.root().take_control_invocation());
  rig.sync(mkpane);
  rig.sync(mkpane);
  ASSERT_EQ(rig.answers.size(), 1U);
  EXPECT_FALSE(rig.answers[0].has_value());
  EXPECT_EQ(rig.flag("text.check_spelling"), TriBool::True);
  EXPECT_TRUE(mkpane.saved_text_assistance().check_spelling);
}

}  // namespace text_assistance_test
