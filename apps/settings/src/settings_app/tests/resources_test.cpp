/*
 * Checks what the app answers when it is asked about its own resources: a light root with one
 * entry for each pane, fuller sections looked up by id, and the search entries built from the same
 * panes. The id settings.section: followed by a pane's id ties the parts together, since the root
 * lists it, the lookup resolves it, and an open address made from it leads to that pane. Unknown
 * ids are expected to give an empty result rather than an error. The count of 22 panes is written
 * into the root and search checks, so adding or removing a pane means changing them together.
 */
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "zorv_actions/endpoint/resource_resolution.hpp"
#include "zorv_ui/search/search_provider.hpp"

namespace app_test {
namespace resources_test {

using zorv_actions::door::ActionAddress;
using zorv_actions::resource::Resource;

// The root must follow sidebar_order entry by entry, so a reordered sidebar reorders the root too.
// Its sections carry the open action alone, while the same section resolved by its own id has
// more.
TEST_F(AppTest, LightRootListsEveryPanesOpenSection) {
  auto& app = make_app();
  const auto root = app.resolve_catalogue_resource(nullptr, "settings.root");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->kind, "settings.root");
  EXPECT_EQ(root->title, "Settings");
  // A fatal check, because the loop below indexes 22 children and would read past the end of a
  // shorter list.
  ASSERT_EQ(root->children.size(), 22U);
  for (std::size_t i = 0; i < 22; ++i) {
    const Pane pane = settings_app::sidebar_order()[i];
    EXPECT_EQ(root->children[i].id, "settings.section:" + std::string(settings_app::id(pane)));
    ASSERT_EQ(root->children[i].actions.size(), 1U);
    EXPECT_EQ(root->children[i].actions[0].id, "open");
  }
}

TEST_F(AppTest, ResolveFindsSectionsAndOnlyLiveItems) {
  auto& app = make_app();
  const auto sound = app.resolve_catalogue_resource(nullptr, "settings.section:sound");
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->id, "settings.section:sound");
  EXPECT_GT(sound->actions.size(), 1U);  // the full section, not the light one
  EXPECT_FALSE(app.resolve_catalogue_resource(nullptr, "settings.section:nowhere"));
  EXPECT_FALSE(app.resolve_catalogue_resource(nullptr, "settings.unknown:thing"));
  // Each of these ids has a kind the app knows but names an item that does not exist here, so
  // knowing the kind must not be enough to resolve it.
  for (const char* gone : {"settings.printer:no-such-queue", "settings.audio-playback:999999",
                           "settings.agent-provider:nobody", "settings.account:nobody",
                           "settings.agent-model-recommendation:none", "settings.agent-model:none"}) {
    EXPECT_FALSE(app.resolve_catalogue_resource(nullptr, gone)) << gone;
  }
}

// The owner is found from the part of the id before the colon, without the item having to exist:
// settings.printer:office belongs to Printers although no such queue is set up here.
TEST_F(AppTest, ItemPrefixesNameTheirPanes) {
  struct Case {
    std::string_view id;
    Pane pane;
  };
  const Case cases[] = {
      {"settings.default-app:text/html", Pane::DefaultApps},
      {"settings.account:a", Pane::ExternalAccounts},
      {"settings.notification-app:mail", Pane::Notifications},
      {"settings.audio-output:1", Pane::Sound},
      {"settings.audio-input:1", Pane::Sound},
      {"settings.audio-device:42", Pane::Sound},
      {"settings.audio-playback:1", Pane::Sound},
      {"settings.audio-recording:1", Pane::Sound},
      {"settings.display-output:HDMI-1", Pane::Displays},
      {"settings.input-source:us", Pane::MouseKeyboard},
      {"settings.bluetooth-device:AA", Pane::Bluetooth},
      {"settings.printer:office", Pane::Printers},
      {"settings.print-job:4", Pane::Printers},
      {"settings.user:alice", Pane::Users},
      {"settings.device-mesh-workspace:w", Pane::DevicesSync},
      {"settings.agent-model-recommendation:x", Pane::AgentModels},
      {"settings.agent-model:x", Pane::AgentModels},
      {"settings.agent-provider:x", Pane::AgentModels},
  };
  for (const Case& c : cases) EXPECT_EQ(actions::item_owner(c.id), c.pane) << c.id;
  // settings.agent is also how the agent-model and agent-provider kinds begin, so this fails if a
  // kind is matched by its beginning instead of up to the colon.
  EXPECT_FALSE(actions::item_owner("settings.agent:x"));
}

