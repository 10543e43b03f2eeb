// The Keyboard Shortcuts pane inside the real root widget, with another program's
// "settings.action" requests resolved against the document the root is synced over, as the
// program's endpoint does.
#include <chrono>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <thread>

#include "actions/catalogue.hpp"
#include "lib/control_doc.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/control_table.hpp"
#include "settings_app/testing/root_window.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "settings_store/hardware/desktop_controls.hpp"
#include "settings_store/hardware/shortcut_config.hpp"
#include "zorv_actions/executor.hpp"
#include "zorv_ui/shortcut_recorder/shortcut_recorder.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/toggle.hpp"
#include "pane_support/workers.hpp"

namespace shortcut_end_to_end_test {

namespace fs = std::filesystem;
namespace hw = settings_store::hardware;
using control_doc::ROOT;
using settings_app::Pane;

class ShortcutsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = settings_app::SettingsApp::create();
    app = owned.get();
    harness = std::make_unique<zorv_ui::testing::Harness>(std::move(owned));
    harness->use_action_document();
    actions::register_settings_action(executor.registry());
    executor.set_resolver([this](std::string_view id) { return app->resolve_catalogue_resource(nullptr, id); });
  }
  void TearDown() override {
    harness.reset();
    // A listing read the program started may still be reading this folder's device.
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
  }

  // Another program's request, as the endpoint resolves it.
  std::expected<zorv_actions::executor::Outcome, zorv_actions::ActionError> outside(std::string_view action,
                                                                                  nlohmann::json args) {
    zorv_actions::context::ActionContext ctx{zorv_actions::context::Caller::external(::geteuid()), {}, {}};
    return executor.invoke(ctx, {"settings.section:keyboard_shortcuts", std::string(action)},
                           zorv_actions::ActionArgs(std::move(args)), &harness->document());
  }
  // The loop's order: sync, layout (which may build the selected pane), sync again.
  void pass() {
    harness->sync();
    harness->layout();
    harness->sync();
    harness->sync();
    harness->layout();
  }
  // Passes until the pane draws its recorders and its switch: its files are read on workers.
  void until_read() {
    const auto drawn = [&] {
      return zorv_ui::testing::find_by_control_id(harness->root(), "shortcuts.help") != nullptr &&
             zorv_ui::testing::find_by_control_id(harness->root(), "shortcuts.vim_mode") != nullptr;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!drawn() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      pass();
    }
  }
  std::string shown(std::string_view id) {
    auto* recorder = dynamic_cast<zorv_ui::widget::ShortcutRecorder*>(
        zorv_ui::testing::find_by_control_id(harness->root(), id));
    return recorder ? recorder->label() : "<no recorder>";
  }
  std::string published(std::string_view key) {
    return control_doc::get_text(harness->document(), ROOT, key).value_or("<none>");
  }

  settings_app::testing::TempHome m_home{"shortcuts-e2e"};
  fs::path m_dir = m_home.dir();
  settings_app::SettingsApp* app = nullptr;
  std::unique_ptr<zorv_ui::testing::Harness> harness;
  zorv_actions::executor::Executor executor;
};

TEST_F(ShortcutsEndToEnd, ValuesSetWhileSoundIsShownAreSavedAtOnceAndShownWhenThePaneOpens) {
  app->select_pane(Pane::Sound);
  pass();
  const auto help = outside("help", {{"choice", "Super+H"}});
  ASSERT_TRUE(help) << help.error().to_string();
  EXPECT_EQ(help->message, "Desktop help saved as \"Super+H\".");
  ASSERT_TRUE(outside("vim-mode", nlohmann::json::object()));
  EXPECT_TRUE(hw::DesktopControlsConfig::load().vim_navigation) << "saved before the answer";
  pass();

  app->select_pane(Pane::KeyboardShortcuts);
  pass();
  until_read();
  const auto config = hw::ShortcutConfig::load();
  ASSERT_NE(config.chord(4), nullptr);
  EXPECT_EQ(config.chord(4)->display(), "Super+H");
  EXPECT_TRUE(hw::DesktopControlsConfig::load().vim_navigation);
  EXPECT_EQ(shown("shortcuts.help"), "Super+H");
  auto* vim = dynamic_cast<zorv_ui::widget::Toggle*>(
      zorv_ui::testing::find_by_control_id(harness->root(), "shortcuts.vim_mode"));
  ASSERT_NE(vim, nullptr);
  EXPECT_TRUE(vim->value());
}

