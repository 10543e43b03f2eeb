#pragma once
// The Power pane's fixed option lists: what its controls show, what the catalogue's Power section
// offers and what the runner accepts in a power request are these very labels.
#include <array>
#include <cstdint>
#include <string_view>

namespace panes::power {

struct TimeoutEntry {
  std::string_view label;
  std::uint32_t minutes;  // 0: never
};

// Screen blank and automatic lock delays.
inline constexpr std::array<TimeoutEntry, 6> kScreenDelays = {{
    {"1 minute", 1},
    {"5 minutes", 5},
    {"10 minutes", 10},
    {"15 minutes", 15},
    {"30 minutes", 30},
    {"Never", 0},
}};

// Idle suspend delays, also of each power profile.
inline constexpr std::array<TimeoutEntry, 7> kSuspendDelays = {{
    {"5 minutes", 5},
    {"10 minutes", 10},
    {"15 minutes", 15},
    {"30 minutes", 30},
    {"45 minutes", 45},
    {"1 hour", 60},
    {"Never", 0},
}};

// What the profile card shows, and a profile request is refused with, without a profile service.
inline constexpr std::string_view kProfilesUnavailable = "Power-profile service unavailable";

// In the order of the profile and action enumerations.
inline constexpr std::array<std::string_view, 3> kProfileLabels = {"Power Saver", "Balanced", "Performance"};
inline constexpr std::array<std::string_view, 3> kActionLabels = {"Suspend", "Lock screen", "Do nothing"};

// The suspend-delay slots a request may name: the default one and one per profile.
inline constexpr std::array<std::string_view, 4> kSuspendSlots = {"default", "saver", "balanced", "performance"};

}  // namespace panes::power
