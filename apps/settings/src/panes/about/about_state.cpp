// The About pane's facts: six system files read once per build, and the active identity.
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/small_file.hpp"
#include "lib/os_release.hpp"
#include "panes/about/about_pane.hpp"
#include "runtime_identity/unix.hpp"
#include "zorv_ui/format/bytes.hpp"

namespace panes::about {
namespace {

// The largest of the files read, /proc/cpuinfo, holds a few kilobytes per processor.
constexpr std::size_t kMaxReadBytes = 4 * 1024 * 1024;
constexpr std::string_view kModelName = "model name";
constexpr std::string_view kMemTotal = "MemTotal:";
constexpr std::uint64_t kFnvBasis = 0x14650fb0739d0383ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
// 2^64: the first count of seconds that no longer fits.
constexpr double kSecondsLimit = 18446744073709551616.0;
// The active mark holds one identity id.
constexpr std::size_t kMaxMarkBytes = 4096;

// The active mark names an identity whose record is there: why it was not listed. None when the
// mark names no identity, or one whose folder holds no record (it was removed).
std::optional<std::string> active_record_unread() {
  namespace identity = runtime_identity::unix;
  const auto dir = identity::identity_dir_from_env();
  if (!dir) return std::nullopt;
  const auto mark = base::read_small_file(*dir / identity::kActiveFileName, kMaxMarkBytes);
  if (!mark) return std::nullopt;
  const std::string id(base::text::trim_ascii(*mark));
  if (!identity::is_plain_identity_id(id)) return std::nullopt;
  const std::filesystem::path record = *dir / id / identity::kRecordFileName;
  std::error_code ec;
  if (!std::filesystem::exists(record, ec)) return std::nullopt;
  return fmt::format("{}/{}: the active identity's record does not read", id, identity::kRecordFileName);
}

std::string_view first_field(std::string_view text) {
  text = base::text::trim_ascii_front(text);
  return text.substr(0, text.find_first_of(base::text::kAsciiSpace));
}

template <class Reader>
std::string read_or(const std::filesystem::path& path, Reader reader, std::string_view fallback) {
  auto text = base::read_small_file(path, kMaxReadBytes);
  return text ? reader(*text) : std::string(fallback);
}

}  // namespace

std::string_view build_architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

std::string os_name_of(std::string_view os_release_text) {
  return util::pretty_name(os_release_text).value_or(std::string(kUnknown));
}

std::string kernel_of(std::string_view text) {
  const std::string_view kernel = base::text::trim(text);
  return kernel.empty() ? std::string(kUnknown) : base::text::decode_utf8_lossy(kernel);
}

std::string hostname_of(std::string_view text) {
  const std::string_view host = base::text::trim(text);
  return host.empty() ? std::string(kThisDevice) : base::text::decode_utf8_lossy(host);
}

std::string processor_of(std::string_view cpuinfo_text) {
  std::string_view rest = cpuinfo_text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (base::text::trim(line.substr(0, colon)) != kModelName) continue;
    const std::string_view value = base::text::trim(line.substr(colon + 1));
    if (!value.empty()) return base::text::decode_utf8_lossy(value);
  }
  return std::string(kUnknown);
}

std::string memory_of(std::string_view meminfo_text) {
  std::string_view rest = meminfo_text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!line.starts_with(kMemTotal)) continue;
    // Only the first MemTotal line counts, whatever it holds.
    const std::string_view field = first_field(line.substr(kMemTotal.size()));
    std::uint64_t kib = 0;
    const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), kib);
    if (field.empty() || ec != std::errc() || ptr != field.data() + field.size()) return std::string(kUnknown);
    const std::uint64_t bytes = kib > std::numeric_limits<std::uint64_t>::max() / 1024
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : kib * 1024;
    return zorv_ui::format::bytes(bytes);
  }
  return std::string(kUnknown);
}

std::string format_uptime(double seconds) {
  if (!std::isfinite(seconds)) return std::string(kUnknown);
  if (seconds < 0) seconds = 0;
  // Rounded to the nanosecond first, so 59.9999999996 s is a whole minute.
  double whole = std::floor(seconds);
  if (std::round((seconds - whole) * 1e9) >= 1e9) whole += 1;
  if (whole >= kSecondsLimit) return std::string(kUnknown);
  const auto s = static_cast<std::uint64_t>(whole);
  if (s >= 86400) return fmt::format("{}d {}h {}m", s / 86400, (s % 86400) / 3600, (s % 3600) / 60);
  if (s >= 3600) return fmt::format("{}h {}m", s / 3600, (s % 3600) / 60);
  return fmt::format("{}m", s / 60);
}

std::string uptime_of(std::string_view uptime_text) {
  const std::string_view field = first_field(uptime_text);
  double seconds = 0;
  const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), seconds);
  // A value beyond the range of a double ("1e400") is as unknown as one too large for seconds.
  if (field.empty() || ec != std::errc() || ptr != field.data() + field.size()) return std::string(kUnknown);
  return format_uptime(seconds);
}

SystemSummary read_system_summary(const SummaryPaths& paths) {
  SystemSummary summary;
  summary.os = read_or(paths.os_release, os_name_of, kUnknown);
  summary.kernel = read_or(paths.kernel_release, kernel_of, kUnknown);
  summary.uptime = read_or(paths.uptime, uptime_of, kUnknown);
  summary.hostname = read_or(paths.hostname, hostname_of, kThisDevice);
  summary.architecture = std::string(build_architecture());
  summary.processor = read_or(paths.cpuinfo, processor_of, kUnknown);
  summary.memory = read_or(paths.meminfo, memory_of, kUnknown);
  return summary;
}

std::expected<WorkspaceIdentity, std::string> read_workspace_identity() {
  WorkspaceIdentity found;
  auto identity = runtime_identity::unix::load();
  if (!identity) {
    if (identity.error().kind != runtime_identity::unix::IoError::Kind::NotFound) {
      return std::unexpected(identity.error().to_string());
    }
    // The listing leaves out an identity whose record does not read: when the active mark names
    // one, the identity is not known, which is not the same as none being active.
    if (auto unread = active_record_unread()) return std::unexpected(std::move(*unread));
    // No identity folder, or none active: the machine is simply not connected.
    return found;
  }
  const std::string_view name = base::text::trim(identity->label);
  if (!name.empty()) found.name = base::text::decode_utf8_lossy(name);
  found.key = identity->public_key;
  return found;
}

std::string identity_fingerprint(const SystemSummary& summary) {
  std::uint64_t value = 0;
  if (summary.identity_key) {
    for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | (*summary.identity_key)[i];
  } else {
    value = kFnvBasis;
    for (const char c : summary.hostname) {
      value ^= static_cast<std::uint8_t>(c);
      value *= kFnvPrime;
    }
  }
  const std::string hex = fmt::format("{:016x}", value);
  return fmt::format("{}·{}·{}·{}", hex.substr(0, 4), hex.substr(4, 4), hex.substr(8, 4), hex.substr(12, 4));
}

}  // namespace panes::about
