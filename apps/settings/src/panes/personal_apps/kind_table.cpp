/*
 * Works out, once per list of applications, which of them open each kind of resource, and answers
 * which one is in force under a person's choices. The constructor inverts the list into rows
 * sorted by kind; in_force and in_force_all then just look labels up. Rows refer to applications
 * by index into m_apps, so that vector must keep its order after construction.
 */
#include "panes/personal_apps/kind_table.hpp"

#include <algorithm>
#include <map>

#include "panes/personal_apps/personal_apps_pane.hpp"

namespace panes::personal_apps {

KindTable::KindTable(std::vector<AppCandidate> apps) : m_apps(std::move(apps)) {
  // One walk over the applications in their own order: each kind's first entry is the first
  // application that declares it.
  std::map<ResourceKind, std::vector<std::size_t>> declared;
  for (std::size_t i = 0; i < m_apps.size(); ++i) {
    for (const auto& kind : m_apps[i].kinds) declared[kind].push_back(i);
  }
  m_rows.reserve(declared.size());
  for (auto& [kind, holders] : declared) {
    KindRow row{.kind = kind,
                .key = default_app_key(kind),
                .edit_key = {},
                .display_label = kind.display_label(),
                .candidates = holders,
                .labels = {},
                .first_declared = holders.front()};
    row.edit_key = edit_control_id(row.key);
    // Sorts the row's own list and leaves first_declared alone: with Zed at 0 and Alpha at 1,
    // candidates become 1, 0 and first_declared stays 0.
    std::stable_sort(row.candidates.begin(), row.candidates.end(), [&](std::size_t a, std::size_t b) {
      const AppCandidate& x = m_apps[a];
      const AppCandidate& y = m_apps[b];
      if (x.name != y.name) return x.name < y.name;
      return x.id < y.id;
    });
    row.labels.reserve(row.candidates.size());
    // Built after the sort, since labels[n] must belong to candidates[n].
    for (const std::size_t i : row.candidates) row.labels.push_back(label_with_detail(m_apps[i]));
    m_rows.push_back(std::move(row));
  }
}

const std::string& KindTable::label_of_id(const KindRow& row, const std::string& id) const {
  for (std::size_t n = 0; n < row.candidates.size(); ++n) {
    if (m_apps[row.candidates[n]].id == id) return row.labels[n];
  }
  // Not reached: every id asked for is one of the row's own candidates.
  return row.labels.front();
}

// A chosen id counts only while it is among the row's candidates; otherwise the fallback decides.
// The returned reference points into row and lasts no longer than its labels.
const std::string& KindTable::in_force(const KindRow& row, const PersonalDefaults& defaults,
                                       Fallback fallback) const {
  if (const auto chosen = defaults.get(row.kind)) {
    for (const std::size_t i : row.candidates) {
      if (m_apps[i].id == *chosen) return label_of_id(row, *chosen);
    }
  }
  if (fallback == Fallback::first_offered) return row.labels.front();
  return label_of_id(row, m_apps[row.first_declared].id);
}

std::vector<std::string> KindTable::in_force_all(const PersonalDefaults& defaults, Fallback fallback) const {
  std::vector<std::string> out;
  out.reserve(m_rows.size());
  for (const auto& row : m_rows) out.push_back(in_force(row, defaults, fallback));
  return out;
}

}  // namespace panes::personal_apps
