#pragma once
// The Accessibility pane's label tables (the dropdowns' options, in order) with the mapping
// between stored values and labels, and the probes for the speech back-end and the on-screen
// keyboard. Shared by the pane and the catalogue's Accessibility section.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pane_support/installed_apps.hpp"
#include "records/desktop_prefs.hpp"

namespace panes::accessibility {

template <class Value>
struct Entry {
  std::string_view label;
  Value value;
};

inline constexpr std::array<Entry<std::uint32_t>, 4> kCursorSizes = {
    {{"Default", 24}, {"Large", 36}, {"Larger", 48}, {"Largest", 64}}};
inline constexpr std::array<Entry<settings_app::ColorFilter>, 4> kColorFilters = {
    {{"Off", settings_app::ColorFilter::none},
     {"Grayscale", settings_app::ColorFilter::grayscale},
     {"Inverted", settings_app::ColorFilter::inverted},
     {"Grayscale + inverted", settings_app::ColorFilter::grayscale_inverted}}};
inline constexpr std::array<Entry<std::uint8_t>, 3> kMagnifier = {{{"Off", 1}, {"2×", 2}, {"3×", 3}}};
inline constexpr std::array<Entry<settings_app::SwitchKeyPair>, 3> kSwitchKeys = {
    {{"F6 / F7", settings_app::SwitchKeyPair::f6_f7},
     {"F9 / F10", settings_app::SwitchKeyPair::f9_f10},
     {"1 / 2", settings_app::SwitchKeyPair::digits12}}};
inline constexpr std::array<Entry<std::uint16_t>, 4> kSwitchScan = {
    {{"Manual", 0}, {"1 second", 1000}, {"2 seconds", 2000}, {"3 seconds", 3000}}};
inline constexpr std::array<Entry<std::uint16_t>, 4> kReaderRates = {
    {{"Slow", 65}, {"Default", 100}, {"Fast", 140}, {"Very fast", 185}}};
inline constexpr std::array<Entry<settings_app::ScreenReaderVoice>, 6> kReaderVoices = {
    {{"System voice", settings_app::ScreenReaderVoice::system},
     {"English (US)", settings_app::ScreenReaderVoice::english_us},
     {"English (UK)", settings_app::ScreenReaderVoice::english_gb},
     {"German", settings_app::ScreenReaderVoice::german},
     {"French", settings_app::ScreenReaderVoice::french},
     {"Spanish", settings_app::ScreenReaderVoice::spanish}}};

// The package id of the desktop's on-screen keyboard service; the catalogue's Accessibility
// section asks for the same package.
inline constexpr std::string_view kOnScreenKeyboardPackage = "org.zorv.OnScreenKeyboard";

// Value -> label.
[[nodiscard]] std::string size_label(std::uint32_t cursor_size);  // nearest; earlier on a tie
[[nodiscard]] std::string color_filter_label(settings_app::ColorFilter filter);
[[nodiscard]] std::string magnifier_label(std::uint8_t zoom);          // 2, 3, else "Off"
[[nodiscard]] std::string switch_keys_label(settings_app::SwitchKeyPair pair);
[[nodiscard]] std::string switch_scan_label(std::uint16_t ms);         // exact, else "Manual"
[[nodiscard]] std::string reader_rate_label(std::uint16_t rate);       // by bands
[[nodiscard]] std::string reader_voice_label(settings_app::ScreenReaderVoice voice);

// Label -> value. Exact matches; none for any other text.
[[nodiscard]] std::optional<std::uint32_t> parse_cursor_size(std::string_view label);
[[nodiscard]] std::optional<settings_app::ColorFilter> parse_color_filter(std::string_view label);
[[nodiscard]] std::optional<settings_app::SwitchKeyPair> parse_switch_keys(std::string_view label);
[[nodiscard]] std::optional<settings_app::ScreenReaderVoice> parse_reader_voice(std::string_view label);
// These three fall back instead: 1 (no zoom), 0 (manual scan), 100 (normal rate).
[[nodiscard]] std::uint8_t parse_magnifier(std::string_view label);
[[nodiscard]] std::uint16_t parse_switch_scan(std::string_view label);
[[nodiscard]] std::uint16_t parse_reader_rate(std::string_view label);

// The labels of a table, in order.
template <class Value, std::size_t N>
[[nodiscard]] std::vector<std::string> options_of(const std::array<Entry<Value>, N>& table) {
  std::vector<std::string> out;
  for (const auto& e : table) out.emplace_back(e.label);
  return out;
}

// "Speech Dispatcher" when "speech-dispatcher" is on the search path, else "eSpeak NG" when
// "espeak-ng" is; none otherwise (also without a search path).
[[nodiscard]] std::optional<std::string> speech_backend(const std::optional<std::string>& search_path);
[[nodiscard]] std::optional<std::string> speech_backend();  // $PATH
[[nodiscard]] bool speech_backend_available();

// Whether the on-screen keyboard service is installed in the launcher registry at `registry`: a
// package whose manifest reads, names `kOnScreenKeyboardPackage` as its application, marks itself
// a service and declares a graphical executable. An unreadable registry or manifest is "no".
[[nodiscard]] bool on_screen_keyboard_installed(const std::filesystem::path& registry);
[[nodiscard]] bool on_screen_keyboard_in(const settings_app::installed_apps::Listing& listing);
// The same in the last listing of the installed applications a worker made; "no" before the first
// came back. Returns at once: what the section asks.
[[nodiscard]] bool on_screen_keyboard_installed();
// The same in the registry the program reads (launcher::registry::default_root), with why the
// registry could not be found when it could not. Lists the registry (and, on a simulated device,
// writes it): a worker's call.
[[nodiscard]] std::expected<bool, std::string> find_on_screen_keyboard();

}  // namespace panes::accessibility
