/*
 * Drives the pane through its load sources, with a rig that holds settings in memory and records
 * saves instead of writing them. Loading hands the sources to the pane, which reads through them
 * on workers, so tests repeat sync passes until the read flags turn true and then look at the
 * control document or the widget tree. Tests of the unread state hold a loader back with a
 * promise, check, release it and check again. The section source is set through a free function
 * and outlives a single pane, so each test that sets it also clears it.
 */
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "panes/mouse_keyboard/input_section.hpp"
#include "lib/control_doc.hpp"
#include "panes/mouse_keyboard/mouse_keyboard_pane.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace mouse_keyboard_pane_test {

namespace mk = panes::mouse_keyboard;
namespace t = zorv_ui::testing;
using control_doc::ROOT;
using settings_store::hardware::KeyboardInputSource;

// The order counts: the picker test expects German before French. No entry has the id "xx", which
// other tests use as a source without a known layout.
std::vector<mk::KeyboardLayoutOption> layouts() {
  std::vector<mk::KeyboardLayoutOption> out;
  for (auto [source, label] : {std::pair{"de", "German"}, std::pair{"fr", "French"}, std::pair{"us", "English (US)"}}) {
    out.push_back({KeyboardInputSource::from_text(source), label});
  }
  return out;
}

// The loaders made here capture the rig's address, so a rig has to be declared before the pane or
// harness that uses it and stay in place while they run.
struct Rig {
  settings_app::LocalSettings settings;
  mk::TextAssistance stored;
  // Each save the pane asks for lands here as key and value; the tests expect it to stay empty.
  std::vector<std::pair<std::string, bool>> saved;

  // Copies the input preferences and switches as they are at the call. Since the loader runs on a
  // worker, tests set the rig's values before loading the pane.
  [[nodiscard]] std::expected<mk::PrefsReading, std::string> preferences() const {
    return mk::PrefsReading{.input = settings.input, .text = stored};
  }
  mk::LoadSources sources() {
    mk::LoadSources s;
    s.preferences = [this] { return preferences(); };
    s.layouts = [] { return layouts(); };
    s.save_text_assistance = [this](std::string_view key, bool value) { saved.emplace_back(std::string(key), value); };
    return s;
  }
};

// The binders read the section of the same preferences and layouts as the pane.
struct BinderSection {
  // Holds the rig by reference and builds the section on each call, so it follows the settings as
  // they are then, not as they were at construction.
  explicit BinderSection(Rig& rig) {
    actions::set_mouse_keyboard_section_source([&rig] {
      return actions::mouse_keyboard_section_from(nullptr, rig.settings.input, layouts());
    });
  }
  // Drops the lambda before the rig it refers to goes away, which holds as long as this object is
  // declared after the rig.
  ~BinderSection() { actions::set_mouse_keyboard_section_source(nullptr); }
};

// Passes until the pane's preferences and layouts are read (at most ten seconds).
void sync_until_layouts_read(t::Harness& harness, const mk::MouseKeyboardPane& pane) {
  // A steady clock keeps the limit at ten seconds even if the wall clock is changed meanwhile.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  harness.sync();
  // Preferences and layouts arrive separately, so both flags are awaited. Running out of time is
  // not reported here; the caller's own assertions fail instead.
  while (!(pane.prefs_read() && pane.layouts_read()) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    harness.sync();
  }
  // One more pass starts with both readings in, and the layout after it prepares the tree that the
  // tests search.
  harness.sync();
  harness.layout();
}

TEST(MouseKeyboardLabels, KeyRepeatAndComposeAndSourceLabels) {
  struct Repeat {
    std::optional<std::uint32_t> delay;
    std::optional<std::uint32_t> rate;
    double level;
    std::string text;
  };
  // With both delay and rate known, the level follows the rate: 30 gives 0.5 and 60 gives 1.0,
  // while 0 means repeat is off. The last row has a rate but no delay, so the stored 0.25 and the
  // general hint are expected.
  const Repeat repeats[] = {
      {500, 30, 0.5, "30 keys per second \u00b7 starts after 500 ms"},
      {500, 0, 0.0, "Repeat is off \u2014 move the slider to turn it on"},
      {500, 60, 1.0, "60 keys per second \u00b7 starts after 500 ms"},
      {std::nullopt, 30, 0.25, "Faster repeat starts sooner"},
  };
  for (const auto& r : repeats) {
    settings_app::InputPrefs prefs;
    // Differs from the level of each row that has both values, so a result of 0.25 can only come
    // from this fallback.
    prefs.key_repeat = 0.25;
    prefs.key_repeat_delay_ms = r.delay;
    prefs.key_repeat_rate_hz = r.rate;
    const auto view = mk::key_repeat_view(prefs);
    EXPECT_DOUBLE_EQ(view.level, r.level) << r.text;
    EXPECT_EQ(view.text, r.text);
  }
  EXPECT_EQ(mk::compose_label("caps"), "Caps Lock");
  // A key the label function does not offer reads the same as no key at all.
  EXPECT_EQ(mk::compose_label("scroll"), "Disabled");
  EXPECT_EQ(mk::compose_label(std::nullopt), "Disabled");
  EXPECT_EQ(mk::source_label(layouts(), "de"), "German");
  // An id missing from the layouts is shown as it stands, so a source is never left without a
  // name.
  EXPECT_EQ(mk::source_label(layouts(), "xx"), "xx");
}

