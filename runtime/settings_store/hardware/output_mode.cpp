/*
 * Builds the text label of an output mode and describes modes and transforms to the JSON codec.
 */
#include "settings_store/hardware/output_mode.hpp"

#include <fmt/format.h>

namespace settings_store::hardware {

namespace json = base::json;

// 59951 mHz becomes 5995 hundredths and reads "59.95"; 60000 becomes "60.00" and is cut to "60".
// Modes whose rates round to the same hundredth share a label. The sum is made in 64 bits so that
// rounding cannot overflow.
std::string OutputMode::label() const {
  // Hundredths of a hertz, rounded, with trailing zeros dropped.
  const std::uint64_t centihertz = (static_cast<std::uint64_t>(refresh_mhz) + 5) / 10;
  // The two fixed decimals put a point before the trailing zeros, which stops the trimming there
  // and keeps the zero of "60".
  std::string rate = fmt::format("{}.{:02}", centihertz / 100, centihertz % 100);
  while (rate.back() == '0') rate.pop_back();
  if (rate.back() == '.') rate.pop_back();
  return fmt::format("{} \u00d7 {} @ {} Hz", width, height, rate);
}

constexpr json::Field kOutputModeFields[] = {
    json::field<&OutputMode::width>("width"),
    json::field<&OutputMode::height>("height"),
    json::field<&OutputMode::refresh_mhz>("refresh_mhz"),
};
const json::RecordDesc& json_desc(json::Tag<OutputMode>) {
  static constexpr json::RecordDesc desc{"OutputMode", kOutputModeFields};
  return desc;
}

constexpr json::Variant kOutputTransforms[] = {json::unit("normal"), json::unit("rotate90"), json::unit("rotate180"),
                                               json::unit("rotate270")};
const json::EnumDesc& json_desc(json::Tag<OutputTransform>) {
  static constexpr auto desc = json::enum_desc<OutputTransform>("OutputTransform", kOutputTransforms);
  return desc;
}

}  // namespace settings_store::hardware
