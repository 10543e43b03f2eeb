/*
 * Drives a shortcut pane pass by pass and checks that chords and the vim switch agree between the
 * document's keys, the pane's own state and the files on disk. A test changes the starting
 * configuration on the fake store, builds the pane and waits until both files are read. It then
 * writes an ".edit" key, as the view does, or applies the action directly, as another program
 * does, and runs a pass. Only the first way goes through the recorded dispatch, so the list of
 * sent actions tells the two apart. The last test does the same with real widgets in a harness.
 */
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <filesystem>

#include "actions/settings_action.hpp"

#include "lib/control_doc.hpp"
#include "panes/keyboard_shortcuts/shortcut_catalogue.hpp"
#include "panes/keyboard_shortcuts/shortcut_pane.hpp"
#include "zorv_ui/shortcut_recorder/shortcut_recorder.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace shortcut_pane_test {

namespace hw = settings_store::hardware;
namespace t = zorv_ui::testing;
using control_doc::ROOT;
using panes::keyboard_shortcuts::ShortcutPane;
using panes::keyboard_shortcuts::ShortcutStore;

// The store's files in the test's own configuration folder; saves can be made to fail by putting
// a folder where a file goes. Dispatch resolves "settings.action" as the application does (checked,
// saved, then the key written from the file) and remembers what was sent and answered.
struct FakeStore {
  // Starting configuration: change these two before store() is called, because that is when they
  // are written to disk.
  hw::ShortcutConfig shortcuts = hw::ShortcutConfig::defaults();
  hw::DesktopControlsConfig controls;
  std::vector<records::SettingsAction::SetSetting> sent;
  std::vector<std::expected<void, zorv_actions::ActionError>> answers;

  // Files left by an earlier test are removed first. The error code is ignored, since there may be
  // nothing to remove.
  FakeStore() {
    std::error_code ec;
    std::filesystem::remove_all(*hw::shortcuts_path(), ec);
    std::filesystem::remove_all(*hw::desktop_controls_path(), ec);
  }
  // Takes away blocking folders even when a test stops early at an ASSERT, so the next one can
  // save again.
  ~FakeStore() { fail_saves(false); }
  static void fail_saves(bool fail) {
    // Blocking deletes the saved file itself, and unblocking removes only the folder. After a
    // true/false pair there is no file, and the earlier content is not restored.
    for (const auto& path : {*hw::shortcuts_path(), *hw::desktop_controls_path()}) {
      if (fail) {
        std::filesystem::remove(path);
        std::filesystem::create_directories(path);
      } else if (std::filesystem::is_directory(path)) {
        std::filesystem::remove_all(path);
      }
    }
  }
  static hw::ShortcutConfig stored_shortcuts() { return hw::ShortcutConfig::load(); }
  static hw::DesktopControlsConfig stored_controls() { return hw::DesktopControlsConfig::load(); }

  // The returned store's dispatch captures this object, so the FakeStore has to outlive the pane
  // that holds it.
  ShortcutStore store() {
    EXPECT_TRUE(shortcuts.save().has_value());
    EXPECT_TRUE(controls.save().has_value());
    ShortcutStore s;
    s.dispatch = [this](collab_doc::Document& doc, const records::SettingsAction& action) {
      const auto& set = std::get<records::SettingsAction::SetSetting>(action.value);
      sent.push_back(set);
      // Pushed in the same call as the action, so answers[i] always belongs to sent[i].
      answers.push_back(actions::SetSetting(set).resolve_target(doc));
    };
    return s;
  }
};

bool both_read(const ShortcutPane& pane) {
  return pane.part(panes::keyboard_shortcuts::kShortcutsPart).read &&
         pane.part(panes::keyboard_shortcuts::kControlsPart).read;
}

// The fake is declared before the pane, so the pane, whose dispatch points into the fake, is
// destroyed first.
struct PaneRig {
  FakeStore fake;
  std::unique_ptr<ShortcutPane> pane;

  PaneRig() = default;
  // Kept apart from the constructor so a test can alter the fake's configuration first. An ASSERT
  // failing in here leaves only this function, not the test that called it.
  void build() {
    pane = std::make_unique<ShortcutPane>(fake.store());
    sync();
    // The two files are read on workers of the pane's work place, and taken at a pass.
    ASSERT_TRUE(until([&] { return both_read(*pane); }));
  }
  // Passes until `done` holds, or 10 s went by.
  bool until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before the first pass, so nothing is synced if it already holds.
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      sync();
    }
    return true;
  }
  void sync() {
    zorv_ui::widget::SyncContext ctx;
    pane->sync(ctx);
  }
  collab_doc::Document& doc() { return pane->document(); }
  std::string text(std::string_view key) { return control_doc::get_text(doc(), ROOT, key).value_or("<none>"); }
  control_doc::TriBool flag(std::string_view key) { return control_doc::get_bool(doc(), ROOT, key); }
  void put(std::string_view key, std::string value) { (void)doc().put(ROOT, key, collab_doc::ScalarValue(std::move(value))); }
  // Pass text as std::string: a string literal would choose this overload, because pointer to bool
  // is a built-in conversion and ranks above the one to std::string.
  void put(std::string_view key, bool value) { (void)doc().put(ROOT, key, collab_doc::ScalarValue(value)); }
  // "settings.action" from another program.
  bool apply(std::string key, records::SettingValue value) {
    // Resolves the action without the pane's dispatch, so nothing is added to the fake's sent
    // list.
    return actions::SetSetting({std::move(key), std::move(value)}).resolve_target(doc()).has_value();
  }
};