// Passes until the pane's preferences are read (at most ten seconds).
void sync_until_prefs_read(mk::MouseKeyboardPane& pane, zorv_ui::widget::SyncContext& ctx) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  pane.sync(ctx);
  // Waits for the preferences alone; the layouts may still be unread when this returns.
  while (!pane.prefs_read() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    pane.sync(ctx);
  }
}

// The two switches get opposite values, so a mix-up of their keys would show.
TEST(MouseKeyboardPane, TheReadingSeedsTheSwitchesAndSavesNothing) {
  Rig rig;
  rig.stored.auto_correct = true;
  rig.stored.check_spelling = false;
  auto pane = mk::load_state(rig.sources());
  zorv_ui::widget::SyncContext ctx;
  sync_until_prefs_read(*pane, ctx);
  ASSERT_TRUE(pane->prefs_read());
  // False is distinct from None, which stands for a key with no value, so this also proves that
  // the key was written.
  EXPECT_EQ(control_doc::get_bool(pane->document(), ROOT, "text.check_spelling"), control_doc::TriBool::False);
  EXPECT_EQ(control_doc::get_bool(pane->document(), ROOT, "text.auto_correct"), control_doc::TriBool::True);
  EXPECT_TRUE(rig.saved.empty());

  // A value under the key shows; the pane saves nothing itself ("settings.action" does).
  (void)pane->document().put(ROOT, "text.auto_correct", collab_doc::ScalarValue(false));
  // Two passes, so a save put off to the pass after the change would be caught as well.
  pane->sync(ctx);
  pane->sync(ctx);
  EXPECT_TRUE(rig.saved.empty());
  // The pane's copy has followed the document to false, although the rig still stores true.
  EXPECT_FALSE(pane->saved_text_assistance().auto_correct);
}

TEST(MouseKeyboardPaneView, SourceRowsAndPickerFollowTheConfiguredSources) {
  struct Case {
    std::vector<std::string> sources;
    bool picker;
    bool remove_enabled;
  };
  // One source cannot be removed, two can, and at four the picker gives way to the limit notice.
  // "xx" fills the fourth place without having a layout.
  const Case cases[] = {
      {{"us"}, true, false},
      {{"us", "de"}, true, true},
      {{"us", "de", "fr", "xx"}, false, true},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.settings.input.keyboard_layouts = c.sources;
    rig.settings.input.keyboard_layout = c.sources.front();
    BinderSection binders(rig);
    auto owned = mk::load_state(rig.sources());
    // Taken before the move: the harness takes over the pointer, while the pane itself stays at
    // the same address.
    const mk::MouseKeyboardPane& pane = *owned;
    t::Harness harness(std::move(owned));
    sync_until_layouts_read(harness, pane);
    auto& root = harness.root();
    for (auto text : {"Keyboard", "Spell checker", "Input sources", "Pointer", "Buttons & acceleration",
                      "Pen & tablet", "Active", "English (US)"}) {
      EXPECT_TRUE(t::contains_text(root, text)) << text;
    }
    EXPECT_EQ(t::find_by_control_id(root, "input.source.add_picker") != nullptr, c.picker);
    EXPECT_EQ(t::contains_text(root, "Up to four input sources can be active at once, matching the interoperable XKB "
                                     "group limit."),
              !c.picker);
    // The row's button exists even for a single source; it is only disabled, so the last source
    // cannot be taken away.
    auto* remove = t::find_by_control_id(root, "input.source.0.remove");
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->is_enabled(), c.remove_enabled);
    auto* up = dynamic_cast<zorv_ui::widget::Button*>(t::find_by_control_id(root, "input.source.0.up"));
    ASSERT_NE(up, nullptr);
    // The first row has nowhere to move up to, so its button is drawn without an action.
    EXPECT_FALSE(up->bound_action());
    if (c.sources.size() >= 2) {
      auto* down = dynamic_cast<zorv_ui::widget::Button*>(t::find_by_control_id(root, "input.source.0.down"));
      ASSERT_TRUE(down && down->bound_action());
      // The action names the source by its id, not by its row index.
      EXPECT_EQ(down->bound_action()->resource, "settings.input-source:us");
      EXPECT_EQ(down->bound_action()->action, "move-down");
    }
  }
}

