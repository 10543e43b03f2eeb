#pragma once
// The texts the Displays pane's choice controls hold and offer, and their values: global and
// per-output scales, rotations, Night Light warmths, positions, mirroring and colour profiles.
// The catalogue's Displays section offers exactly these labels.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings_store/hardware/display_snapshot.hpp"
#include "settings_store/hardware/output_mode.hpp"

namespace panes::display {

using settings_store::hardware::OutputTransform;

struct LabelledValue {
  std::string_view label;
  double value;
};

inline constexpr std::array<LabelledValue, 5> kScaleLabels = {
    {{"100%", 1.0}, {"125%", 1.25}, {"150%", 1.5}, {"175%", 1.75}, {"200%", 2.0}}};
inline constexpr std::array<LabelledValue, 3> kNightLightLabels = {
    {{"Subtle \u00b7 4500 K", 4500.0}, {"Warm \u00b7 3700 K", 3700.0}, {"Very warm \u00b7 2800 K", 2800.0}}};
inline constexpr std::array<std::string_view, 4> kTransformLabels = {"Landscape", "Portrait right", "Upside down",
                                                                     "Portrait left"};
inline constexpr std::array<std::string_view, 4> kDirections = {"Left", "Right", "Above", "Below"};

inline constexpr std::string_view kAutomaticPosition = "Automatic";
inline constexpr std::string_view kExtendWorkspace = "Extend workspace";
inline constexpr std::string_view kSystemDefaultProfile = "System default";
inline constexpr std::string_view kBuiltInDisplay = "Built-in display";

// The entry whose value is nearest; the earlier one on a tie.
[[nodiscard]] std::string_view nearest_label(std::span<const LabelledValue> table, double value);
// The value of the entry whose label is exactly the text.
[[nodiscard]] std::optional<double> value_of_label(std::span<const LabelledValue> table, std::string_view label);
[[nodiscard]] std::vector<std::string> labels_of(std::span<const LabelledValue> table);

// A scale read back from its label is the one held when no further from it than a rounding.
inline constexpr double kScaleEpsilon = 2.220446049250313e-16;
[[nodiscard]] std::string scale_label(double scale);
[[nodiscard]] std::optional<double> scale_from_label(std::string_view label);
[[nodiscard]] std::string night_light_label(std::uint32_t kelvin);
[[nodiscard]] std::optional<std::uint32_t> night_light_from_label(std::string_view label);
[[nodiscard]] std::string transform_label(OutputTransform transform);
[[nodiscard]] std::optional<OutputTransform> transform_from_label(std::string_view label);
[[nodiscard]] std::vector<std::string> transform_labels();

// "Left of DELL U2723QE".
[[nodiscard]] std::string position_label(std::string_view direction, std::string_view other_name);
// "Mirror DELL U2723QE".
[[nodiscard]] std::string mirror_label(std::string_view other_name);
// How many colour profiles an output offers as choices besides "System default".
inline constexpr std::size_t kMaxProfileChoices = 127;

// The one label of a colour profile, wherever one is shown, offered or matched:
// "<description> · <id>" for a profile the output describes, else the id itself.
[[nodiscard]] std::string profile_label(const settings_store::hardware::OutputDescriptor& output, std::string_view id);
// "System default", then the label of each of the first `limit` profiles.
[[nodiscard]] std::vector<std::string> profile_labels(const settings_store::hardware::OutputDescriptor& output,
                                                      std::size_t limit);

// How a person tells the output apart: "Built-in display" for a panel, else its name (its connector
// when it has none), followed by " · <card>" when the outputs span several cards.
[[nodiscard]] std::string display_name_of(const settings_store::hardware::OutputDescriptor& output);

// "display.output.<connector>.<field>".
[[nodiscard]] std::string output_control_id(std::string_view connector, std::string_view field);

}  // namespace panes::display
