/*
 * Turns stored accessibility values into the labels the controls show and back again, and finds
 * out whether a speech program and the on-screen keyboard are installed. Most labels come from
 * tables searched in both directions. Some values have no entry of their own: they show the
 * nearest or a fallback label, so a label read back may give another value than the stored one.
 * Callers must therefore compare labels before treating one as an edit. The keyboard checks share
 * one test over a listing of installed packages and differ in where that listing comes from.
 */
#include "panes/accessibility/accessibility_labels.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/environment.hpp"
#include "launcher/manifest.hpp"
#include "launcher/registry.hpp"

namespace panes::accessibility {

namespace {

template <class Value, std::size_t N>
std::string label_of(const std::array<Entry<Value>, N>& table, Value value, std::string_view fallback) {
  for (const auto& e : table) {
    if (e.value == value) return std::string(e.label);
  }
  return std::string(fallback);
}

// The label must match exactly. An empty result lets the caller keep its old value.
template <class Value, std::size_t N>
std::optional<Value> value_of(const std::array<Entry<Value>, N>& table, std::string_view label) {
  for (const auto& e : table) {
    if (e.label == label) return e.value;
  }
  return std::nullopt;
}

// A regular file (symbolic links followed) named `program` in one of the entries.
bool on_path(const std::string& search_path, std::string_view program) {
  std::size_t start = 0;
  // For "/usr/bin:/bin", 13 characters long, the entries start at 0 and 9; the next start is 14
  // and ends the loop. Using <= also visits the empty entry after a final colon.
  while (start <= search_path.size()) {
    const std::size_t end = std::min(search_path.find(':', start), search_path.size());
    const std::filesystem::path entry(search_path.substr(start, end - start));
    // With an error code, a folder that is missing or cannot be read counts as no match instead of
    // throwing.
    std::error_code ec;
    if (std::filesystem::is_regular_file(entry / program, ec)) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

// Takes the entry nearest to the stored size, so sizes between entries still get a label. At equal
// distance the earlier entry stays.
std::string size_label(std::uint32_t cursor_size) {
  const Entry<std::uint32_t>* best = nullptr;
  std::uint32_t best_distance = 0;
  for (const auto& e : kCursorSizes) {
    // The smaller is taken from the larger because the values are unsigned and would wrap below
    // zero.
    const std::uint32_t d = e.value > cursor_size ? e.value - cursor_size : cursor_size - e.value;
    if (best == nullptr || d < best_distance) {
      best = &e;
      best_distance = d;
    }
  }
  return std::string(best ? best->label : "Default");
}

std::string color_filter_label(settings_app::ColorFilter filter) { return label_of(kColorFilters, filter, "Off"); }

std::string magnifier_label(std::uint8_t zoom) {
  if (zoom == 3) return "3×";
  if (zoom == 2) return "2×";
  return "Off";
}

std::string switch_keys_label(settings_app::SwitchKeyPair pair) { return label_of(kSwitchKeys, pair, "F6 / F7"); }

std::string switch_scan_label(std::uint16_t ms) { return label_of(kSwitchScan, ms, "Manual"); }

// Ranges, not exact matches: 75 is "Slow", 76 to 115 "Default", 116 to 160 "Fast", and 161 upwards
// "Very fast".
std::string reader_rate_label(std::uint16_t rate) {
  if (rate < 76) return "Slow";
  if (rate < 116) return "Default";
  if (rate < 161) return "Fast";
  return "Very fast";
}

std::string reader_voice_label(settings_app::ScreenReaderVoice voice) {
  return label_of(kReaderVoices, voice, "System voice");
}

std::optional<std::uint32_t> parse_cursor_size(std::string_view label) { return value_of(kCursorSizes, label); }
std::optional<settings_app::ColorFilter> parse_color_filter(std::string_view label) {
  return value_of(kColorFilters, label);
}
std::optional<settings_app::SwitchKeyPair> parse_switch_keys(std::string_view label) {
  return value_of(kSwitchKeys, label);
}
std::optional<settings_app::ScreenReaderVoice> parse_reader_voice(std::string_view label) {
  return value_of(kReaderVoices, label);
}

// Any other label means no zoom, stored as 1, which magnifier_label shows as "Off".
std::uint8_t parse_magnifier(std::string_view label) {
  if (label == "2×") return 2;
  if (label == "3×") return 3;
  return 1;
}

std::uint16_t parse_switch_scan(std::string_view label) {
  if (label == "Manual") return 0;
  // An unknown label falls back to 0, the same as "Manual".
  return value_of(kSwitchScan, label).value_or(0);
}

std::uint16_t parse_reader_rate(std::string_view label) {
  // The dereference relies on these three labels being in kReaderRates; renaming one there means
  // renaming it here.
  if (label == "Slow" || label == "Fast" || label == "Very fast") return *value_of(kReaderRates, label);
  return 100;
}

// The order sets the preference: with both programs present, the first one is reported. No search
// path means no backend.
std::optional<std::string> speech_backend(const std::optional<std::string>& search_path) {
  if (!search_path) return std::nullopt;
  if (on_path(*search_path, "speech-dispatcher")) return "Speech Dispatcher";
  if (on_path(*search_path, "espeak-ng")) return "eSpeak NG";
  return std::nullopt;
}

std::optional<std::string> speech_backend() {
  return speech_backend(base::environment::value("PATH"));
}

bool speech_backend_available() { return speech_backend().has_value(); }

// The id alone is not enough: the package must have a manifest that declares both a service and a
// graphical program.
bool on_screen_keyboard_in(const settings_app::installed_apps::Listing& listing) {
  return std::ranges::any_of(listing.packages, [](const settings_app::installed_apps::Package& package) {
    const auto& manifest = package.manifest;
    return manifest && manifest->app_id == kOnScreenKeyboardPackage && manifest->service &&
           manifest->entrypoint.gui_bin();
  });
}

bool on_screen_keyboard_installed(const std::filesystem::path& registry) {
  return on_screen_keyboard_in(settings_app::installed_apps::read_registry(registry));
}

// Reads no registry itself but uses the last listing, so the answer is also false while there is
// none.
bool on_screen_keyboard_installed() {
  const auto listing = settings_app::installed_apps::last();
  return listing && on_screen_keyboard_in(*listing);
}

// An unknown registry location is returned as an error, which the caller can tell apart from a
// keyboard that is not installed. This reads the registry, so the pane runs it on a worker.
std::expected<bool, std::string> find_on_screen_keyboard() {
  const auto registry = launcher::registry::default_root();
  if (!registry) return std::unexpected(registry.error());
  return on_screen_keyboard_installed(*registry);
}

}  // namespace panes::accessibility
