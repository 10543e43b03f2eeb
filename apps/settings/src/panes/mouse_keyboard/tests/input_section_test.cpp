/*
 * Checks the action resource built for the mouse and keyboard section: which actions the section
 * and its input source items offer, which choices they allow and what JSON they encode. The tests
 * hand input preferences and a fixed layout list to mouse_keyboard_section_from, with or without a
 * document, then look up items with find_resource and actions with find_action. section_for covers
 * the usual state, where the current layout is the first source; tests that need another state
 * fill InputPrefs themselves. payload encodes an action, so a test can compare the exact text or
 * search within it.
 */
#include "panes/mouse_keyboard/input_section.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/control_doc.hpp"
#include "records/local_settings.hpp"

namespace input_section_test {

using actions::ActionSpec;
using actions::Resource;
using panes::mouse_keyboard::KeyboardLayoutOption;
using settings_store::hardware::KeyboardInputSource;

std::vector<KeyboardLayoutOption> layouts() {
  std::vector<KeyboardLayoutOption> out;
  for (auto [source, label] : {std::pair{"de", "German"}, std::pair{"fr", "French"}, std::pair{"us", "English (US)"},
                               std::pair{"us:dvorak", "English (US) — English (Dvorak)"}}) {
    out.push_back({KeyboardInputSource::from_text(source), label});
  }
  return out;
}

// An empty list leaves keyboard_layout at its default. The first source is read from the member
// because the parameter has already been moved from, and front() needs a non-empty vector.
Resource section_for(std::vector<std::string> sources, const collab_doc::Document* doc = nullptr) {
  settings_app::InputPrefs input;
  input.keyboard_layouts = std::move(sources);
  if (!input.keyboard_layouts.empty()) input.keyboard_layout = input.keyboard_layouts.front();
  return actions::mouse_keyboard_section_from(doc, input, layouts());
}

std::vector<std::string> action_ids(const Resource& r) {
  std::vector<std::string> ids;
  for (const auto& a : r.actions) ids.push_back(a.id);
  return ids;
}

// A missing action gives "<missing>" instead of a null dereference, so the comparison fails with
// readable text.
std::string payload(const Resource& r, std::string_view action, nlohmann::json args = nlohmann::json::object()) {
  const ActionSpec* spec = r.find_action(action);
  if (spec == nullptr) return "<missing>";
  return spec->encode(zorv_actions::ActionArgs(std::move(args))).payload;
}

TEST(InputSection, SourceItemsOfferOnlyTheMovesTheirPlaceAllows) {
  struct Case {
    std::vector<std::string> sources;
    std::string item;
    std::vector<std::string> actions;
  };
  // A lone source can be neither moved nor removed. Of three, the first lacks move-up and the last
  // lacks move-down. Comparing whole vectors also fixes the order of the actions.
  const Case cases[] = {
      {{"us"}, "settings.input-source:us", {}},
      {{"us", "de", "fr"}, "settings.input-source:us", {"move-down", "remove"}},
      {{"us", "de", "fr"}, "settings.input-source:de", {"move-up", "move-down", "remove"}},
      {{"us", "de", "fr"}, "settings.input-source:fr", {"move-up", "remove"}},
  };
  for (const auto& c : cases) {
    const auto item = actions::find_resource(section_for(c.sources), c.item);
    ASSERT_TRUE(item) << c.item;
    EXPECT_EQ(action_ids(*item), c.actions) << c.item;
  }
  const auto middle = actions::find_resource(section_for({"us", "de", "fr"}), "settings.input-source:de");
  // The payload names the source by its zero-based position: "de" in us, de, fr is index 1.
  EXPECT_EQ(payload(*middle, "remove"), R"({"Remove":{"index":1}})");
}

TEST(InputSection, AddSourceOnlyBelowFourAndActiveSourceOnlyOverListedSources) {
  const Resource three = section_for({"us", "de", "fr"});
  const ActionSpec* add = three.find_action("add-source");
  ASSERT_NE(add, nullptr);
  // Three of the four layouts are configured, so the Dvorak entry is the one choice left. Choices
  // are labels, not source names.
  EXPECT_EQ(add->params.at(0).allowed_values, std::vector<std::string>{"English (US) — English (Dvorak)"});
  EXPECT_EQ(section_for({"us", "de", "fr", "us:dvorak"}).find_action("add-source"), nullptr);

  // "xx" is not in layouts(), so its item takes the source text as title and active-source leaves
  // it out, offering just "German". With "xx" alone nothing listed remains and the action
  // disappears.
  const Resource unlisted = section_for({"xx", "de"});
  const auto item = actions::find_resource(unlisted, "settings.input-source:xx");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->title, "xx");
  EXPECT_EQ(unlisted.find_action("active-source")->params.at(0).allowed_values, std::vector<std::string>{"German"});
  EXPECT_EQ(section_for({"xx"}).find_action("active-source"), nullptr);

