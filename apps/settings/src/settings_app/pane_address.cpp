/*
 * Both address forms build on section_id, so a change to the prefix reaches the structured address
 * and its text together.
 */
#include "settings_app/pane_address.hpp"

namespace settings_app {

std::string section_id(Pane pane) {
  std::string out(kSectionPrefix);
  out += id(pane);
  return out;
}

zorv_actions::door::ActionAddress open_pane_address(Pane pane) {
  return {section_id(pane), std::string(kOpenActionId)};
}

std::string open_pane_address_text(Pane pane) { return open_pane_address(pane).encode(); }

}  // namespace settings_app
