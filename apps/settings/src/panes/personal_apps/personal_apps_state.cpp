// Loading and controlling the Apps & Files pane: the installed applications and their kinds, the
// personal defaults, the first publication of every effective choice, and the adoption of a
// chosen application as the personal default.
#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "actions/settings_action.hpp"
#include "launcher/manifest.hpp"
#include "lib/control_doc.hpp"
#include "lib/set_setting.hpp"
#include "panes/personal_apps/personal_apps_pane.hpp"

namespace panes::personal_apps {

namespace {

using collab_doc::ROOT;

bool by_name_then_id(const AppCandidate& a, const AppCandidate& b) {
  if (a.name != b.name) return a.name < b.name;
  return a.id < b.id;
}

}  // namespace

std::vector<AppCandidate> registry_candidates(const settings_app::installed_apps::Listing& listing) {
  std::vector<AppCandidate> out;
  for (const auto& package : listing.packages) {
    const auto& manifest = package.manifest;
    if (!manifest || !manifest->entrypoint.gui_bin()) continue;
    AppCandidate candidate;
    candidate.id = manifest->app_id.empty() ? package.id : manifest->app_id;
    candidate.name = manifest->display_name && !manifest->display_name->empty() ? *manifest->display_name
                                                                                : listing.display_name(candidate.id);
    // An entry the policy refuses is left out; an application without any kind stays listed.
    for (const auto& ext : manifest->extensions) {
      if (auto kind = ResourceKind::extension(ext)) candidate.kinds.insert(std::move(*kind));
    }
    for (const auto& scheme : manifest->schemes) {
      if (auto kind = ResourceKind::scheme(scheme)) candidate.kinds.insert(std::move(*kind));
    }
    for (const auto& type : manifest->mime_types) {
      if (auto kind = ResourceKind::mime(type)) candidate.kinds.insert(std::move(*kind));
    }
    out.push_back(std::move(candidate));
  }
  return out;
}

std::vector<AppCandidate> registry_candidates(const std::filesystem::path& root) {
  return registry_candidates(settings_app::installed_apps::read_registry(root));
}

std::vector<AppCandidate> candidates_from(std::vector<AppCandidate> packages,
                                          const std::vector<desktop_entry::DesktopEntry>& entries) {
  std::vector<AppCandidate> out = std::move(packages);
  std::set<std::string> listed;
  for (const auto& candidate : out) listed.insert(candidate.id);
  for (const auto& entry : entries) {
    if (!entry.graphical || listed.contains(entry.id)) continue;
    AppCandidate candidate;
    candidate.id = entry.id;
    candidate.name = entry.name;
    for (const auto& type : entry.mime_types) {
      if (auto kind = ResourceKind::mime(type)) candidate.kinds.insert(std::move(*kind));
    }
    out.push_back(std::move(candidate));
  }
  std::stable_sort(out.begin(), out.end(), by_name_then_id);
  return out;
}

bool same_apps(const std::vector<AppCandidate>& a, const std::vector<AppCandidate>& b) {
  return std::ranges::equal(a, b, [](const AppCandidate& x, const AppCandidate& y) {
    return x.id == y.id && x.name == y.name && x.kinds == y.kinds;
  });
}

std::vector<AppCandidate> apps_of(const settings_app::installed_apps::Listing& listing) {
  return candidates_from(registry_candidates(listing), listing.entries);
}

std::expected<std::vector<AppCandidate>, std::string> installed_apps() {
  auto listing = settings_app::installed_apps::read();
  if (!listing) return std::unexpected(std::move(listing.error()));
  return apps_of(*listing);
}

std::optional<std::vector<AppCandidate>> listed_apps() {
  auto listing = settings_app::installed_apps::last();
  if (!listing) return std::nullopt;
  return apps_of(*listing);
}

std::string default_app_key(const ResourceKind& kind) {
  std::string text = kind.text();
  std::replace(text.begin(), text.end(), ':', '.');
  return std::string(kKeyPrefix) + text;
}

std::string label_with_detail(const AppCandidate& candidate) {
  return fmt::format("{}{}{}", candidate.name, kDetailSeparator, candidate.id);
}


std::vector<ResourceKind> declared_kinds(const std::vector<AppCandidate>& apps) {
  std::set<ResourceKind> kinds;
  for (const auto& app : apps) kinds.insert(app.kinds.begin(), app.kinds.end());
  return {kinds.begin(), kinds.end()};
}

std::vector<const AppCandidate*> candidates_for(const std::vector<AppCandidate>& apps, const ResourceKind& kind) {
  std::vector<const AppCandidate*> out;
  for (const auto& app : apps) {
    if (AppCandidate::handles(app, kind)) out.push_back(&app);
  }
  std::stable_sort(out.begin(), out.end(), [](const AppCandidate* a, const AppCandidate* b) { return by_name_then_id(*a, *b); });
  return out;
}

PersonalAppsPane::PersonalAppsPane(PersonalAppsSources sources) : m_sources(std::move(sources)) {
  read_defaults();
  set_commits_on_handled(true);
  // Listing the installed applications lists the person's folders: a part read on a worker,
  // until which the pane offers no kind.
  add_part<PersonalAppsPane>(
      settings_app::PartSpec{.id = std::string(kAppsPart), .what = std::string(kAppsWhat), .service = {}},
      [apps = m_sources.apps]() -> std::expected<std::vector<AppCandidate>, std::string> { return apps(); },
      [](std::vector<AppCandidate> apps, PersonalAppsPane& pane, collab_doc::Document& doc) {
        // The part is read again after each change of the pane; the same list leaves the keys to
        // what the pane's pass made of the change.
        if (pane.apps_read() && same_apps(apps, pane.m_table.apps())) return;
        pane.m_table = KindTable(std::move(apps));
        pane.read_defaults();
        pane.seed(doc);
      });
}

bool PersonalAppsPane::apps_read() const { return parts().state(kAppsPart).read; }

// The label in force for a kind: the personal choice while it still opens the kind, else the one
// the resolver picks. Without the fallback a kind nobody chose yet could never be changed: its
// applied label would match nothing stored.
void PersonalAppsPane::read_defaults() {
  m_defaults = m_sources.defaults();
  m_in_force = m_table.in_force_all(m_defaults, Fallback::first_declared);
}

std::optional<zorv_ui::widget::CommitTarget> PersonalAppsPane::commit_target() {
  return commit_preference("personal-apps", "Personal app defaults", "Change default apps", true);
}

bool PersonalAppsPane::take_own_input(zorv_ui::widget::ControlInvocation& inv) {
  const std::string* label = std::get_if<std::string>(&inv.value);
  if (label == nullptr || !inv.document_key || !inv.document_key->starts_with(kKeyPrefix)) return false;
  m_view_edits.emplace_back(*inv.document_key, *label);
  return true;
}

std::unique_ptr<PersonalAppsPane> load_state() { return load_state_with(PersonalAppsSources{}); }

std::unique_ptr<PersonalAppsPane> load_state_with(PersonalAppsSources sources) {
  return std::make_unique<PersonalAppsPane>(std::move(sources));
}

// Every kind's keys from the choices as stored; whatever the document held is replaced, since it
// may be what an earlier instance of the pane seeded. A kind whose write is still queued keeps the
// choice asked. Seeding saves nothing.
void PersonalAppsPane::seed(collab_doc::Document& doc) {
  const auto& rows = m_table.rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (write_pending(rows[i].key)) continue;
    (void)doc.put(ROOT, rows[i].key, collab_doc::ScalarValue(m_in_force[i]));
    (void)doc.put(ROOT, rows[i].edit_key, collab_doc::ScalarValue(m_in_force[i]));
  }
  m_needs_seed = false;
}

