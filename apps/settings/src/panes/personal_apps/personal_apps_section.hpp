#pragma once
// The Apps & Files section "settings.section:default-apps": one item per kind of file or link an
// installed application declares, each with "set-handler", a preference write of the label of
// the chosen application under "default_apps." + the kind.
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "actions/published_preferences.hpp"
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

// The row of a default-app key ("default_apps." + the kind, its colon as a dot); none for another
// key. The pane's registration hands it down.
[[nodiscard]] std::optional<PublishedRow> default_app_published_row(std::string_view key);

// Where the installed applications of the default-app rows come from. Empty (the default): the
// launcher registry and the desktop's entries. Tests of the Apps & Files pane hand in their list.
using InstalledAppsSource = std::function<std::vector<desktop_policy::defaults::AppCandidate>()>;
void use_installed_apps(InstalledAppsSource source);

}  // namespace actions
