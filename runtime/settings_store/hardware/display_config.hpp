#pragma once
// The configured layout of the display outputs: per connector whether the output is used, where it
// sits, its mode, scale, rotation, mirroring, colour profile and HDR / variable-refresh switches.
// Kept in the simulated device's "displays" section under "layout"; the compositor applies it only
// through a display transaction (display_transaction.hpp).
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "settings_store/hardware/display_snapshot.hpp"
#include "settings_store/hardware/output_mode.hpp"
#include "sim_device/device.hpp"

namespace settings_store::hardware {

// How far from the origin an output may sit, in layout pixels, either way.
inline constexpr std::int32_t kMaxPosition = 32768;

struct OutputConfig {
  std::optional<std::string> mirror_target;  // connector of the output this one shows
  std::optional<std::string> color_profile;  // profile id; none is the system default
  std::optional<OutputMode> mode;            // none lets the compositor choose
  double scale = 1.0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool enabled = true;
  bool primary = false;
  bool hdr = false;
  bool vrr = false;
  OutputTransform transform = OutputTransform::normal;

  bool operator==(const OutputConfig&) const = default;
};

struct DisplayConfig {
  std::map<std::string, OutputConfig> outputs;  // by connector

  // The layout of the device the environment names; empty when there is none or it is unreadable.
  static DisplayConfig load();
  static DisplayConfig load_from(const sim_device::Device& device);

  // Checks the layout against the connected outputs. Configurations of outputs that are not
  // connected are kept for when they return and are not checked.
  [[nodiscard]] std::expected<void, std::string> validate_for(std::span<const OutputDescriptor> outputs) const;

  [[nodiscard]] sim_device::Json to_json() const;
  // Lenient: a configuration of the wrong shape is left out.
  static DisplayConfig from_json(const sim_device::Json& json);

  bool operator==(const DisplayConfig&) const = default;
};

}  // namespace settings_store::hardware
