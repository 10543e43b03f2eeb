#pragma once
// The Device Privacy & Security pane: the privacy hardware (kill switches, microphone mute, who
// uses the camera or microphone now), the device's security state (disk encryption of the root
// file system, Secure Boot, firewall) and a read-only overview of the access apps hold in the
// user's workspaces. It changes nothing on the system.
//
// Security facts: security_facts.cpp; the workspace access record: workspace_access.cpp; the
// view: privacy_view.cpp; the widget that holds the facts while they are gathered:
// privacy_state.cpp.
//
// The pane is made of four parts, each read on the pane's work place by the pane base: the camera
// (the kernel's video devices and who holds them), the microphone (the audio server), the security
// facts (findmnt, lsblk, firewall-cmd and nft, each up to five seconds, and the firmware's
// variables) and the workspace access record. Each shows "Checking…" until its reading arrives;
// one that could not be read says why in its card, with its Refresh, and is asked again while the
// pane is shown: a microphone the audio server did not answer for is read again, the audio server
// asked again first when it was found absent, so the pane turns into its values once the server
// answers, with no click.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os_actions/privacy.hpp"
#include "pane_support/pane_widget.hpp"
#include "zorv_ui/widget/widget.hpp"

namespace panes::permissions {

namespace privacy = os_actions::privacy;

inline constexpr std::string_view kOpenAccessId = "open-workspace-privacy";
inline constexpr std::string_view kOpenAccessLabel = "Open current workspace access";
inline constexpr std::string_view kEfivars = "/sys/firmware/efi/efivars";
inline constexpr std::string_view kStateFile = "state.json";

namespace label {
inline constexpr std::string_view kChecking = "Checking\u2026";
inline constexpr std::string_view kUnavailable = "Unavailable";
inline constexpr std::string_view kEncrypted = "Encrypted";
inline constexpr std::string_view kNotEncrypted = "Not encrypted";
inline constexpr std::string_view kEnabled = "Enabled";
inline constexpr std::string_view kDisabled = "Disabled";
inline constexpr std::string_view kFirewalld = "Active \u00b7 firewalld";
inline constexpr std::string_view kNftables = "Active \u00b7 nftables";
inline constexpr std::string_view kNotActive = "Not active";
}  // namespace label

// ---- privacy hardware ----

[[nodiscard]] std::string_view kill_switch_label(privacy::SwitchState state, bool present);
[[nodiscard]] std::string_view mute_label(privacy::MuteState state);

// ---- security facts ----

// Runs a status program and answers its output: none when it could not run, timed out or exited
// non-zero; otherwise its standard output, decoded (invalid UTF-8 replaced) and trimmed.
using StatusRunner =
    std::function<std::optional<std::string>(std::string_view program, const std::vector<std::string>& args)>;

// The real runner: the program the table of programs names (`program` is its name there), argv, no input, 5 seconds, 1 MiB of output.
[[nodiscard]] std::optional<std::string> run_status_command(std::string_view program,
                                                            const std::vector<std::string>& args);

// The first entry of an efivars listing whose name starts with "SecureBoot-".
[[nodiscard]] std::optional<std::filesystem::path> secure_boot_state(const std::filesystem::path& efivars);

[[nodiscard]] std::string_view disk_encryption_label(const StatusRunner& run);
[[nodiscard]] std::string_view secure_boot_label(const std::filesystem::path& efivars);
// "Not active" only when nft ran and printed nothing; a query that could not be answered (nft
// missing, refused for lack of privilege, timed out) is "Unavailable", never a definite answer.
[[nodiscard]] std::string_view firewall_label(const StatusRunner& run);

struct SecurityFacts {
  std::string_view disk_encryption = label::kUnavailable;
  std::string_view secure_boot = label::kUnavailable;
  std::string_view firewall = label::kUnavailable;
  bool operator==(const SecurityFacts&) const = default;
};

// The three facts, in the order the view lists them.
[[nodiscard]] SecurityFacts gather_security_facts(const StatusRunner& run, const std::filesystem::path& efivars);

// ---- workspace access ----

enum class GrantTone : std::uint8_t { files, camera, microphone, screen_sharing, remote_control, network };

struct GrantRow {
  std::string title;
  std::string category;
  GrantTone tone = GrantTone::files;
  std::string expiry;
  bool operator==(const GrantRow&) const = default;
};

struct AppGrants {
  std::string app_id;
  std::vector<GrantRow> rows;
  bool operator==(const AppGrants&) const = default;
};

struct WorkspaceGrants {
  std::string title;  // the workspace's name, or "Workspace" when it is blank
  std::vector<AppGrants> apps;
  bool operator==(const WorkspaceGrants&) const = default;
};

// The grants that give an app access, by workspace and app; workspaces without one are left out.
struct AccessOverview {
  std::vector<WorkspaceGrants> workspaces;
  std::size_t grant_count = 0;
  bool operator==(const AccessOverview&) const = default;
};

// The overview of a record's text; none when the text is not a valid record.
[[nodiscard]] std::optional<AccessOverview> access_overview_of(std::string_view text);
// Reads the record at `path`; none when there is no path, the file cannot be read, is not UTF-8
// or is not a valid record.
[[nodiscard]] std::optional<AccessOverview> read_workspace_access(const std::optional<std::filesystem::path>& path);
// As the pane's part reads it: none when there is no configuration folder or no record in it (the
// session has written none); "<file>: <why>" when the file cannot be read, is not UTF-8 or is not
// a valid record.
[[nodiscard]] std::expected<std::optional<AccessOverview>, std::string> load_workspace_access(
    const std::optional<std::filesystem::path>& path);
// "3 grants across 2 workspaces".
[[nodiscard]] std::string summary_line(const AccessOverview& overview);

// ---- the pane ----

// What the pane reads the device through; tests hand in fakes.
struct PrivacySources {
  std::function<std::optional<std::filesystem::path>()> state_path;
  // One side of the status, run on a worker: the camera's part and the microphone's each read
  // their own side, so neither waits on the other's service and nothing is read twice.
  std::function<privacy::PrivacyStatus(privacy::Side)> status;
  // Run on the worker before a microphone that was not read is read again: asks the audio server
  // again when it was found absent, and waits for the answer. Empty: nothing to ask.
  std::function<void()> ask_audio_again;
  // Why the audio server is absent, when it was found so; the reason a microphone that could not
  // be read is drawn with. Empty, or none: the status's own reason.
  std::function<std::optional<std::string>()> audio_absent;
  StatusRunner run;                                // run on a worker
  std::filesystem::path efivars{std::string(kEfivars)};
  // Opens the workspace access tool, run as a task of the pane's work place; its result is
  // dropped. Empty: the button does nothing.
  std::function<void()> open_access;

