// The Keyboard Shortcuts pane's reconciliation against the settings store's real files in a
// temporary configuration folder, with "settings.action" resolved as the application does: what
// reaches the file, what the pane keeps in memory, the edit value, the error flag and what it
// dispatches. A save is made to fail by putting a folder where the file goes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <unistd.h>

#include "actions/settings_action.hpp"
#include "lib/control_doc.hpp"
#include "panes/keyboard_shortcuts/shortcut_pane.hpp"

namespace shortcut_reconcile_test {

namespace fs = std::filesystem;
namespace hw = settings_store::hardware;
using control_doc::ROOT;
using control_doc::TriBool;
using panes::keyboard_shortcuts::ShortcutPane;
using panes::keyboard_shortcuts::ShortcutStore;
using Set = records::SettingsAction::SetSetting;

constexpr std::uint8_t kLock = 2;
constexpr std::uint8_t kHelp = 4;

class ShortcutReconcile : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("shortcut-reconcile-" + std::to_string(::getpid()));
    fs::remove_all(m_dir);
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

  void open_pane() {
    ShortcutStore store = ShortcutStore::real();
    store.dispatch = [this](collab_doc::Document& doc, const records::SettingsAction& action) {
      const auto& set = std::get<Set>(action.value);
      sent.push_back(set);
      (void)actions::SetSetting(set).resolve_target(doc);
    };
    pane = std::make_unique<ShortcutPane>(std::move(store));
    sync();
    // The two files are read on workers of the pane's work place, and taken at a pass.
    const auto read = [&] {
      return pane->part(panes::keyboard_shortcuts::kShortcutsPart).read &&
             pane->part(panes::keyboard_shortcuts::kControlsPart).read;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!read() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      sync();
    }
    ASSERT_TRUE(read());
  }
  void sync() {
    zorv_ui::widget::SyncContext ctx;
    ctx.document = &app_doc;
    pane->sync(ctx);
  }
  // Both files become folders, so every save fails.
  void block_saves() {
    for (const char* name : {"shortcuts.json", "desktop-controls.json"}) {
      fs::remove_all(m_dir / "zorv" / name);
      fs::create_directories(m_dir / "zorv" / name / "blocker");
    }
  }
  void put(std::string_view key, std::string value) { (void)app_doc.put(ROOT, key, collab_doc::ScalarValue(std::move(value))); }
  // "settings.action" from another program.
  std::expected<void, zorv_actions::ActionError> apply(std::string key, records::SettingValue value) {
    return actions::SetSetting({std::move(key), std::move(value)}).resolve_target(app_doc);
  }
  void put(std::string_view key, bool value) { (void)app_doc.put(ROOT, key, collab_doc::ScalarValue(value)); }
  std::string text(std::string_view key) { return control_doc::get_text(app_doc, ROOT, key).value_or("<none>"); }
  TriBool flag(std::string_view key) { return control_doc::get_bool(app_doc, ROOT, key); }
  static std::string on_disk(std::uint8_t code) {
    const auto config = hw::ShortcutConfig::load();
    const auto* chord = config.chord(code);
    return chord ? chord->display() : std::string();
  }

  fs::path m_dir;
  std::optional<std::string> m_old;
  collab_doc::Document app_doc;
  std::unique_ptr<ShortcutPane> pane;
  std::vector<Set> sent;
};

