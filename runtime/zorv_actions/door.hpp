#pragma once
// An action address: which action of which resource. Its text form is what search entries and
// accessibility nodes carry; it reads back to the same address whatever the ids hold.
#include <optional>
#include <string>
#include <string_view>

namespace zorv_actions::door {

struct ActionAddress {
  std::string resource_id;
  std::string action_id;

  // "zorv-action:" + resource id + "#" + action id, each percent-encoded except for letters,
  // digits and "-._~:".
  [[nodiscard]] std::string encode() const;
  [[nodiscard]] static std::optional<ActionAddress> decode(std::string_view text);

  friend bool operator==(const ActionAddress&, const ActionAddress&) = default;
};

}  // namespace zorv_actions::door
