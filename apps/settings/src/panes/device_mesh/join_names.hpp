#pragma once
// The text of one roaming decision: which device's revision won, and which devices hold another
// value. Shown by the Devices & Sync pane's roaming rows and by the Network pane's roaming
// Wi-Fi profiles.
#include <string>
#include <vector>

#include "settings_store/roaming_provenance.hpp"

namespace panes::device_mesh {

// "From <device> · revision <n>" when nothing differs; otherwise "Resolved to <device> · revision
// <n>; differs from a, b, c" and " and <k> more" past three.
[[nodiscard]] std::string join_names(const settings_store::roaming_provenance::RoamingSource& source,
                                     const std::vector<std::string>& differs_on);

}  // namespace panes::device_mesh
