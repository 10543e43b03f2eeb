// The descriptor framework on small sample types: record rules (object and array forms,
// defaults, strictness), enum forms (unit, newtype, struct, internally tagged) and the parsed
// value path.
#include "base/json/codec.hpp"
#include "base/json/value.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace sample {

namespace json = base::json;

// The enumerator order matters: kModes below names the values by position. The tag parameter
// carries the enum as a template argument, so argument-dependent lookup can find this overload in
// namespace sample.
enum class Mode : std::uint8_t { fast, slow };
const json::EnumDesc& json_desc(json::Tag<Mode>);

// The defaults for level and layouts differ from zero and empty on purpose of the tests: a member
// kept at its default can be told from one that was reset. Equality is defaulted so that a round
// trip can be compared as a whole.
struct Prefs {
  bool enabled = false;
  std::uint32_t level = 3700;
  double scale = 1.0;
  std::optional<std::string> device;
  Mode mode = Mode::fast;
  std::vector<std::string> layouts{"us"};
  bool operator==(const Prefs&) const = default;
};
const json::RecordDesc& json_desc(json::Tag<Prefs>);

struct Grant {
  std::string app;
  std::string action;
  bool operator==(const Grant&) const = default;
};
const json::RecordDesc& json_desc(json::Tag<Grant>);

// The alternatives stand in the same order as kValueVariants, which gives each its name: index 1,
// the std::int64_t, is written as "Int".
struct Value {
  std::variant<bool, std::int64_t, double, std::string> value;
  bool operator==(const Value&) const = default;
};
const json::EnumDesc& json_desc(json::Tag<Value>);

// Idle comes first, so a default-constructed Phase holds it, and the order idle, ready, error is
// repeated in kPhaseVariants. Reordering one list without the other would attach names to the
// wrong alternatives.
struct Phase {
  struct Ready {
    bool running = false;
    std::optional<std::string> endpoint;
    bool operator==(const Ready&) const = default;
  };
  struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
  };
  struct Idle {
    bool operator==(const Idle&) const = default;
  };
  std::variant<Idle, Ready, Error> value;
  bool operator==(const Phase&) const = default;
};
const json::EnumDesc& json_desc(json::Tag<Phase>);

constexpr json::Variant kModes[] = {json::unit("fast"), json::unit("slow")};
const json::EnumDesc& json_desc(json::Tag<Mode>) {
  static constexpr auto desc = json::enum_desc<Mode>("Mode", kModes);
  return desc;
}

// The order here is the order of members in written text and of elements in the array form. Of the
// entries not marked defaulted, enabled must be present, while device may be absent because an
// optional then reads as none.
constexpr json::Field kPrefsFields[] = {
    json::field<&Prefs::enabled>("enabled"),
    json::field<&Prefs::level>("level", json::Presence::defaulted),
    json::field<&Prefs::scale>("scale", json::Presence::defaulted),
    json::field<&Prefs::device>("device"),
    json::field<&Prefs::mode>("mode", json::Presence::defaulted),
    json::field<&Prefs::layouts>("layouts", json::Presence::defaulted),
};
const json::RecordDesc& json_desc(json::Tag<Prefs>) {
  static constexpr json::RecordDesc desc{"Prefs", kPrefsFields};
  return desc;
}

constexpr json::Field kGrantFields[] = {json::field<&Grant::app>("app"), json::field<&Grant::action>("action")};
const json::RecordDesc& json_desc(json::Tag<Grant>) {
  // With deny, a member outside kGrantFields is an error; the Prefs descriptor leaves this
  // argument out and skips such members.
  static constexpr json::RecordDesc desc{"Grant", kGrantFields, json::Unknown::deny};
  return desc;
}

constexpr json::Variant kValueVariants[] = {json::newtype<bool>("Bool"), json::newtype<std::int64_t>("Int"),
                                            json::newtype<double>("Float"), json::newtype<std::string>("Text")};
