#include "actions/sections.hpp"

#include "actions/pane_registration.hpp"

namespace actions {

Resource bare_section(Pane pane) {
  return Resource(section_id(pane), std::string(section_kind(pane)), std::string(settings_app::title(pane)));
}

// Each pane's builder is its line in the pane table; Device Privacy & Security and About, and
// the panes whose actions are not published yet, have none and publish nothing but "open".
Resource build_section(Pane pane, const SectionContext& context) {
  const auto& entry = registration(pane);
  if (entry.section) return entry.section(context);
  return bare_section(pane);
}

}  // namespace actions
