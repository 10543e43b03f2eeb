#pragma once
// Every kind of file or link the installed applications declare, with what a pass needs of it
// worked out once per load of the applications: the kind's keys, its label, the applications
// that open it in the order they are offered, and their labels. A pass over the pane or the
// section then only compares texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "desktop_policy/defaults.hpp"

namespace panes::personal_apps {

using desktop_policy::defaults::AppCandidate;
using desktop_policy::defaults::PersonalDefaults;
using desktop_policy::defaults::ResourceKind;

struct KindRow {
  ResourceKind kind;
  std::string key;       // default_app_key
  std::string edit_key;  // the key the dropdown edits
  std::string display_label;
  // Indices into the table's applications, by name then id, each with its label.
  std::vector<std::size_t> candidates;
  std::vector<std::string> labels;
  // The first application that opens the kind in the applications' own order.
  std::size_t first_declared = 0;
};

// Which application stands in when the person's choice does not: the first in the applications'
// own order (the pane's), or the first offered, by name then id (the section's).
enum class Fallback : std::uint8_t { first_declared, first_offered };

class KindTable {
 public:
  KindTable() = default;
  explicit KindTable(std::vector<AppCandidate> apps);

  [[nodiscard]] const std::vector<AppCandidate>& apps() const { return m_apps; }
  // Sorted by kind; kinds nobody opens are not listed.
  [[nodiscard]] const std::vector<KindRow>& rows() const { return m_rows; }

  // The label of the application in force for the row's kind: the personal choice while an
  // application with that id still opens the kind, else the fallback.
  [[nodiscard]] const std::string& in_force(const KindRow& row, const PersonalDefaults& defaults,
                                            Fallback fallback) const;
  // The same for every row, in row order.
  [[nodiscard]] std::vector<std::string> in_force_all(const PersonalDefaults& defaults, Fallback fallback) const;

 private:
  [[nodiscard]] const std::string& label_of_id(const KindRow& row, const std::string& id) const;

  std::vector<AppCandidate> m_apps;
  std::vector<KindRow> m_rows;
};

}  // namespace panes::personal_apps
