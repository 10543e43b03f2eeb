// Reading and writing the preference records one by one.
#include <string>

#include <gtest/gtest.h>

#include "records/desktop_prefs.hpp"
#include "records/device_prefs.hpp"

namespace pref_records_test {

using settings_app::JsonValue;

// Parses when called, so the tables below can hold plain literals, and input text stays visible
// beside its expected outcome.
JsonValue json(const char* text) { return JsonValue::parse(text); }

// Instantiations for different records share one signature, which lets a single function pointer
// column hold readers of unrelated types. The error is dropped here; the rejection texts are
// checked through rejection below.
template <class Record>
bool reads(const char* text) {
  return Record::from_value(json(text)).has_value();
}

TEST(PrefRecords, RequiredAndDefaultedMembers) {
  struct Case {
    const char* name;
    bool (*read)(const char*);
    const char* text;
    bool accepted;
  };
  // Several rows work in pairs to mark the border between required and defaulted members: audio
  // may lack balance and mono_output but not chat_leave. The array form is positional, so two
  // elements fill the two required display members, one is too few, and five exceed the four
  // members of the record. The whole number 3700.0 is refused because a fraction in the text makes
  // it a floating point value. Enumerated words must match in case, so "Suspend" fails where
  // "suspend" is the written form.
  const Case cases[] = {
      {"audio without balance and mono", reads<settings_app::AudioPrefs>,
       R"({"event_sounds": true, "chat_join": false, "chat_leave": true})", true},
      {"audio without chat_leave", reads<settings_app::AudioPrefs>, R"({"event_sounds": true, "chat_join": true})", false},
      {"display with the two switches only", reads<settings_app::DisplayPrefs>,
       R"({"auto_brightness": true, "night_light": false})", true},
      {"display temperature with a fraction", reads<settings_app::DisplayPrefs>,
       R"({"auto_brightness": true, "night_light": false, "night_light_temperature": 3700.0})", false},
      {"display array of two", reads<settings_app::DisplayPrefs>, "[true, false]", true},
      {"display array of one", reads<settings_app::DisplayPrefs>, "[true]", false},
      {"display array of five", reads<settings_app::DisplayPrefs>, "[true, false, 3700, 1.0, 1]", false},
      {"power without blank_minutes", reads<settings_app::PowerPrefs>, R"({"auto_suspend": true})", false},
      {"power with capitalised action", reads<settings_app::PowerPrefs>,
       R"({"auto_suspend": true, "blank_minutes": 5, "lid_close_action": "Suspend"})", false},
      {"power with a negative count", reads<settings_app::PowerPrefs>,
       R"({"auto_suspend": true, "blank_minutes": -5})", false},
      {"input with one member", reads<settings_app::InputPrefs>, R"({"keyboard_layout": "de"})", true},
      {"input with a string for a boolean", reads<settings_app::InputPrefs>, R"({"tap_to_click": "yes"})", false},
      {"updates without last_checked", reads<settings_app::UpdatePrefs>, R"({"auto": true, "channel": "Beta"})", false},
      {"appearance without ui_scale", reads<settings_app::AppearancePrefs>,
       R"({"theme": "Light", "high_contrast": false, "reduce_motion": false, "text_scale": 1.25})", true},
      {"appearance without text_scale", reads<settings_app::AppearancePrefs>,
       R"({"theme": "Light", "high_contrast": false, "reduce_motion": false})", false},
      {"empty notifications", reads<settings_app::NotificationPrefs>, "{}", true},
      {"accessibility colour filter in capitals", reads<settings_app::AccessibilityPrefs>,
       R"({"color_filter": "GRAYSCALE"})", false},
      {"accessibility zoom out of range", reads<settings_app::AccessibilityPrefs>, R"({"magnifier_zoom": 300})", false},
      {"a string is no record", reads<settings_app::AccessibilityPrefs>, R"("on")", false},
  };
  // The row's name goes into the failure text because two unequal booleans would not tell which
  // record or input was meant.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.accepted) << c.name;
}

// A record that was read yields the word "accepted" instead of touching the error, which does not
// exist in that case. That word contains none of the expected parts, so a wrong acceptance fails
// the search and shows up plainly in the output.
template <class Record>
std::string rejection(const char* text) {
  auto read = Record::from_value(json(text));
  return read ? std::string("accepted") : read.error().message;
}

TEST(PrefRecords, RejectionsNameTheExpectedRecord) {
  struct Case {
    std::string message;
    const char* expected_part;
  };
  // The messages are produced while the table is being initialised, since the record type is a
  // template argument and not a value a row could carry. The stated element count covers defaulted
  // members too: "[true]" is too short for DisplayPrefs, yet the text speaks of 4 elements, not of
  // the 2 that are required. Too many elements get a different text, and a missing member is
  // reported by its name.
  const Case cases[] = {
      {rejection<settings_app::DisplayPrefs>("[true]"), "struct DisplayPrefs with 4 elements"},
      {rejection<settings_app::DisplayPrefs>("7"), "struct DisplayPrefs"},
      {rejection<settings_app::AudioPrefs>("\"loud\""), "struct AudioPrefs"},
      {rejection<settings_app::InputPrefs>("null"), "struct InputPrefs"},
      {rejection<settings_app::PowerPrefs>("true"), "struct PowerPrefs"},
      {rejection<settings_app::UpdatePrefs>("[true]"), "struct UpdatePrefs with 3 elements"},
      {rejection<settings_app::AppearancePrefs>("[\"Dark\"]"), "struct AppearancePrefs with 5 elements"},
      {rejection<settings_app::NotificationPrefs>("1"), "struct NotificationPrefs"},
      {rejection<settings_app::AccessibilityPrefs>("1"), "struct AccessibilityPrefs"},
      {rejection<settings_app::DisplayPrefs>("[true, false, 3700, 1.0, 2]"), "fewer elements in array"},
      {rejection<settings_app::PowerPrefs>(R"({"auto_suspend": true})"), "blank_minutes"},
  };
  // Searching for a part leaves the rest of the wording free to change; the whole message is
  // printed if the part is absent.
  for (const auto& c : cases) EXPECT_NE(c.message.find(c.expected_part), std::string::npos) << c.message;
}

TEST(PrefRecords, AbsentMembersTakeTheirDefaults) {
  // The scale is given as the integer 2 and must arrive as the double 2.0. Widening works in this
  // direction only: the table above shows 3700.0 refused for the integer temperature.
  auto display = settings_app::DisplayPrefs::from_value(json(R"({"auto_brightness": true, "night_light": false, "scale": 2})"));
  ASSERT_TRUE(display);
  EXPECT_EQ(display->night_light_temperature, 3700u);
  EXPECT_EQ(display->scale, 2.0);

  auto input = settings_app::InputPrefs::from_value(json(R"({"keyboard_layout": "de"})"));
  ASSERT_TRUE(input);
  // Comparing whole records against a default-constructed one catches a member whose default in
  // the reader differs from its initialiser in the struct, without naming each member here.
  settings_app::InputPrefs expected;
  expected.keyboard_layout = "de";
  EXPECT_EQ(*input, expected);

  auto notifications = settings_app::NotificationPrefs::from_value(json("{}"));
  ASSERT_TRUE(notifications);
  EXPECT_EQ(*notifications, settings_app::NotificationPrefs{});
  // Equality with a default record would still hold if both sides changed together, so the two
  // numbers are pinned as literals. The default start, 1320, is larger than the default end, 420,
  // so code using the pair cannot assume ascending order.
  EXPECT_EQ(notifications->focus.start_minute, 1320);
  EXPECT_EQ(notifications->focus.end_minute, 420);

  auto accessibility = settings_app::AccessibilityPrefs::from_value(json(R"({"switch_scan_ms": 2000})"));
  ASSERT_TRUE(accessibility);
  // One given member out of many: whatever the input leaves out must equal the initialisers, as
  // with the input record above.
  settings_app::AccessibilityPrefs a11y;
  a11y.switch_scan_ms = 2000;
  EXPECT_EQ(*accessibility, a11y);
}

TEST(PrefRecords, WrittenInDeclarationOrderWithNullForNoValue) {
  // The whole text is compared, which fixes the order of members and shows that an empty optional
  // such as output_device is written as null and not left out.
  EXPECT_EQ(settings_app::AudioPrefs{}.serialize().dump(),
            R"({"event_sounds":true,"chat_join":true,"chat_leave":true,"output_device":null,)"
            R"("input_device":null,"balance":0.5,"mono_output":false})");
  EXPECT_EQ(settings_app::PowerPrefs{}.serialize().dump(),
            R"({"auto_suspend":true,"suspend_minutes":15,"saver_suspend_minutes":10,"balanced_suspend_minutes":15,)"
            R"("performance_suspend_minutes":30,"blank_minutes":10,"lock_minutes":5,"lid_close_action":"suspend",)"
            R"("power_key_action":"suspend","low_battery_percent":15,"critical_battery_percent":5,"critical_action":"suspend"})");
  // The default last_checked is a text and not null, so a default record also satisfies the
  // reader, which refuses updates without that member.
  EXPECT_EQ(settings_app::UpdatePrefs{}.serialize().dump(), R"({"auto":true,"channel":"Stable","last_checked":"Never"})");
}

TEST(PrefRecords, PerAppRulesAreWrittenSortedAndOverridesMayBeEmpty) {
  // The input names org.zed before org.abc, so the sorted result below cannot come from input
  // order. A null banners and a false sounds are told apart: the first means no override, the
  // second an override that switches off.
  auto prefs = settings_app::NotificationPrefs::from_value(
      json(R"({"per_app": {"org.zed": {"priority": true}, "org.abc": {"banners": null, "sounds": false}}})"));
  ASSERT_TRUE(prefs);
  ASSERT_EQ(prefs->per_app.size(), 2u);
  EXPECT_EQ(prefs->per_app.at("org.abc").banners, std::nullopt);
  EXPECT_EQ(prefs->per_app.at("org.abc").sounds, std::optional<bool>(false));
  auto written = prefs->serialize();
  std::string order;
  // The loop runs over a named object that lives until the end of the test, not over a temporary.
  const JsonValue per_app = written["per_app"];
  for (const auto& [id, rule] : per_app.items()) order += id + ";";
  EXPECT_EQ(order, "org.abc;org.zed;");
  // The rule was read with two members and is written with all nine. The overrides without a value
  // become null, while priority and priority_contacts are plain booleans and become false.
  EXPECT_EQ(written["per_app"]["org.abc"].dump(),
            R"({"banners":null,"sounds":false,"badges":null,"previews":null,"lock_screen":null,)"
            R"("cross_device":null,"priority":false,"priority_contacts":false,"muted_until":null})");
}

TEST(PrefRecords, BalanceRoundTripsAsAsked) {
  settings_app::AudioPrefs audio;
  audio.balance = 0.3;
  auto written = audio.serialize();
  // A float holding 0.3 widens to about 0.3000000119, and the text would then show those extra
  // digits. The value therefore has to stay a double all the way from the member to the JSON
  // number.
  EXPECT_EQ(written["balance"].dump(), "0.3") << "not its single-precision neighbour";
  auto read = settings_app::AudioPrefs::from_value(written);
  ASSERT_TRUE(read);
  // Exact equality is intended; a tolerance would hide a detour through single precision.
  EXPECT_EQ(read->balance, 0.3);
}

TEST(PrefRecords, BalanceIsClampedOnReadingAndNeverWrittenNonFinite) {
  struct Case {
    const char* stored;
    double expected;
  };
  // Out-of-range numbers are pulled to the nearer end of 0 to 1 and the record is still accepted:
  // 1.5 becomes 1.0 and -2, an integer in the text, becomes 0.0. The values of 1e300 are finite as
  // doubles but beyond the range of a float. 0.25 shows that a value inside the range passes
  // unchanged.
  const Case reads_back[] = {{"1.5", 1.0}, {"-2", 0.0}, {"1e300", 1.0}, {"-1e300", 0.0}, {"0.25", 0.25}};
  for (const auto& c : reads_back) {
    // The number is spliced in as raw text so that its stored form, integer or exponent, reaches
    // the parser as written.
    auto text = std::string(R"({"event_sounds": true, "chat_join": true, "chat_leave": true, "balance": )") + c.stored + "}";
    auto read = settings_app::AudioPrefs::from_value(json(text.c_str()));
    ASSERT_TRUE(read) << c.stored;
    EXPECT_EQ(read->balance, c.expected) << c.stored;
  }
  // NaN compares false with both bounds, so a plain clamp would let it through; it needs handling
  // of its own besides the two infinities.
  const double unwritable[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()};
  for (double value : unwritable) {
    settings_app::AudioPrefs audio;
    audio.balance = value;
    auto written = audio.serialize();
    // JSON has no notation for these values, so the writer must substitute a finite number. The
    // type is asserted before the number is fetched, and the final check makes sure the record's
    // own output can be read again.
    ASSERT_TRUE(written["balance"].is_number()) << value;
    EXPECT_TRUE(std::isfinite(written["balance"].get<double>())) << value;
    EXPECT_TRUE(settings_app::AudioPrefs::from_value(written)) << value;
  }
}

}  // namespace pref_records_test