// A match needs a known section and the action open together. The result carries that one action,
// not the full list the section has when it is resolved.
TEST_F(AppTest, OpenPaneMatchesOnlyTheOpenActionOfASection) {
  auto& app = make_app();
  const auto sound = app.match_open_pane(ActionAddress{"settings.section:sound", "open"});
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->id, "settings.section:sound");
  EXPECT_EQ(sound->title, "Sound");
  ASSERT_EQ(sound->actions.size(), 1U);
  EXPECT_FALSE(app.match_open_pane(ActionAddress{"settings.section:sound", "mute"}));
  EXPECT_FALSE(app.match_open_pane(ActionAddress{"settings.section:nowhere", "open"}));
  EXPECT_FALSE(app.match_open_pane(ActionAddress{"settings.printer:office", "open"}));
}

TEST_F(AppTest, SearchProviderPagesTheCatalogAndOpensPanes) {
  auto& app = make_app();
  const auto providers = app.search_providers();
  ASSERT_EQ(providers.size(), 1U);
  const auto& provider = *providers[0];
  EXPECT_EQ(provider.name(), "Personal Settings");
  EXPECT_EQ(provider.stats(), std::optional<std::size_t>(22));
  EXPECT_EQ(provider.query_first_page("").size(), 22U);
  EXPECT_EQ(provider.query_limited("", 1000).size(), 22U);
  EXPECT_EQ(provider.query_limited("", 10).size(), 10U);
  // Starting at entry 20 of 22 leaves entries 20 and 21, hence two results.
  const auto page = provider.query("", 20, 256, 256);
  EXPECT_EQ(page.results.size(), 2U);
  const auto first = provider.query_first_page("");
  EXPECT_EQ(first.front().title, "Network");
  EXPECT_EQ(first.front().subtitle, "Wi-Fi, wired connections, and VPN");
  const std::string address = ActionAddress{"settings.section:network", "open"}.encode();
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
  // and the a and c of action are hex digits.
  EXPECT_EQ(first.front().id, std::string("\x01" "action" "\x1f") + address);

  const auto bluetooth = provider.open(ActionAddress{"settings.section:bluetooth", "open"});
  ASSERT_NE(bluetooth, nullptr);
  EXPECT_EQ(bluetooth->title, "Bluetooth");
  EXPECT_EQ(provider.open(ActionAddress{"settings.section:bluetooth", "pair"}), nullptr);
  EXPECT_EQ(app.pending_pane_cell().get(), settings_app::kNoPane);  // opening selects nothing by itself
}

}  // namespace resources_test

namespace resources_test {

// The same catalogue through the calls that return pointers: an unknown section comes back as a
// null pointer, where resolve_catalogue_resource gives an empty result.
TEST_F(AppTest, RuntimeSeesTheCatalogueThroughTheWidgetInterface) {
  auto& app = make_app();
  const auto roots = app.resources();
  ASSERT_EQ(roots.size(), 1U);
  EXPECT_EQ(roots[0]->id, "settings.root");
  EXPECT_EQ(roots[0]->children.size(), 22U);
  const auto sound = app.resolve_resource("settings.section:sound");
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(sound->resource.title, "Sound");
  EXPECT_EQ(app.resolve_resource("settings.section:nowhere"), nullptr);
}

}  // namespace resources_test

}  // namespace app_test
