/*
 * Checks the settings catalogue through its published functions: the tree of sections under one
 * root, the lookups over that tree, the binders that join an action's address to its arguments,
 * and the registry handler for "settings.action". The tree tests build it from a null first
 * argument and an empty second one, then compare ids, titles, kinds and encoded requests
 * literally. The tests share no state beyond a fixture that gives each one its own temporary home
 * and waits for the workers before its members are destroyed.
 */
#include "actions/catalogue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "actions/settings_action.hpp"
#include "records/local_settings.hpp"
#include "pane_support/workers.hpp"
#include "settings_app/testing/temp_home.hpp"

namespace catalogue_test {

using actions::Pane;

// The catalogue reads the settings document and the simulated device; point both at an empty
// folder, so the user's own state is never read or written.
class CatalogueTest : public ::testing::Test {
 protected:
  // Listing a section starts readings of its service on workers, which may still be writing the
  // simulated device into the folder.
  void TearDown() override {
    (void)settings_app::workers::finish_workers(std::chrono::seconds(10));
  }

  // Must stay declared before m_dir, whose initialiser calls m_home.dir(): members are initialised
  // in declaration order. TearDown runs while both still exist, so the workers get their ten
  // seconds to finish before the folder's owner is destroyed.
  settings_app::testing::TempHome m_home{"catalogue-test"};
  std::filesystem::path m_dir = m_home.dir();
};

TEST_F(CatalogueTest, RootHoldsTwentyTwoSectionsInSidebarOrder) {
  const auto tree = actions::settings_root(nullptr, {});
  ASSERT_EQ(tree.size(), 1u);
  const auto& root = tree.front();
  EXPECT_EQ(root.id, "settings.root");
  EXPECT_EQ(root.kind, "settings.root");
  EXPECT_EQ(root.title, "Settings");
  const std::vector<std::string> titles = {
      "Network",       "Bluetooth",     "Devices & Sync", "Sound",        "Displays",
      "Mouse & Keyboard", "Keyboard Shortcuts", "Printers", "Appearance",  "Accessibility",
      "Notifications", "Apps & Files",  "Storage",        "Power",        "Time & Date",
      "Users",         "Region & Formats", "External Accounts", "Agent Models",
      "Device Privacy & Security", "Updates", "About"};
  // A wrong count stops the test here, so the loop below cannot index past the end of the
  // children. A section added to the catalogue needs its title in the list above at the same
  // position.
  ASSERT_EQ(root.children.size(), titles.size());
  for (std::size_t i = 0; i < titles.size(); ++i) EXPECT_EQ(root.children[i].title, titles[i]) << i;
}

// Walks sidebar_order() and the root's children in step, so the i-th child has to belong to the
// i-th pane. A section missing in the middle shows up as a mismatch from there on.
TEST_F(CatalogueTest, EverySectionStartsWithOpenOfItsPane) {
  const auto tree = actions::settings_root(nullptr, {});
  std::size_t i = 0;
  for (Pane pane : settings_app::sidebar_order()) {
    // If the tree has fewer children than the sidebar has panes, at() throws and the test fails
    // instead of reading past the end.
    const auto& section = tree.front().children.at(i++);
    const std::string pane_id(settings_app::id(pane));
    EXPECT_EQ(section.id, "settings.section:" + pane_id);
    ASSERT_FALSE(section.actions.empty()) << pane_id;
    const auto& open = section.actions.front();
    EXPECT_EQ(open.id, "open");
    EXPECT_EQ(open.title, "Open " + std::string(settings_app::title(pane)));
    EXPECT_EQ(open.effect_class, actions::kEffectNavigation);
    EXPECT_TRUE(open.params.empty());
    // The action takes no parameters, so the "value" given here has to be ignored; the last check
    // compares this request with one made from empty arguments.
    const auto request = open.encode(zorv_actions::ActionArgs{nlohmann::json{{"value", true}}});
    EXPECT_EQ(request.operation_type, "settings.open-pane");
    // The payload is the pane id as a JSON string, so the quotes belong to it: the id displays
    // gives a payload of ten characters.
    EXPECT_EQ(request.payload, "\"" + pane_id + "\"");
    EXPECT_EQ(open.encode({}), request) << "every invocation gives the same request";
  }
}

TEST_F(CatalogueTest, SectionKindsAndLightSections) {
  struct Case {
    Pane pane;
    std::string_view kind;
  };
  const Case cases[] = {{Pane::DefaultApps, "settings.default-apps"},
                        {Pane::ExternalAccounts, "settings.accounts"},
                        {Pane::AgentModels, "settings.agent-models"},
                        {Pane::Sound, "settings.section"},
                        {Pane::About, "settings.section"}};
  const settings_app::LocalSettings defaults;
  for (const auto& c : cases) {
    EXPECT_EQ(actions::section_resource(c.pane, nullptr, defaults, {}).kind, c.kind);
    // The light section the shell lists under the root is always a plain section.
    const auto light = actions::open_pane_spec(c.pane);
    EXPECT_EQ(light.kind, "settings.section");
    // Has to be an ASSERT, because front() on an empty vector is undefined.
    ASSERT_EQ(light.actions.size(), 1u);
    EXPECT_EQ(light.actions.front().id, "open");
  }
  // Built from default settings and a null first argument, these two panes offer a single action,
  // the "open" that every section starts with.
  for (Pane pane : {Pane::Permissions, Pane::About}) {
    EXPECT_EQ(actions::section_resource(pane, nullptr, defaults, {}).actions.size(), 1u);
  }
}

TEST_F(CatalogueTest, OpenPaneAddressEncodesSectionAndOpen) {
  const auto address = actions::open_pane_address(Pane::DefaultApps);
  EXPECT_EQ(address.resource_id, "settings.section:default-apps");
  EXPECT_EQ(address.action_id, "open");
  EXPECT_EQ(address.encode(), "settings.section:default-apps#open");
}

// Duplicate ids are legal input for the lookup, and the order of the walk decides which resource
// wins.
TEST_F(CatalogueTest, FindResourceIsDepthFirstAndFirstMatchWins) {
  const auto tree = actions::settings_root(nullptr, {});
  const auto displays = actions::find_resource(tree.front(), "settings.section:displays");
  ASSERT_TRUE(displays);
  EXPECT_EQ(displays->title, "Displays");
  EXPECT_FALSE(actions::find_resource(tree.front(), "settings.section:nothing"));

  // "x" occurs twice: two levels down under "a", and directly under the root. A breadth-first
  // search would return "child of root"; a depth-first one enters "a" first and returns "deep in
  // a".
  zorv_actions::resource::Resource root{"r", "k", "root"};
  zorv_actions::resource::Resource a{"a", "k", "first"};
  // The child is added before "a" is moved into the root, because the local object no longer holds
  // the node afterwards.
  a.children.push_back(zorv_actions::resource::Resource{"x", "k", "deep in a"});
  root.children.push_back(std::move(a));
  root.children.push_back(zorv_actions::resource::Resource{"x", "k", "child of root"});
  EXPECT_EQ(actions::find_resource(root, "x")->title, "deep in a");
  EXPECT_EQ(actions::find_resource(root, "r")->children.size(), 2u) << "the root itself, with its subtree";
}

TEST_F(CatalogueTest, ItemIdsMapToTheirOwningPane) {
  EXPECT_EQ(actions::item_owner("settings.printer:office"), Pane::Printers);
  EXPECT_EQ(actions::item_owner("settings.agent-model-recommendation:x"), Pane::AgentModels);
  EXPECT_EQ(actions::item_owner("settings.account:42"), Pane::ExternalAccounts);
  EXPECT_EQ(actions::item_owner("settings.audio-recording:7"), Pane::Sound);
  // A section id is not an item id, so it has no owner here even though its suffix names the sound
  // pane.
  EXPECT_FALSE(actions::item_owner("settings.section:sound"));
  EXPECT_EQ(actions::item_owner("settings.audio-device:42"), Pane::Sound);
  // Pins the size of the prefix table; adding or removing an item kind means changing this number
  // too.
  EXPECT_EQ(actions::item_prefixes().size(), 18u);
}

// A binder looks an action up by id and fixes the argument name it will fill. It does not compare
// that name with the action's parameters, which is why the single toggle "mono" can be bound below
// as a choice, a percent, a label and a number.
TEST_F(CatalogueTest, BindersFindOnlyPublishedActionsAndBuildOneMemberArguments) {
  auto section = actions::open_pane_spec(Pane::Sound);
  section.actions.push_back(actions::setting_toggle_spec("mono", "audio.mono", false, "mono audio"));
  EXPECT_FALSE(actions::find_action(section, "missing"));
  auto missing = actions::bind_choice(section, "missing");
  ASSERT_FALSE(missing);
  // A failed bind reports the full address it looked for, so the caller can tell which section
  // lacked which action.
  EXPECT_EQ(missing.error().resource_id, "settings.section:sound");
  EXPECT_EQ(missing.error().action_id, "missing");

  auto toggle = actions::find_action(section, "mono");
  ASSERT_TRUE(toggle);
  EXPECT_EQ(toggle->address.resource_id, "settings.section:sound");
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the comma
  // inside the braces.
  EXPECT_EQ(toggle->arguments(true).json(), (nlohmann::json{{"value", true}}));
  EXPECT_EQ(actions::bind_choice(section, "mono")->arguments("Daily").json(), (nlohmann::json{{"choice", "Daily"}}));
  EXPECT_EQ(actions::bind_percent(section, "mono")->arguments("80%").json(), (nlohmann::json{{"percent", "80%"}}));
  EXPECT_EQ(actions::bind_named_text(section, "mono", "label")->arguments("German").json(),
            (nlohmann::json{{"label", "German"}}));
  EXPECT_EQ(actions::bind_number(section, "mono")->arguments(0.25).json(), (nlohmann::json{{"value", 0.25}}));
}

// The third argument is the current value. With true, the title offers "Turn off" and the payload
// carries false; with false, the title becomes "Turn on". The invocation supplies nothing, so the
// value written is settled when the spec is built.
TEST_F(CatalogueTest, PreferenceToggleWritesTheOppositeOfTheCurrentValue) {
  const auto on = actions::setting_toggle_spec("high_contrast", "appearance.high_contrast", true, "high contrast");
  EXPECT_EQ(on.title, "Turn off high contrast");
  EXPECT_EQ(on.effect_class, actions::kEffectPreference);
  const auto request = on.encode({});
  EXPECT_EQ(request.operation_type, "settings.action");
  EXPECT_EQ(request.payload, R"({"SetSetting":{"key":"appearance.high_contrast","value":{"Bool":false}}})");
  ASSERT_TRUE(on.contract);
  EXPECT_EQ(on.contract->tags, (std::vector<std::string>{"configuration", "system-setting"}));
  EXPECT_FALSE(on.contract->result_schema);
  EXPECT_EQ(actions::setting_toggle_spec("x", "appearance.high_contrast", false, "high contrast").title,
            "Turn on high contrast");
}

TEST_F(CatalogueTest, DeviceLocalContractKeepsTagOrderAndStringResult) {
  const auto contract = actions::device_local_contract({"device-local", "audio"});
  EXPECT_EQ(contract.tags, (std::vector<std::string>{"device-local", "audio"}));
  EXPECT_EQ(contract.result_schema, (nlohmann::json{{"type", "string"}}));
  EXPECT_EQ(contract.access, (std::array<std::uint8_t, 5>{0, 2, 0, 1, 3}));
  // The two contracts differ in the first two access entries, 0, 2 against 1, 0, and agree in the
  // last three.
  EXPECT_EQ(actions::setting_contract().access, (std::array<std::uint8_t, 5>{1, 0, 0, 1, 3}));
}

TEST_F(CatalogueTest, RegisteredHandlerDecodesSettingsActionAndReplacesEarlierOne) {
  zorv_actions::ActionRegistry registry;
  // A placeholder that always fails with "old". If registration kept it, the decode below would
  // fail; the size of 1 shows that the new handler took its place under the same type id.
  registry.insert("settings.action", [](std::string_view) {
    return std::expected<std::unique_ptr<zorv_actions::TypedAction>, zorv_actions::ActionError>(
        std::unexpected(zorv_actions::ActionError::failed("old")));
  });
  actions::register_settings_action(registry);
  EXPECT_EQ(registry.size(), 1u);
  auto action = registry.decode("settings.action", R"({"SetSetting":{"key":"a11y.sticky_keys","value":{"Bool":true}}})");
  ASSERT_TRUE(action) << action.error().to_string();
  EXPECT_EQ((*action)->debug_text(), R"(SetSetting { key: "a11y.sticky_keys", value: Bool(true) })");
  // An unfinished JSON object must come back as a Decode error that carries the type id, not as an
  // action.
  auto bad = registry.decode("settings.action", "{");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, zorv_actions::ActionError::Kind::Decode);
  EXPECT_EQ(bad.error().type_id, "settings.action");
}

}  // namespace catalogue_test
