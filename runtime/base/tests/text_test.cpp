/*
 * Tables of inputs and expected results for the UTF-8 and ASCII helpers in base::text: decoding,
 * dropping control characters, cutting, trimming, case and encoding. Each test runs its rows
 * through one helper or a group of related ones, and names the row in the trace with its bytes
 * escaped, since many inputs are invalid UTF-8 or invisible. Several rows sit on either side of a
 * boundary, so that a change to one helper's set or range shows up in a row of its own.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace text = base::text;

namespace {
// A std::string, so that rows can join it to literals with +.
const std::string R(text::kReplacement);
}

TEST(TextLossyDecoding, ReplacesEachMaximalSubpartOnce) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // A subpart is the longest run that could still begin a valid character. E2 82 could, so with
  // "b" after it the pair becomes one replacement. E0 must be followed by A0 to BF, so in E0 80 AF
  // each byte stands alone and gives three. The literal is split before "b" because a hex escape
  // takes in every hex digit that follows.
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
    // A text is valid exactly when decoding leaves it unchanged, so the expected column serves
    // both checks.
    EXPECT_EQ(text::is_valid_utf8(c.input), c.input == c.expected);
    EXPECT_TRUE(text::is_valid_utf8(text::decode_utf8_lossy(c.input)));
  }
}

TEST(TextCleaning, DropsControlCharactersButKeepsText) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Only the control characters themselves go, with no space put in their place: "line\none"
  // becomes "lineone", and an escape sequence loses its ESC byte but keeps "[31m". C1 controls are
  // matched as characters, C2 80 to C2 9F, so C2 A0, the no-break space right after them, stays.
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
  // A broken byte counts as one character and comes out as a replacement, so the result can have
  // more bytes than the input: the 4 bytes of "x\xFF\xFFy" cut to 3 characters give 7.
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
    // At most, not exactly: "hello" with a limit of 10 keeps its 5 characters.
    EXPECT_LE(text::char_count(cut), c.max);
  }
  EXPECT_EQ(text::char_count("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
}

TEST(TextTrimming, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // The wide row mixes U+00A0 and U+3000 in front with U+2003 and U+2028 behind, so both ends have
  // to step over whole characters of two and three bytes.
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

// Each reader trims with the set that fits what it reads; the rows are the inputs on which the
// sets part ways (Unicode spaces, the rarer ASCII controls, a lone CR, an empty text), read as
// each reader reads them.
TEST(TextTrimming, EachFormKeepsItsReadersAnswer) {
  using Trim = std::string_view (*)(std::string_view);
  // Each lambda fixes the set of characters for one reader; having no captures, they all convert
  // to the one function pointer type the table holds.
  const Trim unicode = [](std::string_view s) { return text::trim(s); };
  const Trim typed = [](std::string_view s) { return text::trim_ascii(s); };
  const Trim command_value = [](std::string_view s) { return text::trim_ascii(s, text::kBlanksAndLineEnds); };
  const Trim output_line = [](std::string_view s) { return text::trim_ascii(s, text::kBlanksAndCr); };
  const Trim key_file_value = [](std::string_view s) { return text::trim_key_file(s); };
  // Trims the back only, so the space in front of " Ada" stays.
  const Trim name_before_comma = [](std::string_view s) { return text::trim_ascii_back(s, text::kBlanks); };
  const Trim line_end = [](std::string_view s) { return text::trim_ascii_back(s, " \r"); };
  struct Case {
    const char* form;
    Trim trim;
    std::string input;
    std::string expected;
  };
  const std::string nbsp = "\xC2\xA0";
  const std::string ideographic = "\xE3\x80\x80";
  // In a key file value a CR goes from the end but not from the front: " \ta b \t\r" gives "a b",
  // while "\ra\n" stays whole. An output line keeps its LF, since its set has only blanks and CR.
  // At a line end, spaces and CRs go in any mix, but a tab stops the trimming.
  const std::vector<Case> cases = {
      {"unicode", unicode, nbsp + " a b" + ideographic, "a b"},
      {"unicode", unicode, "\r", ""},
      {"unicode", unicode, "", ""},
      {"typed", typed, nbsp + "a" + nbsp, nbsp + "a" + nbsp},
      {"typed", typed, "\v\f a \t\r\n", "a"},
      {"typed", typed, "\r", ""},
      {"typed", typed, "", ""},
      {"typed", typed, " \xC3\xA9 ", "\xC3\xA9"},
      {"command value", command_value, " a\r\n", "a"},
      {"command value", command_value, "\va\f", "\va\f"},
      {"command value", command_value, nbsp + "a", nbsp + "a"},
      {"command value", command_value, "\r", ""},
      {"command value", command_value, "", ""},
      {"output line", output_line, "\ta \r", "a"},
      {"output line", output_line, "a\n", "a\n"},
      {"output line", output_line, "\r", ""},
      {"output line", output_line, "", ""},
      {"key file value", key_file_value, " \ta b \t\r", "a b"},
      {"key file value", key_file_value, "\ra\n", "\ra\n"},
      {"key file value", key_file_value, "\r", ""},
      {"key file value", key_file_value, "", ""},
      {"name before comma", name_before_comma, " Ada \t", " Ada"},
      {"name before comma", name_before_comma, "Ada\r", "Ada\r"},
      {"name before comma", name_before_comma, "", ""},
      {"line end", line_end, " a \r \r", " a"},
      {"line end", line_end, "a\t", "a\t"},
      {"line end", line_end, "\r", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.form << " " << testing::PrintToString(c.input));
    EXPECT_EQ(c.trim(c.input), c.expected);
  }
}

TEST(TextTrimming, BlankMeansNothingButTheFormsSpaces) {
  struct Case {
    std::string input;
    bool unicode;
    bool ascii;
    bool line_ends;
    bool blanks;  // a request line, its CRLF ending already taken off
  };
  // The sets narrow from left to right, so a row's true columns come first: "\v\f" is blank to the
  // two widest forms, "\r" to three, and only spaces, tabs or nothing to all four. An empty text
  // is blank in every form.
  const std::vector<Case> cases = {
      {"", true, true, true, true},
      {" \t", true, true, true, true},
      {" \t\r\n", true, true, true, false},
      {"\r", true, true, true, false},
      {"\v\f", true, true, false, false},
      {"\xC2\xA0\xE2\x80\x83", true, false, false, false},
      {" x ", false, false, false, false},
      {"\xE2\x80\x8B", false, false, false, false},  // a zero-width space is not white space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(text::is_blank(c.input), c.unicode);
    EXPECT_EQ(text::is_blank_ascii(c.input), c.ascii);
    EXPECT_EQ(text::is_blank_ascii(c.input, text::kBlanksAndLineEnds), c.line_ends);
    EXPECT_EQ(text::is_blank_ascii(c.input, text::kBlanks), c.blanks);
  }
}

// A word ends at the first white space character, ASCII or not; anything else, a zero-width space
// or a broken byte included, is part of the word.
TEST(TextTrimming, WhiteSpaceLengthIsThatOfTheLeadingCharacter) {
  // The length is in bytes and covers one character only: U+3000 with a space after it gives 3,
  // not 4. A sequence cut off at the end, such as E3 80, gives 0, so the bytes still missing must
  // not be read. A caller that steps forward by this length has to stop at 0.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 0},
      {" a", 1},
      {"\r", 1},
      {"\v", 1},
      {"\xC2\x85x", 2},
      {"\xC2\xA0", 2},
      {"\xE2\x80\x87", 3},
      {"\xE3\x80\x80 ", 3},
      {"\xE2\x80\x8B", 0},
      {"\xC2", 0},
      {"\xE3\x80", 0},
      {"a ", 0},
  };
  for (const auto& [input, length] : cases) {
    SCOPED_TRACE(testing::PrintToString(input));
    EXPECT_EQ(text::white_space_length(input), length);
  }
}

TEST(TextCase, AsciiCaseLeavesOtherBytesAlone) {
  // Bytes of 0x80 and above pass through, so multi-byte characters stay intact while the letters
  // between them change. The literals are split where the next letter, B or b, would be read as
  // part of the hex escape.
  EXPECT_EQ(text::ascii_lower("\xC3\x80" "B-Z1 \xC3\x89T\xC3\x89"), "\xC3\x80" "b-z1 \xC3\x89t\xC3\x89");
  EXPECT_EQ(text::ascii_upper("\xC3\xA0" "b & z"), "\xC3\xA0" "B & Z");
  EXPECT_EQ(text::ascii_lower(""), "");
  EXPECT_EQ(text::ascii_lower('Q'), 'q');
  // A byte like this is negative where char is signed, so it must not be used as it is for a table
  // index or a <cctype> call.
  EXPECT_EQ(text::ascii_lower('\xC3'), '\xC3');
  EXPECT_EQ(text::ascii_upper('q'), 'Q');
  EXPECT_EQ(text::ascii_upper('\xE3'), '\xE3');
}

// The callers compare protocol words ("OK"), URI schemes ("file://"), host names and key names;
// the rows are where a hand-written or locale-bound comparison would part ways with them.
TEST(TextCase, NoCaseComparisonsMatchOnlyAsciiLetters) {
  struct Case {
    std::string text;
    std::string other;
    bool equal;
    bool prefix;  // `other` starts `text`
  };
  const std::vector<Case> cases = {
      {"ok", "OK", true, true},
      {"Page Up", "page up", true, true},
      {"FILE:///tmp/a", "file://", false, true},
      {"fil", "file://", false, false},
      {"", "", true, true},
      {"x", "", false, true},
      {"OK ", "ok", false, true},
      {"[", "{", false, false},        // 0x5B and 0x7B differ only by the case bit
      {"@", "`", false, false},        // and so do 0x40 and 0x60
      {"\xC3\x80", "\xC3\xA0", false, false},  // À and à are not ASCII letters
      {"\xC0", "\xE0", false, false},  // nor are the Latin-1 bytes of a legacy locale
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(c.text) << " " << testing::PrintToString(c.other));
    EXPECT_EQ(text::equals_ascii_no_case(c.text, c.other), c.equal);
    // Equality must not depend on the order of the arguments. The prefix check is not symmetric,
    // so it runs one way only.
    EXPECT_EQ(text::equals_ascii_no_case(c.other, c.text), c.equal);
    EXPECT_EQ(text::starts_with_ascii_no_case(c.text, c.other), c.prefix);
  }
}

TEST(TextEncoding, WritesEachScalarValueAndRefusesNonCharacters) {
  struct Case {
    char32_t code_point;
    std::string expected;
  };
  // The rows sit where the encoded length changes, 0x7F to 0x80 and 0x7FF to 0x800, and at the
  // ends of the refused surrogate range and of Unicode itself. For 0xF0156 the top three bits are
  // 3, giving F3, and the six-bit groups 30, 05 and 16 in hex give B0, 85 and 96.
  const std::vector<Case> cases = {
      {U'A', "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xF0156, "\xF3\xB0\x85\x96"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, R},
      {0xDFFF, R},
      {0x110000, R},
  };
  for (const auto& c : cases) {
    // Cast so that the trace prints the code point as a number.
    SCOPED_TRACE(static_cast<unsigned>(c.code_point));
    EXPECT_EQ(text::utf8_of(c.code_point), c.expected);
    // Starts with text already in the string, to show that appending adds to it and does not
    // replace it.
    std::string appended = "x";
    text::append_utf8(appended, c.code_point);
    EXPECT_EQ(appended, "x" + c.expected);
    EXPECT_TRUE(text::is_valid_utf8(appended));
  }
  // Apart from the table because a "\0" literal would convert to an empty string; U+0000 must give
  // one zero byte.
  EXPECT_EQ(text::utf8_of(0), std::string(1, '\0'));
}