  settings_app::InputPrefs input;
  // With an empty source list, the current layout alone still produces an item.
  input.keyboard_layouts.clear();
  input.keyboard_layout = "us";
  const Resource single = actions::mouse_keyboard_section_from(nullptr, input, layouts());
  EXPECT_TRUE(actions::find_resource(single, "settings.input-source:us"));
}

TEST(InputSection, EncodersClampLevelsAndDefaultChoices) {
  const Resource s = section_for({"us"});
  struct Case {
    std::string_view action;
    nlohmann::json args;
    std::string payload;
  };
  // Speeds are held to 0.0 through 1.0, so 1.5 encodes as 1.0 and -0.2 as 0.0. Without arguments,
  // compose-key encodes "Disabled" and add-source encodes the Dvorak entry, although German and
  // French are also free and stand earlier in layouts(). That last string needs the json delimiter
  // because its text contains a parenthesis followed by a quote, which would end a plain raw
  // string.
  const Case cases[] = {
      {"mouse-speed", {{"value", 1.5}}, R"({"SetMousePointerSpeed":{"value":1.0}})"},
      {"mouse-speed", {{"value", -0.2}}, R"({"SetMousePointerSpeed":{"value":0.0}})"},
      {"compose-key", nlohmann::json::object(), R"({"SetComposeKey":{"key":"Disabled"}})"},
      {"acceleration-profile", {{"choice", "Flat"}}, R"({"SetAccelerationProfile":{"profile":"Flat"}})"},
      {"tap-to-click", {{"value", true}}, R"({"SetTapToClick":{"enabled":true}})"},
      {"add-source", nlohmann::json::object(), R"json({"Add":{"label":"English (US) — English (Dvorak)"}})json"},
  };
  for (const auto& c : cases) EXPECT_EQ(payload(s, c.action, c.args), c.payload) << c.action;
}

TEST(InputSection, TextAssistanceSwitchesTurnTheDocumentValueAround) {
  auto doc = control_doc::new_document();
  (void)doc.put(control_doc::ROOT, "text.check_spelling", collab_doc::ScalarValue(false));
  // The document holds false for spell checking, so the action offers to turn it on and encodes
  // true. The test puts no value for auto-correct, which counts as on and offers to turn off.
  const Resource s = section_for({"us"}, &doc);
  const ActionSpec* spell = s.find_action("spell-checking");
  ASSERT_NE(spell, nullptr);
  EXPECT_EQ(spell->title, "Turn on spell checking while typing");
  EXPECT_NE(payload(s, "spell-checking").find(R"("value":{"Bool":true})"), std::string::npos);
  EXPECT_EQ(s.find_action("auto-correct")->title, "Turn off automatic spelling correction");
}

}  // namespace input_section_test

namespace input_section_test {

// Without a value in the document a switch stands at its stored value, so its action turns the
// stored value around instead of always turning the switch off.
TEST(InputSection, TextAssistanceSwitchesFallBackOnTheStoredValues) {
  settings_app::InputPrefs input;
  // The two fields differ on purpose: a switch that ignored its stored value would get one of the
  // two titles wrong.
  const panes::mouse_keyboard::TextAssistance stored{.check_spelling = false, .auto_correct = true};
  const Resource s = actions::mouse_keyboard_section_from(nullptr, input, layouts(), stored);
  EXPECT_EQ(s.find_action("spell-checking")->title, "Turn on spell checking while typing");
  EXPECT_NE(payload(s, "spell-checking").find(R"("value":{"Bool":true})"), std::string::npos);
  EXPECT_EQ(s.find_action("auto-correct")->title, "Turn off automatic spelling correction");
}

}  // namespace input_section_test