// The rules are read on a worker: until they are, the pane is drawn with no layout offered, its
// picker saying so and taking no press, and the sources card saying the layouts are being read;
// once they are, the picker offers them and the sources are named in their words.
TEST(MouseKeyboardPaneView, TheLayoutsAreOfferedOnlyOnceTheRulesAreRead) {
  Rig rig;
  rig.settings.input.keyboard_layouts = {"us"};
  rig.settings.input.keyboard_layout = "us";
  BinderSection binders(rig);
  std::promise<void> release;
  // A shared future can be copied along with the lambda that captures it; a plain future could
  // only be moved.
  std::shared_future<void> released = release.get_future().share();
  mk::LoadSources sources = rig.sources();
  sources.layouts = [released] {
    released.wait();
    return layouts();
  };
  auto owned = mk::load_state(std::move(sources));
  const mk::MouseKeyboardPane& pane = *owned;
  t::Harness harness(std::move(owned));
  harness.sync();
  harness.layout();
  // Searches again at each use, because a pass may replace the widgets and leave an earlier
  // pointer dangling.
  const auto picker = [&] {
    return dynamic_cast<zorv_ui::widget::Dropdown*>(t::find_by_control_id(harness.root(), "input.source.add_picker"));
  };
  // Cannot be true yet on a machine of any speed, as the loader is still waiting for the promise.
  ASSERT_FALSE(pane.layouts_read());
  ASSERT_NE(picker(), nullptr);
  EXPECT_EQ(picker()->placeholder(), settings_app::kNotRead);
  EXPECT_TRUE(picker()->model().options().empty()) << "a layout offered before the rules were read";
  EXPECT_FALSE(picker()->is_enabled()) << "the picker takes a press with nothing read";
  EXPECT_TRUE(t::contains_text(harness.root(), settings_app::kPartChecking));
  EXPECT_FALSE(t::contains_text(harness.root(), "English (US)"));

  release.set_value();
  sync_until_layouts_read(harness, pane);
  ASSERT_TRUE(pane.layouts_read());
  ASSERT_NE(picker(), nullptr);
  // "us" is already a source and is left out; the rest keep the order of the layouts.
  EXPECT_EQ(picker()->model().options(), (std::vector<std::string>{"German", "French"}));
  EXPECT_TRUE(picker()->is_enabled());
  EXPECT_TRUE(t::contains_text(harness.root(), "English (US)")) << "the source is not named in its layout's words";
  EXPECT_FALSE(t::contains_text(harness.root(), settings_app::kPartChecking));
}

