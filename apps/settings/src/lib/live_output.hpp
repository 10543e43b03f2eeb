#pragma once
// Finds the live display output a request names.
#include <expected>
#include <string>
#include <string_view>

namespace settings_app {

inline constexpr std::string_view kLiveDisplayUnavailable = "live display capabilities are unavailable";
inline constexpr std::string_view kOutputGone = "display output is no longer available";

// `state` is the live display state (null when there is none); `outputs_of(state)` its outputs,
// `name_of(output)` an output's name. The first output whose name equals `name` byte for byte is
// copied out; the failure texts are passed on to the requester unchanged.
template <class State, class OutputsOf, class NameOf>
auto live_output_named(const State* state, std::string_view name, OutputsOf outputs_of, NameOf name_of)
    -> std::expected<std::decay_t<decltype(*std::begin(outputs_of(*state)))>, std::string> {
  if (!state) return std::unexpected(std::string(kLiveDisplayUnavailable));
  for (const auto& output : outputs_of(*state)) {
    if (std::string_view(name_of(output)) == name) return output;
  }
  return std::unexpected(std::string(kOutputGone));
}

}  // namespace settings_app
