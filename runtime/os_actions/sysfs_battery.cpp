/*
 * Reads batteries and UPSes from a power-supply folder tree and writes a charge cap back into it.
 * The object keeps just the root path, so the files are read afresh on each call. Three small
 * readers narrow a file to text, then a number, then a percentage, giving an empty optional on
 * failure, and the callers choose the fallback. charge_capability works out which kind of cap the
 * driver offers; both the reported limit and the checked setter depend on its answer.
 */
#include "os_actions/sysfs_battery.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"

namespace os_actions::battery {
namespace fs = std::filesystem;
namespace {

// The caps offered where the driver takes any end threshold: the fixed list the pane and the
// catalogue show; a written value always comes from it.
const std::vector<std::uint32_t> kThresholdCaps = {60, 80, 100};
// A conservation mode holds the charge near 60%.
constexpr std::uint32_t kConservationCap = 60;
const std::vector<std::uint32_t> kConservationCaps = {kConservationCap, 100};
// How far below the end threshold charging starts again, where the driver has a start threshold.
constexpr std::uint32_t kStartGap = 5;

// A file that cannot be opened gives no value, while one that opens but holds nothing gives an
// empty string. Callers that care about the difference check for both.
std::optional<std::string> read_value(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  // Trimming at the back leaves a prefix of the line, so cutting the string to that length is
  // enough.
  line.resize(base::text::trim_ascii_back(line, " \r").size());
  return line;
}

std::optional<std::uint64_t> read_number(const fs::path& file) {
  const auto text = read_value(file);
  if (!text) return std::nullopt;
  std::uint64_t value = 0;
  const auto* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, value);
  // The whole text must be digits that fit 64 bits: "", "-1" and "85%" all give no value.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> read_percent(const fs::path& file) {
  const auto value = read_number(file);
  // A value above 100 counts as unreadable and is not clamped.
  if (!value || *value > 100) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// The supplies' folders in name order.
std::vector<fs::path> supplies(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  // Iteration order is unspecified. Sorting makes "BAT0" come before "BAT1", so that separate
  // calls to first_battery settle on the same supply while the folders stay the same.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<fs::path> first_battery(const fs::path& root) {
  for (const auto& dir : supplies(root)) {
    if (read_value(dir / "type") == std::optional<std::string>("Battery")) return dir;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> health_of(const fs::path& dir) {
  // The charge pair is tried when the energy pair lacks a file or has a design value of zero. The
  // units cancel out, so either pair gives a percentage.
  for (const auto& [full, design] : {std::pair{"energy_full", "energy_full_design"}, {"charge_full", "charge_full_design"}}) {
    const auto now = read_number(dir / full);
    const auto designed = read_number(dir / design);
    if (now && designed && *designed > 0) {
      // Adding half the design value rounds to the nearest percent: 45 of 58 gives (4500 + 29) /
      // 58 = 78, where plain division would give 77. A battery that holds more than its design
      // value is capped at 100.
      return static_cast<std::uint32_t>(std::min<std::uint64_t>(100, (*now * 100 + *designed / 2) / *designed));
    }
  }
  return std::nullopt;
}

// Writes one value into an attribute file in place: the kernel takes a write, not a rename.
std::expected<void, std::string> write_value(const fs::path& file, std::uint32_t value) {
  std::ofstream out(file, std::ios::out | std::ios::trunc);
  if (!out) {
    // errno has to be looked at straight after the failed open, before another call can change it.
    if (errno == EACCES || errno == EPERM || errno == EROFS) return std::unexpected(std::string(kCapNeedsAdmin));
    return std::unexpected(fmt::format("could not write {}", file.filename().string()));
  }
  out << value << '\n';
  // The value sits in the stream's buffer until this flush, so a refusal by the driver shows up
  // here. Left to the destructor, the error would be lost.
  out.flush();
  if (!out) return std::unexpected(fmt::format("the driver refused {} for {}", value, file.filename().string()));
  return {};
}

}  // namespace

SysfsBattery::SysfsBattery(fs::path root) : m_root(std::move(root)) {}

std::expected<BatteryInfo, std::string> SysfsBattery::info() {
  const auto dir = first_battery(m_root);
  if (!dir) return std::unexpected(std::string(kNoBattery));
  BatteryInfo info;
  // A missing or unreadable file counts as present; a readable 0 is what marks the battery absent.
  info.present = read_number(*dir / "present").value_or(1) != 0;
  info.percentage = read_percent(*dir / "capacity").value_or(0);
  // A count of zero is left unset, and so is one too large for 32 bits, which the cast would
  // otherwise cut to a wrong number.
  if (auto cycles = read_number(*dir / "cycle_count"); cycles && *cycles > 0 && *cycles <= UINT32_MAX) {
    info.cycle_count = static_cast<std::uint32_t>(*cycles);
  }
  info.state = base::text::ascii_lower(read_value(*dir / "status").value_or("unknown"));
  info.health = health_of(*dir);
  if (auto cap = charge_capability()) info.charge_limit = cap->current_cap;
  return info;
}

std::optional<ChargeCapability> SysfsBattery::charge_capability() {
  const auto dir = first_battery(m_root);
  if (!dir) return std::nullopt;
  // The end threshold wins over a conservation mode. If it is missing or not a valid percentage,
  // the search goes on to the mode. The current cap is reported as read, so it may be a value
  // outside the offered list, such as 90.
  if (auto end = read_percent(*dir / "charge_control_end_threshold")) {
    const bool has_start = fs::exists(*dir / "charge_control_start_threshold");
    return ChargeCapability{.supported_caps = kThresholdCaps,
                            .current_cap = *end,
                            .adjusts_start = has_start,
                            .kind = has_start ? ChargeCapKind::start_end_thresholds : ChargeCapKind::stop_threshold};
  }
  if (auto mode = read_number(*dir / "conservation_mode")) {
    // Any non-zero mode reads as a cap of 60, and zero as 100, meaning no cap.
    return ChargeCapability{.supported_caps = kConservationCaps,
                            .current_cap = *mode != 0 ? kConservationCap : 100,
                            .adjusts_start = false,
                            .kind = ChargeCapKind::conservation_mode};
  }
  return std::nullopt;
}

std::expected<void, std::string> SysfsBattery::set_charge_limit_checked(std::uint32_t percent) {
  const auto cap = charge_capability();
  if (!cap || !cap->supports(percent)) return std::unexpected(std::string(kUnsupportedChargeLimit));
  const auto dir = *first_battery(m_root);
  if (cap->kind == ChargeCapKind::conservation_mode) {
    // The switch takes 1 for a cap of 60 and 0 for 100.
    return write_value(dir / "conservation_mode", percent == kConservationCap ? 1U : 0U);
  }
  if (cap->kind == ChargeCapKind::stop_threshold) return write_value(dir / "charge_control_end_threshold", percent);
  // The driver keeps start below end at every step: lower the start first when the cap goes down,
  // raise the end first when it goes up.
  const std::uint32_t start = percent > kStartGap ? percent - kStartGap : 0;
  // Going from 80 to 60, the start drops from 75 to 55 before the end becomes 60; the other order
  // would leave the end at 60 below a start of 75. If the first write fails, the second is not
  // tried.
  if (percent < cap->current_cap) {
    if (auto ok = write_value(dir / "charge_control_start_threshold", start); !ok) return ok;
    return write_value(dir / "charge_control_end_threshold", percent);
  }
  // An unchanged cap also comes this way, which sets the start to 5 below it again.
  if (auto ok = write_value(dir / "charge_control_end_threshold", percent); !ok) return ok;
  return write_value(dir / "charge_control_start_threshold", start);
}

std::vector<PowerDevice> SysfsBattery::devices() { return sysfs_power_devices(m_root); }

std::vector<PowerDevice> sysfs_power_devices(const fs::path& root) {
  std::vector<PowerDevice> out;
  for (const auto& dir : supplies(root)) {
    const auto type = read_value(dir / "type");
    // A supply with no readable type is skipped along with the other types, so type holds a value
    // when it is dereferenced below.
    if (type != std::optional<std::string>("Battery") && type != std::optional<std::string>("UPS")) continue;
    PowerDevice device;
    device.name = dir.filename().string();
    device.state = base::text::ascii_lower(read_value(dir / "status").value_or("unknown"));
    device.model = read_value(dir / "model_name");
    // An empty model file is turned into no model, leaving callers one case to handle.
    if (device.model && device.model->empty()) device.model.reset();
    device.percentage = read_percent(dir / "capacity").value_or(0);
    device.kind = static_cast<std::uint8_t>(*type == "UPS" ? PowerDeviceKind::ups : PowerDeviceKind::battery);
    out.push_back(std::move(device));
  }
  return out;
}

}  // namespace os_actions::battery
