#pragma once
// The About pane: who and what this machine is. Each instance reads the system files when it is
// built (small files of the kernel's and the system's, read at once) and the active identity as a
// part of the pane, on a worker: finding it lists the person's identity folder, which the
// interface thread never does. Until the identity is read its card says so.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pane_support/pane_widget.hpp"
#include "zorv_ui/widget/widget.hpp"

namespace settings_app {
class WorkPlace;
}

namespace panes::about {

struct SystemSummary {
  std::string os;
  std::string kernel;
  std::string uptime;
  std::string hostname;
  std::string architecture;
  std::string processor;
  std::string memory;
  std::optional<std::string> identity_name;
  std::optional<std::array<std::uint8_t, 32>> identity_key;
};

// The six files the facts come from.
struct SummaryPaths {
  std::filesystem::path os_release = "/etc/os-release";
  std::filesystem::path kernel_release = "/proc/sys/kernel/osrelease";
  std::filesystem::path uptime = "/proc/uptime";
  std::filesystem::path hostname = "/proc/sys/kernel/hostname";
  std::filesystem::path cpuinfo = "/proc/cpuinfo";
  std::filesystem::path meminfo = "/proc/meminfo";
};

inline constexpr std::string_view kUnknown = "unknown";
inline constexpr std::string_view kThisDevice = "this-device";
inline constexpr std::string_view kBackupButtonId = "about.identity-backup.button";
inline constexpr std::string_view kBackupButtonLabel = "Create encrypted backup…";

// The processor architecture this program was built for.
[[nodiscard]] std::string_view build_architecture();

// The facts without the identity; a file that cannot be read gives its field's fallback.
[[nodiscard]] SystemSummary read_system_summary(const SummaryPaths& paths = {});
// The active identity's name and key; none of either when no identity is active (or there is no
// identity folder). Lists the identity folder: a worker's call.
struct WorkspaceIdentity {
  std::optional<std::string> name;
  std::optional<std::array<std::uint8_t, 32>> key;
};
[[nodiscard]] std::expected<WorkspaceIdentity, std::string> read_workspace_identity();

// The readers of each file's text.
[[nodiscard]] std::string os_name_of(std::string_view os_release_text);
[[nodiscard]] std::string kernel_of(std::string_view text);
[[nodiscard]] std::string hostname_of(std::string_view text);
[[nodiscard]] std::string processor_of(std::string_view cpuinfo_text);
[[nodiscard]] std::string memory_of(std::string_view meminfo_text);
// The first field of /proc/uptime as "{d}d {h}h {m}m", "{h}h {m}m" or "{m}m".
[[nodiscard]] std::string uptime_of(std::string_view uptime_text);
// Whole seconds as the uptime text. Not finite, or 2^64 seconds and more, is "unknown".
[[nodiscard]] std::string format_uptime(double seconds);

// Sixteen hexadecimal digits in four groups joined by "·": the first eight bytes of the identity
// key read big-endian, or, without a key, a hash of the host name.
[[nodiscard]] std::string identity_fingerprint(const SystemSummary& summary);

// What the backup button does: hands the person to the identity backup tool (the opener's
// result is dropped).
using BackupOpener = std::function<void()>;
void open_identity_backup(settings_app::WorkPlace& place);

// The pane's content: header, identity, backup, system and hardware cards. `identity_unread`, when
// given, stands in the identity card for the rows of an identity not read yet.
[[nodiscard]] zorv_ui::widget::WidgetBox about_content(const SystemSummary& summary, BackupOpener open_backup,
                                                       zorv_ui::widget::WidgetBox identity_unread = nullptr);
// A titleless card with the icon, the title and the subtitle in a row.
[[nodiscard]] zorv_ui::widget::WidgetBox card(std::uint8_t icon_kind, std::string title, std::string subtitle);

inline constexpr std::string_view kIdentityPart = "about.identity";
inline constexpr std::string_view kIdentityWhat = "The workspace identity";

class AboutPane final : public settings_app::PaneWidget {
 public:
  using ReadIdentity = std::function<std::expected<WorkspaceIdentity, std::string>()>;
  explicit AboutPane(const SummaryPaths& paths = {}, ReadIdentity read_identity = &read_workspace_identity);

  std::string_view widget_type_name() const override { return "settings::panes::about::AboutPane"; }
  std::string_view type_name() const override { return "AboutPane"; }
  void sync(zorv_ui::widget::SyncContext& ctx) override { sync_view(ctx); }
  bool take_structure_dirty() override { return take_structure_dirty_with_tree(); }

  [[nodiscard]] const SystemSummary& summary() const { return m_summary; }

 protected:
  zorv_ui::widget::WidgetBox build_view() override;

 private:
  SystemSummary m_summary;
};

// The pane the factory builds on every selection.
[[nodiscard]] std::unique_ptr<AboutPane> about_pane();

}  // namespace panes::about
