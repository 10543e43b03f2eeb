#pragma once
// The fixed catalogue of the 22 preference panes: what the shell, the sidebar, in-app search and
// the desktop search provider know about a pane without building it. Pure data, no state.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace settings_app {

// Stored in one byte; the numbering is stable and differs from the sidebar order.
enum class Pane : std::uint8_t {
  Network = 0,
  Bluetooth = 1,
  DevicesSync = 2,
  Sound = 3,
  Displays = 4,
  MouseKeyboard = 5,
  KeyboardShortcuts = 6,
  TimeDate = 7,
  Users = 8,
  Printers = 9,
  Power = 10,
  Appearance = 11,
  Accessibility = 12,
  Notifications = 13,
  DefaultApps = 14,
  Storage = 15,
  ExternalAccounts = 16,
  AgentModels = 17,
  RegionFormats = 18,
  Permissions = 19,
  Updates = 20,
  About = 21,
};

inline constexpr std::size_t kPaneCount = 22;
inline constexpr std::size_t kGroupCount = 5;
// The byte that stands for "no pane" wherever one is optional (pending selection, matchers).
// It is never a `Pane`.
inline constexpr std::uint8_t kNoPane = 255;

// Sidebar groups, shown in this order.
enum class PaneGroup : std::uint8_t {
  Connectivity = 0,
  Devices = 1,
  System = 2,
  AccountsPermissions = 3,
  Maintenance = 4,
};

[[nodiscard]] std::string_view id(Pane pane);
[[nodiscard]] std::string_view title(Pane pane);
[[nodiscard]] std::string_view description(Pane pane);
// Stored in lower case, in a fixed order; never re-cased when matching.
[[nodiscard]] std::span<const std::string_view> keywords(Pane pane);
// Variant number of the toolkit's icon enumeration.
[[nodiscard]] std::uint8_t icon(Pane pane);
[[nodiscard]] PaneGroup group(Pane pane);

// The group labels in group order ("Connectivity" ... "Maintenance").
[[nodiscard]] std::span<const std::string_view, kGroupCount> group_labels();
[[nodiscard]] std::string_view group_label(PaneGroup group);
// The one order in which panes are ever listed.
[[nodiscard]] std::span<const Pane, kPaneCount> sidebar_order();

// A pane from its byte; nothing for 255 or any other byte outside 0..21.
[[nodiscard]] std::optional<Pane> pane_from_byte(std::uint8_t value);
// A pane from its id ("network", "default-apps", ...), exact and case-sensitive.
[[nodiscard]] std::optional<Pane> pane_from_id(std::string_view pane_id);

// Whether the pane matches the search text typed by the person: its title, description or one
// of its keywords, compared after trimming white space and folding A-Z only.
[[nodiscard]] bool matches_query(Pane pane, std::string_view query);

}  // namespace settings_app
