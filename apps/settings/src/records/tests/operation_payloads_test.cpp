// The operation payloads as other programs send them: every accepted JSON form reads to the same
// value and is written back as one canonical text; the refusals name the fault the way the
// shared payload rules word it.
#include "records/audio_operation.hpp"
#include "records/display_operation.hpp"
#include "records/operation_key.hpp"
#include "records/time_date_operation.hpp"
#include "records/update_operation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace operation_payloads_test {

using records::OperationKind;
namespace json = base::json;

// One row of the accepted table: the kind picks the reader, the input is the text as received, and
// the last field is the exact text expected back.
struct Accepted {
  OperationKind kind;
  std::string input;
  // Compact JSON with the variant's own fields in a fixed order. Unknown fields are gone, a
  // left-out optional appears as null, a whole-number float gains ".0", and a variant without
  // fields is a bare string.
  std::string canonical;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Accepted. Without it a failing row would be printed as raw bytes of the struct.
void PrintTo(const Accepted& c, std::ostream* os) { *os << c.input; }

// The fixture holds no state; it only binds the row type. Rows are numbered by position in the
// test names, so a row inserted in the middle renumbers the ones after it.
class PayloadAcceptedForms : public testing::TestWithParam<Accepted> {};

// Runs each row through canonical_payload twice. For example {"SetAutomatic": [ true ]} becomes
// {"SetAutomatic":{"enabled":true}}, and feeding that back must change nothing. If the second pass
// differed, a payload that is forwarded and rewritten would keep changing its text.
TEST_P(PayloadAcceptedForms, ReadsAndWritesTheCanonicalText) {
  const auto& c = GetParam();
  const auto text = records::canonical_payload(c.kind, c.input);
  // The error may be read in the message because GoogleTest evaluates the streamed part only when
  // the assertion fails.
  ASSERT_TRUE(text) << text.error().to_string();
  // Compared as text and not as parsed JSON, so field order, spacing and number format are part of
  // the check.
  EXPECT_EQ(*text, c.canonical);
  // The canonical text reads back to itself.
  EXPECT_EQ(records::canonical_payload(c.kind, *text).value(), c.canonical);
}

// Reading checks types and integer ranges, not meaning: a charge limit of 150 and an empty path
// both pass. 4294967295 and 18446744073709551615 are the largest 32-bit and 64-bit unsigned values
// and must come back digit for digit. Negative zero keeps its sign as -0.0. A field known only to
// other variants counts as unknown, so "revision" is dropped from Remove. The nested mode may also
// be an array, so [1,2,3] becomes width 1, height 2, refresh 3. The R"j(...)j" delimiter is needed
// because "English (US)" contains the )" that would end a plain raw string.
INSTANTIATE_TEST_SUITE_P(
    Families, PayloadAcceptedForms,
    testing::Values(
        Accepted{OperationKind::update, R"("Check")", R"("Check")"},
        Accepted{OperationKind::update, " { \"Check\" :\tnull }\r\n", R"("Check")"},
        Accepted{OperationKind::update, R"({"SetAutomatic":{"enabled":true,"note":[1,{"x":null}]}})",
                 R"({"SetAutomatic":{"enabled":true}})"},
        Accepted{OperationKind::update, R"({"SetAutomatic": [ true ]})", R"({"SetAutomatic":{"enabled":true}})"},
        Accepted{OperationKind::account, R"({"Test":{"id":"a1","kind":"mail"}})", R"({"Test":{"id":"a1"}})"},
        Accepted{OperationKind::account, R"({"SubmitForm":null})", R"("SubmitForm")"},
        Accepted{OperationKind::account, R"({"Remove":["a1"]})", R"({"Remove":{"id":"a1"}})"},
        Accepted{OperationKind::keyboard_source, R"j({"Add":{"label":"English (US)","index":3}})j",
                 R"j({"Add":{"label":"English (US)"}})j"},
        Accepted{OperationKind::keyboard_source, R"({"MoveDown":{"index":0}})", R"({"MoveDown":{"index":0}})"},
        Accepted{OperationKind::input, R"({"SetKeyRepeat":{"value":30}})", R"({"SetKeyRepeat":{"value":30.0}})"},
        Accepted{OperationKind::input, R"({"SetLeftHanded":[false]})", R"({"SetLeftHanded":{"enabled":false}})"},
        Accepted{OperationKind::time_date, R"({"SetTimezone":{"timezone":"Europe\/Amsterdam"}})",
                 R"({"SetTimezone":{"timezone":"Europe/Amsterdam"}})"},
        Accepted{OperationKind::time_date, R"({"SetHourCycle":[true]})", R"({"SetHourCycle":{"h24":true}})"},
        Accepted{OperationKind::power, R"({"SetSuspendTimeout":{"label":"x","profile":"y"}})",
                 R"({"SetSuspendTimeout":{"profile":"y","label":"x"}})"},
        Accepted{OperationKind::power, R"({"SetChargeLimit":{"percent":150}})",
                 R"({"SetChargeLimit":{"percent":150}})"},
        Accepted{OperationKind::network, R"({"SetHotspot":{"other":{"a":[]},"enabled":true}})",
                 R"({"SetHotspot":{"enabled":true}})"},
        Accepted{OperationKind::network, R"({"RunDiagnostics":null})", R"("RunDiagnostics")"},
        Accepted{OperationKind::bluetooth, R"({"Pair":{"path":""}})", R"({"Pair":{"path":""}})"},
        Accepted{OperationKind::storage, R"({"CleanupCaches":null})", R"("CleanupCaches")"},
        Accepted{OperationKind::storage, R"("OpenDisks")", R"("OpenDisks")"},
        Accepted{OperationKind::audio, R"({"RouteStream":{"stream_id":1,"playback":true}})",
                 R"({"RouteStream":{"stream_id":1,"playback":true,"device_id":null}})"},
        Accepted{OperationKind::audio, R"({"RouteStream":[4294967295,false,null]})",
                 R"({"RouteStream":{"stream_id":4294967295,"playback":false,"device_id":null}})"},
        Accepted{OperationKind::audio, R"({"SetStreamVolume":{"value":3.0,"stream_id":3}})",
                 R"({"SetStreamVolume":{"stream_id":3,"value":3.0}})"},
        Accepted{OperationKind::audio, R"("ToggleDiagnostics")", R"("ToggleDiagnostics")"},
        Accepted{OperationKind::display, R"({"SetColorProfile":{"connector":"eDP-1"}})",
                 R"({"SetColorProfile":{"connector":"eDP-1","profile":null}})"},
        Accepted{OperationKind::display,
                 R"({"SetMode":{"connector":"HDMI-A-1","mode":{"refresh_mhz":60000,"width":1920,"height":1080,"x":0}}})",
                 R"({"SetMode":{"connector":"HDMI-A-1","mode":{"width":1920,"height":1080,"refresh_mhz":60000}}})"},
        Accepted{OperationKind::display, R"({"SetMode":["DP-1",[1,2,3]]})",
                 R"({"SetMode":{"connector":"DP-1","mode":{"width":1,"height":2,"refresh_mhz":3}}})"},
        Accepted{OperationKind::display, R"({"SetTransform":{"connector":"DP-1","transform":{"rotate180":null}}})",
                 R"({"SetTransform":{"connector":"DP-1","transform":"rotate180"}})"},
        Accepted{OperationKind::display, R"({"SetBrightness":{"value":1}})", R"({"SetBrightness":{"value":1.0}})"},
        Accepted{OperationKind::display, R"({"SetBrightness":{"value":-0}})", R"({"SetBrightness":{"value":-0.0}})"},
        Accepted{OperationKind::display, R"({"Apply":null})", R"("Apply")"},
        Accepted{OperationKind::printer, R"("Discover")", R"("Discover")"},
        Accepted{OperationKind::printer, R"({"SetEnabled":["office",true]})",
                 R"({"SetEnabled":{"name":"office","enabled":true}})"},
        Accepted{OperationKind::user, R"({"SetAutologin":["bob",true]})",
                 R"({"SetAutologin":{"username":"bob","enabled":true}})"},
        Accepted{OperationKind::agent_model, R"({"StageAccelerator":null})", R"("StageAccelerator")"},
        Accepted{OperationKind::agent_model, R"({"Retry":["m","r1"]})", R"({"Retry":{"id":"m","revision":"r1"}})"},
        Accepted{OperationKind::agent_model, R"({"Remove":{"id":"m","revision":"r"}})", R"({"Remove":{"id":"m"}})"},
        Accepted{OperationKind::device_mesh, R"({"SetWorkspace":{"id":18446744073709551615,"enabled":true}})",
                 R"({"SetWorkspace":{"id":18446744073709551615,"enabled":true}})"},
        Accepted{OperationKind::device_mesh, R"({"SetRole":{"role":""}})", R"({"SetRole":{"role":""}})"},
        Accepted{OperationKind::agent_provider, R"({"SetDetails":["p","L","http://x",null]})",
                 R"({"SetDetails":{"id":"p","label":"L","endpoint":"http://x","model":null}})"},
        Accepted{OperationKind::agent_provider, R"({"Add":{"protocol":"","id":"x"}})", R"({"Add":{"protocol":""}})"},
        Accepted{OperationKind::open_pane, " \"network\" ", R"("network")"}));

// One row of the refusal tables: an input that the given kind must reject, and how the rejection
// is reported.
struct Refused {
  // The same variant can be good for one kind and unknown to another: "Add" is accepted for
  // keyboard_source and refused for input.
  OperationKind kind;
  // Held as bytes that need not be valid UTF-8, since some rows carry a stray \xFF.
  std::string input;
  // Checked for each row, and it tells close cases apart. For an unsigned field, -1 is
  // invalid_value but 1.5, 80.0 and -0 are invalid_type. 4294967296 is one too many for u32 and
  // gives invalid_value, while 18446744073709551616 is one too many for u64 and gives
  // invalid_type. 1e400 fits no double and gives number_out_of_range, even where an integer is
  // expected.
  json::ErrorKind error;
  std::string message;  // empty: only the kind is checked
};

// Prints the row by its input, as for Accepted; overload resolution picks between the two by row
// type.
void PrintTo(const Refused& c, std::ostream* os) { *os << c.input; }

// A fixture of its own because the row type differs from the accepted table. Two suites below feed
// it, and their prefixes must differ to keep the test names unique.
class PayloadRefusals : public testing::TestWithParam<Refused> {};

// A refusal must carry the right error kind, the agreed wording where the row gives one, and a
// position in the input.
TEST_P(PayloadRefusals, NamesTheFaultWithItsPosition) {
  const auto& c = GetParam();
  const auto text = records::canonical_payload(c.kind, c.input);
  // Dereferencing text in the message is fine, because the message is built only when a value was
  // returned. The assertion has to stop the test, as the lines below call error(), which needs a
  // failed result.
  ASSERT_FALSE(text) << "read as " << *text;
  // The full error text is added so that a wrong kind also shows the message and where reading
  // stopped.
  EXPECT_EQ(text.error().kind, c.error) << text.error().to_string();
  // Rows with an empty message leave the wording open, so it can change for them without breaking
  // the test.
  if (!c.message.empty()) {
    EXPECT_EQ(text.error().message, c.message);
  }
  // Line and column must both be non-zero, even when the input simply runs out, as with the single
  // space that gives eof.
  EXPECT_GT(text.error().line, 0u);
  EXPECT_GT(text.error().column, 0u);
}

// The variant list as it appears in the unknown-variant message. Names, order and backquotes are
// compared exactly, so a variant added to or moved within UpdateOperation must be changed here
// too.
const std::string kUpdateNames =
    "`Check`, `Restart`, `ReviewRollback`, `Rollback`, `RefreshFirmware`, `InstallFirmware`, `SetAutomatic`, "
    "`SetSchedule`, `SetMetered`";

// An object payload must hold exactly one variant, so {} and two variants are both syntax errors.
// The array form needs each field in place: too few give invalid_length with the count found, too
// many give trailing_characters. This holds for optionals too: RouteStream as [1,true] is refused,
// though the object form may leave out device_id. A repeated field is refused rather than letting
// the last one win. A variant without fields takes only null, and one with fields cannot be a bare
// string. With several fields absent, the first in declared order is named, as "label" is for
// SetDetails.
INSTANTIATE_TEST_SUITE_P(
    Forms, PayloadRefusals,
    testing::Values(
        Refused{OperationKind::update, R"("SetAutomatic")", json::ErrorKind::invalid_type,
                "invalid type: unit variant, expected struct variant"},
        Refused{OperationKind::update, R"({"Check":{}})", json::ErrorKind::invalid_type, "invalid type: map, expected unit"},
        Refused{OperationKind::update, R"({"Check":0})", json::ErrorKind::invalid_type, ""},
        Refused{OperationKind::update, R"({"Check":null,"Restart":null})", json::ErrorKind::syntax, "expected value"},
        Refused{OperationKind::update, R"({})", json::ErrorKind::syntax, "expected value"},
        Refused{OperationKind::update, R"(["Check"])", json::ErrorKind::syntax, "expected value"},
        Refused{OperationKind::update, "5", json::ErrorKind::syntax, "expected value"},
        Refused{OperationKind::update, " ", json::ErrorKind::eof, ""},
        Refused{OperationKind::update, R"({"Check":null)", json::ErrorKind::eof, ""},
        Refused{OperationKind::update, R"("Check" x)", json::ErrorKind::trailing_characters, ""},
        Refused{OperationKind::update, R"({1:null})", json::ErrorKind::invalid_type,
                "invalid type: integer `1`, expected variant identifier"},
        Refused{OperationKind::update, R"("check")", json::ErrorKind::unknown_variant,
                "unknown variant `check`, expected one of " + kUpdateNames},
        Refused{OperationKind::update, R"({"SetAutomatic":{}})", json::ErrorKind::missing_field,
                "missing field `enabled`"},
        Refused{OperationKind::update, R"({"SetAutomatic":{"enabled":true,"enabled":false}})",
                json::ErrorKind::duplicate_field, "duplicate field `enabled`"},
        Refused{OperationKind::update, R"({"SetAutomatic":[]})", json::ErrorKind::invalid_length,
                "invalid length 0, expected struct variant UpdateOperation::SetAutomatic with 1 element"},
        Refused{OperationKind::update, R"({"SetAutomatic":[true,false]})", json::ErrorKind::trailing_characters, ""},
        Refused{OperationKind::update, R"({"SetAutomatic":[true,]})", json::ErrorKind::trailing_comma, ""},
        Refused{OperationKind::update, R"({"SetAutomatic":{"enabled":true,}})", json::ErrorKind::trailing_comma, ""},
        Refused{OperationKind::update, R"({"SetAutomatic":{"enabled":true "x":1}})", json::ErrorKind::syntax, ""},
        Refused{OperationKind::update, R"({"SetAutomatic":true})", json::ErrorKind::invalid_type,
                "invalid type: boolean `true`, expected struct variant UpdateOperation::SetAutomatic"},
        Refused{OperationKind::update, R"({"SetSchedule":{"schedule":7}})", json::ErrorKind::invalid_type,
                "invalid type: integer `7`, expected a string"},
        Refused{OperationKind::input, R"({"Add":{"label":"x"}})", json::ErrorKind::unknown_variant,
                "unknown variant `Add`, expected one of `SetTouchpadNaturalScroll`, `SetMouseNaturalScroll`, "
                "`SetTapToClick`, `SetTouchpadPointerSpeed`, `SetMousePointerSpeed`, `SetKeyRepeat`, `SetTapDrag`, "
                "`SetDisableWhileTyping`, `SetMiddleEmulation`, `SetLeftHanded`, `SetTouchpadGestures`, "
                "`SetAccelerationProfile`, `SetComposeKey`, `SetActiveSource`"},
        Refused{OperationKind::input, R"({"SetKeyRepeat":{"value":"30"}})", json::ErrorKind::invalid_type, ""},
        Refused{OperationKind::input, R"({"SetKeyRepeat":{"value":null}})", json::ErrorKind::invalid_type,
                "invalid type: null, expected f64"},
        Refused{OperationKind::input, R"({"SetKeyRepeat":{"value":1e400}})", json::ErrorKind::number_out_of_range, ""},
        Refused{OperationKind::input, R"("SetLeftHanded")", json::ErrorKind::invalid_type, ""},
        Refused{OperationKind::keyboard_source, R"({"MoveDown":{"index":-1}})", json::ErrorKind::invalid_value,
                "invalid value: integer `-1`, expected u64"},
        Refused{OperationKind::keyboard_source, R"({"MoveDown":{"index":1.5}})", json::ErrorKind::invalid_type,
                "invalid type: floating point `1.5`, expected u64"},
        Refused{OperationKind::power, R"({"SetSuspendTimeout":{"label":"x"}})", json::ErrorKind::missing_field,
                "missing field `profile`"},
        Refused{OperationKind::power, R"({"SetSuspendTimeout":["a"]})", json::ErrorKind::invalid_length,
                "invalid length 1, expected struct variant PowerOperation::SetSuspendTimeout with 2 elements"},
        Refused{OperationKind::power, R"({"SetChargeLimit":{"percent":80.0}})", json::ErrorKind::invalid_type,
                "invalid type: floating point `80.0`, expected u32"},
        Refused{OperationKind::power, R"({"SetChargeLimit":{"percent":4294967296}})", json::ErrorKind::invalid_value,
                "invalid value: integer `4294967296`, expected u32"},
        Refused{OperationKind::power, R"({"SetChargeLimit":{"percent":-1}})", json::ErrorKind::invalid_value, ""},
        Refused{OperationKind::power, R"({"SetChargeLimit":{"percent":-0}})", json::ErrorKind::invalid_type, ""},
        Refused{OperationKind::power, R"({"SetChargeLimit":{"percent":1e400}})", json::ErrorKind::number_out_of_range,
                ""},
        Refused{OperationKind::network, R"({"SetHotspot":{"other":1}})", json::ErrorKind::missing_field,
                "missing field `enabled`"},
        Refused{OperationKind::network, R"("setwifienabled")", json::ErrorKind::unknown_variant, ""},
        Refused{OperationKind::network, R"({"SetHotspot":[]})", json::ErrorKind::invalid_length,
                "invalid length 0, expected struct variant NetworkOperation::SetHotspot with 1 element"},
        Refused{OperationKind::bluetooth, R"({"Pair":{"path":5}})", json::ErrorKind::invalid_type, ""},
        Refused{OperationKind::storage, R"({"CleanupCaches":{}})", json::ErrorKind::invalid_type, ""},
        Refused{OperationKind::audio, R"({"RouteStream":[1,true]})", json::ErrorKind::invalid_length,
                "invalid length 2, expected struct variant AudioOperation::RouteStream with 3 elements"},
        Refused{OperationKind::audio, R"({"SetDeviceProfile":{}})", json::ErrorKind::missing_field,
                "missing field `device_id`"},
        Refused{OperationKind::audio, R"({"RouteStream":{"stream_id":1,"playback":true,"device_id":1,"device_id":2}})",
                json::ErrorKind::duplicate_field, "duplicate field `device_id`"},
        Refused{OperationKind::audio, R"({"SetStreamVolume":{"stream_id":3.0,"value":1}})", json::ErrorKind::invalid_type,
                ""},
        Refused{OperationKind::audio, R"("SelectOutput")", json::ErrorKind::invalid_type, ""},
        Refused{OperationKind::display, R"({"SetTransform":{"connector":"a","transform":"Rotate180"}})",
                json::ErrorKind::unknown_variant,
                "unknown variant `Rotate180`, expected one of `normal`, `rotate90`, `rotate180`, `rotate270`"},
        Refused{OperationKind::display, R"({"SetMode":{"connector":"a","mode":{"width":1,"height":2}}})",
                json::ErrorKind::missing_field, "missing field `refresh_mhz`"},
        Refused{OperationKind::display, R"({"SetMode":{"connector":"a","mode":{"width":4294967296,"height":2,"refresh_mhz":1}}})",
                json::ErrorKind::invalid_value, ""},
        Refused{OperationKind::display, R"({"SetColorProfile":["a"]})", json::ErrorKind::invalid_length,
                "invalid length 1, expected struct variant DisplayOperation::SetColorProfile with 2 elements"},
        Refused{OperationKind::display, R"({"SetPrimary":{}})", json::ErrorKind::missing_field,
                "missing field `connector`"},
        Refused{OperationKind::display, R"({"SetMirror":5})", json::ErrorKind::invalid_type,
                "invalid type: integer `5`, expected struct variant DisplayOperation::SetMirror"},
        Refused{OperationKind::printer, R"({"CancelJob":{"id":7}})", json::ErrorKind::invalid_type, ""},
        Refused{OperationKind::user, R"("Remove")", json::ErrorKind::invalid_type, ""},
        Refused{OperationKind::user, R"({"SetAdmin":{"admin":true}})", json::ErrorKind::missing_field,
                "missing field `username`"},
        Refused{OperationKind::user, R"({"SetAutologin":["bob"]})", json::ErrorKind::invalid_length,
                "invalid length 1, expected struct variant UserOperation::SetAutologin with 2 elements"},
        Refused{OperationKind::agent_model, R"({"Install":{"revision":"r"}})", json::ErrorKind::missing_field,
                "missing field `id`"},
        Refused{OperationKind::agent_model, R"({"Install":{"id":"m"}})", json::ErrorKind::missing_field,
                "missing field `revision`"},
        Refused{OperationKind::agent_model, R"("Start")", json::ErrorKind::invalid_type, ""},
        Refused{OperationKind::device_mesh, R"({"SetWorkspace":{"id":18446744073709551616,"enabled":true}})",
                json::ErrorKind::invalid_type, ""},
        Refused{OperationKind::device_mesh, R"({"SetWorkspace":{}})", json::ErrorKind::missing_field,
                "missing field `id`"},
        Refused{OperationKind::device_mesh, R"({"SetService":["s"]})", json::ErrorKind::invalid_length,
                "invalid length 1, expected struct variant DeviceMeshOperation::SetService with 2 elements"},
        Refused{OperationKind::agent_provider, R"({"SetDetails":["a","b","c"]})", json::ErrorKind::invalid_length,
                "invalid length 3, expected struct variant AgentProviderOperation::SetDetails with 4 elements"},
        Refused{OperationKind::agent_provider, R"({"SetDetails":{"id":"a"}})", json::ErrorKind::missing_field,
                "missing field `label`"},
        Refused{OperationKind::agent_provider, R"({"SetEnabled":{"id":"a","enabled":"true"}})",
                json::ErrorKind::invalid_type, ""},
        Refused{OperationKind::open_pane, "5", json::ErrorKind::invalid_type, ""}));

// The byte path refuses strings that are not UTF-8 wherever they stand.
INSTANTIATE_TEST_SUITE_P(
    InvalidUtf8, PayloadRefusals,
    testing::Values(Refused{OperationKind::update, "\"Chec\xFF\"", json::ErrorKind::invalid_utf8, ""},
                    Refused{OperationKind::update, "{\"\xFF\":null}", json::ErrorKind::invalid_utf8, ""},
                    Refused{OperationKind::update, "{\"SetAutomatic\":{\"\xFF\":1,\"enabled\":true}}",
                            json::ErrorKind::invalid_utf8, ""},
                    Refused{OperationKind::account, "{\"Add\":{\"kind\":\"mail\xFF\"}}", json::ErrorKind::invalid_utf8,
                            ""}));

// Covers the writer's escaping with one string that mixes characters that need it with characters
// that do not.
TEST(PayloadWriting, EscapesOnlyWhatJsonRequires) {
  // The value is q"b\s, a newline, an e with an acute accent as two UTF-8 bytes, and a slash. The
  // slash also ends the \xA9 escape, which would otherwise take in any hex digits that follow.
  const records::TimeDateOperation op{records::TimeDateOperation::SetTimezone{"q\"b\\s\n\xC3\xA9/"}};
  const std::string text = op.serialize();
  // The quote, the backslash and the newline become two-character escapes. The two UTF-8 bytes and
  // the slash pass through unchanged, although a reader also accepts the slash written as \/.
  EXPECT_EQ(text, "{\"SetTimezone\":{\"timezone\":\"q\\\"b\\\\s\\n\xC3\xA9/\"}}");
  // Reading the escaped text must restore the original string, so writing and reading stay inverse
  // here.
  EXPECT_EQ(records::TimeDateOperation::from_json_slice(text).value(), op);
}

// JSON has no spelling for NaN, so the writer puts null in its place. The reader does not take
// null for a plain f64, which makes this a value that can be written but not read back.
TEST(PayloadWriting, NonFiniteFloatIsWrittenAsNullAndNoLongerReads) {
  const records::AudioOperation op{records::AudioOperation::SetOutputVolume{std::numeric_limits<double>::quiet_NaN()}};
  // The output is still well-formed JSON; only the value is lost.
  EXPECT_EQ(op.serialize(), R"({"SetOutputVolume":{"value":null}})");
  const auto back = records::AudioOperation::from_json_slice(op.serialize());
  // Must stop the test if the read succeeds, because error() below is valid only on a failed
  // result.
  ASSERT_FALSE(back);
  // The same kind of error as for a null sent by another program, as in the SetKeyRepeat row
  // above.
  EXPECT_EQ(back.error().kind, json::ErrorKind::invalid_type);

  // The finite counterpart. 0.5 is exact in binary, so the round trip can be compared with plain
  // equality.
  const records::AudioOperation half{records::AudioOperation::SetOutputVolume{0.5}};
  EXPECT_EQ(half.serialize(), R"({"SetOutputVolume":{"value":0.5}})");
  EXPECT_EQ(records::AudioOperation::from_json_slice(half.serialize()).value(), half);
}

// The byte-span reader and the text reader must agree on the same input, here with the mode given
// as an array inside an object payload.
TEST(PayloadReading, BytesAndTextReadTheSameValue) {
  const std::string text = R"({"SetMode":{"connector":"DP-1","mode":[2560,1440,59951]}})";
  // A view of the same characters as unsigned bytes, without a copy. It stays valid only while
  // text is alive and unchanged.
  const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  const auto from_bytes = records::DisplayOperation::from_json_slice(bytes);
  // Guards the dereferences below, which need a value to be present.
  ASSERT_TRUE(from_bytes) << from_bytes.error().to_string();
  EXPECT_EQ(records::DisplayOperation::from_json_str(text).value(), *from_bytes);
  // std::get throws if the payload was read as some other variant. The reference points into
  // from_bytes, which lives to the end of the test.
  const auto& mode = std::get<records::DisplayOperation::SetMode>(from_bytes->value).mode;
  // The third array element is the refresh rate in thousandths of a hertz: 59951 is 59.951 Hz,
  // shown with two decimals as 59.95.
  EXPECT_EQ(mode.label(), "2560 \u00d7 1440 @ 59.95 Hz");
}

// The size limit is applied to the whole input, not to a single string value.
TEST(PayloadReading, OversizedPayloadIsRefusedBeforeReading) {
  // The filler alone is as long as the limit, so the JSON around it pushes the total over. The
  // text is otherwise a well-formed SetSchedule, which leaves its size as the only ground for
  // refusal.
  const std::string huge = R"({"SetSchedule":{"schedule":")" + std::string(json::kMaxPayloadBytes, 'x') + R"("}})";
  const auto result = records::UpdateOperation::from_json_slice(huge);
  ASSERT_FALSE(result);
  // The dedicated kind lets a caller tell an oversized payload from a malformed one.
  EXPECT_EQ(result.error().kind, json::ErrorKind::too_large);
}

}  // namespace operation_payloads_test