TEST(ShortcutPane, FirstSyncWritesEveryPublishedAndEditValue) {
  PaneRig rig;
  // 7 is the code behind "shortcuts.previous_tab", which therefore starts with no chord.
  rig.fake.shortcuts.chords.erase(7);
  rig.fake.controls.vim_navigation = true;
  rig.build();
  EXPECT_EQ(rig.text("shortcuts.search"), "Super+Space");
  EXPECT_EQ(rig.text("shortcuts.search.edit"), "Super+Space");
  EXPECT_EQ(rig.text("shortcuts.previous_tab"), "");  // no chord configured
  EXPECT_EQ(rig.flag("shortcuts.vim_mode"), control_doc::TriBool::True);
  EXPECT_EQ(rig.flag("shortcuts.vim_mode.edit"), control_doc::TriBool::True);
  // The pane's own first write of the edit values must not be taken for edits by the user.
  EXPECT_TRUE(rig.fake.sent.empty());
}

TEST(ShortcutPane, AnEditInTheViewIsDispatchedAndARefusalMarksTheError) {
  struct Case {
    const char* name;
    std::string_view id;
    std::string edit;
    bool fail_save;
    bool accepted;
  };
  const Case cases[] = {
      {"unbound shortcut gets a chord", "shortcuts.previous_tab", "Ctrl+Alt+T", false, true},
      {"new chord for a bound shortcut", "shortcuts.lock", "Ctrl+Alt+L", false, true},
      {"chord of another shortcut", "shortcuts.lock", "Super+Space", false, false},
      {"unreadable chord", "shortcuts.lock", "Hyper+L", false, false},
      {"no modifier", "shortcuts.lock", "L", false, false},
      {"save fails", "shortcuts.lock", "Ctrl+Alt+L", true, false},
  };
  // Each case gets a new rig, whose fake deletes the files, so a chord accepted in one case cannot
  // clash in the next.
  for (const auto& c : cases) {
    PaneRig rig;
    rig.fake.shortcuts.chords.erase(7);
    rig.build();
    const std::string before = rig.text(c.id);
    const auto stored_before = FakeStore::stored_shortcuts().chords;
    // Blocked only after the build, which needs working saves, and after the stored chords were
    // read for comparison.
    FakeStore::fail_saves(c.fail_save);
    rig.put(std::string(c.id) + ".edit", c.edit);
    rig.sync();
    // One pass is enough for the dispatch, its answer and the keys written back. The ASSERT also
    // guards the [0] accesses below.
    ASSERT_EQ(rig.fake.sent.size(), 1U) << c.name;
    EXPECT_EQ(rig.fake.sent[0].key, c.id) << c.name;
    EXPECT_EQ(rig.fake.answers[0].has_value(), c.accepted) << c.name;
    FakeStore::fail_saves(false);
    if (c.accepted) {
      EXPECT_EQ(rig.text(c.id), c.edit) << c.name;
      EXPECT_EQ(rig.flag(std::string(c.id) + ".error"), control_doc::TriBool::False) << c.name;
      EXPECT_NE(FakeStore::stored_shortcuts().chords, stored_before) << c.name;
    } else {
      // A refusal puts the edit value back too: "Super+Space" typed for the lock, already taken by
      // search, gives way to the lock's previous chord.
      EXPECT_EQ(rig.text(c.id), before) << c.name;
      EXPECT_EQ(rig.text(std::string(c.id) + ".edit"), before) << c.name;
      EXPECT_EQ(rig.flag(std::string(c.id) + ".error"), control_doc::TriBool::True) << c.name;
      // After a blocked save the file is gone, so there is nothing to compare with the earlier
      // chords.
      if (!c.fail_save) {
        EXPECT_EQ(FakeStore::stored_shortcuts().chords, stored_before) << c.name;
      }
    }
    // The key written back is recognised: nothing more happens.
    rig.sync();
    EXPECT_EQ(rig.fake.sent.size(), 1U) << c.name;
  }
}