TEST_F(ShortcutReconcile, EditsAndValuesFromOutsideOfAShortcut) {
  struct Case {
    const char* name;
    bool outside;  // "settings.action" from another program, else the pane's edit value
    std::string value;
    bool blocked;
    bool accepted;
  };
  const Case cases[] = {
      {"edit accepted", false, "Ctrl+Alt+L", false, true},
      {"edit unparseable", false, "Hyper+L", false, false},
      {"edit refused: another shortcut's chord", false, "Super+Space", false, false},
      {"edit refused: no modifier", false, "L", false, false},
      {"edit not saved", false, "Ctrl+Alt+L", true, false},
      {"outside accepted", true, "Ctrl+Alt+L", false, true},
      {"outside unparseable", true, "not a chord", false, false},
      {"outside refused", true, "Super+Space", false, false},
      {"outside not saved", true, "Ctrl+Alt+L", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(m_dir / "zorv");
    app_doc = control_doc::new_document();
    sent.clear();
    open_pane();
    const std::string before = text("shortcuts.lock");
    ASSERT_EQ(before, pane->label_of(kLock));
    if (c.blocked) block_saves();
    if (c.outside) {
      const auto answer = apply("shortcuts.lock", {c.value});
      EXPECT_EQ(answer.has_value(), c.accepted);
      if (!answer && !c.blocked) {
        EXPECT_TRUE(answer.error().message.starts_with("Lock the screen:")) << answer.error().message;
      }
    } else {
      put("shortcuts.lock.edit", c.value);
    }
    sync();
    const std::string expected = c.accepted ? c.value : before;
    EXPECT_EQ(pane->label_of(kLock), expected);
    if (!c.blocked) {
      EXPECT_EQ(on_disk(kLock), expected);
    }
    EXPECT_EQ(text("shortcuts.lock"), expected);
    EXPECT_EQ(text("shortcuts.lock.edit"), expected);
    // Only the pane's own refused edit is marked: another program hears its refusal itself.
    EXPECT_EQ(flag("shortcuts.lock.error"), !c.accepted && !c.outside ? TriBool::True : TriBool::False);
    std::vector<std::string> dispatched;
    for (const auto& s : sent) dispatched.push_back(s.key + "=" + std::get<std::string>(s.value.value));
    std::vector<std::string> wanted;
    if (!c.outside) wanted.push_back("shortcuts.lock=" + c.value);
    EXPECT_EQ(dispatched, wanted);
    // A refused chord never reaches the file with the next save of another shortcut.
    if (!c.accepted && !c.blocked) {
      put("shortcuts.help.edit", std::string("Ctrl+Alt+H"));
      sync();
      EXPECT_EQ(on_disk(kHelp), "Ctrl+Alt+H");
      EXPECT_EQ(on_disk(kLock), before);
    }
  }
}

TEST_F(ShortcutReconcile, VimFromTheToggleAndFromOutside) {
  struct Case {
    const char* name;
    bool outside;
    bool blocked;
    bool stored;
    std::vector<bool> sent;
  };
  const Case cases[] = {
      {"toggle", false, false, true, {true}},
      {"toggle, save fails", false, true, false, {true}},
      {"outside", true, false, true, {}},
      {"outside, save fails", true, true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(m_dir / "zorv");
    app_doc = control_doc::new_document();
    sent.clear();
    open_pane();
    if (c.blocked) block_saves();
    if (c.outside) {
      EXPECT_EQ(apply("shortcuts.vim_mode", {true}).has_value(), c.stored);
    } else {
      put("shortcuts.vim_mode.edit", true);
    }
    sync();
    EXPECT_EQ(pane->vim_mode(), c.stored);
    if (!c.blocked) {
      EXPECT_EQ(hw::DesktopControlsConfig::load().vim_navigation, c.stored);
    }
    EXPECT_EQ(flag("shortcuts.vim_mode"), c.stored ? TriBool::True : TriBool::False);
    EXPECT_EQ(flag("shortcuts.vim_mode.edit"), c.stored ? TriBool::True : TriBool::False);
    std::vector<bool> values;
    for (const auto& s : sent) values.push_back(std::get<bool>(s.value.value));
    EXPECT_EQ(values, c.sent);
  }
}

// Values another program set while the pane was closed are in the files already: the pane shows
// them when it opens, and what the document held (perhaps an earlier pane's seed) is replaced.
TEST_F(ShortcutReconcile, ValuesSavedWhileClosedAreShownWhenThePaneOpens) {
  ASSERT_TRUE(apply("shortcuts.help", {std::string("Super+H")}));
  ASSERT_TRUE(apply("shortcuts.vim_mode", {true}));
  EXPECT_FALSE(apply("shortcuts.lock", {std::string("Hyper+Q")}));
  put("shortcuts.search", std::string("Ctrl+Alt+S"));  // held in the document only
  open_pane();
  EXPECT_EQ(on_disk(kHelp), "Super+H");
  EXPECT_EQ(text("shortcuts.help"), "Super+H");
  EXPECT_EQ(text("shortcuts.help.edit"), "Super+H");
  EXPECT_EQ(flag("shortcuts.help.error"), TriBool::False);
  EXPECT_TRUE(hw::DesktopControlsConfig::load().vim_navigation);
  EXPECT_EQ(flag("shortcuts.vim_mode.edit"), TriBool::True);
  const auto defaults = hw::ShortcutConfig::defaults();
  EXPECT_EQ(text("shortcuts.lock"), defaults.chord(kLock)->display());
  EXPECT_EQ(text("shortcuts.search"), defaults.chord(0)->display());
  EXPECT_EQ(on_disk(0), defaults.chord(0)->display());
  EXPECT_TRUE(sent.empty());
}

}  // namespace shortcut_reconcile_test
