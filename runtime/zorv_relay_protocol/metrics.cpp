/*
 * Loads the relay's metrics file in chunks and hands the text to the JSON codec, telling an absent
 * file apart from other failures through not_found.
 */
#include "zorv_relay_protocol/metrics.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace zorv_relay_protocol::metrics {

namespace json = base::json;

constexpr json::Field kMetricsFields[] = {
    json::field<&RelayMetrics::uptime_secs>("uptime_secs"),
    json::field<&RelayMetrics::connected_peers>("connected_peers"),
    json::field<&RelayMetrics::relayed_bytes>("relayed_bytes"),
};
const json::RecordDesc& json_desc(json::Tag<RelayMetrics>) {
  static constexpr json::RecordDesc desc{"RelayMetrics", kMetricsFields};
  return desc;
}

std::expected<RelayMetrics, MetricsError> load_metrics(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Saved at once, because building the message could overwrite errno.
    const int err = errno;
    return std::unexpected(MetricsError{err == ENOENT, fmt::format("could not read {}: {}", path.string(), std::strerror(err))});
  }
  std::string text;
  std::array<char, 8192> chunk{};
  // A short last read fails the stream but still delivers bytes, which gcount catches: 10000 bytes
  // arrive as 8192 and then 1808.
  while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
    text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    // Stops at the first chunk past the limit, so a huge file is never held whole.
    if (text.size() > json::kMaxPayloadBytes) break;
  }
  auto parsed = json::from_text<RelayMetrics>(text);
  if (!parsed) return std::unexpected(MetricsError{false, parsed.error().to_string()});
  return *parsed;
}

}  // namespace zorv_relay_protocol::metrics
