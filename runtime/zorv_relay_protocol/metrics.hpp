#pragma once
// The relay's health figures, which it rewrites in its state folder while it runs.
//
//   {"uptime_secs": 120, "connected_peers": 2, "relayed_bytes": 4096}
//
// Other keys are ignored; the three figures are required.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "base/json/codec.hpp"

namespace zorv_relay_protocol::metrics {

struct RelayMetrics {
  std::uint64_t uptime_secs = 0;
  std::uint32_t connected_peers = 0;
  std::uint64_t relayed_bytes = 0;
  bool operator==(const RelayMetrics&) const = default;
};
const base::json::RecordDesc& json_desc(base::json::Tag<RelayMetrics>);

struct MetricsError {
  bool not_found = false;
  std::string message;
  [[nodiscard]] const std::string& to_string() const { return message; }
};

// Reads "metrics.json" at `path` (at most 1 MiB).
[[nodiscard]] std::expected<RelayMetrics, MetricsError> load_metrics(const std::filesystem::path& path);

}  // namespace zorv_relay_protocol::metrics
