/*
 * Checks the section through the variant that takes the Vim flag directly, so no saved
 * configuration is needed. One test compares the actions with the catalogue row by row, and the
 * other crosses document values with saved flags to see which one the toggle follows. Both encode
 * actions and search the resulting payload text for the expected JSON fragment.
 */
#include "panes/keyboard_shortcuts/keyboard_shortcuts_section.hpp"

#include <gtest/gtest.h>

#include <string>

#include "lib/control_doc.hpp"
#include "panes/keyboard_shortcuts/shortcut_catalogue.hpp"

namespace keyboard_shortcuts_section_test {

using actions::ActionSpec;
using actions::Resource;

// An unknown action gives "<missing>" instead of a null dereference, so the caller's search for a
// JSON fragment fails and the test reports it.
std::string payload(const Resource& r, std::string_view action, nlohmann::json args = nlohmann::json::object()) {
  const ActionSpec* spec = r.find_action(action);
  if (spec == nullptr) return "<missing>";
  return spec->encode(zorv_actions::ActionArgs(std::move(args))).payload;
}

TEST(KeyboardShortcutsSection, OneActionPerShortcutInCatalogueOrder) {
  EXPECT_EQ(actions::shortcut_action_id("shortcuts.resize_wider"), "resize-wider");
  EXPECT_EQ(actions::shortcut_action_id("shortcuts.focus_previous_window"), "focus-previous-window");
  EXPECT_EQ(actions::shortcut_action_id("other_key"), "other-key");

  const Resource s = actions::keyboard_shortcuts_section_with(nullptr, false);
  EXPECT_EQ(s.id, actions::kKeyboardShortcutsSectionId);
  EXPECT_EQ(s.title, "Keyboard Shortcuts");
  const auto catalogue = panes::keyboard_shortcuts::shortcut_catalogue();
  // One more than the catalogue, for the toggle; the assertion stops the test here because the
  // loop below indexes by catalogue size.
  ASSERT_EQ(s.actions.size(), catalogue.size() + 1);
  EXPECT_EQ(s.actions[0].id, "vim-mode");
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    // The toggle holds index 0, so catalogue row 0 is action 1.
    const ActionSpec& a = s.actions[i + 1];
    EXPECT_EQ(a.id, actions::shortcut_action_id(catalogue[i].id));
    EXPECT_EQ(a.title, "Set " + std::string(catalogue[i].label) + " shortcut");
    ASSERT_EQ(a.params.size(), 1U);
    EXPECT_EQ(a.params[0].name, "choice");
    // The chord is free text, with no list of choices.
    EXPECT_TRUE(a.params[0].allowed_values.empty());
  }
  // The short action id "help" must still write the full preference key.
  const auto help = payload(s, "help", {{"choice", "Super+H"}});
  EXPECT_NE(help.find(R"("key":"shortcuts.help")"), std::string::npos) << help;
  EXPECT_NE(help.find(R"("Text":"Super+H")"), std::string::npos) << help;
  // The chord is required: no stored value stands in for a missing one.
  EXPECT_TRUE(s.actions[1].params[0].required);
}

// The toggle's current value is the stored flag, whatever the document holds (never a fixed
// "off", which would make the first "Turn on" of a saved "on" change nothing).
TEST(KeyboardShortcutsSection, VimToggleStandsAtTheStoredFlag) {
  struct Case {
    std::optional<bool> in_document;
    bool saved;
    std::string title;
    bool sends;
  };
  // In the last two rows the document contradicts the saved flag, so a toggle that followed the
  // document would get the wrong title.
  const Case cases[] = {
      {std::nullopt, true, "Turn off Vim-style desktop navigation", false},
      {std::nullopt, false, "Turn on Vim-style desktop navigation", true},
      {false, true, "Turn off Vim-style desktop navigation", false},
      {true, false, "Turn on Vim-style desktop navigation", true},
  };
  for (const auto& c : cases) {
    auto doc = control_doc::new_document();
    if (c.in_document) (void)doc.put(control_doc::ROOT, "shortcuts.vim_mode", collab_doc::ScalarValue(*c.in_document));
    const Resource s = actions::keyboard_shortcuts_section_with(&doc, c.saved);
    const ActionSpec* vim = s.find_action("vim-mode");
    ASSERT_NE(vim, nullptr);
    EXPECT_EQ(vim->title, c.title);
    // The payload carries the value to set, the opposite of the saved one: saved as true, the text
    // sought is "value":{"Bool":false}.
    const std::string expected = std::string(R"("value":{"Bool":)") + (c.sends ? "true" : "false") + "}";
    EXPECT_NE(payload(s, "vim-mode").find(expected), std::string::npos) << c.title;
  }
}

}  // namespace keyboard_shortcuts_section_test
