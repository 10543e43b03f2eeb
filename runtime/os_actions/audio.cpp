/*
 * Reads and changes the volume and mute of the default output, through either the simulated
 * device's "audio" section or the wpctl command. The free functions at the end take the current
 * backend from one process-wide slot and forward to it; the slot yields the simulation until
 * another backend is installed. Both backends turn a requested percentage into a 0 to 1 level with
 * the same helper, and failures come back as text. Neither backend caches a level, so a reading
 * reflects the device or server at that moment.
 */
#include "os_actions/audio.hpp"

#include "base/programs.hpp"
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "base/bounded_command.hpp"
#include "base/text.hpp"
#include "os_actions/backend_slot.hpp"
#include "sim_device/access.hpp"

namespace os_actions::audio {
namespace {

using sim_device::Json;
using sim_device::member_or;
using Result = std::expected<void, std::string>;

constexpr const char* kSection = "audio";
constexpr std::string_view kSinkAlias = "@DEFAULT_AUDIO_SINK@";
// Short, so that a frozen server fails a request quickly instead of holding it.
constexpr std::chrono::milliseconds kTimeout{2500};
constexpr std::size_t kMaxErrorChars = 512;

// The lambda runs inside the slot's get() and not here, so the simulation is built on first use,
// and built anew after install(nullptr).
BackendSlot<VolumeService>& slot() {
  static auto& s = *new BackendSlot<VolumeService>([] { return std::make_shared<SimulatedVolume>(); });
  return s;
}

// The finite check must come before the clamp: NaN compares false with both bounds and would pass
// through it. Infinities are refused too instead of being held at an end. So 28 gives 0.28, 150
// gives 1 and -5 gives 0.
std::expected<float, std::string> level_of(float percent) {
  if (!std::isfinite(percent)) return std::unexpected(std::string(kVolumeNotANumber));
  return std::clamp(percent, 0.0f, 100.0f) / 100.0f;
}

// Gives wpctl's standard output, or a text for either way of failing: the run itself failed, or
// the command ended without success.
std::expected<std::string, std::string> wpctl(const std::vector<std::string>& args) {
  auto out = bounded_command::run(programs::path("wpctl"), args, std::nullopt, bounded_command::kDefaultOutputCap, kTimeout);
  if (!out) return std::unexpected(out.error().text());
  if (!out->status.success()) {
    // Cutting comes before trimming, so blanks left at the cut end go as well.
    std::string text(base::text::trim(base::text::truncate_chars(out->stderr_bytes, kMaxErrorChars)));
    // A command that fails silently would otherwise hand the caller an empty error.
    if (text.empty()) text = fmt::format("wpctl exited with code {}", out->status.code);
    return std::unexpected(std::move(text));
  }
  // The move is written out because a member of a local is not moved on return by itself.
  return std::move(out->stdout_bytes);
}

Result run(const std::vector<std::string>& args) {
  auto out = wpctl(args);
  if (!out) return std::unexpected(std::move(out.error()));
  return {};
}

// The default sink of the simulated device's section.
Json* default_sink(Json& section) {
  auto it = section.find("sinks");
  if (it == section.end() || !it->is_array()) return nullptr;
  // The first sink marked default wins. The pointer leads into the caller's section, so it must
  // not outlive it.
  for (Json& sink : *it) {
    if (member_or(sink, "default", false)) return &sink;
  }
  return nullptr;
}

}  // namespace

// For "Volume: 0.30 [MUTED]" the rest after the prefix is "0.30 [MUTED]" and the word is "0.30",
// giving volume 0.3 and muted true.
std::optional<VolumeState> parse_volume_state(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  constexpr std::string_view kPrefix = "Volume:";
  if (!line.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = base::text::trim(line.substr(kPrefix.size()));
  std::string_view word = rest.substr(0, rest.find(' '));
  float value = 0.0f;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The number must fill the whole word, so "0.30x" is refused. from_chars also accepts "inf" and
  // "nan", hence the finite check.
  if (word.empty() || ec != std::errc() || end != word.data() + word.size() || !std::isfinite(value))
    return std::nullopt;
  // A level above full, such as 1.20, is reported as 1.
  return VolumeState{.volume = std::clamp(value, 0.0f, 1.0f), .muted = rest.find("[MUTED]") != std::string_view::npos};
}

SimulatedVolume::SimulatedVolume(std::optional<sim_device::Device> device) : m_device(std::move(device)) {}

std::expected<VolumeState, std::string> SimulatedVolume::get_volume_state() {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  auto section = device->section(kSection);
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<VolumeState, std::string> {
    const Json* sink = default_sink(*section);
    if (!sink) return std::unexpected(std::string(kNoDefaultOutput));
    // A sink without these members reads as full volume and not muted.
    return VolumeState{.volume = std::clamp(member_or(*sink, "volume", 1.0f), 0.0f, 1.0f),
                       .muted = member_or(*sink, "muted", false)};
  });
}

Result SimulatedVolume::set_volume(float percent) {
  auto level = level_of(percent);
  if (!level) return std::unexpected(level.error());
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  return device->update(kSection, [&](Json& section) -> Result {
    Json* sink = default_sink(section);
    if (!sink) return std::unexpected(std::string(kNoDefaultOutput));
    // Kept as asked: the float widened to double would be saved as 0.2800000011920929.
    double stored = *level;
    // fmt prints the fewest digits that identify the float, here "0.28", and reading them back as
    // a double gives 0.28.
    const std::string shortest = fmt::format("{}", *level);
    std::from_chars(shortest.data(), shortest.data() + shortest.size(), stored);
    (*sink)["volume"] = stored;
    return {};
  });
}

Result SimulatedVolume::set_mute(bool muted) {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  return device->update(kSection, [&](Json& section) -> Result {
    Json* sink = default_sink(section);
    if (!sink) return std::unexpected(std::string(kNoDefaultOutput));
    (*sink)["muted"] = muted;
    return {};
  });
}

std::expected<VolumeState, std::string> WpctlVolume::get_volume_state() {
  auto out = wpctl({"get-volume", std::string(kSinkAlias)});
  if (!out) return std::unexpected(std::move(out.error()));
  // Without a default sink wpctl prints nothing it can read and still exits 0.
  auto state = parse_volume_state(*out);
  // Output that cannot be parsed for another reason ends in this same error.
  if (!state) return std::unexpected(std::string(kNoDefaultOutput));
  return *state;
}

// wpctl gets the fraction and not the percentage: 28 is sent as "0.28".
Result WpctlVolume::set_volume(float percent) {
  auto level = level_of(percent);
  if (!level) return std::unexpected(level.error());
  return run({"set-volume", std::string(kSinkAlias), fmt::format("{}", *level)});
}

// An explicit 1 or 0 instead of wpctl's "toggle" makes repeating the call harmless.
Result WpctlVolume::set_mute(bool muted) { return run({"set-mute", std::string(kSinkAlias), muted ? "1" : "0"}); }

std::shared_ptr<VolumeService> backend() { return slot().get(); }
void install(std::shared_ptr<VolumeService> b) { slot().install(std::move(b)); }

bool install_default_backend() {
  // Only success matters here, so the command is run directly and its output and error text are
  // dropped.
  auto out = bounded_command::run(programs::path("wpctl"), {"status"}, std::nullopt, bounded_command::kDefaultOutputCap,
                                  std::chrono::milliseconds(2000));
  if (!out || !out->status.success()) return false;
  install(std::make_shared<WpctlVolume>());
  return true;
}

std::expected<VolumeState, std::string> get_volume_state() { return backend()->get_volume_state(); }
Result set_volume(float percent) { return backend()->set_volume(percent); }
Result set_mute(bool muted) { return backend()->set_mute(muted); }

}  // namespace os_actions::audio
