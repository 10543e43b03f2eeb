/*
 * Translates between the values of display settings and the texts that the pane's choice controls
 * hold. Writing a label picks the nearest table entry, while reading one back needs an exact match
 * and otherwise gives nothing. Layout edits compare control texts with the labels built here, so a
 * changed format must also be changed where it is matched.
 */
#include "panes/display/display_labels.hpp"

#include <cmath>

#include <fmt/format.h>

namespace panes::display {

// The table must not be empty, since the search starts from its front entry. The strict comparison
// settles ties: 1.375 lies 0.125 from both 1.25 and 1.5, and gives "125%".
std::string_view nearest_label(std::span<const LabelledValue> table, double value) {
  std::string_view best = table.front().label;
  double best_distance = std::fabs(table.front().value - value);
  for (const auto& entry : table.subspan(1)) {
    const double d = std::fabs(entry.value - value);
    if (d < best_distance) {
      best = entry.label;
      best_distance = d;
    }
  }
  return best;
}

std::optional<double> value_of_label(std::span<const LabelledValue> table, std::string_view label) {
  for (const auto& entry : table) {
    if (entry.label == label) return entry.value;
  }
  return std::nullopt;
}

std::vector<std::string> labels_of(std::span<const LabelledValue> table) {
  std::vector<std::string> out;
  for (const auto& entry : table) out.emplace_back(entry.label);
  return out;
}

// The round trip can lose precision: 1.3 is shown as "125%", which reads back as 1.25.
std::string scale_label(double scale) { return std::string(nearest_label(kScaleLabels, scale)); }
std::optional<double> scale_from_label(std::string_view label) { return value_of_label(kScaleLabels, label); }

std::string night_light_label(std::uint32_t kelvin) {
  return std::string(nearest_label(kNightLightLabels, static_cast<double>(kelvin)));
}
std::optional<std::uint32_t> night_light_from_label(std::string_view label) {
  auto v = value_of_label(kNightLightLabels, label);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::string transform_label(OutputTransform transform) {
  const auto i = static_cast<std::size_t>(transform);
  // A value beyond the table falls back to the first label, "Landscape".
  return std::string(i < kTransformLabels.size() ? kTransformLabels[i] : kTransformLabels[0]);
}

std::optional<OutputTransform> transform_from_label(std::string_view label) {
  for (std::size_t i = 0; i < kTransformLabels.size(); ++i) {
    // The index becomes the enum value, so the table's order must follow the enumerators' numbers.
    if (kTransformLabels[i] == label) return static_cast<OutputTransform>(i);
  }
  return std::nullopt;
}

std::vector<std::string> transform_labels() { return {kTransformLabels.begin(), kTransformLabels.end()}; }

// `handle_layout_edits` takes this text apart again by its "<direction> of " prefix.
std::string position_label(std::string_view direction, std::string_view other_name) {
  return fmt::format("{} of {}", direction, other_name);
}

std::string mirror_label(std::string_view other_name) { return fmt::format("Mirror {}", other_name); }

std::string profile_label(const settings_store::hardware::OutputDescriptor& output, std::string_view id) {
  auto it = output.color_profile_descriptions.find(std::string(id));
  if (it == output.color_profile_descriptions.end()) return std::string(id);
  // Keeping the id in the text tells apart two profiles with the same description.
  return fmt::format("{} \u00b7 {}", it->second, id);
}

std::vector<std::string> profile_labels(const settings_store::hardware::OutputDescriptor& output, std::size_t limit) {
  std::vector<std::string> out{std::string(kSystemDefaultProfile)};
  // The limit counts profiles only, so a limit of 127 can give 128 entries.
  const std::size_t n = std::min(output.color_profiles.size(), limit);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(profile_label(output, output.color_profiles[i]));
  }
  return out;
}

std::string display_name_of(const settings_store::hardware::OutputDescriptor& o) {
  std::string name = o.internal ? std::string(kBuiltInDisplay) : (o.name.empty() ? o.connector : o.name);
  if (auto qualifier = o.card_qualifier()) name = fmt::format("{} \u00b7 {}", name, *qualifier);
  return name;
}

std::string output_control_id(std::string_view connector, std::string_view field) {
  return fmt::format("display.output.{}.{}", connector, field);
}

}  // namespace panes::display