TEST_F(ShortcutsEndToEnd, AnUnreadableChordWithThePaneOpenIsRefusedAndChangesNothing) {
  app->select_pane(Pane::KeyboardShortcuts);
  pass();
  until_read();
  const std::string before = published("shortcuts.help");
  ASSERT_NE(before, "<none>");
  const auto refused = outside("help", {{"choice", "Hyper+Nothing"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, zorv_actions::ActionError::Kind::Refused);
  EXPECT_TRUE(refused.error().message.starts_with("Desktop help:")) << refused.error().message;
  pass();
  EXPECT_EQ(published("shortcuts.help"), before);
  EXPECT_EQ(shown("shortcuts.help"), before);
}

class ShortcutsInTheWindow : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
  }
  settings_app::testing::TempHome m_home{"shortcuts-window"};
  fs::path m_dir = m_home.dir();
};

// Every control of the pane, as a person uses it in the window: the Vim switch by a click, each
// recorder by a click and the chord pressed on the keyboard. What the configuration holds
// afterwards, read fresh, and what the next frame draws.
TEST_F(ShortcutsInTheWindow, EveryControlActsOnceAndIsDrawnWithWhatItSaved) {
  namespace w = zorv_ui::widget;
  using settings_app::testing::ControlRow;
  using settings_app::testing::Input;
  const auto chord_of = [](std::uint8_t code) {
    const auto config = hw::ShortcutConfig::load();
    const auto* chord = config.chord(code);
    return chord ? chord->display() : std::string("<unbound>");
  };
  settings_app::testing::RootWindow window(settings_app::testing::RootWindow::Options{.size = {1280, 1600}});
  window.app().select_pane(Pane::KeyboardShortcuts);
  // Every part of the pane is read: the chords, and the desktop controls the Vim switch stands on.
  ASSERT_TRUE(window.until([&] {
    return zorv_ui::testing::find_by_control_id(window.root(), "shortcuts.lock") != nullptr &&
           zorv_ui::testing::find_by_control_id(window.root(), "shortcuts.vim_mode") != nullptr;
  }));
  ASSERT_TRUE(window.until_at_rest());

  settings_app::testing::drive(
      window, ControlRow{"shortcuts.vim_mode", Input::click, {}, {},
                         [] { return hw::DesktopControlsConfig::load().vim_navigation; }, "on"});

  const struct {
    std::string_view recorder;
    std::uint8_t code;
    w::Key stroke;
    std::string stored;  // the chord saved afterwards
    std::string drawn;
    bool refused;
  } recorders[] = {
      {"shortcuts.lock", 2, w::Key{.key = w::NamedKey::none, .text = "k", .shift = true, .ctrl = true}, "Ctrl+Shift+K",
       "Ctrl+Shift+K", false},
      {"shortcuts.next_tab", 8, w::Key{.key = w::NamedKey::page_down, .ctrl = true}, "Ctrl+Page Down", "Ctrl+Page Down",
       false},
      // A chord without a modifier is refused: the saved chord stays and is drawn again.
      {"shortcuts.search", 0, w::Key{.key = w::NamedKey::none, .text = "s"}, "Super+Space", "Super+Space", true},
      // The chord of another shortcut likewise.
      {"shortcuts.help", 4, w::Key{.key = w::NamedKey::none, .text = "k", .shift = true, .ctrl = true}, "Super+Shift+/",
       "Super+Shift+/", true},
  };
  const auto recorder = [&](std::string_view id) {
    return dynamic_cast<w::ShortcutRecorder*>(zorv_ui::testing::find_by_control_id(window.root(), id));
  };
  for (const auto& r : recorders) {
    SCOPED_TRACE(r.recorder);
    ASSERT_TRUE(window.click(r.recorder));
    window.keys({r.stroke});
    // A refusal leaves the saved chord as it was: the pane's answer is its error mark.
    EXPECT_TRUE(window.until([&] {
      return chord_of(r.code) == r.stored && recorder(r.recorder) != nullptr && recorder(r.recorder)->error() == r.refused;
    })) << chord_of(r.code);
    window.pass();
    ASSERT_NE(recorder(r.recorder), nullptr);
    EXPECT_EQ(recorder(r.recorder)->accessibility()->value.value_or(""), r.drawn);
    EXPECT_EQ(recorder(r.recorder)->error(), r.refused);
  }
  EXPECT_EQ(chord_of(2), "Ctrl+Shift+K") << "a refused chord left the others alone";
}

