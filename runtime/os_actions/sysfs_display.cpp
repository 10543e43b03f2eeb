/*
 * Reads and sets the backlight and looks for a light sensor through plain files under one root
 * folder. Nothing but the root is kept: each call searches the tree again and takes the first
 * backlight in name order. Levels are read as a fraction from 0 to 1 but set as a percentage, and
 * both are scaled by the driver's own maximum. Failures come back as error text, or as "no sensor"
 * for the light check.
 */
#include "os_actions/sysfs_display.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"

namespace os_actions::display {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kIlluminance[] = {"in_illuminance_raw", "in_illuminance_input"};

std::optional<std::uint64_t> read_number(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  // getline has dropped the newline; the cut removes what else trails, since from_chars must end
  // exactly at the end of the line.
  line.resize(base::text::trim_ascii_back(line, " \r").size());
  std::uint64_t value = 0;
  const auto* end = line.data() + line.size();
  const auto [ptr, ec] = std::from_chars(line.data(), end, value);
  // The whole line has to be one unsigned number: "12 34" stops at the space, "-1" does not parse,
  // and a value beyond 64 bits sets ec.
  if (line.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A folder that is missing or cannot be opened sets ec and gives an empty list instead of an
  // exception.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  // Directory order is unspecified; sorting makes first_backlight pick the same folder on each
  // call.
  std::sort(out.begin(), out.end());
  return out;
}

std::expected<std::uint64_t, std::string> max_steps(const fs::path& backlight) {
  const auto max = read_number(backlight / "max_brightness");
  if (!max) return std::unexpected(fmt::format("{} is unreadable", (backlight / "max_brightness").string()));
  // A driver that reports no steps cannot be set; dividing by it would give nonsense.
  if (*max == 0) return std::unexpected(std::string("the backlight reports no brightness steps"));
  return *max;
}

}  // namespace

std::optional<fs::path> first_backlight(const fs::path& root) {
  for (const auto& dir : entries(root / "class" / "backlight")) {
    std::error_code ec;
    if (fs::exists(dir / "brightness", ec) && fs::exists(dir / "max_brightness", ec)) return dir;
  }
  return std::nullopt;
}

SysfsDisplay::SysfsDisplay(fs::path root) : m_root(std::move(root)) {}

std::expected<float, std::string> SysfsDisplay::brightness() {
  const auto backlight = first_backlight(m_root);
  if (!backlight) return std::unexpected(std::string(kNoBacklight));
  auto max = max_steps(*backlight);
  if (!max) return std::unexpected(max.error());
  const auto now = read_number(*backlight / "brightness");
  if (!now) return std::unexpected(std::string("backlight level is unreadable"));
  // 300 of 1200 steps gives 0.25; the clamp holds a level above the maximum at 1.
  return static_cast<float>(std::clamp(static_cast<double>(*now) / static_cast<double>(*max), 0.0, 1.0));
}

std::expected<void, std::string> SysfsDisplay::set_brightness(float percent) {
  if (!valid_percent(percent)) return std::unexpected(std::string(kPercentRange));
  const auto backlight = first_backlight(m_root);
  if (!backlight) return std::unexpected(std::string(kNoBacklight));
  auto max = max_steps(*backlight);
  if (!max) return std::unexpected(max.error());
  // Rounds to the nearest step: 50 percent of 255 is 127.5, written as 128.
  const auto steps = static_cast<std::uint64_t>(std::llround(static_cast<double>(percent) / 100.0 * static_cast<double>(*max)));
  std::ofstream out(*backlight / "brightness");
  out << steps << '\n';
  // The stream buffers, so a refused write shows in its state only after the flush. A failed open
  // ends in the same check.
  out.flush();
  if (!out) {
    // The kernel refuses the write without the right (a udev rule or the backlight group).
    return std::unexpected(fmt::format("{} could not be written", (*backlight / "brightness").string()));
  }
  return {};
}

bool SysfsDisplay::has_ambient_light_sensor() {
  for (const auto& dev : entries(m_root / "bus" / "iio" / "devices")) {
    for (auto channel : kIlluminance) {
      std::error_code ec;
      // The channel's presence is enough; its value is not read.
      if (fs::exists(dev / channel, ec)) return true;
    }
  }
  return false;
}

}  // namespace os_actions::display
