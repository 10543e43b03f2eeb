#pragma once
// Requests of the Displays pane: five for the display settings as a whole, thirteen for one output
// named by its connector, and three on the staged layout. The label variants carry the text of a
// chosen option; the codec relates no label to a value.
#include "base/json/codec.hpp"
#include "settings_store/hardware/output_mode.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace records {

// The variants, one plain struct each (declared outside `DisplayOperation` so that their member
// initialisers count when the variant is built).
namespace display_operation {

struct SetBrightness {
  double value = 0.0;
  bool operator==(const SetBrightness&) const = default;
};
struct SetAutoBrightness {
  bool enabled = false;
  bool operator==(const SetAutoBrightness&) const = default;
};
struct SetNightLight {
  bool enabled = false;
  bool operator==(const SetNightLight&) const = default;
};
struct SetNightLightTemperature {
  std::string label;
  bool operator==(const SetNightLightTemperature&) const = default;
};
struct SetScale {
  std::string label;
  bool operator==(const SetScale&) const = default;
};
struct SetPrimary {
  std::string connector;
  bool primary = false;
  bool operator==(const SetPrimary&) const = default;
};
struct SetOutputScale {
  std::string connector;
  std::string label;
  bool operator==(const SetOutputScale&) const = default;
};
struct SetPosition {
  std::string connector;
  std::string label;
  bool operator==(const SetPosition&) const = default;
};
struct SetMirror {
  std::string connector;
  std::string label;
  bool operator==(const SetMirror&) const = default;
};
struct SetModeLabel {
  std::string connector;
  std::string label;
  bool operator==(const SetModeLabel&) const = default;
};
struct SetTransformLabel {
  std::string connector;
  std::string label;
  bool operator==(const SetTransformLabel&) const = default;
};
struct SetColorProfileLabel {
  std::string connector;
  std::string label;
  bool operator==(const SetColorProfileLabel&) const = default;
};
struct SetEnabled {
  std::string connector;
  bool enabled = false;
  bool operator==(const SetEnabled&) const = default;
};
struct SetMode {
  std::string connector;
  settings_store::hardware::OutputMode mode;
  bool operator==(const SetMode&) const = default;
};
struct SetTransform {
  std::string connector;
  settings_store::hardware::OutputTransform transform = settings_store::hardware::OutputTransform::normal;
  bool operator==(const SetTransform&) const = default;
};
struct SetHdr {
  std::string connector;
  bool enabled = false;
  bool operator==(const SetHdr&) const = default;
};
struct SetVrr {
  std::string connector;
  bool enabled = false;
  bool operator==(const SetVrr&) const = default;
};
struct SetColorProfile {
  std::string connector;
  std::optional<std::string> profile;
  bool operator==(const SetColorProfile&) const = default;
};
struct Apply {
  bool operator==(const Apply&) const = default;
};
struct Confirm {
  bool operator==(const Confirm&) const = default;
};
struct Revert {
  bool operator==(const Revert&) const = default;
};

}  // namespace display_operation

struct DisplayOperation {
  static constexpr std::string_view kTypeId = "settings.display-operation";

  using SetBrightness = display_operation::SetBrightness;
  using SetAutoBrightness = display_operation::SetAutoBrightness;
  using SetNightLight = display_operation::SetNightLight;
  using SetNightLightTemperature = display_operation::SetNightLightTemperature;
  using SetScale = display_operation::SetScale;
  using SetPrimary = display_operation::SetPrimary;
  using SetOutputScale = display_operation::SetOutputScale;
  using SetPosition = display_operation::SetPosition;
  using SetMirror = display_operation::SetMirror;
  using SetModeLabel = display_operation::SetModeLabel;
  using SetTransformLabel = display_operation::SetTransformLabel;
  using SetColorProfileLabel = display_operation::SetColorProfileLabel;
  using SetEnabled = display_operation::SetEnabled;
  using SetMode = display_operation::SetMode;
  using SetTransform = display_operation::SetTransform;
  using SetHdr = display_operation::SetHdr;
  using SetVrr = display_operation::SetVrr;
  using SetColorProfile = display_operation::SetColorProfile;
  using Apply = display_operation::Apply;
  using Confirm = display_operation::Confirm;
  using Revert = display_operation::Revert;

  using Value = std::variant<
      SetBrightness, SetAutoBrightness, SetNightLight, SetNightLightTemperature, SetScale, SetPrimary,
      SetOutputScale, SetPosition, SetMirror, SetModeLabel, SetTransformLabel, SetColorProfileLabel,
      SetEnabled, SetMode, SetTransform, SetHdr, SetVrr, SetColorProfile, Apply, Confirm, Revert>;
  Value value;

  // Compact JSON text (UTF-8 bytes); never fails.
  [[nodiscard]] std::string serialize() const;
  // Reads one whole payload: strict JSON, at most 1 MiB, nothing but white space after it.
  static std::expected<DisplayOperation, base::json::Error> from_json_slice(std::span<const std::uint8_t> bytes);
  static std::expected<DisplayOperation, base::json::Error> from_json_slice(std::string_view bytes);
  // The same rules over text (the JSON part of an operation key).
  static std::expected<DisplayOperation, base::json::Error> from_json_str(std::string_view text);

  bool operator==(const DisplayOperation&) const = default;
};
const base::json::EnumDesc& json_desc(base::json::Tag<DisplayOperation>);

}  // namespace records
