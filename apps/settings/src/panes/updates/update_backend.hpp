#pragma once
// What the Updates pane asks of the operating system: the auto-update timer, the update policy
// and its units, the deployment update and rollback, the restart, the readers of `bootc status`
// JSON and of the update service's journal, the release-notes link, the rollback-protection
// summary, the time stamp of a check and the firmware inventory. Every command runs through an
// `UpdateHost` with the time limit named here. What the operating system's part stands on (the
// previous image, the timer, the policy file) is not read when its command or file failed: only an
// answer, or a unit or file that is not there, is a fact. The summaries beside them (the staged
// image, the journal, the release notes, the protection) fall back to an absent value, an empty
// list or a fixed text.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/os_release.hpp"
#include "os_actions/firmware.hpp"
#include "panes/updates/update_host.hpp"

namespace panes::updates {

using Change = std::expected<void, std::string>;
using CommandResult = std::expected<bounded_command::Output, std::string>;

enum class TimerState : std::uint8_t { off = 0, on = 1, unknown = 2 };

struct OsReleaseStatus {
  std::string pretty_name;
  std::optional<std::string> staged;
  friend bool operator==(const OsReleaseStatus&, const OsReleaseStatus&) = default;
};

struct UpdateServiceStatus {
  std::vector<std::string> journal_lines;  // oldest first, at most six
  std::optional<std::string> release_notes_link;
  std::optional<std::string> rollback_protection;
  friend bool operator==(const UpdateServiceStatus&, const UpdateServiceStatus&) = default;
};

struct FirmwareInventory {
  std::vector<os_actions::firmware::FirmwareUpdate> updates;
  std::vector<os_actions::firmware::FirmwareHistoryEntry> history;
};

using UpdatePolicy = std::map<std::string, std::string>;

// ---- names and texts ----

inline constexpr std::string_view kAutoUpdateTimer = "bootc-fetch-apply-updates.timer";
inline constexpr std::string_view kUpdateServiceUnit = "bootc-fetch-apply-updates.service";
inline constexpr std::string_view kRollbackConfirmTimer = "zorv-rollback-confirm.timer";
inline constexpr std::string_view kDeploymentUpdateUnit = "zorv-deployment-update.service";
inline constexpr std::string_view kDeploymentRollbackUnit = "zorv-deployment-rollback.service";

inline constexpr std::string_view kScheduleSystem = "System schedule";
inline constexpr std::string_view kScheduleDaily = "Daily";
inline constexpr std::string_view kScheduleWeekly = "Weekly";

inline constexpr std::string_view kUnknownSchedule = "unknown update schedule";
inline constexpr std::string_view kInvalidPolicyAction = "invalid update policy action";
inline constexpr std::string_view kUpdateFallback = "update service failed; see its system journal";
inline constexpr std::string_view kRollbackFallback =
    "zorv-deployment-rollback.service failed; see journalctl -u zorv-deployment-rollback.service";
inline constexpr std::string_view kDefaultOsName = "Zorv (Fedora bootc)";
inline constexpr std::string_view kStagedFallback = "Update staged for next boot";
inline constexpr std::string_view kRollbackImageFallback = "the previous image";

inline constexpr std::chrono::seconds kReadTimeout{10};
inline constexpr std::chrono::seconds kChangeTimeout{30};
inline constexpr std::chrono::seconds kUpdateTimeout{1800};
inline constexpr std::chrono::seconds kRollbackTimeout{300};

// The three schedule labels in the order the pane offers them.
[[nodiscard]] const std::vector<std::string>& schedule_labels();

// ---- free operations ----

// The command's output whatever its exit status, or "<program> command failed: <error>".
[[nodiscard]] CommandResult run_command(UpdateHost& host, Program program, const std::vector<std::string>& args,
                                        std::chrono::seconds timeout);
// Standard error as one text for a person: valid UTF-8, no control characters but newline and
// tab, at most 512 characters, trimmed.
[[nodiscard]] std::string command_failure_text(std::string_view stderr_bytes);

[[nodiscard]] UpdatePolicy parse_update_policy(std::string_view text);
// The policy the file holds; an empty one (the system's defaults) when there is no file. Not read,
// with why, when the file is there and could not be read.
using PolicyReading = std::expected<UpdatePolicy, std::string>;
[[nodiscard]] PolicyReading read_update_policy(UpdateHost& host);
[[nodiscard]] std::string schedule_of(const UpdatePolicy& policy);
[[nodiscard]] bool metered_allowed(const UpdatePolicy& policy);
// Starts the policy unit for one of the five actions; any other runs nothing.
[[nodiscard]] Change apply_update_policy(UpdateHost& host, std::string_view action);

// The timer's state as `systemctl is-enabled` names it: on, off, or unknown for a timer that is not
// installed or stands in a state the switch does not (static, masked, …). Not read, with why, when
// systemctl could not run or failed without naming a state.
using TimerReading = std::expected<TimerState, std::string>;
[[nodiscard]] TimerReading read_auto_update_timer(UpdateHost& host);

// `status.staged`, when present and not null: its version, else its image reference, else the
// fixed text. None for text that is not JSON or has no staged entry.
[[nodiscard]] std::optional<std::string> parse_staged_image(std::string_view json);
// `status.rollback`, when present and not null: its image reference, else its version, else the
// fixed text.
[[nodiscard]] std::optional<std::string> parse_rollback_image(std::string_view json);
// The first https link of at most 512 bytes under the documentation keys, depth first.
[[nodiscard]] std::optional<std::string> image_links(const nlohmann::ordered_json& value);
[[nodiscard]] std::optional<std::string> release_notes_link(std::string_view json);
// The journal's lines without control characters, each cut to 220 characters; blank lines and
// journalctl's "-- No entries --" are left out.
[[nodiscard]] std::vector<std::string> journal_tail(std::string_view text);
[[nodiscard]] std::string rollback_protection_text(bool protected_boot, const std::optional<std::string>& rollback);

// The rollback image from `bootc status`: none when the machine keeps no previous image. Not read
// when bootc could not run, failed, or answered what is not JSON: that says nothing of the images.
using RollbackReading = std::expected<std::optional<std::string>, std::string>;
[[nodiscard]] RollbackReading read_update_status(UpdateHost& host);
[[nodiscard]] OsReleaseStatus read_os_release(UpdateHost& host,
                                              const std::filesystem::path& os_release = std::filesystem::path(util::kOsReleasePath));
[[nodiscard]] UpdateServiceStatus probe_update_service_status(UpdateHost& host, const std::optional<std::string>& rollback);

using TextSource = std::function<std::expected<std::string, std::string>()>;
// "<date> <clock>" with the 24-hour clock, each part empty when its service fails, trimmed.
[[nodiscard]] std::string current_timestamp_text(const TextSource& date, const TextSource& clock);
// The same in the zone `device_zone` names, or in UTC when it names none (the time service did not
// answer).
using ZoneSource = std::function<std::optional<std::string>()>;
using ZonedTextSource = std::function<std::expected<std::string, std::string>(std::string_view zone)>;
[[nodiscard]] std::string current_timestamp_text(const ZoneSource& device_zone, const ZonedTextSource& date,
                                                 const ZonedTextSource& clock);
// Now in the device's zone as the time service names it. It may wait on that service: call it on
// a worker.
[[nodiscard]] std::string current_timestamp_text();

// Refreshes the firmware metadata, then reads the updates and the history; the first failure's
// text ends it.
[[nodiscard]] std::expected<FirmwareInventory, std::string> firmware_inventory();

// ---- the pane's interfaces ----

class UpdateBackend {
 public:
  virtual ~UpdateBackend() = default;
  [[nodiscard]] virtual TimerReading read_auto_update_timer() const = 0;
  [[nodiscard]] virtual Change set_auto_update_timer(bool enabled) const = 0;
  [[nodiscard]] virtual RollbackReading read_update_status() const = 0;
  [[nodiscard]] virtual Change run_deployment_rollback() const = 0;
  // None: no schedule is offered on this machine. Not read, with why, when the policy was not.
  [[nodiscard]] virtual std::expected<std::optional<std::string>, std::string> parse_schedule() const = 0;
  [[nodiscard]] virtual Change set_update_schedule(std::string_view label) const = 0;
  [[nodiscard]] virtual std::expected<std::optional<bool>, std::string> read_metered_policy() const = 0;
  [[nodiscard]] virtual Change set_metered_policy(bool allow) const = 0;
  [[nodiscard]] virtual Change run_deployment_update() const = 0;
  [[nodiscard]] virtual std::expected<FirmwareInventory, std::string> firmware_inventory() const = 0;
};

class RebootBackend {
 public:
  virtual ~RebootBackend() = default;
  [[nodiscard]] virtual Change restart() const = 0;
};

// The backend over a host; it keeps no state of its own, so workers may share it.
class SystemUpdateBackend final : public UpdateBackend {
 public:
  explicit SystemUpdateBackend(std::shared_ptr<UpdateHost> host);
  TimerReading read_auto_update_timer() const override;
  Change set_auto_update_timer(bool enabled) const override;
  RollbackReading read_update_status() const override;
  Change run_deployment_rollback() const override;
  std::expected<std::optional<std::string>, std::string> parse_schedule() const override;
  Change set_update_schedule(std::string_view label) const override;
  std::expected<std::optional<bool>, std::string> read_metered_policy() const override;
  Change set_metered_policy(bool allow) const override;
  Change run_deployment_update() const override;
  std::expected<FirmwareInventory, std::string> firmware_inventory() const override;

  [[nodiscard]] const std::shared_ptr<UpdateHost>& host() const { return m_host; }

 private:
  std::shared_ptr<UpdateHost> m_host;
};

class SystemReboot final : public RebootBackend {
 public:
  explicit SystemReboot(std::shared_ptr<UpdateHost> host);
  Change restart() const override;

 private:
  std::shared_ptr<UpdateHost> m_host;
};

}  // namespace panes::updates
