// The strict reader and compact writer on their own: number classes, strings and UTF-8,
// skipping, the depth budget, positions and the writer's exact output.
#include "base/json/codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tree {

// A vector may have an incomplete element type, which lets the record contain itself and gives the
// depth tests a type that nests without limit.
struct Tree {
  std::vector<Tree> kids;
};
const base::json::RecordDesc& json_desc(base::json::Tag<Tree>);
constexpr base::json::Field kTreeFields[] = {base::json::field<&Tree::kids>("kids")};
const base::json::RecordDesc& json_desc(base::json::Tag<Tree>) {
  static constexpr base::json::RecordDesc desc{"Tree", kTreeFields};
  return desc;
}

namespace reader_test {

namespace json = base::json;

// The first two inputs are the extremes of the 64-bit types and must be read without loss.
// Negative zero needs signbit as well, because -0.0 compares equal to 0.0. The last input is 2^64,
// one past the largest unsigned value.
TEST(JsonNumbers, ClassifiesIntegersFloatsAndNegativeZero) {
  EXPECT_EQ(json::from_text<std::uint64_t>("18446744073709551615").value(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(json::from_text<std::int64_t>("-9223372036854775808").value(), std::numeric_limits<std::int64_t>::min());
  const double negative_zero = json::from_text<double>("-0").value();
  EXPECT_EQ(negative_zero, 0.0);
  EXPECT_TRUE(std::signbit(negative_zero));
  EXPECT_EQ(json::from_text<double>("3").value(), 3.0);
  EXPECT_EQ(json::from_text<double>("1e-400").value(), 0.0);  // too small: zero, not an error
  // Beyond the 64-bit integer range an integer is a float.
  EXPECT_EQ(json::from_text<double>("18446744073709551616").value(), 18446744073709551616.0);
}

struct NumberRefusal {
  const char* input;
  bool as_unsigned;  // read as u32, else as i64
  json::ErrorKind kind;
};

class JsonNumberRefusal : public testing::TestWithParam<NumberRefusal> {};

// An integer literal outside the target type is a wrong value; a literal that is classed as a
// float is a wrong type. Which of the two applies depends on whether the number still fits 64
// bits.
TEST_P(JsonNumberRefusal, SeparatesRangeFromTypeMismatch) {
  const auto& c = GetParam();
  const auto kind = c.as_unsigned ? json::from_text<std::uint32_t>(c.input).error().kind
                                  : json::from_text<std::int64_t>(c.input).error().kind;
  EXPECT_EQ(kind, c.kind) << c.input;
}

// 4294967296 is 2^32, one too many for u32 but still an integer, hence invalid_value;
// 9223372036854775808 likewise fits u64 but not i64. 18446744073709551616 and -9223372036854775809
// fit neither 64-bit type, become floats and so give invalid_type, as does -0. 1e400 is too large
// even for a double and is refused before the target type matters.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonNumberRefusal,
    testing::Values(NumberRefusal{"4294967296", true, json::ErrorKind::invalid_value},
                    NumberRefusal{"-1", true, json::ErrorKind::invalid_value},
                    NumberRefusal{"1.0", true, json::ErrorKind::invalid_type},
                    NumberRefusal{"1e2", true, json::ErrorKind::invalid_type},
                    NumberRefusal{"-0", true, json::ErrorKind::invalid_type},
                    NumberRefusal{"18446744073709551616", true, json::ErrorKind::invalid_type},
                    NumberRefusal{"9223372036854775808", false, json::ErrorKind::invalid_value},
                    NumberRefusal{"-9223372036854775809", false, json::ErrorKind::invalid_type},
                    NumberRefusal{"1e400", false, json::ErrorKind::number_out_of_range},
                    NumberRefusal{"-1e400", true, json::ErrorKind::number_out_of_range},
                    NumberRefusal{"01", false, json::ErrorKind::syntax},
                    NumberRefusal{"1.", false, json::ErrorKind::syntax},
                    NumberRefusal{"+1", false, json::ErrorKind::syntax},
                    NumberRefusal{"\"1\"", false, json::ErrorKind::invalid_type}));

TEST(JsonStrings, DecodesEscapesAndSurrogatePairs) {
  EXPECT_EQ(json::from_text<std::string>(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")").value(),
            "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(JsonStrings, RefusesWhatRfc8259AndUtf8Refuse) {
  const std::pair<std::string, json::ErrorKind> cases[] = {
      {"\"a\xFF\"", json::ErrorKind::invalid_utf8},
      {"\"\xC0\xAF\"", json::ErrorKind::invalid_utf8},      // overlong
      {"\"\xED\xA0\x80\"", json::ErrorKind::invalid_utf8},  // encoded surrogate
      {"\"\xE2\x82\"", json::ErrorKind::invalid_utf8},      // cut short
      {"\"a\nb\"", json::ErrorKind::syntax},                // raw control character
      {R"("\ud83d")", json::ErrorKind::syntax},              // lone surrogate
      {R"("\x")", json::ErrorKind::syntax},
      {"\"abc", json::ErrorKind::eof},
      {"\xEF\xBB\xBF\"a\"", json::ErrorKind::syntax},  // a byte order mark is not white space
  };
  for (const auto& [input, kind] : cases) {
    const auto result = json::from_text<std::string>(input);
    ASSERT_FALSE(result) << input;
    EXPECT_EQ(result.error().kind, kind) << input << ": " << result.error().to_string();
  }
}

// The last line is "  nul]": after two spaces, n, u and l take columns 3 to 5, so column 6 is the
// bracket, the first byte that cannot continue "null".
TEST(JsonReader, ReportsLineAndColumnOfTheFault) {
  const auto result = json::from_text<std::vector<bool>>("[true,\n  false,\n  nul]");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().line, 3u);
  EXPECT_EQ(result.error().column, 6u);
  EXPECT_NE(result.error().to_string().find(" at line 3 column 6"), std::string::npos);
}

// White space around the value is allowed, but nothing else may follow it. The oversized input is
// one byte past the limit and consists of spaces only, so too_large shows that the size is what
// gets reported, not the missing value.
TEST(JsonReader, RefusesTrailingCharactersCommasAndOversizedInput) {
  EXPECT_EQ(json::from_text<bool>(" true \n\t").value(), true);
  EXPECT_EQ(json::from_text<bool>("true x").error().kind, json::ErrorKind::trailing_characters);
  EXPECT_EQ(json::from_text<std::vector<bool>>("[true,]").error().kind, json::ErrorKind::trailing_comma);
  EXPECT_EQ(json::from_text<std::vector<bool>>("[true").error().kind, json::ErrorKind::eof);
  EXPECT_EQ(json::from_text<std::vector<bool>>("[true false]").error().kind, json::ErrorKind::syntax);
  EXPECT_EQ(json::from_text<bool>("").error().kind, json::ErrorKind::eof);
  EXPECT_EQ(json::from_text<bool>("True").error().kind, json::ErrorKind::syntax);
  const std::string big(json::kMaxPayloadBytes + 1, ' ');
  EXPECT_EQ(json::from_text<bool>(big).error().kind, json::ErrorKind::too_large);
}

// Skipped values do not count against the depth budget. Finding "kids" afterwards shows that the
// reader resumes just past the skipped value. The second input closes an array with a brace, so
// the skipper must still match each closing bracket to its opener.
TEST(JsonReader, SkipsDeepValuesUnderUnknownKeysWithoutRecursion) {
  // Far deeper than the depth budget and than any stack would take recursively.
  const int depth = 100000;
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  const auto tree = json::from_text<tree::Tree>(R"({"other":)" + deep + R"(,"kids":[]})");
  ASSERT_TRUE(tree) << tree.error().to_string();
  const auto broken = json::from_text<tree::Tree>(R"({"other":)" + std::string(depth, '[') + "}");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, json::ErrorKind::syntax);
}

TEST(JsonReader, DepthBudgetAllows127OpenContainersAndRefusesThe128th) {
  // A tree level in array form opens two containers: the record and its list.
  const auto nest = [](int levels) {
    std::string text = "[[]]";
    for (int i = 0; i < levels; ++i) text = "[[" + text + "]]";
    return text;
  };
  // nest(62) opens 126, and the vector's own brackets make it 127. Without that extra array the
  // count would always be even and could not hit the limit exactly.
  EXPECT_TRUE(json::from_text<std::vector<tree::Tree>>("[" + nest(62) + "]"));  // 127 open
  const auto refused = json::from_text<tree::Tree>(nest(63));                     // 128 open
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, json::ErrorKind::recursion_limit);
}