TEST(ShortcutPane, AChordSavedForAnotherProgramIsShownAndARefusedOneChangesNothing) {
  PaneRig rig;
  rig.build();
  ASSERT_TRUE(rig.apply("shortcuts.help", {std::string("Ctrl+Alt+H")}));
  rig.sync();
  // The file already holds the chord when apply returns, while the pane's config follows only once
  // a worker has read it again, hence the wait below.
  EXPECT_EQ(FakeStore::stored_shortcuts().chord(4)->display(), "Ctrl+Alt+H");
  // The pane reads the file again.
  EXPECT_TRUE(rig.until([&] { return rig.pane->config().chord(4)->display() == "Ctrl+Alt+H"; }));
  EXPECT_EQ(rig.text("shortcuts.help.edit"), "Ctrl+Alt+H");
  EXPECT_EQ(rig.flag("shortcuts.help.error"), control_doc::TriBool::False);
  // The pane changed the edit value itself to follow the file, and that must not be sent back as a
  // new edit.
  EXPECT_TRUE(rig.fake.sent.empty());

  EXPECT_FALSE(rig.apply("shortcuts.help", {std::string("not a chord")}));
  rig.sync();
  EXPECT_TRUE(rig.fake.sent.empty());
  EXPECT_EQ(rig.text("shortcuts.help"), "Ctrl+Alt+H");
  EXPECT_EQ(rig.text("shortcuts.help.edit"), "Ctrl+Alt+H");
  EXPECT_EQ(FakeStore::stored_shortcuts().chord(4)->display(), "Ctrl+Alt+H");
}

TEST(ShortcutPane, VimSwitchFollowsTheSavedValueAndTheToggle) {
  struct Case {
    const char* name;
    bool from_view;  // the toggle, else another program
    bool fail_save;
    bool stored;     // what the desktop controls hold afterwards, and the switch shows
    std::size_t sent;
  };
  const Case cases[] = {
      {"set from outside", false, false, true, 0},
      {"set from outside, save fails", false, true, false, 0},
      {"toggled in the view", true, false, true, 1},
      {"toggled in the view, save fails", true, true, false, 1},
  };
  for (const auto& c : cases) {
    PaneRig rig;
    rig.build();
    FakeStore::fail_saves(c.fail_save);
    if (c.from_view) {
      rig.put("shortcuts.vim_mode.edit", true);
    } else {
      EXPECT_EQ(rig.apply("shortcuts.vim_mode", {true}), !c.fail_save) << c.name;
    }
    rig.sync();
    FakeStore::fail_saves(false);
    // In the failing cases no file is left by now, and loading is expected to give the switch as
    // off.
    EXPECT_EQ(FakeStore::stored_controls().vim_navigation, c.stored) << c.name;
    EXPECT_EQ(rig.pane->vim_mode(), c.stored) << c.name;
    const auto shown = c.stored ? control_doc::TriBool::True : control_doc::TriBool::False;
    EXPECT_EQ(rig.flag("shortcuts.vim_mode"), shown) << c.name;
    EXPECT_EQ(rig.flag("shortcuts.vim_mode.edit"), shown) << c.name;
    EXPECT_EQ(rig.fake.sent.size(), c.sent) << c.name;
  }
}

TEST(ShortcutPaneView, ShowsTwoCardsWithoutTheReservedCodesAndRecordsIntoTheEditValue) {
  FakeStore fake;
  auto owned = std::make_unique<ShortcutPane>(fake.store());
  // The harness takes ownership, so this pointer is valid only while the harness lives.
  ShortcutPane* pane = owned.get();
  t::Harness harness(std::move(owned));
  harness.sync();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!both_read(*pane) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    harness.sync();
  }
  harness.sync();
  harness.layout();
  for (auto text : {"System", "Desktop navigation", "Vim navigation (H J K L)", "Open search", "Make window wider"}) {
    EXPECT_TRUE(t::contains_text(harness.root(), text)) << text;
  }
  const auto recorders = t::find_by_type(harness.root(), "ShortcutRecorder");
  // One recorder for each catalogue entry, so an entry without a row, or a row too many, fails
  // here.
  EXPECT_EQ(recorders.size(), panes::keyboard_shortcuts::shortcut_catalogue().size());
  ASSERT_NE(t::find_by_control_id(harness.root(), "shortcuts.vim_mode"), nullptr);

  // A chord recorded in the view reaches the pane, not the host, and is stored on the next pass.
  auto* recorder = static_cast<zorv_ui::widget::ShortcutRecorder*>(t::find_by_control_id(harness.root(), "shortcuts.lock"));
  ASSERT_NE(recorder, nullptr);
  // The recorder is focused and recording before the key arrives, so the key is taken as a chord.
  recorder->set_focus(true);
  recorder->start_recording();
  zorv_ui::widget::EventContext ctx;
  zorv_ui::widget::Key key;
  // Lower-case "q" with ctrl and shift is expected to be shown and stored as "Ctrl+Shift+Q".
  key.text = "q";
  key.ctrl = true;
  key.shift = true;
  recorder->handle_event(key, 1.0, ctx);
  EXPECT_FALSE(harness.root().take_control_invocation());
  harness.sync();
  // The file is read again after the save.
  const auto read_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pane->stored_label(2) != "Ctrl+Shift+Q" && std::chrono::steady_clock::now() < read_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    harness.sync();
  }
  EXPECT_EQ(pane->config().chord(2)->display(), "Ctrl+Shift+Q");
  EXPECT_EQ(FakeStore::stored_shortcuts().chord(2)->display(), "Ctrl+Shift+Q");
  // One recording gives exactly one action, even though several passes may have run while waiting
  // for the file.
  ASSERT_EQ(fake.sent.size(), 1U);
  EXPECT_EQ(fake.sent[0].key, "shortcuts.lock");
}

}  // namespace shortcut_pane_test
