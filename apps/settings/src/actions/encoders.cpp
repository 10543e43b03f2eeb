/*
 * Turns operation values into requests, and reads the text arguments and control values that
 * bodies and sections need. The encoders named for a record type all forward to the
 * encode_operation template, so a value that cannot be written still leaves as a request with its
 * type id. The readers keep no state: unusable input gives an empty optional or the caller's
 * fallback.
 */
#include "actions/encoders.hpp"

#include <limits>

#include "lib/control_doc.hpp"

namespace actions {

EncodedAction encode_audio_operation(const records::AudioOperation& operation) { return encode_operation(operation); }
EncodedAction encode_input_operation(const records::InputOperation& operation) { return encode_operation(operation); }
EncodedAction encode_power_operation(const records::PowerOperation& operation) { return encode_operation(operation); }
EncodedAction encode_update_operation(const records::UpdateOperation& operation) {
  return encode_operation(operation);
}
EncodedAction encode_display_operation(const records::DisplayOperation& operation) {
  return encode_operation(operation);
}
EncodedAction encode_time_date_operation(const records::TimeDateOperation& operation) {
  return encode_operation(operation);
}
EncodedAction encode_device_mesh_operation(const records::DeviceMeshOperation& operation) {
  return encode_operation(operation);
}
EncodedAction encode_settings_action(const records::SettingsAction& action) { return encode_operation(action); }
EncodedAction encode_setting_action(const records::SettingsAction& action) { return encode_operation(action); }

EncodedAction not_finite_request(std::string_view operation_type) {
  return EncodedAction{std::string(operation_type), {}};
}

// Both strips run before the digit check, so "+80%%" shrinks to "80" and gives 80, while "80 %"
// keeps its space and gives none.
std::optional<std::uint32_t> parse_charge_percent(std::string_view text) {
  while (!text.empty() && text.back() == '%') text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Stripping can use up the whole text; without this test "%" or "+" would read as 0.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so value is at most 4294967295 before the next multiplication and
    // cannot overflow 64 bits.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::string charge_cap_label(std::uint32_t percent) { return std::to_string(percent) + "%"; }

// Reading and rewriting gives one spelling: "+080" reads as 80 and returns "80%".
std::optional<std::string> charge_cap_choice(std::string_view text) {
  const auto percent = parse_charge_percent(text);
  if (!percent) return std::nullopt;
  return charge_cap_label(*percent);
}

// With duplicate labels, the later entries can never be chosen.
std::optional<std::uint32_t> match_label(const LabelledIds& list, std::string_view choice) {
  for (const auto& [label, id] : list) {
    if (label == choice) return id;
  }
  return std::nullopt;
}

bool control_bool_or(const collab_doc::Document& document, std::string_view control_id, bool fallback) {
  return control_doc::to_optional(control_doc::get_bool(document, control_doc::ROOT, control_id))
      .value_or(fallback);
}

std::string control_text_or(const collab_doc::Document& document, std::string_view control_id,
                            std::string_view fallback) {
  if (auto text = control_doc::get_text(document, control_doc::ROOT, control_id)) return std::move(*text);
  return std::string(fallback);
}

}  // namespace actions
