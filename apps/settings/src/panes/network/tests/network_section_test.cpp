/*
 * Checks the action section that the Network settings pane publishes and what binding an action by
 * its id returns. Expected operations are compared after a round trip: a spec's encode() builds a
 * request, decode() checks the type id and parses the payload, and equality is tested on the
 * resulting NetworkOperation, not on JSON text. The first test walks the section by position, so
 * the order of the actions is held fixed along with their ids, titles and tags.
 */
#include "panes/network/network_section.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/network_operation.hpp"

namespace network_section_test {

using records::NetworkOperation;

// Uses non-fatal checks and value_or, so a payload that does not parse is reported with its text
// and the caller's comparison still runs on a default operation.
NetworkOperation decode(const zorv_actions::EncodedAction& request) {
  EXPECT_EQ(request.operation_type, NetworkOperation::kTypeId);
  auto op = NetworkOperation::from_json_slice(std::string_view(request.payload));
  EXPECT_TRUE(op.has_value()) << request.payload;
  return op.value_or(NetworkOperation{});
}

zorv_actions::ActionArgs args(nlohmann::json j) { return zorv_actions::ActionArgs(std::move(j)); }

TEST(NetworkSection, WifiThenTheTenFixedActionsInOrderWithTheirPayloads) {
  using Op = NetworkOperation;
  const auto section = actions::network_section();
  EXPECT_EQ(section.id, "settings.section:network");
  EXPECT_EQ(section.kind, "settings.section");
  EXPECT_EQ(section.title, "Network");
  EXPECT_TRUE(section.children.empty());
  struct Fixed {
    std::string id;
    std::string title;
    Op op;
  };
  // Wi-Fi is left out here because its payload depends on an argument; row i is therefore compared
  // with section.actions[i + 1].
  const Fixed fixed[] = {
      {"refresh", "Refresh network list", Op{Op::Refresh{}}},
      {"run-diagnostics", "Run network diagnostics", Op{Op::RunDiagnostics{}}},
      {"enable-wired", "Enable wired networking", Op{Op::SetWiredEnabled{true}}},
      {"disable-wired", "Disable wired networking", Op{Op::SetWiredEnabled{false}}},
      {"enable-airplane-mode", "Enable airplane mode", Op{Op::SetAirplaneMode{true}}},
      {"disable-airplane-mode", "Disable airplane mode", Op{Op::SetAirplaneMode{false}}},
      {"enable-hotspot", "Enable hotspot", Op{Op::SetHotspot{true}}},
      {"disable-hotspot", "Disable hotspot", Op{Op::SetHotspot{false}}},
      {"enable-mobile-broadband", "Enable mobile broadband", Op{Op::SetMobileBroadband{true}}},
      {"disable-mobile-broadband", "Disable mobile broadband", Op{Op::SetMobileBroadband{false}}},
  };
  // One Wi-Fi action plus the ten rows. This must be an ASSERT, since the code below indexes up to
  // actions[10].
  ASSERT_EQ(section.actions.size(), 11u);
  const auto& wifi = section.actions[0];
  EXPECT_EQ(wifi.id, "wifi");
  EXPECT_EQ(wifi.title, "Set Wi-Fi power");
  EXPECT_EQ(wifi.contract->tags, (std::vector<std::string>{"device-local", "network", "hardware"}));
  // Both values are tried, so an encoder that ignores its argument fails one of the two lines.
  EXPECT_EQ(decode(wifi.encode(args({{"value", true}}))), Op{Op::SetWifiEnabled{true}});
  EXPECT_EQ(decode(wifi.encode(args({{"value", false}}))), Op{Op::SetWifiEnabled{false}});
  for (std::size_t i = 0; i < std::size(fixed); ++i) {
    const auto& spec = section.actions[i + 1];
    SCOPED_TRACE(fixed[i].id);
    EXPECT_EQ(spec.id, fixed[i].id);
    EXPECT_EQ(spec.title, fixed[i].title);
    EXPECT_TRUE(spec.params.empty());
    EXPECT_EQ(spec.contract->tags, (std::vector<std::string>{"device-local", "network"}));
    // The payload is fixed whatever the arguments say.
    EXPECT_EQ(decode(spec.encode(args({{"value", true}}))), fixed[i].op);
  }
}

TEST(NetworkSection, WifiBindsAsAToggleAndUnknownIdsBindNone) {
  auto binding = actions::bind_network_action("wifi");
  ASSERT_TRUE(binding.has_value());
  EXPECT_EQ(binding->address.resource_id, "settings.section:network");
  EXPECT_EQ(binding->address.action_id, "wifi");
  EXPECT_EQ(decode(binding->spec.encode(args({{"value", true}}))),
            NetworkOperation{NetworkOperation::SetWifiEnabled{true}});
  // The section has enable-hotspot and disable-hotspot but no plain "hotspot", so a partial id
  // must not bind.
  EXPECT_FALSE(actions::bind_network_action("hotspot").has_value());
  EXPECT_FALSE(actions::bind_network_action("").has_value());
}

}  // namespace network_section_test
