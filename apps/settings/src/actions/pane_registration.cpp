#include "actions/pane_registration.hpp"

namespace actions {

const PaneRegistration& registration(Pane pane) { return pane_registrations()[static_cast<std::size_t>(pane)]; }

std::optional<Pane> pane_owning_item(std::string_view resource_id) {
  // Prefixes end in a colon and kinds hold none, so at most one prefix matches an id.
  for (const PaneRegistration& entry : pane_registrations()) {
    for (const PaneItem& item : entry.items) {
      if (resource_id.starts_with(item.prefix)) return entry.pane;
    }
  }
  return std::nullopt;
}

}  // namespace actions
