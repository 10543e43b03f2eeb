#pragma once
// The About pane: who and what this machine is. It has no state of its own: every build reads the
// system files and the active identity once and shows them as a plain widget tree; nothing
// refreshes while it is shown.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
// The facts and the active identity (none when it cannot be loaded).
[[nodiscard]] SystemSummary load_state(const SummaryPaths& paths = {});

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

// The pane's content: header, identity, backup, system and hardware cards.
[[nodiscard]] zorv_ui::widget::WidgetBox about_content(const SystemSummary& summary, BackupOpener open_backup);
// A titleless card with the icon, the title and the subtitle in a row.
[[nodiscard]] zorv_ui::widget::WidgetBox card(std::uint8_t icon_kind, std::string title, std::string subtitle);
// Reads the facts and builds the content; the pane factory calls it on every selection.
[[nodiscard]] zorv_ui::widget::WidgetBox about_pane();

}  // namespace panes::about
