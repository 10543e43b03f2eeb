#pragma once
// The Displays pane's section "settings.section:displays": brightness, automatic brightness, Night
// Light and its warmth, the desktop scale, one item per connected output with its settings, and
// apply / keep / revert of the staged layout. Rebuilt from the live hardware snapshot on every
// request. The binders hand the pane exactly the specifications that are published.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/catalogue.hpp"
#include "actions/encoders.hpp"
#include "settings_store/hardware/display_snapshot.hpp"

namespace actions {

inline constexpr std::string_view kDisplaysSectionId = "settings.section:displays";
inline constexpr std::string_view kDisplaysSectionTitle = "Displays";
inline constexpr std::string_view kDisplayOutputItem = "settings.display-output";

// The whole section from the live snapshot (without "open").
[[nodiscard]] Resource displays_section();
// The same from a given snapshot (none: the desktop-wide and transaction actions only).
[[nodiscard]] Resource displays_section_from(const std::optional<settings_store::hardware::DisplayHardwareSnapshot>& snapshot);
[[nodiscard]] Resource displays_section_with(ActionSpec spec);
// "settings.display-output:<connector>" titled with the connector, holding `spec`.
[[nodiscard]] Resource display_output_resource(std::string_view connector, ActionSpec spec);

// ---- Binders of the Displays pane ----------------------------------------------------------

// "auto_brightness" or "night_light".
[[nodiscard]] std::optional<ActionBinding<bool>> display_toggle_specs(std::string_view action_id);
// "brightness".
[[nodiscard]] std::optional<ActionBinding<double>> brightness_spec(std::string_view action_id);
// "night_light_temperature".
[[nodiscard]] std::optional<ActionBinding<std::string>> night_light_warmth_spec(std::string_view action_id);
// Any action of the full live section ("apply", "confirm", "revert").
[[nodiscard]] std::optional<UnitBinding> bind_display_action(std::string_view action_id);
// "enabled", "primary", "hdr" or "vrr" of the output.
[[nodiscard]] std::optional<ActionBinding<bool>> display_output_toggle_specs(std::string_view action_id,
                                                                             std::string_view connector);
// "scale", "position", "mirror", "mode", "transform" or "color-profile" of the output, over 1 to
// 128 labels.
[[nodiscard]] std::optional<ActionBinding<std::string>> display_output_choice_spec(
    std::string_view action_id, std::string_view connector, const std::vector<std::string>& labels);

}  // namespace actions