// DEL, the slash and valid UTF-8 pass through raw; only the quote, the backslash and controls
// below 0x20 are escaped. The stray 0xFF becomes U+FFFD and the text after it survives. 0.3F is
// widened to double before writing, so the digits are those of the widened value.
TEST(JsonWriter, EscapesMinimallyAndWritesShortestFloats) {
  EXPECT_EQ(json::to_text(std::string("q\"b\\n\n\x01\x7F/\xC3\xA9")), "\"q\\\"b\\\\n\\n\\u0001\x7F/\xC3\xA9\"");
  EXPECT_EQ(json::to_text(std::string("bad\xFFtail")), "\"bad\xEF\xBF\xBDtail\"");
  EXPECT_EQ(json::to_text(0.1), "0.1");
  EXPECT_EQ(json::to_text(1.0), "1.0");
  EXPECT_EQ(json::to_text(-0.0), "-0.0");
  EXPECT_EQ(json::to_text(1e300), "1e+300");
  EXPECT_EQ(json::to_text(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(json::to_text(-std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(json::to_text(0.3F), "0.30000001192092896");
  // The list includes the smallest subnormal and the largest finite double; comparing with exact
  // equality shows that the shortest text loses no bits.
  for (const double v : {0.1, 1.0 / 3.0, 123456.789e-200, 5e-324, 1.7976931348623157e308}) {
    EXPECT_EQ(json::from_text<double>(json::to_text(v)).value(), v);
  }
}

}  // namespace reader_test

}  // namespace tree
