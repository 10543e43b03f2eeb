/*
 * Checks how a list of Bluetooth devices turns into the settings section resource, with its own
 * actions and one child per device, and how those actions encode into operations. Each test builds
 * the section from hand-made devices, or from no list at all, and compares ids, tags and order.
 * Encoded requests are decoded back into a BluetoothOperation, so the comparison is on the
 * operation and not on the JSON text.
 */
#include "panes/bluetooth/bluetooth_section.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/bluetooth_operation.hpp"

namespace bluetooth_section_test {

using os_actions::bluez::BluetoothDevice;
using records::BluetoothOperation;

std::vector<std::string> ids_of(const std::vector<zorv_actions::resource::ActionSpec>& specs) {
  std::vector<std::string> ids;
  for (const auto& a : specs) ids.push_back(a.id);
  return ids;
}

// The expectations do not end the test, so a payload that fails to parse is reported with its text
// and a default operation is returned instead of reading an empty optional.
BluetoothOperation decode(const zorv_actions::EncodedAction& request) {
  EXPECT_EQ(request.operation_type, BluetoothOperation::kTypeId);
  auto op = BluetoothOperation::from_json_slice(std::string_view(request.payload));
  EXPECT_TRUE(op.has_value()) << request.payload;
  return op.value_or(BluetoothOperation{});
}

zorv_actions::ActionArgs args(nlohmann::json j) { return zorv_actions::ActionArgs(std::move(j)); }

BluetoothDevice device(std::string path, bool paired, bool connected) {
  return {.path = std::move(path), .name = "Dev", .paired = paired, .connected = connected};
}

TEST(BluetoothSection, ActionsFollowEachDevicesState) {
  struct Case {
    bool paired;
    bool connected;
    std::vector<std::string> actions;
  };
  // Order counts in these lists: ids_of keeps it, and the first entry is the one read below as the
  // pair, connect or disconnect action.
  const Case cases[] = {{false, false, {"pair"}}, {true, false, {"connect", "forget"}}, {true, true, {"disconnect", "forget"}}};
  for (const Case& c : cases) {
    const auto section = actions::bluetooth_section_from(std::vector{device("/org/bluez/hci0/dev_1", c.paired, c.connected)});
    // Must be fatal, since children[0] is read next.
    ASSERT_EQ(section.children.size(), 1u);
    const auto& item = section.children[0];
    EXPECT_EQ(item.id, "settings.bluetooth-device:/org/bluez/hci0/dev_1");
    EXPECT_EQ(item.kind, "settings.bluetooth-device");
    EXPECT_EQ(item.title, "Dev");
    EXPECT_EQ(ids_of(item.actions), c.actions);
    const auto& link = item.actions[0];
    EXPECT_FALSE(link.is_destructive);
    EXPECT_EQ(link.contract->tags, (std::vector<std::string>{"device-local", "bluetooth", "live-device"}));
    if (c.paired) {
      const auto* forget = item.find_action("forget");
      EXPECT_TRUE(forget->is_destructive);
      EXPECT_EQ(forget->contract->tags,
                (std::vector<std::string>{"device-local", "bluetooth", "destructive", "live-device"}));
      // Forget is encoded with an empty argument object, so the path in the decoded operation can
      // only come from the device item that carries the action.
      EXPECT_EQ(decode(forget->encode(args(nlohmann::json::object()))),
                BluetoothOperation{BluetoothOperation::Forget{"/org/bluez/hci0/dev_1"}});
    }
  }
}

TEST(BluetoothSection, UnreadableListLeavesTheAdapterActionsAndManyDevicesAreCut) {
  // nullopt stands for a list that could not be read. The section still exists and keeps its own
  // actions, but has no children.
  const auto bare = actions::bluetooth_section_from(std::nullopt);
  EXPECT_EQ(bare.id, "settings.section:bluetooth");
  EXPECT_EQ(ids_of(bare.actions), (std::vector<std::string>{"bluetooth", "scan", "refresh"}));
  EXPECT_TRUE(bare.children.empty());
  EXPECT_EQ(bare.find_action("bluetooth")->contract->tags,
            (std::vector<std::string>{"device-local", "bluetooth", "hardware"}));
  // Here the argument does matter: value true has to arrive as SetPowered{true}.
  EXPECT_EQ(decode(bare.find_action("bluetooth")->encode(args({{"value", true}}))),
            BluetoothOperation{BluetoothOperation::SetPowered{true}});

  std::vector<BluetoothDevice> many;
  // Indexes run from 0 to 299. The cut keeps the first 256 in their given order, so the last child
  // is dev_255 and dev_256 onwards are dropped.
  for (int i = 0; i < 300; ++i) many.push_back(device("/org/bluez/hci0/dev_" + std::to_string(i), false, false));
  const auto section = actions::bluetooth_section_from(many);
  ASSERT_EQ(section.children.size(), 256u);
  EXPECT_EQ(section.children.back().id, "settings.bluetooth-device:/org/bluez/hci0/dev_255");
}

TEST(BluetoothSection, PowerBindsAsAToggleAndOtherIdsDoNot) {
  // The action id alone is enough to get the full address back. "pair" gives no binding here; in
  // the section it belongs to a device item, not to the section itself.
  auto binding = actions::bind_bluetooth_action("bluetooth");
  ASSERT_TRUE(binding);
  EXPECT_EQ(binding->address.resource_id, "settings.section:bluetooth");
  EXPECT_EQ(binding->address.action_id, "bluetooth");
  EXPECT_FALSE(actions::bind_bluetooth_action("pair"));
}

}  // namespace bluetooth_section_test
