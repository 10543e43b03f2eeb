#pragma once
// What the display hardware offers right now: each output with its modes, colour profiles and
// HDR / variable-refresh capabilities. Read from the simulated device's "displays" section.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings_store/hardware/output_mode.hpp"
#include "sim_device/device.hpp"

namespace settings_store::hardware {

struct OutputDescriptor {
  std::string connector;  // "eDP-1", "HDMI-A-1"
  std::string name;       // the monitor's own name; may be empty
  bool internal = false;  // a built-in panel
  bool leading = false;   // listed before the others
  std::vector<OutputMode> modes;
  std::optional<OutputMode> current_mode;
  std::vector<std::string> color_profiles;                       // profile ids
  std::map<std::string, std::string> color_profile_descriptions;  // id -> description, where known
  bool hdr_available = false;  // HDR can be switched on for this output
  bool hdr_reported = false;   // the display itself claims HDR
  bool vrr_available = false;
  bool vrr_reported = false;
  std::string card;  // the graphics card the output hangs off, e.g. "card1"

  // What tells this output apart from the others where its name alone does not: its connector
  // when another output shows the same name, else its card when the outputs span several cards;
  // none otherwise. Set by `assign_qualifiers`.
  [[nodiscard]] std::optional<std::string> card_qualifier() const { return m_card_qualifier; }
  [[nodiscard]] bool supports_mode(const OutputMode& mode) const;
  // The first mode whose label equals the text.
  [[nodiscard]] const OutputMode* mode_by_label(std::string_view label) const;
  [[nodiscard]] bool has_color_profile(std::string_view id) const;

  bool operator==(const OutputDescriptor&) const = default;

 private:
  friend void assign_qualifiers(std::vector<OutputDescriptor>& outputs);
  std::optional<std::string> m_card_qualifier;
};

// Gives each output its qualifier from the whole list; the snapshot reader calls it, and so does
// anyone who builds a list by hand.
void assign_qualifiers(std::vector<OutputDescriptor>& outputs);

struct DisplayHardwareSnapshot {
  // False when only the configured layout is known and the outputs' capabilities could not be
  // read live; per-output changes are not validated against such a snapshot.
  bool live_capabilities = false;
  std::vector<OutputDescriptor> outputs;

  // The snapshot of the device the environment names; none when it cannot be read.
  static std::optional<DisplayHardwareSnapshot> load();
  static std::optional<DisplayHardwareSnapshot> load_from(const sim_device::Device& device);

  [[nodiscard]] const OutputDescriptor* output(std::string_view connector) const;
};

// The file whose modification time changes whenever the snapshot may have changed; none when
// the environment names no device.
std::optional<std::filesystem::path> display_snapshot_path();

}  // namespace settings_store::hardware
