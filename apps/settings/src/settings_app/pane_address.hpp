#pragma once
// A pane's section id and its "open" action address, as the sidebar rows, the search entries and
// the open-pane matcher name them.
#include <string>

#include "settings_app/pane.hpp"
#include "zorv_actions/door.hpp"

namespace settings_app {

inline constexpr std::string_view kSectionPrefix = "settings.section:";
inline constexpr std::string_view kOpenActionId = "open";

// "settings.section:" followed by the pane's id.
[[nodiscard]] std::string section_id(Pane pane);
// The section resource with the action "open".
[[nodiscard]] zorv_actions::door::ActionAddress open_pane_address(Pane pane);
// The same address in its text form.
[[nodiscard]] std::string open_pane_address_text(Pane pane);

}  // namespace settings_app
