#pragma once
// The device-local Continuity switches and the record of their recent changes, kept as the
// "continuity" section of the local settings document. They stay on this device: settings sync
// never copies them.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"

namespace panes::device_mesh {

inline constexpr std::string_view kContinuitySection = "continuity";
// Only the latest changes stay on the device.
inline constexpr std::size_t kMaxAuditEntries = 24;

// In the fixed order of the pane and of the record.
enum class ContinuityCapability : std::uint8_t {
  clipboard,
  notifications,
  wifi_settings,
  media,
  display_input,
  file_transfer,
  realtime_sessions,
  typed_gamepad,
  app_continuations,
};
const base::json::EnumDesc& json_desc(base::json::Tag<ContinuityCapability>);

struct ContinuityCapabilityInfo {
  ContinuityCapability capability;
  std::string_view key;
  std::string_view title;
  std::string_view description;
};
inline constexpr std::array<ContinuityCapabilityInfo, 9> kContinuityCapabilities = {{
    {ContinuityCapability::clipboard, "clipboard", "Clipboard", "Share copied text and images with the current certified device."},
    {ContinuityCapability::notifications, "notifications", "Notifications", "Mirror notification content and actions to the current device."},
    {ContinuityCapability::wifi_settings, "wifi_settings", "Wi-Fi & settings", "Offer saved network and compatible personal settings."},
    {ContinuityCapability::media, "media", "Media", "Continue playback and expose media transport controls."},
    {ContinuityCapability::display_input, "display_input", "Display & input", "Allow this device to extend a display or accept remote input."},
    {ContinuityCapability::file_transfer, "file_transfer", "File transfer", "Accept explicit file sends between your certified devices."},
    {ContinuityCapability::realtime_sessions, "realtime_sessions", "Realtime sessions", "Hand off active calls and other live app sessions."},
    {ContinuityCapability::typed_gamepad, "typed_gamepad", "Typed gamepad forwarding", "Forward typed gamepad events, never an untyped input stream."},
    {ContinuityCapability::app_continuations, "app_continuations", "App continuations", "Offer app placement and bounded resume state to your certified devices."},
}};
[[nodiscard]] std::optional<ContinuityCapability> continuity_capability_from_key(std::string_view key);

struct AuditEntry {
  std::uint64_t recorded_at_secs = 0;
  std::optional<ContinuityCapability> capability;  // none: the master switch
  bool enabled = false;
  bool operator==(const AuditEntry&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<AuditEntry>);

struct ContinuityPrivacy {
  bool enabled = false;
  bool clipboard = false;
  bool notifications = false;
  bool wifi_settings = false;
  bool media = false;
  bool display_input = false;
  bool file_transfer = false;
  bool realtime_sessions = false;
  bool typed_gamepad = false;
  bool app_continuations = false;
  std::vector<AuditEntry> audit;
  bool operator==(const ContinuityPrivacy&) const = default;

  [[nodiscard]] bool capability(ContinuityCapability c) const;
  void set_capability(ContinuityCapability c, bool on);
};
const base::json::RecordDesc& json_desc(base::json::Tag<ContinuityPrivacy>);

// Appends one change and keeps only the latest kMaxAuditEntries.
void append_audit(ContinuityPrivacy& record, std::optional<ContinuityCapability> capability, bool enabled,
                  std::uint64_t recorded_at_secs);

// The section of the document at `settings_path`; the default record when there is no path, no
// document, no section or the section does not read. Only the latest kMaxAuditEntries are kept.
[[nodiscard]] ContinuityPrivacy load_continuity(const std::optional<std::filesystem::path>& settings_path);

// How every failed save of the Continuity choices begins; the cause follows it.
inline constexpr std::string_view kContinuityNotSaved = "Continuity choices were not saved: ";
// Stores the record as the section; the error is the text the pane shows.
[[nodiscard]] std::expected<void, std::string> save_continuity_policy(
    const ContinuityPrivacy& record, const std::optional<std::filesystem::path>& settings_path);

// One Continuity switch asked for: a capability, or the master switch when there is none.
struct ContinuitySwitch {
  std::optional<ContinuityCapability> capability;
  bool enabled = false;
  bool operator==(const ContinuitySwitch&) const = default;
};

// Sets the one switch in the record, as the pane shows it while its save runs.
void set_switch(ContinuityPrivacy& record, const ContinuitySwitch& change);

// Saves one switch on the section as the document holds it when the save runs, read under the
// document's lock: that switch is set and the change appended to the audit; every other switch,
// member and audit entry is kept as stored, so another program's change survives. The document
// at `settings_path`, else the user's settings document. Answers the section as saved, or the
// text the pane shows (a lock another program keeps past the limit fails too). It may wait for
// the lock: it never runs on the interface thread.
[[nodiscard]] std::expected<ContinuityPrivacy, std::string> save_continuity_switch(
    const std::optional<std::filesystem::path>& settings_path, const ContinuitySwitch& change,
    std::uint64_t recorded_at_secs);

}  // namespace panes::device_mesh
