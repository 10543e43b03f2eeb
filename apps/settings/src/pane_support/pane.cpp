/*
 * Holds the fixed tables behind the pane lookups and the text search that runs over them. `kPanes`
 * and `kKeywords` are indexed directly by the `Pane` byte, so their rows must keep the numbering
 * of the enum, while `kSidebarOrder` carries the listing order on its own. The accessors index
 * without a range check, so a raw byte has to pass through `pane_from_byte` first. The data is
 * constant and lives as long as the program, so the views and spans handed out never dangle.
 * `matches_query` reads the same titles, descriptions and keywords, so rewording one also changes
 * what a search finds.
 */
#include "pane_support/pane.hpp"

#include "base/text.hpp"
#include "pane_support/query_text.hpp"

#include <string>

namespace settings_app {
namespace {

using namespace std::string_view_literals;

// Rows are filled by position, and the first three fields share a type: swapping a title and a
// description still compiles.
struct PaneRow {
  // Compared byte for byte by `pane_from_id`. "default-apps" is the one id with a hyphen where the
  // others use an underscore, so ids cannot be derived from a naming pattern.
  std::string_view id;
  std::string_view title;
  std::string_view description;
  // Not unique: 71 serves both "devices_sync" and "external_accounts", and 66 both "appearance"
  // and "agent_models", so an icon cannot identify a pane.
  std::uint8_t icon;
  // Kept separately from `kSidebarOrder`, where the panes of one group stand next to each other.
  // Moving a pane to another group means changing both places, or its group is split in the list.
  PaneGroup group;
};

// Indexed by the `Pane` byte.
constexpr std::array<PaneRow, kPaneCount> kPanes{{
    {"network", "Network", "Wi-Fi, wired connections, and VPN", 7, PaneGroup::Connectivity},
    {"bluetooth", "Bluetooth", "Pair and manage Bluetooth devices", 8, PaneGroup::Connectivity},
    {"devices_sync", "Devices & Sync", "Copies, remote access, and server roles", 71,
     PaneGroup::Devices},
    {"sound", "Sound", "Output, input, volume, and system sounds", 89, PaneGroup::Devices},
    {"displays", "Displays", "Resolution, scale, arrangement, and brightness", 9,
     PaneGroup::Devices},
    {"mouse_keyboard", "Mouse & Keyboard",
     "Typing, spelling, input sources, and pointer behaviour", 2, PaneGroup::Devices},
    {"keyboard_shortcuts", "Keyboard Shortcuts", "System and workspace keyboard shortcuts", 3,
     PaneGroup::Devices},
    {"time_date", "Time & Date", "Clock, time zone, and how dates display", 85, PaneGroup::System},
    {"users", "Users", "Accounts on this device and their roles", 4, PaneGroup::System},
    {"printers", "Printers", "Printers, queues, and recent jobs", 5, PaneGroup::Devices},
    {"power", "Power", "Battery, power profile, and automatic suspend", 10, PaneGroup::System},
    {"appearance", "Appearance", "Theme, contrast, motion, and text size", 66, PaneGroup::System},
    {"accessibility", "Accessibility", "Vision, pointer, typing, and hearing assists", 67,
     PaneGroup::System},
    {"notifications", "Notifications", "Banners, previews, sounds, and Do Not Disturb", 73,
     PaneGroup::System},
    {"default-apps", "Apps & Files", "Your preferred apps for links and file types", 0,
     PaneGroup::System},
    {"storage", "Storage", "Apps, data, cache, and synced files", 56, PaneGroup::System},
    {"external_accounts", "External Accounts", "Accounts shared with compatible installed apps", 71,
     PaneGroup::AccountsPermissions},
    {"agent_models", "Agent Models", "Providers, local models, and the model agents use", 66,
     PaneGroup::AccountsPermissions},
    {"region_formats", "Region & Formats", "Currency, date, time, and measurement units", 6,
     PaneGroup::System},
    {"permissions", "Device Privacy & Security",
     "This device's privacy and security; workspace access is managed per workspace", 11,
     PaneGroup::AccountsPermissions},
    {"updates", "Updates", "Operating-system and firmware updates", 76, PaneGroup::Maintenance},
    {"about", "About", "Device identity and transfer", 70, PaneGroup::Maintenance},
}};

// Both "wifi" and "wi-fi" are needed, since matching does not drop hyphens.
constexpr std::array kNetworkKeywords{"wifi"sv, "wi-fi"sv, "wired"sv, "ethernet"sv, "vpn"sv,
                                      "wireguard"sv, "proxy"sv, "internet"sv, "connection"sv};
// "keyboard" and "mouse" are listed here as well, so those queries bring up this pane beside Mouse
// & Keyboard. Overlap between panes is allowed: each pane is judged on its own.
constexpr std::array kBluetoothKeywords{"pair"sv,       "pairing"sv,  "device"sv,  "headphones"sv,
                                        "keyboard"sv,   "mouse"sv,    "wireless"sv};
// A short entry beside a longer one is not redundant. The query "gamepad setup" contains "gamepad"
// but not "typed gamepad", so only the short entry matches it.
constexpr std::array kDevicesSyncKeywords{
    "sync"sv,          "continuity"sv,        "devices"sv,           "server"sv,
    "host"sv,          "remote control"sv,    "relay"sv,             "copies"sv,
    "files"sv,         "clipboard"sv,         "file transfer"sv,     "realtime sessions"sv,
    "wi-fi settings"sv, "media handoff"sv,    "display extension"sv, "notification mirroring"sv,
    "gamepad"sv,       "typed gamepad"sv,     "handoff"sv,           "privacy"sv};
// Typing "mic" would already match inside "microphone"; the separate entry is what lets a longer
// query such as "usb mic" match.
constexpr std::array kSoundKeywords{"audio"sv,   "volume"sv, "mute"sv,   "microphone"sv,
                                    "mic"sv,     "speaker"sv, "output"sv, "input"sv,
                                    "device"sv,  "system sounds"sv};
constexpr std::array kDisplaysKeywords{"monitor"sv,    "screen"sv,     "resolution"sv,
                                       "scale"sv,      "brightness"sv, "night light"sv,
                                       "blue light"sv, "arrangement"sv, "external"sv};
constexpr std::array kMouseKeyboardKeywords{
    "pointer"sv,    "trackpad"sv, "touchpad"sv,      "scroll"sv,   "natural scrolling"sv,
    "tap to click"sv, "key repeat"sv, "layout"sv,    "cursor"sv,   "spell checker"sv,
    "spelling"sv,   "autocorrect"sv, "auto-correct"sv};
// The title already answers the query "shortcuts", but a title is only searched for the whole
// query. The keyword covers longer ones such as "change shortcuts".
constexpr std::array kKeyboardShortcutsKeywords{"shortcuts"sv,    "hotkeys"sv,      "keybindings"sv,
                                                "keys"sv,         "combinations"sv, "accelerators"sv,
                                                "workspace"sv};
constexpr std::array kTimeDateKeywords{"clock"sv,    "timezone"sv,       "time zone"sv, "ntp"sv,
                                       "24-hour"sv,  "automatic time"sv, "calendar"sv};
constexpr std::array kUsersKeywords{"accounts"sv, "people"sv, "administrator"sv,
                                    "admin"sv,    "login"sv,  "roles"sv};
constexpr std::array kPrintersKeywords{"cups"sv, "print"sv, "queue"sv,
                                       "job"sv,  "paper"sv, "scanner"sv};
constexpr std::array kPowerKeywords{"battery"sv,     "charge"sv,      "energy"sv,
                                    "power profile"sv, "performance"sv, "power saver"sv,
                                    "suspend"sv,     "sleep"sv,       "screen blank"sv};
constexpr std::array kAppearanceKeywords{"theme"sv,         "dark mode"sv,     "light mode"sv,
                                         "contrast"sv,      "high contrast"sv, "reduce motion"sv,
                                         "text size"sv,     "font"sv,          "wallpaper"sv,
                                         "color"sv};
// "high contrast", "reduce motion" and "text size" also stand under Appearance, so these queries
// list both panes.
constexpr std::array kAccessibilityKeywords{
    "a11y"sv,          "accessibility"sv, "universal access"sv, "screen reader"sv,
    "orca"sv,          "on-screen keyboard"sv, "osk"sv,         "cursor size"sv,
    "large cursor"sv,  "pointer size"sv,  "sticky keys"sv,      "slow keys"sv,
    "visual alerts"sv, "high contrast"sv, "reduce motion"sv,    "text size"sv,
    "zoom"sv};
// "dnd" is no substring of "do not disturb", so the abbreviation needs its own entry.
constexpr std::array kNotificationsKeywords{"notification"sv, "notify"sv, "banner"sv, "alert"sv,
                                            "do not disturb"sv, "dnd"sv,  "focus"sv,  "quiet"sv,
                                            "sounds"sv,       "lock screen"sv, "previews"sv,
                                            "badge"sv};
constexpr std::array kDefaultAppsKeywords{"default app"sv, "open with"sv, "file association"sv,
                                          "handler"sv,     "browser"sv,   "mail"sv,
                                          "pdf"sv};
constexpr std::array kStorageKeywords{"disk space"sv, "cache"sv,        "cleanup"sv,
                                      "app data"sv,   "synced files"sv, "backup"sv};
constexpr std::array kExternalAccountsKeywords{"email"sv,   "mail"sv,   "imap"sv,      "smtp"sv,
                                               "calendar"sv, "caldav"sv, "webdav"sv,   "nextcloud"sv,
                                               "sync"sv,    "cloud"sv};
// The whole-word rule protects "ai" only when it is looked up inside the query. The query "ai"
// itself still matches "mail" and "email" in other panes, because a query may be any fragment of a
// keyword.
constexpr std::array kAgentModelsKeywords{"agent"sv,    "ai"sv,          "model"sv,  "models"sv,
                                          "provider"sv, "openai"sv,      "anthropic"sv,
                                          "api key"sv,  "vllm"sv,        "local model"sv,
                                          "ollama"sv,   "llm"sv,         "tool calling"sv};
constexpr std::array kRegionFormatsKeywords{"locale"sv,      "language"sv,    "currency"sv,
                                            "date format"sv, "time format"sv, "units"sv,
                                            "measurement"sv, "metric"sv,      "imperial"sv};
constexpr std::array kPermissionsKeywords{"roles"sv,       "access"sv,      "sandbox"sv,
                                          "grants"sv,      "file access"sv, "collaboration"sv,
                                          "security"sv,    "privacy"sv,     "encryption"sv,
                                          "secure boot"sv, "firewall"sv,    "camera"sv,
                                          "microphone"sv};
constexpr std::array kUpdatesKeywords{"software"sv, "upgrade"sv,  "version"sv, "bootc"sv,
                                      "firmware"sv, "rollback"sv, "release"sv};
// "version" is shared with Updates and "backup" with Storage, so either query lists two panes or
// more.
constexpr std::array kAboutKeywords{"device"sv,   "identity"sv,        "os"sv,
                                    "kernel"sv,   "hostname"sv,        "system"sv,
                                    "version"sv,  "fingerprint"sv,     "backup"sv,
                                    "portable backup"sv, "encrypted backup"sv, "recovery"sv};

// Indexed by the `Pane` byte.
constexpr std::array<std::span<const std::string_view>, kPaneCount> kKeywords{{
    kNetworkKeywords,
    kBluetoothKeywords,
    kDevicesSyncKeywords,
    kSoundKeywords,
    kDisplaysKeywords,
    kMouseKeyboardKeywords,
    kKeyboardShortcutsKeywords,
    kTimeDateKeywords,
    kUsersKeywords,
    kPrintersKeywords,
    kPowerKeywords,
    kAppearanceKeywords,
    kAccessibilityKeywords,
    kNotificationsKeywords,
    kDefaultAppsKeywords,
    kStorageKeywords,
    kExternalAccountsKeywords,
    kAgentModelsKeywords,
    kRegionFormatsKeywords,
    kPermissionsKeywords,
    kUpdatesKeywords,
    kAboutKeywords,
}};

// Indexed by the `PaneGroup` byte, so the labels must keep the order of that enum. A label left
// out would still compile and leave an empty one at the end.
constexpr std::array<std::string_view, kGroupCount> kGroupLabels{
    "Connectivity", "Devices", "System", "Accounts & Permissions", "Maintenance"};

// Must name each pane exactly once. A missing entry would still compile: the last slot would
// become byte 0, listing Network twice, and the omitted pane could no longer be found by
// `pane_from_id`, which walks this table.
constexpr std::array<Pane, kPaneCount> kSidebarOrder{
    Pane::Network,          Pane::Bluetooth,      Pane::DevicesSync,   Pane::Sound,
    Pane::Displays,         Pane::MouseKeyboard,  Pane::KeyboardShortcuts, Pane::Printers,
    Pane::Appearance,       Pane::Accessibility,  Pane::Notifications, Pane::DefaultApps,
    Pane::Storage,          Pane::Power,          Pane::TimeDate,      Pane::Users,
    Pane::RegionFormats,    Pane::ExternalAccounts, Pane::AgentModels, Pane::Permissions,
    Pane::Updates,          Pane::About,
};

// Precondition: the byte is within 0..21. The index is not checked, so `kNoPane` cast to a `Pane`
// would read past the table.
const PaneRow& row(Pane pane) { return kPanes[static_cast<std::size_t>(pane)]; }

}  // namespace

std::string_view id(Pane pane) { return row(pane).id; }
std::string_view title(Pane pane) { return row(pane).title; }
std::string_view description(Pane pane) { return row(pane).description; }
// The length varies by pane, 7 entries for Bluetooth and 20 for Devices & Sync, hence a span
// without a fixed extent.
std::span<const std::string_view> keywords(Pane pane) {
  return kKeywords[static_cast<std::size_t>(pane)];
}
std::uint8_t icon(Pane pane) { return row(pane).icon; }
PaneGroup group(Pane pane) { return row(pane).group; }

std::span<const std::string_view, kGroupCount> group_labels() { return kGroupLabels; }
std::string_view group_label(PaneGroup group) {
  return kGroupLabels[static_cast<std::size_t>(group)];
}
std::span<const Pane, kPaneCount> sidebar_order() { return kSidebarOrder; }

// One comparison is enough because the enum runs from 0 to 21 without gaps: 21 gives About, while
// 22 and `kNoPane` give nothing.
std::optional<Pane> pane_from_byte(std::uint8_t value) {
  if (value >= kPaneCount) return std::nullopt;
  return static_cast<Pane>(value);
}

// A linear search over 22 entries. The ids are distinct, so the order of the walk does not affect
// the answer. "Network" and "default_apps" find nothing, and neither does an empty id.
std::optional<Pane> pane_from_id(std::string_view pane_id) {
  for (Pane pane : kSidebarOrder) {
    if (id(pane) == pane_id) return pane;
  }
  return std::nullopt;
}

// Tries title, description and then keywords, stopping at the first hit. The answer is only yes or
// no, so the order carries no ranking.
bool matches_query(Pane pane, std::string_view query) {
  // Folded once here and reused for all comparisons below. Only the ends are trimmed, so two
  // spaces typed inside "night light" keep it from matching.
  const std::string q = base::text::ascii_lower(base::text::trim(query));
  // A blank query keeps every pane, so an empty search field filters nothing out.
  if (q.empty()) return true;
  // Titles and descriptions are stored in display case, so they are folded on each call. The whole
  // query must occur in the text: "blue" is found in "bluetooth", but "bluetooth mouse" is not.
  if (base::text::ascii_lower(title(pane)).find(q) != std::string::npos) return true;
  if (base::text::ascii_lower(description(pane)).find(q) != std::string::npos) return true;
  // Keywords are compared as stored. As the query holds no A-Z by now, an entry with a capital
  // letter could not be found by its full spelling.
  for (std::string_view keyword : keywords(pane)) {
    // Lets a half-typed word match: "bright" finds Displays through "brightness".
    if (keyword.find(q) != std::string_view::npos) return true;
    // A keyword found inside the query only counts as a whole word: otherwise a short keyword
    // such as "ai" or "os" would match "mail" or "ghost".
    if (contains_whole_word(q, keyword)) return true;
  }
  return false;
}

}  // namespace settings_app
