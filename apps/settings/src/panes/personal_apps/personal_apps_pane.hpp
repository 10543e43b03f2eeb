#pragma once
// The Apps & Files pane: for every kind of file or link an installed application declares, which
// application opens it. Choices are the person's own, kept by the desktop's default-application
// policy; every effective choice is published as the application's own "settings.action", and a
// changed one is written back to the personal-defaults store.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/channel.hpp"
#include "collab_doc/document.hpp"
#include "desktop_entry/desktop_entry.hpp"
#include "desktop_policy/defaults.hpp"
#include "os_actions/tool_intent.hpp"
#include "panes/personal_apps/kind_table.hpp"
#include "pane_support/installed_apps.hpp"
#include "pane_support/preference_sync.hpp"
#include "records/settings_action.hpp"
#include "pane_support/pane_widget.hpp"

namespace panes::personal_apps {

inline constexpr std::string_view kKeyPrefix = "default_apps.";
inline constexpr std::string_view kWidgetPrefix = "personal-default.";
// The line under the workspace tool's button.
inline constexpr std::string_view kWorkspaceSlot = "workspace";
// The part listing the installed applications.
inline constexpr std::string_view kAppsPart = "default-apps.installed";
inline constexpr std::string_view kAppsWhat = "The installed applications";

// Installed graphical applications with the kinds they declare, sorted by name then id: the
// launcher registry's packages, then the desktop's entries (this system's installed
// applications) for ids the registry does not list; or why they could not be listed. Lists them
// now: never on the interface thread.
[[nodiscard]] std::expected<std::vector<AppCandidate>, std::string> installed_apps();
// The same from the last listing a worker made (settings_app::installed_apps::last); none before
// the first came back. Returns at once.
[[nodiscard]] std::optional<std::vector<AppCandidate>> listed_apps();
[[nodiscard]] std::vector<AppCandidate> apps_of(const settings_app::installed_apps::Listing& listing);
// The same applications, with the same names and kinds, in the same order.
[[nodiscard]] bool same_apps(const std::vector<AppCandidate>& a, const std::vector<AppCandidate>& b);
// The registry's packages whose manifest reads and declares a graphical executable, in registry
// order, with the extensions, schemes and media types the policy accepts.
[[nodiscard]] std::vector<AppCandidate> registry_candidates(const settings_app::installed_apps::Listing& listing);
[[nodiscard]] std::vector<AppCandidate> registry_candidates(const std::filesystem::path& root);
[[nodiscard]] std::vector<AppCandidate> candidates_from(std::vector<AppCandidate> packages,
                                                        const std::vector<desktop_entry::DesktopEntry>& entries);
// "default_apps." + the kind's text with every ":" as ".".
[[nodiscard]] std::string default_app_key(const ResourceKind& kind);
// Name + " — " + id.
// Between an application's name and its id in a list entry; the id tells apart two
// applications of the same name, so a cut entry keeps it whole.
inline constexpr std::string_view kDetailSeparator = " \u2014 ";
[[nodiscard]] std::string label_with_detail(const AppCandidate& candidate);
[[nodiscard]] inline std::string edit_control_id(std::string_view key) { return edit_key(key); }
// Every kind of every candidate, sorted, once.
[[nodiscard]] std::vector<ResourceKind> declared_kinds(const std::vector<AppCandidate>& apps);
// The candidates that open the kind, by name then id.
[[nodiscard]] std::vector<const AppCandidate*> candidates_for(const std::vector<AppCandidate>& apps,
                                                              const ResourceKind& kind);

struct PersonalAppsSources {
  std::function<std::expected<std::vector<AppCandidate>, std::string>()> apps = &installed_apps;
  std::function<PersonalDefaults()> defaults = &PersonalDefaults::load;
  std::optional<std::filesystem::path> defaults_path;
  // Empty: "settings.action" through the application's host.
  SettingDispatch dispatch;
};

class PersonalAppsPane final : public settings_app::PaneWidget {
 public:
  explicit PersonalAppsPane(PersonalAppsSources sources);

  std::string_view widget_type_name() const override { return "settings::panes::personal_apps::PersonalAppsPane"; }
  std::string_view type_name() const override { return "PersonalAppsPane"; }
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  bool take_structure_dirty() override { return take_structure_dirty_own_first(); }
  // "settings.preference:personal-apps" once a control took an event or the tree needs a commit.
  std::optional<zorv_ui::widget::CommitTarget> commit_target() override;
  // A pick in a dropdown is kept for the next `sync`, which writes it under the edit key.
  bool take_own_input(zorv_ui::widget::ControlInvocation& inv) override;

  [[nodiscard]] const std::vector<AppCandidate>& apps() const { return m_table.apps(); }
  // Whether the installed applications have been listed; until then no kind is offered.
  [[nodiscard]] bool apps_read() const;
  [[nodiscard]] const PersonalDefaults& defaults() const { return m_defaults; }
  [[nodiscard]] collab_doc::Document& document() { return m_doc; }

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  void seed(collab_doc::Document& doc);
  // Reads the choices again, and with them the label in force for every kind.
  void read_defaults();
  // Opens the workspace tool at its app rules on a worker; the next pass takes its answer.
  void open_workspace_rules();

  PersonalAppsSources m_sources;
  KindTable m_table;
  PersonalDefaults m_defaults;
  std::vector<std::string> m_in_force;  // per row of the table
  collab_doc::Document m_doc;
  std::vector<std::pair<std::string, std::string>> m_view_edits;
  zorv_actions::host::ActionHost* m_host = nullptr;  // the last pass's, for dispatches
  bool m_needs_seed = true;
};

[[nodiscard]] std::unique_ptr<PersonalAppsPane> load_state();
[[nodiscard]] std::unique_ptr<PersonalAppsPane> load_state_with(PersonalAppsSources sources);

}  // namespace panes::personal_apps
