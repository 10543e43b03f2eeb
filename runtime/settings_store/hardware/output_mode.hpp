#pragma once
// A display output's mode and rotation as the hardware records and display operations carry them.
#include "base/json/codec.hpp"

#include <cstdint>
#include <string>

namespace settings_store::hardware {

struct OutputMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refresh_mhz = 0;  // refresh rate in millihertz: 60000 is 60 Hz

  // The text a person chooses the mode by: "1920 × 1080 @ 60 Hz", "2560 × 1440 @ 59.95 Hz".
  [[nodiscard]] std::string label() const;
  bool operator==(const OutputMode&) const = default;
};
// An object of the three members (any order, others ignored) or an array of exactly three.
const base::json::RecordDesc& json_desc(base::json::Tag<OutputMode>);

enum class OutputTransform : std::uint8_t { normal, rotate90, rotate180, rotate270 };
const base::json::EnumDesc& json_desc(base::json::Tag<OutputTransform>);

}  // namespace settings_store::hardware