const json::EnumDesc& json_desc(json::Tag<Value>) {
  static constexpr auto desc = json::enum_desc<Value>("Value", kValueVariants);
  return desc;
}

constexpr json::Field kReadyFields[] = {json::field<&Phase::Ready::running>("running"),
                                        json::field<&Phase::Ready::endpoint>("endpoint")};
constexpr json::Field kErrorFields[] = {json::field<&Phase::Error::message>("message")};
// The names are matched exactly, so "ready" selects the second alternative and "Ready" is refused.
// Each structure entry brings its own field list, and skip lets surplus members pass.
constexpr json::Variant kPhaseVariants[] = {
    json::unit("idle"),
    json::structure("ready", kReadyFields, json::Unknown::skip, "Ready"),
    json::structure("error", kErrorFields, json::Unknown::skip, "Error"),
};
const json::EnumDesc& json_desc(json::Tag<Phase>) {
  // The third argument makes the enum internally tagged: the variant name sits in a "state" member
  // beside the variant's own fields, as in {"state":"ready","running":true}, instead of wrapping
  // them in an outer object.
  static constexpr auto desc = json::enum_desc<Phase>("Phase", kPhaseVariants, "state");
  return desc;
}

}  // namespace sample

namespace codec_test {

namespace json = base::json;
using sample::Prefs;

// The unknown member comes first and holds nested containers, so the reader has to skip a whole
// value before it reaches a known key. The integer 2 is accepted for the double scale, though a
// float is not accepted for an integer field.
TEST(JsonRecord, ObjectFormFillsDefaultsAndIgnoresUnknownMembers) {
  const auto prefs = json::from_text<Prefs>(R"({"x":[1,{"y":null}], "enabled": true, "scale": 2})");
  ASSERT_TRUE(prefs) << prefs.error().to_string();
  EXPECT_TRUE(prefs->enabled);
  EXPECT_EQ(prefs->level, 3700u);
  EXPECT_EQ(prefs->scale, 2.0);
  EXPECT_FALSE(prefs->device);
  EXPECT_EQ(prefs->layouts, std::vector<std::string>{"us"});
}

// The exact text pins three things: an empty optional appears as null, an integral double keeps
// its ".0", and members follow kPrefsFields. Reading the text back must then give an equal record.
TEST(JsonRecord, WritesEveryFieldInDeclarationOrderWithNullForNone) {
  Prefs prefs;
  prefs.mode = sample::Mode::slow;
  EXPECT_EQ(json::to_text(prefs),
            R"({"enabled":false,"level":3700,"scale":1.0,"device":null,"mode":"slow","layouts":["us"]})");
  EXPECT_EQ(json::from_text<Prefs>(json::to_text(prefs)).value(), prefs);
}

// A field whose absence, not null, stands for none.
namespace omitting {
struct Tagged {
  std::string name;
  std::optional<std::string> owner;
  bool operator==(const Tagged&) const = default;
};
// Unlike Prefs::device, which is written as null when empty, owner leaves no member at all in the
// object form.
constexpr json::Field kTaggedFields[] = {json::field<&Tagged::name>("name"),
                                         json::field_omitted_when_none<&Tagged::owner>("owner")};
const json::RecordDesc& json_desc(json::Tag<Tagged>) {
  static constexpr json::RecordDesc desc{"Tagged", kTaggedFields};
  return desc;
}
}  // namespace omitting

// Reading is more lenient than writing: a missing member, an explicit null and an array that ends
// before the owner element all give an empty optional. With "o" present, both forms read it.
TEST(JsonRecord, FieldOmittedWhenNoneIsLeftOutAndReadsAbsentOrNullAsNone) {
  EXPECT_EQ(json::to_text(omitting::Tagged{"a", std::nullopt}), R"({"name":"a"})");
  EXPECT_EQ(json::to_text(omitting::Tagged{"a", "o"}), R"({"name":"a","owner":"o"})");
  for (const char* text : {R"({"name":"a"})", R"({"name":"a","owner":null})", R"(["a"])"}) {
    EXPECT_EQ(json::from_text<omitting::Tagged>(text).value(), (omitting::Tagged{"a", std::nullopt})) << text;
  }
  EXPECT_EQ(json::from_text<omitting::Tagged>(R"(["a","o"])").value(), (omitting::Tagged{"a", "o"}));
}

struct Refusal {
  const char* input;
  json::ErrorKind kind;
  const char* message;
};

class JsonRecordRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(JsonRecordRefusal, NamesTheFault) {
  const auto result = json::from_text<Prefs>(GetParam().input);
  ASSERT_FALSE(result) << GetParam().input;
  EXPECT_EQ(result.error().kind, GetParam().kind) << result.error().to_string();
  EXPECT_EQ(result.error().message, GetParam().message);
  EXPECT_GT(result.error().line, 0u);
}

// The kinds draw a fine line: 3700.0 is a float and so the wrong type for u32 even though it is
// integral, whereas -1 is an integer out of range and so a wrong value. An empty array fails
// because its first element, enabled, has no default. The array with a seventh element has filled
// all six fields, so the 7 counts as trailing characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonRecordRefusal,
    testing::Values(
        Refusal{R"({"level":1})", json::ErrorKind::missing_field, "missing field `enabled`"},
        Refusal{R"({"enabled":true,"enabled":false})", json::ErrorKind::duplicate_field, "duplicate field `enabled`"},
        Refusal{R"({"enabled":true,"level":3700.0})", json::ErrorKind::invalid_type,
                "invalid type: floating point `3700.0`, expected u32"},
        Refusal{R"({"enabled":true,"level":-1})", json::ErrorKind::invalid_value,
                "invalid value: integer `-1`, expected u32"},
        Refusal{R"({"enabled":true,"mode":"Fast"})", json::ErrorKind::unknown_variant,
                "unknown variant `Fast`, expected `fast` or `slow`"},
        Refusal{R"("enabled")", json::ErrorKind::invalid_type, "invalid type: string \"enabled\", expected struct Prefs"},
        Refusal{R"([])", json::ErrorKind::invalid_length, "invalid length 0, expected struct Prefs with 6 elements"},
        Refusal{R"([true,1,1.0,null,"fast",[],7])", json::ErrorKind::trailing_characters, "trailing characters"},
        Refusal{R"({"enabled":true,"layouts":"us"})", json::ErrorKind::invalid_type,
                "invalid type: string \"us\", expected a sequence"}));

