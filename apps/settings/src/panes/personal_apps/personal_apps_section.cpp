#include "panes/personal_apps/personal_apps_section.hpp"
#include "actions/published_preferences.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include "actions/encoder_bodies.hpp"
#include "lib/control_doc.hpp"

namespace actions {

namespace p = panes::personal_apps;

namespace {

// The kinds the section lists with the labels each offers, worked out once for a list of
// applications: a `list` reads the applications and the choices anew, and builds this again only
// when the applications changed.
struct OfferedKinds {
  p::KindTable table;
  std::vector<std::vector<std::string>> offered;  // per listed row
};

std::shared_ptr<const OfferedKinds> offered_kinds(const std::vector<p::AppCandidate>& apps) {
  static std::mutex mutex;
  static std::shared_ptr<const OfferedKinds> cached;
  const std::lock_guard lock(mutex);
  if (cached && p::same_apps(cached->table.apps(), apps)) return cached;
  auto made = std::make_shared<OfferedKinds>();
  made->table = p::KindTable(apps);
  const auto& rows = made->table.rows();
  const std::size_t listed = std::min(rows.size(), kMaxDefaultAppKinds);
  for (std::size_t r = 0; r < listed; ++r) {
    // At most so many applications, the first in the applications' own order.
    std::vector<std::size_t> first = rows[r].candidates;
    std::ranges::sort(first);
    if (first.size() > kMaxDefaultAppCandidates) first.resize(kMaxDefaultAppCandidates);
    std::vector<std::string> labels;
    for (const std::size_t i : first) labels.push_back(p::label_with_detail(apps[i]));
    std::ranges::sort(labels);
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    made->offered.push_back(std::move(labels));
  }
  cached = std::move(made);
  return cached;
}

}  // namespace

Resource personal_apps_section_for(const SectionContext& /*context*/, const std::vector<p::AppCandidate>& apps) {
  Resource section = bare_section(Pane::DefaultApps);
  StoredPreferences stored;
  const auto kinds = offered_kinds(apps);
  const auto& rows = kinds->table.rows();
  for (std::size_t r = 0; r < kinds->offered.size(); ++r) {
    const p::KindRow& row = rows[r];
    // Left out, the choice is the handler in effect as stored, so nothing changes.
    const std::string& current = kinds->table.in_force(row, stored.defaults(), p::Fallback::first_offered);
    std::vector<ActionParam> params;
    params.push_back(make_optional_param(shape::kAppChoice, kinds->offered[r]));
    auto spec = preference_input_spec("set-handler", "Set default application", shape::kAppChoice.input_description,
                                      false, std::move(params), body::setting_text_or(row.key, current))
                    .with_contract(setting_contract());
    Resource item(std::string(kDefaultAppItemPrefix) + row.kind.text(), std::string(kDefaultAppItemKind),
                  row.display_label);
    section = std::move(section).with_child(std::move(item).with_action(std::move(spec)));
  }
  return section;
}

Resource personal_apps_section(const SectionContext& context) {
  // Until the installed applications have been listed once, no kind is offered; a request for
  // one meanwhile hears that they have not been read yet (the registration's `items_answered`).
  return personal_apps_section_for(context, p::listed_apps().value_or(std::vector<p::AppCandidate>{}));
}

}  // namespace actions
