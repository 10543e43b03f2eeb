#pragma once
// The Appearance section "settings.section:appearance": the theme, text-size and UI-scale choices
// and the high-contrast and reduced-motion toggles. Each action writes its preference through
// "settings.action"; the current values come from the runtime's document, else the saved
// preferences.
#include <vector>

#include "actions/published_preferences.hpp"
#include "actions/sections.hpp"

namespace actions {

inline constexpr std::string_view kAppearanceSectionId = "settings.section:appearance";

// The section without "open".
[[nodiscard]] Resource appearance_section(const SectionContext& context);

// The preferences the pane publishes (its registration's rows).
[[nodiscard]] std::vector<PublishedRow> appearance_published_rows();

}  // namespace actions
