// The parts of each pane that stands on a service chosen at start: the one table the catalogue,
// the runner and the pane factory read (see backend_choice.hpp).
#include <array>

#include <nlohmann/json.hpp>

#include "pane_support/backend_choice.hpp"

namespace settings_app::backend_choice {
namespace {

// A part with no list publishes the rest of its pane.
constexpr std::span<const PartAction> kRest{};

constexpr std::array<Part, 1> kNetworkParts = {{{"network", "Networking", Backend::network, kRest}}};
constexpr std::array<Part, 1> kBluetoothParts = {{{"bluetooth", "Bluetooth", Backend::bluetooth, kRest}}};
constexpr std::array<Part, 1> kSoundParts = {{{"sound", "Sound", Backend::audio, kRest}}};
constexpr std::array<Part, 1> kPrintersParts = {{{"printers", "Printing", Backend::printers, kRest}}};

// The backlight serves the brightness row only; Night Light, its warmth, automatic brightness,
// the scale, the outputs of the compositor's snapshot and the layout transaction are the program's
// own and stand without it.
constexpr std::array<PartAction, 1> kBrightness = {{{"", "brightness", "SetBrightness"}}};
constexpr std::array<Part, 2> kDisplaysParts = {{
    {"brightness", "Brightness", Backend::display, kBrightness},
    {"display-settings", "Display settings", std::nullopt, kRest},
}};

// The clock format is a preference of the settings file; the time service gives the rest.
constexpr std::array<PartAction, 1> kClockFormat = {{{"", "24-hour", "SetHourCycle"}}};
constexpr std::array<Part, 2> kTimeDateParts = {{
    {"clock-format", "The clock format", std::nullopt, kClockFormat},
    {"time", "The time service", Backend::time, kRest},
}};

constexpr std::array<PartAction, 2> kFirmware = {{
    {"", "refresh-firmware", "RefreshFirmware"},
    {"", "install-firmware", "InstallFirmware"},
}};
constexpr std::array<Part, 2> kUpdatesParts = {{
    {"operating-system", "The update service", Backend::updates, kRest},
    {"firmware", "The firmware service", Backend::firmware, kFirmware},
}};

// The profiles are the power-profile service's; the battery, its cap and the preferences of the
// settings file stand without it.
constexpr std::array<PartAction, 1> kProfile = {{{"", "profile", "SetProfile"}}};
constexpr std::array<Part, 2> kPowerParts = {{
    {"profiles", "The power-profile service", Backend::power, kProfile},
    {"power-settings", "Power settings", std::nullopt, kRest},
}};

// Automatic login is the accounts daemon's; everything else of an account is its files and tools.
constexpr std::array<PartAction, 1> kAutomaticLogin = {{{"settings.user:", "set-autologin", "SetAutologin"}}};
constexpr std::array<Part, 2> kUsersParts = {{
    {"automatic-login", "The accounts service", Backend::accounts, kAutomaticLogin},
    {"accounts", "The account files", Backend::users, kRest},
}};

bool names(const PartAction& entry, std::string_view resource_id, bool section, std::string_view action_id) {
  if (section != entry.on.empty()) return false;
  if (!section && !resource_id.starts_with(entry.on)) return false;
  return entry.action == action_id;
}

// The part naming what `matches` finds, else the pane's rest.
template <class Matches>
const Part* part_where(Pane pane, Matches matches) {
  const Part* rest = nullptr;
  for (const Part& part : parts_of(pane)) {
    if (part.publishes.empty()) {
      rest = &part;
      continue;
    }
    for (const PartAction& entry : part.publishes) {
      if (matches(entry)) return &part;
    }
  }
  return rest;
}

}  // namespace

std::span<const Part> parts_of(Pane pane) {
  switch (pane) {
    case Pane::Network: return kNetworkParts;
    case Pane::Bluetooth: return kBluetoothParts;
    case Pane::Sound: return kSoundParts;
    case Pane::Displays: return kDisplaysParts;
    case Pane::TimeDate: return kTimeDateParts;
    case Pane::Updates: return kUpdatesParts;
    case Pane::Printers: return kPrintersParts;
    case Pane::Users: return kUsersParts;
    case Pane::Power: return kPowerParts;
    default: break;
  }
  return {};
}

const Part* find_part(Pane pane, std::string_view id) {
  for (const Part& part : parts_of(pane)) {
    if (part.id == id) return &part;
  }
  return nullptr;
}

const Part* part_of_action(Pane pane, std::string_view resource_id, std::string_view action_id) {
  const bool section = resource_id.starts_with("settings.section:");
  return part_where(pane, [&](const PartAction& entry) { return names(entry, resource_id, section, action_id); });
}

const Part* part_of_request(Pane pane, std::string_view variant) {
  return part_where(pane, [&](const PartAction& entry) { return !variant.empty() && entry.request == variant; });
}

std::optional<std::string> request_variant(std::string_view payload) {
  const auto json = nlohmann::json::parse(payload, nullptr, false);
  if (json.is_string()) return json.get<std::string>();
  if (json.is_object() && json.size() == 1) return json.begin().key();
  return std::nullopt;
}

bool part_waits(const Part& part) { return part.service && being_chosen(*part.service); }

std::optional<std::string> part_unavailable(const Part& part) {
  if (!part.service) return std::nullopt;
  auto reason = unavailable_reason(*part.service);
  if (!reason) return std::nullopt;
  std::string text(part.what);
  text += " is not available on this device: ";
  text += reason->empty() ? std::string("it does not answer") : *reason;
  return text;
}

bool part_usable(const Part& part) { return !part_waits(part) && !part_unavailable(part); }

}  // namespace settings_app::backend_choice
