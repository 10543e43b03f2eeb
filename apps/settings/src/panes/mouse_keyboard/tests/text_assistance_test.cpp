// The text-assistance switches of the Mouse & Keyboard pane against the application's action
// document: seeding, publishing a change made with a switch, adopting a value another program
// published while the pane was closed, and saving (once, failures logged and not retried).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "panes/mouse_keyboard/layout_catalogue.hpp"
#include "panes/mouse_keyboard/mouse_keyboard_pane.hpp"
#include "settings_store/sections.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace {

namespace fs = std::filesystem;
namespace mk = panes::mouse_keyboard;
using control_doc::ROOT;
using control_doc::TriBool;
using Set = records::SettingsAction::SetSetting;

struct Rig {
  mk::TextAssistance stored;
  std::vector<std::pair<std::string, bool>> saved;
  std::vector<Set> sent;
  collab_doc::Document app_doc;  // the application's action document

  mk::LoadSources sources() {
    mk::LoadSources s;
    s.settings = [] { return settings_app::LocalSettings{}; };
    s.layouts = [] { return mk::builtin_layouts(); };
    s.text_assistance = [this] { return stored; };
    s.save_text_assistance = [this](std::string_view key, bool value) { saved.emplace_back(std::string(key), value); };
    // Records and does what the application's "settings.action" handling does.
    s.dispatch = [this](collab_doc::Document& doc, const records::SettingsAction& action) {
      const auto& set = std::get<Set>(action.value);
      sent.push_back(set);
      (void)doc.put(ROOT, set.key, collab_doc::ScalarValue(std::get<bool>(set.value.value)));
    };
    return s;
  }
  void sync(mk::MouseKeyboardPane& pane) {
    zorv_ui::widget::SyncContext ctx;
    ctx.document = &app_doc;
    pane.sync(ctx);
  }
  TriBool flag(std::string_view key) { return control_doc::get_bool(app_doc, ROOT, key); }
};

TEST(MouseKeyboardTextAssistance, FirstSyncSavesNothingAndAFlipIsSavedAndPublishedOnce) {
  Rig rig;
  rig.stored.check_spelling = false;
  auto pane = mk::load_state(rig.sources());
  rig.sync(*pane);
  EXPECT_EQ(rig.flag("text.check_spelling"), TriBool::False);
  EXPECT_EQ(rig.flag("text.auto_correct"), TriBool::True);
  EXPECT_TRUE(rig.saved.empty());
  EXPECT_TRUE(rig.sent.empty());

  // A person turns spell checking on: the switch's own value is published and saved.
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
  EXPECT_EQ(rig.saved, (std::vector<std::pair<std::string, bool>>{{"check_spelling", true}}));
  EXPECT_EQ(rig.flag("text.check_spelling"), TriBool::True);
  EXPECT_TRUE(mkpane.saved_text_assistance().check_spelling);
}

// A value another program published while the pane was closed is adopted and saved; a value
// published while the pane is open is saved without being published again.
TEST(MouseKeyboardTextAssistance, PublishedValuesAreAdoptedAndSavedNotOverwritten) {
  Rig rig;
  (void)rig.app_doc.put(ROOT, "text.auto_correct", collab_doc::ScalarValue(false));
  auto pane = mk::load_state(rig.sources());
  rig.sync(*pane);
  EXPECT_EQ(rig.flag("text.auto_correct"), TriBool::False);
  EXPECT_EQ(rig.saved, (std::vector<std::pair<std::string, bool>>{{"auto_correct", false}}));
  EXPECT_FALSE(pane->saved_text_assistance().auto_correct);

  (void)rig.app_doc.put(ROOT, "text.check_spelling", collab_doc::ScalarValue(false));
  rig.sync(*pane);
  rig.sync(*pane);
  EXPECT_EQ(rig.saved.size(), 2U);
  EXPECT_EQ(rig.saved.back(), (std::pair<std::string, bool>{"check_spelling", false}));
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

TEST_F(TextAssistanceStore, OneKeyIsWrittenAndAFailedSaveIsLoggedOnce) {
  mk::save_text_assistance(mk::kAutoCorrect, false);
  auto loaded = mk::load_text_assistance();
  EXPECT_FALSE(loaded.auto_correct);
  EXPECT_TRUE(loaded.check_spelling);

  // The settings file cannot be replaced: the save fails, is logged, and the pane does not try
  // again on the next pass.
  fs::remove_all(m_dir / "zorv");
  fs::create_directories(m_dir / "zorv" / "settings.json" / "blocker");
  base::log::TestSink sink;
  Rig rig;
  auto sources = mk::LoadSources::real();
  sources.settings = [] { return settings_app::LocalSettings{}; };
  sources.layouts = [] { return mk::builtin_layouts(); };
  sources.dispatch = rig.sources().dispatch;
  auto pane = mk::load_state(std::move(sources));
  rig.sync(*pane);
  (void)rig.app_doc.put(ROOT, "text.check_spelling", collab_doc::ScalarValue(false));
  rig.sync(*pane);
  rig.sync(*pane);
  std::size_t failures = 0;
  for (const auto& e : sink.events()) failures += e.op == "text_assistance_save" ? 1 : 0;
  EXPECT_EQ(failures, 1U);
}

}  // namespace
