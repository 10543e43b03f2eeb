#pragma once
// The desktop's input configuration as the compositor applies it: pointer, touchpad and keyboard
// settings together with the keyboard input sources.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings_store::hardware {

// The most keyboard input sources a session cycles through.
inline constexpr std::size_t kMaxInputSources = 4;
// The source used when nothing usable is configured.
inline constexpr std::string_view kFallbackInputSource = "us";

struct RichInputConfig {
  double pointer_speed = 0.5;
  std::optional<double> touchpad_pointer_speed;
  std::optional<double> mouse_pointer_speed;
  bool natural_scroll = false;
  std::optional<bool> touchpad_natural_scroll;
  std::optional<bool> mouse_natural_scroll;
  bool tap_to_click = true;
  bool tap_drag = true;
  bool disable_while_typing = true;
  bool middle_emulation = true;
  bool left_handed = false;
  bool touchpad_gestures = true;
  double key_repeat = 0.5;
  std::optional<std::uint32_t> key_repeat_delay_ms;
  std::optional<std::uint32_t> key_repeat_rate_hz;
  bool adaptive_acceleration = true;
  // The active source and the configured sources in switching order, each "layout" or
  // "layout:variant".
  std::string primary_layout{kFallbackInputSource};
  std::vector<std::string> sources{std::string(kFallbackInputSource)};
  std::optional<std::string> compose_key;

  // Brings the sources into the shape the session can apply: entries trimmed of white space,
  // entries that are not a source text dropped, duplicates dropped (the first stays), at most
  // kMaxInputSources kept in their order; the active source is always one of the list. An
  // active source missing from the list joins it at the end when there is room, otherwise the
  // first source becomes active; with no usable source at all both fall back to "us".
  void normalise_sources();

  friend bool operator==(const RichInputConfig&, const RichInputConfig&) = default;
};

// True for "layout" or "layout:variant" where both names are non-empty and made of ASCII
// letters, digits, '_', '-', '+' and '.'.
[[nodiscard]] bool is_input_source_text(std::string_view text);

}  // namespace settings_store::hardware