// Another program binds Open search to Super+S in the file while the pane is shown. A chord the
// person then records for Lock screen is saved under the file's lock, where it meets that chord:
// the pane reads the file again and draws Open search as Super+S, with no further input, and
// Super+S recorded for another shortcut is refused beside a recorder that shows who holds it.
TEST_F(ShortcutsInTheWindow, AChordAnotherProgramWroteIsDrawnAfterTheNextSave) {
  namespace w = zorv_ui::widget;
  settings_app::testing::RootWindow window(settings_app::testing::RootWindow::Options{.size = {1280, 1600}});
  window.app().select_pane(Pane::KeyboardShortcuts);
  const auto recorder = [&](std::string_view id) {
    return dynamic_cast<w::ShortcutRecorder*>(zorv_ui::testing::find_by_control_id(window.root(), id));
  };
  const auto drawn = [&](std::string_view id) {
    auto* r = recorder(id);
    return r != nullptr ? r->accessibility()->value.value_or("") : std::string("<no recorder>");
  };
  ASSERT_TRUE(window.until([&] { return drawn("shortcuts.search") == "Super+Space"; })) << drawn("shortcuts.search");

  const auto other = hw::ShortcutConfig::update([](hw::ShortcutConfig& config, const auto&) {
    return config.set(0, *hw::KeyChord::parse("Super+S"));
  });
  ASSERT_TRUE(other) << other.error().text();

  ASSERT_TRUE(window.click("shortcuts.lock"));
  window.keys({w::Key{.key = w::NamedKey::none, .text = "k", .shift = true, .ctrl = true}});
  const auto saved_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(window.until([&] { return drawn("shortcuts.search") == "Super+S"; })) << drawn("shortcuts.search");
  EXPECT_LT(std::chrono::steady_clock::now() - saved_at, std::chrono::seconds(6));
  const auto stored = hw::ShortcutConfig::load();
  EXPECT_EQ(stored.chord(2)->display(), "Ctrl+Shift+K");
  EXPECT_EQ(stored.chord(0)->display(), "Super+S") << "the save kept the other program's chord";
  EXPECT_EQ(drawn("shortcuts.lock"), "Ctrl+Shift+K");

  ASSERT_TRUE(window.click("shortcuts.help"));
  window.keys({w::Key{.key = w::NamedKey::none, .text = "s", .super = true}});
  ASSERT_TRUE(window.until([&] { return recorder("shortcuts.help") != nullptr && recorder("shortcuts.help")->error(); }));
  EXPECT_EQ(drawn("shortcuts.search"), "Super+S");
  EXPECT_EQ(hw::ShortcutConfig::load().chord(0)->display(), "Super+S");
}

// The pane's two files left unparseable by a hand edit: each part's card says what could not be
// read and why, with its own Refresh, and no recorder or switch is drawn to claim a value. Mended,
// both are read again with no input and drawn within 6 s as the files hold them.
TEST_F(ShortcutsInTheWindow, FilesThatDoNotParseAreSaidUntilMendedThenDrawnWithNoInput) {
  namespace w = zorv_ui::widget;
  using namespace std::chrono_literals;
  const fs::path shortcuts = *hw::shortcuts_path();
  const fs::path controls = *hw::desktop_controls_path();
  fs::create_directories(shortcuts.parent_path());
  std::ofstream(shortcuts) << R"({"version":1,"shortcuts":{"0":"Super+S",}})";
  std::ofstream(controls) << R"({"version":1,"vim_navigation":true,})";

  settings_app::testing::RootWindow window(settings_app::testing::RootWindow::Options{.size = {1280, 1600}});
  window.set_patience(20s);
  window.app().select_pane(Pane::KeyboardShortcuts);
  const auto found = [&](std::string_view id) { return zorv_ui::testing::find_by_control_id(window.root(), id); };
  ASSERT_TRUE(window.until([&] { return found("shortcuts.file.refresh") && found("shortcuts.controls.refresh"); }));
  EXPECT_TRUE(window.shows("Keyboard shortcuts could not be read: shortcuts.json: not valid JSON"));
  EXPECT_TRUE(window.shows("Vim navigation could not be read: desktop-controls.json: not valid JSON"));
  EXPECT_TRUE(zorv_ui::testing::find_by_type(window.root(), "ShortcutRecorder").empty());
  EXPECT_EQ(found("shortcuts.vim_mode"), nullptr);

  std::ofstream(shortcuts, std::ios::trunc) << R"({"version":1,"shortcuts":{"0":"Super+S"}})";
  std::ofstream(controls, std::ios::trunc) << R"({"version":1,"vim_navigation":true})";
  const auto mended_at = std::chrono::steady_clock::now();
  const auto read = [&] {
    auto* search = dynamic_cast<w::ShortcutRecorder*>(found("shortcuts.search"));
    auto* vim = dynamic_cast<w::Toggle*>(found("shortcuts.vim_mode"));
    return search != nullptr && search->label() == "Super+S" && vim != nullptr && vim->value();
  };
  ASSERT_TRUE(window.until(read));
  EXPECT_LT(std::chrono::steady_clock::now() - mended_at, 6s);
  EXPECT_FALSE(window.shows("could not be read"));
  EXPECT_EQ(found("shortcuts.file.refresh"), nullptr);
  EXPECT_EQ(found("shortcuts.controls.refresh"), nullptr);
}