// Four elements fill enabled, level, scale and device in descriptor order. The array then ends,
// and mode and layouts keep their defaults, which works because both are marked defaulted.
TEST(JsonRecord, ShortArrayTakesDefaultsForTrailingDefaultedFields) {
  const auto prefs = json::from_text<Prefs>("[true, 5, 1.5, null]");
  ASSERT_TRUE(prefs) << prefs.error().to_string();
  EXPECT_EQ(prefs->level, 5u);
  EXPECT_EQ(prefs->layouts, std::vector<std::string>{"us"});
}

TEST(JsonRecord, StrictRecordRefusesUnknownMemberListingItsFields) {
  const auto grant = json::from_text<sample::Grant>(R"({"app":"a","action":"b","x":1})");
  ASSERT_FALSE(grant);
  EXPECT_EQ(grant.error().message, "unknown field `x`, expected `app` or `action`");
}

// A newtype value needs the form {"Name":payload}. The bare string "Bool" names a known variant
// but carries no payload, so the error concerns the form, not the name. In the first case the
// integer 1 is converted because "Float" has already selected the double alternative.
TEST(JsonEnum, NewtypeVariantsReadOnlyInObjectForm) {
  EXPECT_EQ(json::from_text<sample::Value>(R"({"Float":1})").value().value, (decltype(sample::Value::value){1.0}));
  const auto bare = json::from_text<sample::Value>(R"("Bool")");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().message, "invalid type: unit variant, expected newtype variant");
  const auto unknown = json::from_text<sample::Value>(R"({"Char":"x"})");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "unknown variant `Char`, expected one of `Bool`, `Int`, `Float`, `Text`");
  EXPECT_EQ(json::to_text(sample::Value{std::int64_t{-3}}), R"({"Int":-3})");
}

