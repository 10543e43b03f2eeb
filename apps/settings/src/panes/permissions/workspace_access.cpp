// The overview of the access apps hold in the user's workspaces, from the session's record
// "state.json". Only grants that give an app access to something this pane can name are shown;
// the record is only read, never written.
#include <algorithm>
#include <cstring>
#include <expected>
#include <array>
#include <iterator>
#include <map>

#include <fmt/format.h>

#include "base/json/codec.hpp"
#include "base/small_file.hpp"
#include "base/text.hpp"
#include "collab_types/workspace_tree.hpp"
#include "panes/permissions/privacy_pane.hpp"

namespace panes::permissions {
namespace {

namespace caps = collab_types::caps;

// The record is read on the interface thread when the pane opens; a file far beyond what a
// session writes is refused rather than read.
constexpr std::size_t kMaxRecordBytes = 16 * 1024 * 1024;
constexpr std::string_view kBlankWorkspace = "Workspace";

// Collapses the verbs into the two levels the pane tells apart. There is no default label, so the
// cases that break, and a value outside the enum, end at read-only.
std::string_view access_of(caps::Verb verb) {
  switch (verb) {
    case caps::Verb::Write:
    case caps::Verb::Admin:
      return "read & write";
    case caps::Verb::Read:
    case caps::Verb::Comment:
    case caps::Verb::Invite:
      break;
  }
  return "read-only";
}

// The visit needs an overload for each alternative, so a new kind of expiry does not compile until
// it has a label here. The AtUnix time is not looked at: the label is Temporary whatever the
// moment.
std::string_view expiry_label(const caps::Expiry& expiry) {
  struct Labels {
    std::string_view operator()(const caps::Expiry::Never&) const { return "Always"; }
    std::string_view operator()(const caps::Expiry::AtUnix&) const { return "Temporary"; }
    std::string_view operator()(const caps::Expiry::EndOfSession&) const { return "Until log out"; }
    std::string_view operator()(const caps::Expiry::AfterUse&) const { return "Once"; }
  };
  return std::visit(Labels{}, expiry.value);
}

struct DeviceRow {
  std::string_view device;
  std::string_view title;
  std::string_view category;
  GrantTone tone;
};

// A device has to match an entry byte for byte to be shown, so adding one here also changes the
// grant totals.
constexpr std::array<DeviceRow, 4> kDevices = {{
    {"camera", "Capture video", "Camera", GrantTone::camera},
    {"microphone", "Capture audio", "Microphone", GrantTone::microphone},
    {"screencast", "Stream this workspace", "Screen sharing", GrantTone::screen_sharing},
    {"remote-desktop", "Inject pointer & keyboard", "Remote control", GrantTone::remote_control},
}};

// The row a grant shows as, with the app it belongs to; none for a grant that is not shown.
std::optional<std::pair<std::string, GrantRow>> row_of(const caps::CapOverride& grant) {
  // The tests narrow the grant step by step: it must give access, to a principal, and that
  // principal must be an app. A rejected grant is left out and does not make the record
  // unreadable.
  if (grant.effect != caps::Effect::Grant) return std::nullopt;
  const auto* subject = std::get_if<caps::Subject::Principal>(&grant.subject.value);
  if (subject == nullptr) return std::nullopt;
  const auto* app = std::get_if<caps::Principal::App>(&subject->principal.value);
  if (app == nullptr) return std::nullopt;
  GrantRow row;
  row.expiry = std::string(expiry_label(grant.expiry));
  if (const auto* path = std::get_if<caps::Scope::FsPath>(&grant.scope.value)) {
    // Of the scopes, a path alone shows its verb, and does so in the title. Rows are sorted by
    // title, so for one path the read & write rows come before the read-only ones, a space sorting
    // before a hyphen.
    row.title = fmt::format("{}  \u00b7  {}", path->path, access_of(grant.verb));
    row.category = "Files";
    row.tone = GrantTone::files;
  } else if (const auto* device = std::get_if<caps::Scope::Device>(&grant.scope.value)) {
    const auto known = std::find_if(kDevices.begin(), kDevices.end(),
                                    [&](const DeviceRow& d) { return d.device == device->name; });
    if (known == kDevices.end()) return std::nullopt;
    row.title = std::string(known->title);
    row.category = std::string(known->category);
    row.tone = known->tone;
  } else if (const auto* host = std::get_if<caps::Scope::NetHost>(&grant.scope.value)) {
    row.title = host->host == "*" ? std::string("Any host") : host->host;
    row.category = "Network";
    row.tone = GrantTone::network;
  } else {
    return std::nullopt;
  }
  return std::make_pair(app->id, std::move(row));
}

}  // namespace

namespace {

// Turns the text into the overview: row_of picks the rows, the map groups them by app, and a
// workspace is added once its rows are sorted. The error is the JSON reader's; a grant that is not
// shown never causes one.
std::expected<AccessOverview, std::string> parse_access_overview(std::string_view text) {
  auto tree = base::json::from_text<collab_types::TreeView>(text, kMaxRecordBytes);
  if (!tree) return std::unexpected(tree.error().to_string());
  AccessOverview overview;
  for (const auto& workspace : tree->workspaces) {
    // std::map orders the app ids by their bytes.
    std::map<std::string, std::vector<GrantRow>> apps;
    std::size_t shown = 0;
    for (const auto& grant : workspace.capabilities) {
      auto row = row_of(grant);
      if (!row) continue;
      apps[row->first].push_back(std::move(row->second));
      ++shown;
    }
    // Leaves the workspace out altogether, so workspaces.size() counts just those with a row,
    // which summary_line relies on.
    if (shown == 0) continue;
    WorkspaceGrants kept;
    kept.title = base::text::is_blank(workspace.name) ? std::string(kBlankWorkspace) : workspace.name;
    for (auto& [app_id, rows] : apps) {
      // Stable, so rows with the same category and title keep the order of the record; the expiry
      // takes no part in the order.
      std::stable_sort(rows.begin(), rows.end(), [](const GrantRow& a, const GrantRow& b) {
        return std::tie(a.category, a.title) < std::tie(b.category, b.title);
      });
      kept.apps.push_back({.app_id = app_id, .rows = std::move(rows)});
    }
    overview.grant_count += shown;
    overview.workspaces.push_back(std::move(kept));
  }
  return overview;
}

std::string read_error_text(const base::FileReadError& error) {
  switch (error.kind) {
    case base::FileReadError::Kind::missing:
      return "no such file";
    case base::FileReadError::Kind::permission_denied:
      return "permission denied";
    case base::FileReadError::Kind::too_large:
      return "larger than a record can be";
    case base::FileReadError::Kind::other:
      break;
  }
  // Just the other kind gets here by design of the switch, and its code is taken as an errno
  // value.
  return std::strerror(error.code);
}

}  // namespace

// Drops the reason for a failure: nullopt means unreadable, while a record with nothing to show
// gives an engaged, empty overview.
std::optional<AccessOverview> access_overview_of(std::string_view text) {
  auto overview = parse_access_overview(text);
  if (!overview) return std::nullopt;
  return std::move(*overview);
}

// There are three outcomes: an overview, an empty optional when there is no path or no file, and
// an error text that starts with the path. A caller has to check the expected before the optional.
std::expected<std::optional<AccessOverview>, std::string> load_workspace_access(
    const std::optional<std::filesystem::path>& path) {
  if (!path) return std::optional<AccessOverview>();
  auto text = base::read_small_file(*path, kMaxRecordBytes);
  if (!text) {
    // The session has not written one (yet): there is no record to read, which is no failure.
    if (text.error().kind == base::FileReadError::Kind::missing) return std::optional<AccessOverview>();
    return std::unexpected(fmt::format("{}: {}", path->string(), read_error_text(text.error())));
  }
  // Checked before the parse, so that bad bytes are reported as such and not as a JSON error.
  if (!base::text::is_valid_utf8(*text)) return std::unexpected(fmt::format("{}: not UTF-8 text", path->string()));
  auto overview = parse_access_overview(*text);
  if (!overview) return std::unexpected(fmt::format("{}: {}", path->string(), overview.error()));
  return std::optional<AccessOverview>(std::move(*overview));
}

// Unlike load_workspace_access, this gives the same nullopt for no path, a missing file and an
// unreadable one, so it suits callers that do not need the reason.
std::optional<AccessOverview> read_workspace_access(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  const auto text = base::read_small_file(*path, kMaxRecordBytes);
  if (!text || !base::text::is_valid_utf8(*text)) return std::nullopt;
  return access_overview_of(*text);
}

// Zero takes the plural: 0 grants across 0 workspaces.
std::string summary_line(const AccessOverview& overview) {
  const std::size_t n = overview.grant_count;
  const std::size_t m = overview.workspaces.size();
  return fmt::format("{} grant{} across {} workspace{}", n, n == 1 ? "" : "s", m, m == 1 ? "" : "s");
}

}  // namespace panes::permissions
