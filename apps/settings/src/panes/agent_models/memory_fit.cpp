/*
 * Turns the text of a meminfo file into whole GiB, and that number into a fit with its reason.
 * memory_fit chains the steps: a bounded read, memory_gib_from over the text, then fit_for_memory
 * over the number. A failed read, a text without a usable total and a total too large for 16 bits
 * all end as kFallbackMemoryGib. fallback_snapshot copies a fit into a snapshot record for the
 * pane to draw.
 */
#include "panes/agent_models/memory_fit.hpp"

#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "base/small_file.hpp"
#include "base/text.hpp"

namespace panes::agent_models {

namespace {

constexpr std::string_view kMemTotal = "MemTotal:";
// Meminfo gives its total in units of 1024 bytes, so dividing by this gives GiB.
constexpr std::uint64_t kKibPerGib = 1024 * 1024;
// /proc/meminfo is a few dozen lines.
constexpr std::size_t kMaxMeminfoBytes = 1024 * 1024;

// The first whitespace-separated piece of the text, parsed as a whole unsigned decimal number.
std::optional<std::uint64_t> first_number(std::string_view rest) {
  const std::string_view from = base::text::trim_ascii_front(rest);
  const std::string_view piece = from.substr(0, from.find_first_of(base::text::kAsciiSpace));
  if (piece.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // from_chars stops at the first non-digit without an error, so the end pointer is checked too:
  // "123kB" is refused, and so is a number over 64 bits.
  if (ec != std::errc() || ptr != piece.data() + piece.size()) return std::nullopt;
  return value;
}

}  // namespace

std::uint16_t memory_gib_from(std::optional<std::string_view> meminfo) {
  if (!meminfo) return kFallbackMemoryGib;
  std::string_view text = *meminfo;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    // Without a last newline the rest is dropped here; npos + 1 would wrap to 0 and read the same
    // line forever.
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (!line.starts_with(kMemTotal)) continue;
    const auto kib = first_number(line.substr(kMemTotal.size()));
    if (!kib) continue;  // a malformed line is passed over; a later one may still give the value
    // The division rounds down: 16303428 kB gives 15, which fit_for_memory calls tight, not good.
    const std::uint64_t gib = *kib / kKibPerGib;
    if (gib > std::numeric_limits<std::uint16_t>::max()) return kFallbackMemoryGib;
    return static_cast<std::uint16_t>(gib);
  }
  return kFallbackMemoryGib;
}

MemoryFit fit_for_memory(std::uint16_t memory_gib) {
  using records::HardwareFit;
  if (memory_gib >= 32) {
    return {memory_gib, HardwareFit::excellent,
            "Your memory can keep a larger local model responsive while other apps are open."};
  }
  if (memory_gib >= 16) {
    return {memory_gib, HardwareFit::good,
            "Balanced for everyday tool use and this device's available system memory."};
  }
  if (memory_gib >= 8) {
    return {memory_gib, HardwareFit::tight, "A compact model leaves room for the desktop and workspace apps."};
  }
  return {memory_gib, HardwareFit::unsupported,
          "This device does not report enough memory for reliable local inference."};
}

MemoryFit memory_fit(const std::filesystem::path& meminfo) {
  const auto text = base::read_small_file(meminfo, kMaxMeminfoBytes);
  // The view borrows from `text`, which lives until the return; the result holds a number and
  // views of literals.
  return fit_for_memory(memory_gib_from(text ? std::optional<std::string_view>(*text) : std::nullopt));
}

records::LocalModelSnapshot fallback_snapshot(const MemoryFit& fit) {
  records::LocalModelSnapshot snapshot;
  snapshot.hardware.fit = fit.fit;
  snapshot.hardware.memory_gib = fit.memory_gib;
  snapshot.hardware.accelerator = std::string(kFallbackAccelerator);
  snapshot.hardware.reason = std::string(fit.reason);
  return snapshot;
}

}  // namespace panes::agent_models