void PersonalAppsPane::sync(zorv_ui::widget::SyncContext& ctx) {
  // The application's action document: "settings.action" writes a kind's key there after saving
  // the choice, whoever asked for it.
  control_doc::SyncPass pass(m_doc, ctx.document, false);
  collab_doc::Document& doc = pass.document();
  write_control_input(doc);
  m_host = ctx.host;
  if (m_needs_seed) seed(doc);
  for (auto& [key, label] : std::exchange(m_view_edits, {})) (void)doc.put(ROOT, key, collab_doc::ScalarValue(label));
  bool changed = false;
  const auto& rows = m_table.rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const KindRow& row = rows[i];
    auto applied = control_doc::get_string_at(doc, ROOT, row.key);
    if (!applied) continue;
    if (*applied != m_in_force[i] && !write_pending(row.key)) {
      // Saved since the pane read the choices: read them again. A choice still being written is
      // not in the file yet.
      read_defaults();
      changed = true;
    }
    auto shown = control_doc::get_string_at(doc, ROOT, row.edit_key);
    if (shown && shown != applied) {
      dispatch_or_host(m_sources.dispatch, m_host, shared_work())(doc, actions::settings_action(actions::set_setting_text(row.key, *shown)));
      applied = control_doc::get_string_at(doc, ROOT, row.key);
      shown = control_doc::get_string_at(doc, ROOT, row.edit_key);
      read_defaults();
      changed = true;
    }
    // The dropdown shows what the file holds, also after a refused choice.
    if (applied && shown != applied) (void)doc.put(ROOT, row.edit_key, collab_doc::ScalarValue(*applied));
  }
  if (changed) request_rebuild();
  {
    zorv_ui::widget::SyncContext child{&doc, ctx.now, ctx.host};
    sync_view(child);
  }
}

}  // namespace panes::personal_apps