// The preferences are read on a worker: until they are, no control claims a value or takes a
// press, nothing is written under their keys, and the cards say the preferences are being read;
// once they are, each control shows what is stored.
TEST(MouseKeyboardPaneView, ThePreferencesAreDrawnOnlyOnceTheyAreRead) {
  Rig rig;
  rig.settings.input.keyboard_layouts = {"us", "de"};
  rig.settings.input.keyboard_layout = "de";
  rig.settings.input.tap_to_click = false;
  rig.settings.input.left_handed = true;
  rig.stored.check_spelling = false;
  BinderSection binders(rig);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  mk::LoadSources sources = rig.sources();
  // The reading is copied when the lambda is built, after the rig's values are set, so the worker
  // does not touch the rig. The layouts loader is not held back.
  sources.preferences = [released, reading = rig.preferences()] {
    released.wait();
    return reading;
  };
  auto owned = mk::load_state(std::move(sources));
  mk::MouseKeyboardPane& pane = *owned;
  t::Harness harness(std::move(owned));
  harness.sync();
  harness.layout();
  const auto toggle = [&](std::string_view id) {
    return dynamic_cast<zorv_ui::widget::Toggle*>(t::find_by_control_id(harness.root(), id));
  };
  // These ids serve both as control ids in the tree and as keys in the document.
  const std::string_view switches[] = {"input.tap_click", "input.left_handed", "text.check_spelling",
                                       "text.auto_correct"};
  ASSERT_FALSE(pane.prefs_read());
  for (const auto id : switches) {
    SCOPED_TRACE(id);
    ASSERT_NE(toggle(id), nullptr);
    EXPECT_TRUE(toggle(id)->state_unknown()) << "a switch claims a value before it is read";
    EXPECT_FALSE(t::press(*toggle(id))) << "a switch not read takes a press";
    EXPECT_EQ(control_doc::get_bool(pane.document(), ROOT, id), control_doc::TriBool::None)
        << "a default was written under the switch's key";
  }
  // Unlike the switches and the picker, which are drawn without a value, these controls are absent
  // until the reading is in.
  for (const auto id : {"input.key_repeat", "input.mouse_pointer_speed", "input.layout", "input.compose_key",
                        "input.accel_profile", "input.source.0.remove"}) {
    EXPECT_EQ(t::find_by_control_id(harness.root(), id), nullptr) << id << " is drawn before it is read";
  }
  auto* picker =
      dynamic_cast<zorv_ui::widget::Dropdown*>(t::find_by_control_id(harness.root(), "input.source.add_picker"));
  ASSERT_NE(picker, nullptr);
  EXPECT_FALSE(picker->is_enabled());
  EXPECT_TRUE(t::contains_text(harness.root(), settings_app::kNotRead));
  EXPECT_TRUE(t::contains_text(harness.root(), settings_app::kPartChecking));
  // The refused presses above must not have left an invocation waiting.
  EXPECT_FALSE(harness.root().take_control_invocation());
  EXPECT_TRUE(rig.saved.empty());

  release.set_value();
  sync_until_layouts_read(harness, pane);
  ASSERT_TRUE(pane.prefs_read());
  const std::pair<std::string_view, bool> drawn[] = {
      {"input.tap_click", false}, {"input.left_handed", true}, {"text.check_spelling", false}, {"text.auto_correct", true}};
  for (const auto& [id, on] : drawn) {
    SCOPED_TRACE(id);
    ASSERT_NE(toggle(id), nullptr);
    EXPECT_FALSE(toggle(id)->state_unknown());
    EXPECT_TRUE(toggle(id)->is_enabled());
    EXPECT_EQ(toggle(id)->value(), on);
  }
  for (const auto id : {"input.key_repeat", "input.mouse_pointer_speed", "input.layout", "input.compose_key",
                        "input.accel_profile", "input.source.1.remove"}) {
    EXPECT_NE(t::find_by_control_id(harness.root(), id), nullptr) << id;
  }
  // The stored id is "de"; its label needs the layouts too, which is why both readings were
  // awaited.
  EXPECT_EQ(control_doc::get_text(pane.document(), ROOT, "input.layout"), "German");
  EXPECT_FALSE(t::contains_text(harness.root(), settings_app::kPartChecking));
  EXPECT_FALSE(t::contains_text(harness.root(), settings_app::kNotRead));
}

// The view binds its controls from what the pane read: building it, before and after the reading,
// reads neither the settings document nor the layout rules on the interface thread.
TEST(MouseKeyboardPaneView, BuildingTheViewReadsNothing) {
  Rig rig;
  rig.settings.input.keyboard_layouts = {"us", "de"};
  rig.settings.input.keyboard_layout = "de";
  int read = 0;
  // Counts the calls and answers with an empty resource, so a view that did read the section would
  // raise the count.
  actions::set_mouse_keyboard_section_source([&read] {
    ++read;
    return actions::Resource{};
  });
  auto owned = mk::load_state(rig.sources());
  const mk::MouseKeyboardPane& pane = *owned;
  t::Harness harness(std::move(owned));
  harness.sync();
  harness.layout();
  sync_until_layouts_read(harness, pane);
  harness.layout();
  // Removes the reference to the local counter, and leaves the press below to work with no source
  // set.
  actions::set_mouse_keyboard_section_source(nullptr);
  EXPECT_EQ(read, 0);
  // Bound all the same: a press of a switch goes out as its catalogue action.
  auto* tap = t::find_by_control_id(harness.root(), "input.tap_click");
  ASSERT_NE(tap, nullptr);
  ASSERT_TRUE(t::press(*tap));
  const auto invocation = harness.root().take_control_invocation();
  ASSERT_TRUE(invocation.has_value());
  EXPECT_TRUE(invocation->action.has_value());
  auto* active = dynamic_cast<zorv_ui::widget::Dropdown*>(t::find_by_control_id(harness.root(), "input.layout"));
  ASSERT_NE(active, nullptr);
  EXPECT_TRUE(active->is_enabled());
}

}  // namespace mouse_keyboard_pane_test
