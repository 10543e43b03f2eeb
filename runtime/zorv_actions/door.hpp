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

  // resource id + "#" + action id. "%", "#" and control bytes are percent-encoded, so the text
  // splits at its one "#" whatever the ids hold; ordinary ids read as themselves.
  [[nodiscard]] std::string encode() const;
  [[nodiscard]] static std::optional<ActionAddress> decode(std::string_view text);

  friend bool operator==(const ActionAddress&, const ActionAddress&) = default;
};

}  // namespace zorv_actions::door
