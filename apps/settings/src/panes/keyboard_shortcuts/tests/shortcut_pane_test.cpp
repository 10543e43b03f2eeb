#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/control_doc.hpp"
#include "panes/keyboard_shortcuts/shortcut_catalogue.hpp"
#include "panes/keyboard_shortcuts/shortcut_pane.hpp"
#include "zorv_ui/shortcut_recorder/shortcut_recorder.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace {

namespace hw = settings_store::hardware;
namespace t = zorv_ui::testing;
using control_doc::ROOT;
using panes::keyboard_shortcuts::ShortcutPane;
using panes::keyboard_shortcuts::ShortcutStore;

// The store in memory; saves can be made to fail. Dispatch writes the published value the way
// the application's "settings.action" handling does, and remembers what was sent.
struct FakeStore {
  hw::ShortcutConfig shortcuts = hw::ShortcutConfig::defaults();
  hw::DesktopControlsConfig controls;
  bool fail_saves = false;
  int saves = 0;
  std::vector<records::SettingsAction::SetSetting> sent;

  ShortcutStore store() {
    ShortcutStore s;
    s.load_shortcuts = [this] { return shortcuts; };
    s.load_controls = [this] { return controls; };
    s.save_shortcuts = [this](const hw::ShortcutConfig& c) -> std::expected<void, std::string> {
      if (fail_saves) return std::unexpected("disk full");
      ++saves;
      shortcuts = c;
      return {};
    };
    s.save_controls = [this](const hw::DesktopControlsConfig& c) -> std::expected<void, std::string> {
      if (fail_saves) return std::unexpected("disk full");
      ++saves;
      controls = c;
      return {};
    };
    s.dispatch = [this](collab_doc::Document& doc, const records::SettingsAction& action) {
      const auto& set = std::get<records::SettingsAction::SetSetting>(action.value);
      sent.push_back(set);
      std::visit([&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, bool> || std::is_same_v<V, std::string> || std::is_same_v<V, double>) {
          (void)doc.put(ROOT, set.key, collab_doc::ScalarValue(v));
        }
      }, set.value.value);
    };
    return s;
  }
};

struct PaneRig {
  FakeStore fake;
  std::unique_ptr<ShortcutPane> pane;

  PaneRig() = default;
  void build() {
    pane = std::make_unique<ShortcutPane>(fake.store());
    sync();
  }
  void sync() {
    zorv_ui::widget::SyncContext ctx;
    pane->sync(ctx);
  }
  collab_doc::Document& doc() { return pane->document(); }
  std::string text(std::string_view key) { return control_doc::get_text(doc(), ROOT, key).value_or("<none>"); }
  control_doc::TriBool flag(std::string_view key) { return control_doc::get_bool(doc(), ROOT, key); }
  void put(std::string_view key, std::string value) { (void)doc().put(ROOT, key, collab_doc::ScalarValue(std::move(value))); }
  void put(std::string_view key, bool value) { (void)doc().put(ROOT, key, collab_doc::ScalarValue(value)); }
};

TEST(ShortcutPane, FirstSyncWritesEveryPublishedAndEditValue) {
  PaneRig rig;
  rig.fake.shortcuts.chords.erase(7);
  rig.fake.controls.vim_navigation = true;
  rig.build();
  EXPECT_EQ(rig.text("shortcuts.search"), "Super+Space");
  EXPECT_EQ(rig.text("shortcuts.search.edit"), "Super+Space");
  EXPECT_EQ(rig.text("shortcuts.previous_tab"), "");  // no chord configured
  EXPECT_EQ(rig.flag("shortcuts.vim_mode"), control_doc::TriBool::True);
  EXPECT_EQ(rig.flag("shortcuts.vim_mode.edit"), control_doc::TriBool::True);
  EXPECT_TRUE(rig.fake.sent.empty());
  EXPECT_EQ(rig.fake.saves, 0);
}

TEST(ShortcutPane, AnEditInTheViewIsCheckedSavedAndPublished) {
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
  for (const auto& c : cases) {
    PaneRig rig;
    rig.fake.shortcuts.chords.erase(7);
    rig.build();
    const std::string before = rig.text(c.id);
    const auto stored_before = rig.fake.shortcuts.chords;
    rig.fake.fail_saves = c.fail_save;
    rig.put(std::string(c.id) + ".edit", c.edit);
    rig.sync();
    if (c.accepted) {
      EXPECT_EQ(rig.text(c.id), c.edit) << c.name;
      ASSERT_EQ(rig.fake.sent.size(), 1U) << c.name;
      EXPECT_EQ(rig.fake.sent[0].key, c.id) << c.name;
      EXPECT_EQ(rig.flag(std::string(c.id) + ".error"), control_doc::TriBool::False) << c.name;
      EXPECT_NE(rig.fake.shortcuts.chords, stored_before) << c.name;
    } else {
      EXPECT_EQ(rig.text(c.id), before) << c.name;
      EXPECT_EQ(rig.text(std::string(c.id) + ".edit"), before) << c.name;
      EXPECT_EQ(rig.flag(std::string(c.id) + ".error"), control_doc::TriBool::True) << c.name;
      EXPECT_TRUE(rig.fake.sent.empty()) << c.name;
      EXPECT_EQ(rig.fake.shortcuts.chords, stored_before) << c.name;
    }
    // The published value that comes back is recognised: nothing more happens.
    rig.sync();
    EXPECT_EQ(rig.fake.sent.size(), c.accepted ? 1U : 0U) << c.name;
  }
}

