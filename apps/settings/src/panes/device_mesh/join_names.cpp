/*
 * Builds the one-line text for a roaming decision, naming the winning revision and a limited
 * number of the devices that differ.
 */
#include "panes/device_mesh/join_names.hpp"

#include <fmt/format.h>

namespace panes::device_mesh {

namespace {
constexpr std::size_t kNamedDevices = 3;
}

std::string join_names(const settings_store::roaming_provenance::RoamingSource& source,
                       const std::vector<std::string>& differs_on) {
  const std::string label = fmt::format("{} \u00b7 revision {}", source.device, source.revision);
  if (differs_on.empty()) return "From " + label;
  std::string names;
  // With five names a to e, three are listed and the rest counted: "differs from a, b, c and 2
  // more". With exactly three, no count is added.
  const std::size_t shown = std::min(differs_on.size(), kNamedDevices);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) names += ", ";
    names += differs_on[i];
  }
  std::string more;
  if (differs_on.size() > kNamedDevices) more = fmt::format(" and {} more", differs_on.size() - kNamedDevices);
  return fmt::format("Resolved to {}; differs from {}{}", label, names, more);
}

}  // namespace panes::device_mesh
