#include "actions/pane_registration.hpp"

#include <array>
#include <set>
#include <string>

namespace actions {

const PaneRegistration& registration(Pane pane) { return pane_registrations()[static_cast<std::size_t>(pane)]; }

bool publishes(Pane pane, std::string_view key) {
  // The fixed keys of each pane, gathered once.
  static const auto fixed_keys = [] {
    std::array<std::set<std::string, std::less<>>, settings_app::kPaneCount> out;
    for (const PaneRegistration& entry : pane_registrations()) {
      if (!entry.published.fixed) continue;
      for (const PublishedRow& row : entry.published.fixed()) {
        out.at(static_cast<std::size_t>(entry.pane)).insert(row.keys.begin(), row.keys.end());
      }
    }
    return out;
  }();
  if (fixed_keys.at(static_cast<std::size_t>(pane)).contains(key)) return true;
  const PublishedRows& rows = registration(pane).published;
  return rows.named && rows.named(key).has_value();
}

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
