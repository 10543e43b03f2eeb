#pragma once
// The Apps & Files section "settings.section:default-apps": one item per kind of file or link an
// installed application declares, each with "set-handler", a preference write of the label of
// the chosen application under "default_apps." + the kind.
#include <string_view>
#include <vector>

#include "actions/sections.hpp"
#include "panes/personal_apps/personal_apps_pane.hpp"

namespace actions {

inline constexpr std::string_view kDefaultAppItemPrefix = "settings.default-app:";
inline constexpr std::string_view kDefaultAppItemKind = "settings.default-app-handler";
inline constexpr std::size_t kMaxDefaultAppKinds = 256;
inline constexpr std::size_t kMaxDefaultAppCandidates = 128;

[[nodiscard]] Resource personal_apps_section(const SectionContext& context);
[[nodiscard]] Resource personal_apps_section_for(const SectionContext& context,
                                                 const std::vector<panes::personal_apps::AppCandidate>& apps);

}  // namespace actions