// Every modifier a chord may hold reaches the saved chord as pressed, in the order the store
// writes it; Alt+Tab is the chord, not a move of the focus; a key whose modifier state the window
// system could not give whole records nothing. What was saved is drawn again by a window started
// afterwards on the same home.
TEST_F(ShortcutsInTheWindow, EveryModifierIsRecordedAsPressedAndKeptForTheNextStart) {
  namespace w = zorv_ui::widget;
  const auto chord_of = [](std::uint8_t code) {
    const auto config = hw::ShortcutConfig::load();
    const auto* chord = config.chord(code);
    return chord ? chord->display() : std::string("<unbound>");
  };
  const auto letter = [](std::string_view text, w::Key mods) {
    mods.text = std::string(text);
    return mods;
  };
  const struct {
    std::string_view recorder;
    std::uint8_t code;
    w::Key stroke;
    std::string saved;
  } rows[] = {
      {"shortcuts.help", 4, letter("h", {.ctrl = true, .alt = true}), "Ctrl+Alt+H"},
      {"shortcuts.quick_settings", 3, letter("q", {.super = true}), "Super+Q"},
      {"shortcuts.next_strip", 10, letter("k", {.shift = true, .alt = true}), "Alt+Shift+K"},
      {"shortcuts.lock", 2, letter("j", {.super = true}), "Super+J"},
      {"shortcuts.lock", 2, letter("l", {.super = true}), "Super+L"},  // back after the rebind
      {"shortcuts.overview", 1, w::Key{.key = w::NamedKey::tab, .alt = true}, "Alt+Tab"},
      // AltGr held: the chord cannot be told whole, so the saved one stays.
      {"shortcuts.search", 0, letter("s", {.super = true, .modifiers_known = false}), "Super+Space"},
  };
  const auto recorder = [](settings_app::testing::RootWindow& window, std::string_view id) {
    return dynamic_cast<w::ShortcutRecorder*>(zorv_ui::testing::find_by_control_id(window.root(), id));
  };
  {
    settings_app::testing::RootWindow window(settings_app::testing::RootWindow::Options{.size = {1280, 1600}});
    window.app().select_pane(Pane::KeyboardShortcuts);
    ASSERT_TRUE(window.until([&] { return recorder(window, "shortcuts.lock") != nullptr; }));
    for (const auto& r : rows) {
      SCOPED_TRACE(r.recorder);
      ASSERT_TRUE(window.click(r.recorder));
      window.keys({r.stroke});
      EXPECT_TRUE(window.until([&] { return chord_of(r.code) == r.saved; })) << chord_of(r.code);
      window.pass();
      ASSERT_NE(recorder(window, r.recorder), nullptr);
      EXPECT_EQ(recorder(window, r.recorder)->accessibility()->value.value_or(""), r.saved);
      EXPECT_FALSE(recorder(window, r.recorder)->error());
      EXPECT_TRUE(recorder(window, r.recorder)->accessibility()->focused) << "the focus stayed on the recorder";
      if (!r.stroke.modifiers_known) {
        // It says why it took nothing, and goes on waiting for a chord it can take.
        EXPECT_TRUE(recorder(window, r.recorder)->recording());
        EXPECT_EQ(recorder(window, r.recorder)->accessibility()->description,
                  std::string(w::ShortcutRecorder::kAltGrRefused));
        window.keys({w::Key{.key = w::NamedKey::escape}});
        EXPECT_FALSE(recorder(window, r.recorder)->refusal().has_value()) << "the refusal outlived the recording";
      }
    }
  }
  settings_app::testing::RootWindow again(settings_app::testing::RootWindow::Options{.size = {1280, 1600}});
  again.app().select_pane(Pane::KeyboardShortcuts);
  ASSERT_TRUE(again.until([&] { return recorder(again, "shortcuts.lock") != nullptr; }));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.recorder);
    EXPECT_EQ(recorder(again, r.recorder)->accessibility()->value.value_or(""), chord_of(r.code));
  }
  EXPECT_EQ(chord_of(4), "Ctrl+Alt+H");
  EXPECT_EQ(chord_of(3), "Super+Q");
  EXPECT_EQ(chord_of(10), "Alt+Shift+K");
  EXPECT_EQ(chord_of(2), "Super+L");
  EXPECT_EQ(chord_of(1), "Alt+Tab");
}

}  // namespace shortcut_end_to_end_test
