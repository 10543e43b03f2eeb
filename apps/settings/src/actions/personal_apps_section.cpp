/*
 * Builds the section that offers a choice of default application for each kind the installed
 * applications declare. The installed list is passed into the builder, which turns each kind into
 * one item carrying a `set-handler` action. That action's choices are application labels, and its
 * body is built from the kind's preference key and the label now in effect.
 */
#include "actions/personal_apps_section.hpp"
#include "actions/published_preferences.hpp"

#include <algorithm>

#include "actions/encoder_bodies.hpp"
#include "lib/control_doc.hpp"

namespace actions {

namespace p = panes::personal_apps;

Resource personal_apps_section_for(const SectionContext& context, const std::vector<p::AppCandidate>& apps) {
  Resource section = bare_section(Pane::DefaultApps);
  // Shared by all kinds: the stored defaults are loaded on first use and kept, so every item is
  // judged against one reading.
  StoredPreferences stored;
  auto kinds = p::declared_kinds(apps);
  if (kinds.size() > kMaxDefaultAppKinds) kinds.erase(kinds.begin() + kMaxDefaultAppKinds, kinds.end());
  for (const auto& kind : kinds) {
    std::vector<std::string> labels;
    for (const auto& app : apps) {
      // The cap counts labels before duplicates are dropped, so fewer may be offered.
      if (labels.size() == kMaxDefaultAppCandidates) break;
      if (p::AppCandidate::handles(app, kind)) labels.push_back(p::label_with_detail(app));
    }
    // Also keeps `labels.front()` below valid.
    if (labels.empty()) continue;
    // `unique` drops only neighbouring equals, so the sort must come first.
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    const std::string key = p::default_app_key(kind);
    // Left out, the choice is the handler in effect as stored, so nothing changes.
    std::string current = labels.front();
    std::vector<p::AppCandidate> offered;
    for (const auto* candidate : p::candidates_for(apps, kind)) offered.push_back(*candidate);
    if (const auto id = desktop_policy::defaults::DefaultAppResolver(offered).resolve(kind, "", stored.defaults(),
                                                                                      std::nullopt)) {
      // The resolver answers with an id but the choices are labels; without a match the
      // alphabetically first label stays.
      for (const auto& candidate : offered) {
        if (candidate.id == *id) current = p::label_with_detail(candidate);
      }
    }
    std::vector<ActionParam> params;
    params.push_back(make_optional_param(shape::kAppChoice, labels));
    auto spec = preference_input_spec("set-handler", "Set default application", shape::kAppChoice.input_description,
                                      false, std::move(params), body::setting_text_or(key, current))
                    .with_contract(setting_contract());
    Resource item(std::string(kDefaultAppItemPrefix) + kind.text(), std::string(kDefaultAppItemKind),
                  kind.display_label());
    section = std::move(section).with_child(std::move(item).with_action(std::move(spec)));
  }
  return section;
}

Resource personal_apps_section(const SectionContext& context) {
  return personal_apps_section_for(context, p::installed_apps());
}

}  // namespace actions
