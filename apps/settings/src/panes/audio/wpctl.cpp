/*
 * Drives the wpctl command and turns its text output into device lists and levels. Controls build
 * an argument list, run it and map the result to success or an error text. Readings run it and
 * parse its standard output, giving nothing when the run fails. Both go through one runner, which
 * applies the same output cap and time-out. The parsers work on a lossily decoded copy, so stray
 * bytes do not stop them.
 */
#include "panes/audio/wpctl.hpp"

#include "base/programs.hpp"
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/text.hpp"

namespace panes::audio {
namespace {

// The light lines, corners, tees and cross that wpctl draws its tree with.
constexpr std::array<std::string_view, 10> kBoxDrawing = {
    "\u2500", "\u2502", "\u250C", "\u2510", "\u2514", "\u2518", "\u251C", "\u252C", "\u2534", "\u253C"};

using base::text::white_space_length;

// The byte length of the box-drawing character that s starts with (3 for each of these in UTF-8),
// or 0 for none.
std::size_t box_prefix(std::string_view s) {
  for (auto b : kBoxDrawing) {
    if (s.starts_with(b)) return b.size();
  }
  return 0;
}

// Takes white space and tree lines off the front in any mix until neither is found. The '*'
// default marker is not part of the tree and stays for the parser.
std::string_view strip_tree(std::string_view s) {
  while (true) {
    std::size_t n = white_space_length(s);
    if (n == 0) n = box_prefix(s);
    if (n == 0) return s;
    s.remove_prefix(n);
  }
}

std::string_view strip_leading_space(std::string_view s) {
  while (std::size_t n = white_space_length(s)) s.remove_prefix(n);
  return s;
}

// Digits only, so a sign or an inner space gives none, as does overflow: 4294967295 is read,
// 4294967296 is not.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<std::string> first_default(const std::vector<AudioNode>& list) {
  auto it = std::find_if(list.begin(), list.end(), [](const AudioNode& n) { return n.is_default; });
  if (it == list.end()) return std::nullopt;
  return it->name;
}

bounded_command::Result run_raw(const std::vector<std::string>& args) {
  return bounded_command::run(programs::path(kWpctl), args, std::nullopt, kWpctlOutputCap, kWpctlTimeout);
}

}  // namespace

std::optional<std::string> AudioNodeLists::default_sink_name() const { return first_default(sinks); }
std::optional<std::string> AudioNodeLists::default_source_name() const { return first_default(sources); }

std::expected<void, std::string> wpctl_outcome(const bounded_command::Result& result) {
  if (!result) return std::unexpected(fmt::format("{}{}", kWpctlRunnerFailed, result.error().text()));
  if (!result->status.success()) {
    // Cut before trimming, so leading white space counts towards the limit: 2 spaces and 598
    // letters leave 510 letters.
    std::string cut = base::text::truncate_chars(result->stderr_bytes, kWpctlErrorChars);
    return std::unexpected(std::string(base::text::trim(cut)));
  }
  return {};
}

std::expected<void, std::string> run_wpctl(const std::vector<std::string>& args) {
  return wpctl_outcome(run_raw(args));
}

std::vector<std::string> default_node_args(std::uint32_t node_id) { return {"set-default", std::to_string(node_id)}; }

std::vector<std::string> input_volume_args(float percent) {
  float level = std::clamp(std::clamp(percent, 0.0f, 100.0f) / 100.0f, 0.0f, 1.0f);
  // fmt prints a float with the fewest digits that read back as the same value, so 40 percent
  // gives "0.4".
  return {"set-volume", "@DEFAULT_AUDIO_SOURCE@", fmt::format("{}", level)};
}

std::expected<void, std::string> set_default_node(std::uint32_t node_id) {
  return run_wpctl(default_node_args(node_id));
}

std::expected<void, std::string> set_input_volume(float percent) { return run_wpctl(input_volume_args(percent)); }

AudioNodeLists parse_wpctl_status(std::string_view raw) {
  enum class List { none, sinks, sources };
  // The views below point into this copy, so it has to outlive the loop.
  const std::string text = base::text::decode_utf8_lossy(raw);
  AudioNodeLists out;
  List current = List::none;
  bool open = false;
  // wpctl lists Video nodes under the same headings; only audio devices belong in these lists.
  bool in_video = false;

  std::string_view rest(text);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // A last line without a newline takes all that remains, which ends the loop.
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);

    std::string_view stripped = strip_tree(line);
    // Blank and tree-only lines are passed over and do not close an open list.
    if (stripped.empty()) continue;
    // Stripping only cuts from the front, so an equal length means the line began with its text.
    const bool unindented = stripped.size() == line.size();
    if (unindented) {
      open = false;
      if (stripped == "Video") in_video = true;
      else if (stripped == "Audio") in_video = false;
    }
    // Tested before the general heading rule, since these two also end in ':'. Under Video the
    // list is chosen but stays closed.
    if (stripped == "Sinks:" || stripped == "Sources:") {
      current = stripped == "Sinks:" ? List::sinks : List::sources;
      open = !in_video;
      continue;
    }
    if (stripped.ends_with(':')) {
      open = false;
      current = List::none;
      continue;
    }
    if (!open) continue;

    bool is_default = false;
    if (stripped.starts_with('*')) {
      is_default = true;
      stripped = strip_leading_space(stripped.substr(1));
    }
    // The first full stop ends the id; later ones belong to the name, as in "7. Version 1.2".
    auto dot = stripped.find('.');
    if (dot == std::string_view::npos) continue;
    auto id = parse_u32(base::text::trim(stripped.substr(0, dot)));
    if (!id) continue;
    std::string_view name = base::text::trim(stripped.substr(dot + 1));
    // Drops a bracketed tail such as "[vol: 0.40]"; an entry left without a name is skipped.
    if (auto bracket = name.find('['); bracket != std::string_view::npos) name = base::text::trim(name.substr(0, bracket));
    if (name.empty()) continue;
    (current == List::sinks ? out.sinks : out.sources)
        .push_back(AudioNode{.name = std::string(name), .id = *id, .is_default = is_default});
  }
  return out;
}

std::optional<float> parse_wpctl_get_volume(std::string_view raw) {
  const std::string text = base::text::decode_utf8_lossy(raw);
  std::string_view line(text);
  line = line.substr(0, line.find('\n'));
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view piece = line.substr(colon + 1);
  piece = piece.substr(0, piece.find(':'));
  piece = base::text::trim(piece);
  // The first word: up to the first white space.
  std::size_t end = 0;
  while (end < piece.size() && white_space_length(piece.substr(end)) == 0) ++end;
  std::string_view word = piece.substr(0, end);
  if (word.empty()) return std::nullopt;
  // std::from_chars takes no leading plus sign, so "+0.5" is read as 0.5.
  if (word.starts_with('+')) word.remove_prefix(1);
  float value = 0.0f;
  auto [stop, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // A level that is no finite number is no reading at all.
  if (ec != std::errc() || stop != word.data() + word.size() || !std::isfinite(value)) return std::nullopt;
  return std::clamp(value, 0.0f, 1.0f);
}

std::optional<float> read_default_input_volume() {
  auto out = run_raw({"get-volume", "@DEFAULT_AUDIO_SOURCE@"});
  // A run that gave no result and one that exited with failure both count as no reading.
  if (!out || !out->status.success()) return std::nullopt;
  return parse_wpctl_get_volume(out->stdout_bytes);
}

AudioNodeLists read_wpctl_status() {
  auto out = run_raw({"status"});
  if (!out || !out->status.success()) return {};
  return parse_wpctl_status(out->stdout_bytes);
}

}  // namespace panes::audio
