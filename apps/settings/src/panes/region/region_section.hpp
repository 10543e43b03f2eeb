#pragma once
// The Region & Formats section "settings.section:region_formats": one choice per regional format,
// each writing its label through "settings.action". The allowed values are the labels the Region
// & Formats pane shows and takes over.
#include <vector>

#include "actions/published_preferences.hpp"
#include "actions/sections.hpp"

namespace actions {

inline constexpr std::string_view kRegionSectionId = "settings.section:region_formats";

// The section without "open"; current values from the document, else the first label of each
// table.
[[nodiscard]] Resource region_section(const SectionContext& context);

// The preferences the pane publishes (its registration's rows).
[[nodiscard]] std::vector<PublishedRow> region_published_rows();

}  // namespace actions