  // The desktop's configuration folder, the process's privacy service, the real commands and
  // firmware variables and the workspace tool.
  [[nodiscard]] static PrivacySources system();
};

// The pane's parts, and what each is in the line that says it could not be read.
inline constexpr std::string_view kCameraPart = "privacy.camera";
inline constexpr std::string_view kMicrophonePart = "privacy.microphone";
inline constexpr std::string_view kSecurityPart = "privacy.security";
inline constexpr std::string_view kAccessPart = "privacy.access";
inline constexpr std::string_view kCameraWhat = "The camera";
inline constexpr std::string_view kMicrophoneWhat = "Microphone use";
inline constexpr std::string_view kSecurityWhat = "The device's security";
inline constexpr std::string_view kAccessWhat = "Workspace access";

// What the view shows of each part; none while it is not read. The camera's facts are the camera's
// fields and uses of a status, the microphone's the microphone's.
struct PrivacyFacts {
  // The record as read: none when there is none to read (`PartsShown::access` says whether it was).
  std::optional<AccessOverview> access;
  std::optional<privacy::PrivacyStatus> camera;
  std::optional<privacy::PrivacyStatus> microphone;
  std::optional<SecurityFacts> security;
};

// How the view draws a part it has no facts of: "Checking…" while it is read, and once a reading
// failed "Not read" with the part's line (what could not be read and why, with its Refresh).
struct PartShown {
  // The access record's part: false while it is not read (its facts cannot say so).
  bool read = true;
  std::optional<std::string> failure;
  zorv_ui::widget::WidgetBox line;
};
struct PartsShown {
  PartShown camera;
  PartShown microphone;
  PartShown security;
  PartShown access;
};

// The pane's content: a section stack of its cards.
[[nodiscard]] zorv_ui::widget::WidgetBox privacy_content(const PrivacyFacts& facts, std::function<void()> open_access,
                                                         PartsShown parts = {});

// Holds the facts; declares its parts, which the pane base reads, and builds the content again
// when one's answer arrives.
class PrivacyView final : public settings_app::PaneWidget {
 public:
  explicit PrivacyView(PrivacySources sources);

  std::string_view widget_type_name() const override { return "settings::panes::permissions::PrivacyView"; }
  std::string_view type_name() const override { return "PrivacyView"; }
  void sync(zorv_ui::widget::SyncContext& ctx) override;
  bool take_structure_dirty() override { return take_structure_dirty_own_first(); }

  [[nodiscard]] const PrivacyFacts& facts() const { return m_facts; }
  // True while a reading's answer is still awaited.
  [[nodiscard]] bool checking() const;

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  [[nodiscard]] PartShown shown(std::string_view id);

  PrivacySources m_sources;
  PrivacyFacts m_facts;
};

// The pane factory's entry: declares the parts, whose readings start at once, and returns the pane.
[[nodiscard]] zorv_ui::widget::WidgetBox build_privacy_view(PrivacySources sources);
[[nodiscard]] zorv_ui::widget::WidgetBox build_privacy_view();

}  // namespace panes::permissions