TEST(ShortcutPane, APublishedValueFromOutsideIsSavedOrAnsweredWithThePreviousLabel) {
  PaneRig rig;
  rig.build();
  rig.put("shortcuts.help", std::string("Ctrl+Alt+H"));
  rig.sync();
  EXPECT_EQ(rig.fake.shortcuts.chord(4)->display(), "Ctrl+Alt+H");
  EXPECT_EQ(rig.text("shortcuts.help.edit"), "Ctrl+Alt+H");
  EXPECT_EQ(rig.flag("shortcuts.help.error"), control_doc::TriBool::False);
  EXPECT_TRUE(rig.fake.sent.empty());

  rig.put("shortcuts.help", std::string("not a chord"));
  rig.sync();
  ASSERT_EQ(rig.fake.sent.size(), 1U);
  EXPECT_EQ(rig.fake.sent[0].key, "shortcuts.help");
  EXPECT_EQ(std::get<std::string>(rig.fake.sent[0].value.value), "Ctrl+Alt+H");
  EXPECT_EQ(rig.text("shortcuts.help"), "Ctrl+Alt+H");
  EXPECT_EQ(rig.text("shortcuts.help.edit"), "Ctrl+Alt+H");
  EXPECT_EQ(rig.flag("shortcuts.help.error"), control_doc::TriBool::True);
  EXPECT_EQ(rig.fake.shortcuts.chord(4)->display(), "Ctrl+Alt+H");
}

TEST(ShortcutPane, VimSwitchFollowsThePublishedValueAndTheToggle) {
  struct Case {
    const char* name;
    std::string_view key;  // which control changes
    bool fail_save;
    bool stored;           // what the desktop controls hold afterwards
    bool published;        // "shortcuts.vim_mode" afterwards
    bool edit;             // "shortcuts.vim_mode.edit" afterwards
    std::size_t sent;
  };
  const Case cases[] = {
      {"set from outside", "shortcuts.vim_mode", false, true, true, true, 0},
      {"set from outside, save fails", "shortcuts.vim_mode", true, false, false, true, 1},
      {"toggled in the view", "shortcuts.vim_mode.edit", false, true, true, true, 1},
      {"toggled in the view, save fails", "shortcuts.vim_mode.edit", true, false, false, false, 0},
  };
  for (const auto& c : cases) {
    PaneRig rig;
    rig.build();
    rig.fake.fail_saves = c.fail_save;
    rig.put(c.key, true);
    rig.sync();
    EXPECT_EQ(rig.fake.controls.vim_navigation, c.stored) << c.name;
    EXPECT_EQ(rig.pane->vim_mode(), c.stored) << c.name;
    EXPECT_EQ(rig.flag("shortcuts.vim_mode"), c.published ? control_doc::TriBool::True : control_doc::TriBool::False)
        << c.name;
    EXPECT_EQ(rig.fake.sent.size(), c.sent) << c.name;
    if (!c.fail_save || c.key == "shortcuts.vim_mode.edit") {
      EXPECT_EQ(rig.flag("shortcuts.vim_mode.edit"), c.edit ? control_doc::TriBool::True : control_doc::TriBool::False)
          << c.name;
    }
  }
}

TEST(ShortcutPaneView, ShowsTwoCardsWithoutTheReservedCodesAndRecordsIntoTheEditValue) {
  FakeStore fake;
  auto owned = std::make_unique<ShortcutPane>(fake.store());
  ShortcutPane* pane = owned.get();
  t::Harness harness(std::move(owned));
  harness.sync();
  harness.layout();
  for (auto text : {"System", "Desktop navigation", "Vim navigation (H J K L)", "Open search", "Make window wider"}) {
    EXPECT_TRUE(t::contains_text(harness.root(), text)) << text;
  }
  const auto recorders = t::find_by_type(harness.root(), "ShortcutRecorder");
  EXPECT_EQ(recorders.size(), panes::keyboard_shortcuts::shortcut_catalogue().size());
  ASSERT_NE(t::find_by_control_id(harness.root(), "shortcuts.vim_mode"), nullptr);

  // A chord recorded in the view reaches the pane, not the host, and is stored on the next pass.
  auto* recorder = static_cast<zorv_ui::widget::ShortcutRecorder*>(t::find_by_control_id(harness.root(), "shortcuts.lock"));
  ASSERT_NE(recorder, nullptr);
  recorder->set_focus(true);
  recorder->start_recording();
  zorv_ui::widget::EventContext ctx;
  zorv_ui::widget::Key key;
  key.text = "q";
  key.ctrl = true;
  key.shift = true;
  recorder->handle_event(key, 1.0, ctx);
  EXPECT_FALSE(harness.root().take_control_invocation());
  harness.sync();
  EXPECT_EQ(pane->config().chord(2)->display(), "Ctrl+Shift+Q");
  ASSERT_EQ(fake.sent.size(), 1U);
  EXPECT_EQ(fake.sent[0].key, "shortcuts.lock");
}

}  // namespace
