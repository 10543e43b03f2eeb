#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace text = base::text;

namespace {
const std::string R(text::kReplacement);
}

TEST(TextLossyDecoding, ReplacesEachMaximalSubpartOnce) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\x80z", "a" + R + "z"},                        // stray continuation byte
      {"\xC0\xAF", R + R},                              // overlong lead is never valid
      {"\xE0\x80\xAF", R + R + R},                      // overlong three-byte form
      {"\xED\xA0\x80", R + R + R},                      // encoded surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},              // past U+10FFFF
      {"\xF5\x80", R + R},                              // impossible lead
      {"a\xE2\x82" "b", "a" + R + "b"},                 // truncated sequence is one subpart
      {"\xF0\x9F\x98", R},                              // truncated at the end
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", R + "\xF0\x9F\x98\x80"},  // next sequence survives
      {"\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC"},
      {std::string("nul\0ok", 6), std::string("nul\0ok", 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(text::decode_utf8_lossy(c.input), c.expected);
    EXPECT_EQ(text::is_valid_utf8(c.input), c.input == c.expected);
    EXPECT_TRUE(text::is_valid_utf8(text::decode_utf8_lossy(c.input)));
  }
}

TEST(TextCleaning, DropsControlCharactersButKeepsText) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"line\none\ttab\r", "lineonetab"},
      {"\x1B[31mred\x1B[0m", "[31mred[0m"},
      {"del\x7F and c1 \xC2\x85\xC2\x9F end", "del and c1  end"},
      {"keep \xC2\xA0 nbsp and \xE2\x80\x8B zwsp", "keep \xC2\xA0 nbsp and \xE2\x80\x8B zwsp"},
      {"bad \xFF byte", "bad " + R + " byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(text::drop_control(c.input), c.expected);
  }
}

TEST(TextCutting, CountsCharactersNotBytes) {
  struct Case {
    std::string input;
    std::size_t max;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"hello", 10, "hello"},
      {"hello", 3, "hel"},
      {"hello", 0, ""},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},
      {"a\xF0\x9F\x98\x80" "b", 2, "a\xF0\x9F\x98\x80"},
      {"x\xFF\xFFy", 3, "x" + R + R},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    const auto cut = text::truncate_chars(c.input, c.max);
    EXPECT_EQ(cut, c.expected);
    EXPECT_LE(text::char_count(cut), c.max);
  }
  EXPECT_EQ(text::char_count("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
}

TEST(TextTrimming, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"  plain  ", "plain"},
      {"\t\n\r\v\f text \n", "text"},
      {"\xC2\xA0\xE3\x80\x80wide\xE2\x80\x83\xE2\x80\xA8", "wide"},
      {"inner  space", "inner  space"},
      {"   ", ""},
      {"", ""},
      {"\xE2\x80\x8Bzwsp\xE2\x80\x8B", "\xE2\x80\x8Bzwsp\xE2\x80\x8B"},  // not white space
      {" \xC3\xA9 ", "\xC3\xA9"},
      {" \x80 ", "\x80"},  // invalid bytes are left to the decoder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(text::trim(c.input), c.expected);
  }
}