// Here running precedes the tag, so its meaning is not known until "state" has been found; the
// result must not depend on member order. Writing is fixed instead: tag first, then the variant's
// fields, with the empty endpoint as null.
TEST(JsonEnum, InternallyTaggedReadsTagAnywhereAndWritesItFirst) {
  const auto phase = json::from_text<sample::Phase>(R"({"running":true,"state":"ready","x":[]})");
  ASSERT_TRUE(phase) << phase.error().to_string();
  EXPECT_EQ(json::to_text(*phase), R"({"state":"ready","running":true,"endpoint":null})");
  // A unit variant tolerates surplus members too, and index 0 is Idle.
  EXPECT_EQ(json::from_text<sample::Phase>(R"({"state":"idle","extra":1})").value().value.index(), 0u);

  const auto missing = json::from_text<sample::Phase>(R"({"running":true})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `state`");
  const auto unknown = json::from_text<sample::Phase>(R"({"state":"Ready"})");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "unknown variant `Ready`, expected one of `idle`, `ready`, `error`");
  // The tag alone is valid, but it selects Error, whose message field is required, so the fault
  // reported is that of the variant's record.
  const auto no_field = json::from_text<sample::Phase>(R"({"state":"error"})");
  ASSERT_FALSE(no_field);
  EXPECT_EQ(no_field.error().message, "missing field `message`");
}

// from_value dumps the document to compact text and runs the strict reader over it. A position in
// that temporary text would mean nothing to the caller, so line stays 0 and to_string() gives the
// bare message.
TEST(JsonValue, ParsedValueReadsByTheSameRulesWithoutPosition) {
  const auto doc = nlohmann::ordered_json::parse(R"({"enabled":true,"level":70000,"mode":"slow"})");
  const auto prefs = json::from_value<Prefs>(doc);
  ASSERT_TRUE(prefs) << prefs.error().to_string();
  EXPECT_EQ(prefs->mode, sample::Mode::slow);

  const auto missing = json::from_value<Prefs>(nlohmann::ordered_json::parse(R"({"level":1})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `enabled`");
  EXPECT_EQ(missing.error().line, 0u);
  EXPECT_EQ(missing.error().to_string(), "missing field `enabled`");

  // Eight elements meet six fields. The error counts the whole array, including the six already
  // read, where the text path would stop at the seventh element and report trailing characters.
  const auto surplus = json::from_value<Prefs>(nlohmann::ordered_json::parse(R"([true,1,1.0,null,"fast",[],7,8])"));
  ASSERT_FALSE(surplus);
  EXPECT_EQ(surplus.error().message, "invalid length 8, expected fewer elements in array");
}

// to_value writes text and parses it again, so the ".0" the writer adds is what keeps scale a
// float: a bare 1 would parse as an integer. The first key is "enabled" because ordered_json keeps
// insertion order; a sorted object would start with "device".
TEST(JsonValue, WrittenValueKeepsFieldOrderAndFloatness) {
  Prefs prefs;
  prefs.device = "hdmi";
  const auto value = json::to_value(prefs);
  ASSERT_TRUE(value.is_object());
  EXPECT_EQ(value.begin().key(), "enabled");
  EXPECT_TRUE(value["scale"].is_number_float());
  EXPECT_EQ(value["device"], "hdmi");
  EXPECT_EQ(json::from_value<Prefs>(value).value(), prefs);
}

}  // namespace codec_test
