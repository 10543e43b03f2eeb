#pragma once
// Text another program wrote (a command's error output, a service's state keywords), made fit for
// a person to read. Everything such a program says on its way to a window or an answer passes
// through `readable`, so no pane meets terminal codes or raw protocol keywords on its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base::outside_text {

enum class Kind : std::uint8_t {
  // Sentences: shown as written, on one line.
  prose,
  // One state keyword of a protocol ("job-printing", "media-empty-error"): shown as the words
  // the keyword table gives it; a keyword the table does not know is left out (empty text),
  // since a person cannot read it either.
  keyword,
};

inline constexpr std::size_t kDefaultMaxChars = 512;

// The text as one line a person reads: valid UTF-8; terminal control sequences (colours and
// other CSI sequences, OSC titles and links, other escapes) dropped whole, not just their ESC
// byte; of a line rewritten in place with carriage returns (a progress meter), only what it
// finally showed; other control characters dropped; lines trimmed and joined with a space; at
// most `max_chars` characters. A keyword is then turned into its words (see `Kind`).
[[nodiscard]] std::string readable(std::string_view bytes, Kind kind = Kind::prose,
                                   std::size_t max_chars = kDefaultMaxChars);

}  // namespace base::outside_text
