#include "settings_app/pane_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>

#include "panes/bluetooth/bluetooth_section.hpp"
#include "panes/users/users_section.hpp"
#include "app_fixture.hpp"
#include "panes/printers/printer_listing.hpp"
#include "pane_support/backend_choice.hpp"
#include "pane_support/installed_apps.hpp"
#include "settings_app/runner.hpp"
#include "zorv_actions/endpoint/resource_resolution.hpp"
#include "zorv_ui/launch/control_actions.hpp"

namespace app_test {
namespace pane_table_test {

using zorv_actions::resource::Resource;

std::vector<std::string> action_ids(const Resource& r) {
  std::vector<std::string> ids;
  for (const auto& a : r.actions) ids.push_back(a.id);
  return ids;
}

std::vector<std::string> child_ids(const Resource& r) {
  std::vector<std::string> ids;
  for (const auto& c : r.children) ids.push_back(c.id);
  return ids;
}

void expect_same(const Resource& published, const std::optional<Resource>& resolved, std::string_view path) {
  ASSERT_TRUE(resolved.has_value()) << published.id << " does not resolve through " << path;
  EXPECT_EQ(resolved->id, published.id) << path;
  EXPECT_EQ(resolved->kind, published.kind) << published.id << " through " << path;
  EXPECT_EQ(resolved->title, published.title) << published.id << " through " << path;
  EXPECT_EQ(action_ids(*resolved), action_ids(published)) << published.id << " through " << path;
  EXPECT_EQ(child_ids(*resolved), child_ids(published)) << published.id << " through " << path;
}

const settings_app::PaneItem* registered_item(Pane pane, std::string_view id) {
  for (const auto& item : settings_app::registration(pane).items) {
    if (id.starts_with(item.prefix)) return &item;
  }
  return nullptr;
}

// Every node the catalogue publishes on the simulated device can be found again by its id, both
// by another program (the root's resolution) and by a control bound to it (the path a control's
// invocation takes), and every item belongs to the pane whose section holds it.
TEST_F(AppTest, EveryPublishedResourceResolvesThroughTheRootAndTheControlPath) {
  auto& app = make_app();
  // The sections built from device lists publish the last reading: read this device's first.
  ASSERT_TRUE(actions::settle_bluetooth_devices(std::chrono::seconds(5)));
  ASSERT_TRUE(actions::settle_login_accounts(std::chrono::seconds(5)));
  ASSERT_TRUE(settings_app::printer_listing::process_cache().settle(std::chrono::seconds(5)));
  ASSERT_TRUE(settings_app::installed_apps::settle(std::chrono::seconds(5)));
  const auto tree = app.catalogue(nullptr);
  ASSERT_EQ(tree.size(), 1U);
  std::set<std::string> prefixes_seen;
  for (const Resource& section : tree.front().children) {
    const auto pane = settings_app::pane_from_id(section.id.substr(actions::kSectionPrefix.size()));
    ASSERT_TRUE(pane) << section.id;
    const auto walk = [&](const Resource& node, const auto& self) -> void {
      const auto root_answer = app.resolve_resource(node.id);
      expect_same(node, root_answer ? std::optional<Resource>(root_answer->resource) : std::nullopt, "the root");
      expect_same(node, zorv_ui::launch::find_resource(app, node.id), "the control path");
      if (&node != &section) {
        const auto* item = registered_item(*pane, node.id);
        if (item == nullptr) {
          ADD_FAILURE() << node.id << " is published by " << section.id << " but not registered for its pane";
        } else {
          EXPECT_EQ(node.kind, item->kind) << node.id;
          prefixes_seen.insert(std::string(item->prefix));
        }
        EXPECT_EQ(settings_app::pane_owning_item(node.id), pane) << node.id;
      }
      for (const Resource& child : node.children) self(child, self);
    };
    walk(section, walk);
  }
  // The simulated device has devices with profiles, so the walk covered those items.
  EXPECT_TRUE(prefixes_seen.contains("settings.audio-device:"));
  EXPECT_TRUE(prefixes_seen.contains("settings.audio-playback:"));
}

// A pane the runner hands intents to either shows the stand-in (and the request ends failed at
// once) or performs them; a loaded pane that would let intents sit in the cell wedges the runner.
TEST(PaneTable, PanesTheRunnerHandsIntentsToAreMarkedAsPerformingThem) {
  std::set<Pane> intent_panes;
  for (const auto& kind : settings_app::device_local_kinds()) {
    if (!kind.applied_here) intent_panes.insert(kind.pane);
  }
  for (const auto& entry : settings_app::pane_registrations()) {
    SCOPED_TRACE(std::string(settings_app::id(entry.pane)));
    if (entry.load != nullptr && intent_panes.contains(entry.pane)) {
      EXPECT_TRUE(entry.performs_intents);
    }
    if (entry.performs_intents) {
      EXPECT_TRUE(intent_panes.contains(entry.pane)) << "nothing hands this pane intents";
      EXPECT_NE(entry.load, nullptr) << "a pane that is never built performs nothing";
    }
  }
}

TEST(PaneTable, EveryPaneIsRegisteredOnceInEnumerationOrderWithWellFormedItems) {
  const auto table = settings_app::pane_registrations();
  std::set<std::string_view> prefixes;
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(table[i].pane), i);
    for (const auto& item : table[i].items) {
      EXPECT_TRUE(item.prefix.starts_with("settings.") && item.prefix.ends_with(":")) << item.prefix;
      EXPECT_EQ(item.prefix.find(':'), item.prefix.size() - 1) << item.prefix;
      EXPECT_TRUE(prefixes.insert(item.prefix).second) << item.prefix << " is registered twice";
    }
  }
}

// Each service's backend is chosen once at start: exactly one pane registers its probe, and that
// pane reads the service, so a window opening on it waits for that choice.
TEST(PaneTable, EveryServiceIsProbedByOnePaneThatReadsIt) {
  namespace choice = settings_app::backend_choice;
  std::array<int, choice::kBackendCount> probes{};
  for (const auto& entry : settings_app::pane_registrations()) {
    SCOPED_TRACE(std::string(settings_app::id(entry.pane)));
    for (const auto& probe : entry.probes) {
      ++probes[static_cast<std::size_t>(probe.backend)];
      const auto read = choice::services_of(entry.pane);
      EXPECT_TRUE(std::ranges::find(read, probe.backend) != read.end())
          << probe.subject << " is probed by a pane that does not read it";
      EXPECT_TRUE(probe.choose != nullptr || probe.body != nullptr) << probe.subject;
      EXPECT_FALSE(probe.subject.empty());
    }
  }
  for (std::size_t backend = 0; backend < probes.size(); ++backend) {
    EXPECT_EQ(probes[backend], 1) << "service " << backend;
  }
}

}  // namespace pane_table_test
}  // namespace app_test
