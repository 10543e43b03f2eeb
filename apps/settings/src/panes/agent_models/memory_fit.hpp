#pragma once
// The device's fit for local models judged from its memory alone, for when the local model
// manager cannot be asked: the memory the kernel reports in "/proc/meminfo", in whole GiB, and
// the fit and reason that go with it. Nothing here fails: whatever cannot be read counts as 8 GiB.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "records/local_model_records.hpp"

namespace panes::agent_models {

inline constexpr std::uint16_t kFallbackMemoryGib = 8;
inline constexpr std::string_view kFallbackAccelerator = "Checked by the model service at install";

struct MemoryFit {
  std::uint16_t memory_gib = kFallbackMemoryGib;
  records::HardwareFit fit = records::HardwareFit::tight;
  std::string_view reason;
};

// From the text of a meminfo file; none stands for a file that could not be read.
[[nodiscard]] std::uint16_t memory_gib_from(std::optional<std::string_view> meminfo);
[[nodiscard]] MemoryFit fit_for_memory(std::uint16_t memory_gib);
// The fit of this device, from "/proc/meminfo" (or another file, for tests).
[[nodiscard]] MemoryFit memory_fit(const std::filesystem::path& meminfo = "/proc/meminfo");

// What the pane shows when the manager cannot be reached: the memory fit, no recommendation, no
// models and no accelerator set-up.
[[nodiscard]] records::LocalModelSnapshot fallback_snapshot(const MemoryFit& fit = memory_fit());

}  // namespace panes::agent_models
