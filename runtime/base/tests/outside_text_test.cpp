#include "base/outside_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace outside_text_test {

using base::outside_text::Kind;
using base::outside_text::readable;

// Error output as command-line clients write it to a terminal.
TEST(OutsideText, TerminalOutputReadsAsThePlainLineItShowed) {
  const struct {
    std::string written;
    std::string shown;
  } cases[] = {
      {"Plain text stays as written", "Plain text stays as written"},
      // a colour sequence and its reset go whole, not just their ESC byte
      {"Idle\u2026: 0%\r\x1b[31m\x1b[1mWARNING\x1b[0m: UEFI ESP partition not detected or configured\n",
       "WARNING: UEFI ESP partition not detected or configured"},
      {"\x1b[1;38;5;208mcolour\x1b[m and \x1b[38;2;10;20;30mtrue colour\x1b[39m", "colour and true colour"},
      // a progress meter rewritten in place keeps only what it finally showed
      {"Downloading\u2026 [   ] 10%\rDownloading\u2026 [** ] 80%\rDownloading\u2026 [***] 100%\nDone.",
       "Downloading\u2026 [***] 100% Done."},
      {"Line one\r\nLine two\r\n", "Line one Line two"},
      // cursor moves, erasing, a window title and a link
      {"\x1b[2K\x1b[1Gstatus\x1b[?25h", "status"},
      {"\x1b]0;fwupdmgr\x07title gone", "title gone"},
      {"\x1b]8;;https://example.test/\x1b\\link text\x1b]8;;\x1b\\", "link text"},
      {"\x1b(Bcharset\x1b" "c reset", "charset reset"},
      // other control characters, blank lines and an unfinished sequence at the end
      {"\ttabbed\x07 bell\n\n\n  last  \x1b[3", "tabbed bell last"},
      {"\xff\xfe bytes", "\uFFFD\uFFFD bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(readable(c.written), c.shown) << c.written;
}

TEST(OutsideText, LongTextIsCutAtWholeCharacters) {
  EXPECT_EQ(readable(std::string(600, 'a')).size(), 512u);
  EXPECT_EQ(readable("\u00e9\u00e9\u00e9", Kind::prose, 2), "\u00e9\u00e9");
}

// Printing services' state keywords: words from the table, a severity suffix taken off, an
// unknown keyword left out rather than shown raw.
TEST(OutsideText, KnownKeywordsReadAsWordsAndUnknownOnesAreLeftOut) {
  const struct {
    std::string keyword;
    std::string words;
  } cases[] = {
      {"job-printing", "Printing"},
      {"job-hold-until-specified", "Held until released"},
      {"toner-low", "Toner low"},
      {"media-empty-error", "Out of paper"},
      {"marker-supply-low-warning", "Ink low"},
      {"Cover-Open", "Cover open"},
      {"none", ""},
      {"com.vendor-private-state", ""},
      {"\x1b[31mmedia-jam\x1b[0m", "Paper jam"},
  };
  for (const auto& c : cases) EXPECT_EQ(readable(c.keyword, Kind::keyword), c.words) << c.keyword;
}

}  // namespace outside_text_test
