#include "base/outside_text.hpp"

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <utility>

#include "base/text.hpp"

namespace base::outside_text {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';

// The state keywords of the printing protocol a person may meet, in words. A reason's severity
// suffix ("-error", "-warning", "-report") is taken off before the lookup.
struct KeywordWords {
  std::string_view keyword;
  std::string_view words;
};
constexpr KeywordWords kKeywordWords[] = {
    // why a printer stops or warns
    {"paused", "Paused"},
    {"media-empty", "Out of paper"},
    {"media-low", "Paper low"},
    {"media-jam", "Paper jam"},
    {"media-needed", "Load paper"},
    {"toner-low", "Toner low"},
    {"toner-empty", "Out of toner"},
    {"marker-supply-low", "Ink low"},
    {"marker-supply-empty", "Out of ink"},
    {"marker-waste-almost-full", "Waste container almost full"},
    {"marker-waste-full", "Waste container full"},
    {"cover-open", "Cover open"},
    {"door-open", "Door open"},
    {"input-tray-missing", "Paper tray missing"},
    {"output-tray-missing", "Output tray missing"},
    {"output-area-almost-full", "Output tray almost full"},
    {"output-area-full", "Output tray full"},
    {"offline", "Offline"},
    {"connecting-to-device", "Connecting to the printer"},
    {"shutdown", "Switched off"},
    {"timed-out", "Not answering"},
    {"stopped-partly", "Partly stopped"},
    {"stopping", "Stopping"},
    {"moving-to-paused", "Pausing"},
    {"spool-area-full", "Print queue full"},
    {"fuser-over-temp", "Fuser too hot"},
    {"fuser-under-temp", "Fuser warming up"},
    {"developer-low", "Developer low"},
    {"opc-near-eol", "Drum nearly worn out"},
    {"cups-missing-filter", "Driver missing"},
    {"cups-insecure-filter", "Driver not trusted"},
    // what a job is doing or waiting for
    {"job-printing", "Printing"},
    {"job-incoming", "Arriving"},
    {"job-queued", "Queued"},
    {"job-restartable", "Can be printed again"},
    {"job-hold-until-specified", "Held until released"},
    {"job-completed-successfully", "Completed"},
    {"job-completed-with-errors", "Completed with errors"},
    {"job-canceled-by-user", "Canceled"},
    {"job-canceled-by-operator", "Canceled by an administrator"},
    {"job-canceled-at-device", "Canceled at the printer"},
    {"job-data-insufficient", "Waiting for data"},
    {"printer-stopped", "Printer stopped"},
    {"processing-to-stop-point", "Stopping"},
};

std::string words_of(std::string_view keyword) {
  std::string key = base::text::ascii_lower(base::text::trim(keyword));
  for (std::string_view suffix : {"-error", "-warning", "-report"}) {
    if (key.size() > suffix.size() && key.ends_with(suffix)) {
      key.resize(key.size() - suffix.size());
      break;
    }
  }
  const auto* found = std::find_if(std::begin(kKeywordWords), std::end(kKeywordWords),
                                   [&](const KeywordWords& entry) { return entry.keyword == key; });
  return found == std::end(kKeywordWords) ? std::string() : std::string(found->words);
}

// The index just past a string-type sequence (OSC, DCS, …) that started before `i`: after its BEL
// or its ST (ESC \), or the end of the text when it never ends.
std::size_t past_string(std::string_view s, std::size_t i) {
  for (; i < s.size(); ++i) {
    if (s[i] == kBel) return i + 1;
    if (s[i] == kEsc && i + 1 < s.size() && s[i + 1] == '\\') return i + 2;
  }
  return s.size();
}

// The index just past the control sequence whose ESC is at `i`.
std::size_t past_escape(std::string_view s, std::size_t i) {
  ++i;
  if (i >= s.size()) return i;
  const char kind = s[i++];
  if (kind == '[') {
    // parameters, intermediates, then one final byte
    while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x3F) ++i;
    return std::min(s.size(), i + 1);
  }
  if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') return past_string(s, i);
  // A single final byte (ESC c, ESC 7) is the whole escape; intermediates (ESC ( B) are
  // followed by further ones and then the final byte.
  if (kind < 0x20 || kind > 0x2F) return i;
  while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F) ++i;
  return std::min(s.size(), i + 1);
}

std::string without_sequences(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == kEsc) {
      i = past_escape(s, i);
    } else {
      out += s[i++];
    }
  }
  return out;
}

// What a terminal line finally shows when carriage returns rewrote it: the part after the last
// one that text follows (a "\r\n" line end leaves the line as it was).
std::string_view last_rewrite(std::string_view line) {
  while (line.ends_with('\r')) line.remove_suffix(1);
  const auto cr = line.rfind('\r');
  return cr == std::string_view::npos ? line : line.substr(cr + 1);
}

}  // namespace

std::string readable(std::string_view bytes, Kind kind, std::size_t max_chars) {
  const std::string text = without_sequences(base::text::decode_utf8_lossy(bytes));
  std::string out;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string line = base::text::drop_control(last_rewrite(rest.substr(0, end)));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const std::string_view trimmed = base::text::trim(line);
    if (trimmed.empty()) continue;
    if (!out.empty()) out += ' ';
    out += trimmed;
  }
  if (kind == Kind::keyword) out = words_of(out);
  return base::text::truncate_chars(out, max_chars);
}

}  // namespace base::outside_text
