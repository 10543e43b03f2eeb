/*
 * Checks how the locale settings are read from and written to the settings document. One test
 * passes JSON strings straight to the parser, while those that save and load go through a
 * TempConfig. The load and save functions take no path, so these tests declare the TempConfig
 * first and let the document carry the state between calls. The locale shares that document with
 * the local settings, and a save of one must leave the other as it was.
 */
#include <string>

#include <gtest/gtest.h>

#include "records/local_settings.hpp"
#include "records/locale.hpp"
#include "settings_store/testing/temp_config.hpp"

namespace locale_test {

using settings_app::Locale;
using settings_store::testing::TempConfig;
using Json = nlohmann::ordered_json;

// A member that is absent takes its default, but one unknown variant drops the whole section. With
// currency "XYZ" the valid "H12" beside it is lost too, and the result is a plain Locale{}.
TEST(LocaleSection, ReadsMembersWithDefaultsAndRejectsUnknownVariants) {
  struct Case {
    const char* doc;
    Locale expected;
  };
  // Variant names are case-sensitive ("eur" is refused), an extra member such as "x" is ignored,
  // and text that is not JSON or a section that is not an object gives the defaults.
  const Case cases[] = {
      {"{}", Locale{}},
      {"not json", Locale{}},
      {R"({"locale": {"time_format": "H12"}})", Locale{.time_format = settings_app::TimeFormat::H12}},
      {R"({"locale": {"currency": "XYZ", "time_format": "H12"}})", Locale{}},
      {R"({"locale": {"currency": "eur"}})", Locale{}},
      {R"({"locale": {"currency": "INR", "date_format": "Long", "measurement": "Imperial",
           "number_style": "DecimalComma", "first_day_of_week": "Saturday", "x": 1}})",
       Locale{.currency = settings_app::Currency::INR,
              .date_format = settings_app::DateFormat::Long,
              .measurement = settings_app::MeasurementSystem::Imperial,
              .number_style = settings_app::NumberStyle::DecimalComma,
              .first_day_of_week = settings_app::FirstDayOfWeek::Saturday}},
      {R"({"locale": "EUR"})", Locale{}},
  };
  // The document is streamed into the message because the loop carries on after a failed row.
  for (const auto& c : cases) EXPECT_EQ(settings_app::locale_from_json(c.doc), c.expected) << c.doc;
}

TEST(LocaleSection, RoundTripsEveryVariantThroughTheDocument) {
  TempConfig config;
  // With nothing saved yet, loading gives the defaults.
  EXPECT_EQ(settings_app::load_locale(), Locale{});
  // The bound 9 covers currency values 0 to 8; a further currency needs a higher bound to be
  // tested.
  for (int i = 0; i < 9; ++i) {
    // The shorter enums wrap by remainder. For i = 5 this gives currency 5, date format 1, time
    // format 1, measurement 0, number style 1 and first day 2.
    Locale locale{.currency = static_cast<settings_app::Currency>(i),
                  .date_format = static_cast<settings_app::DateFormat>(i % 4),
                  .time_format = static_cast<settings_app::TimeFormat>(i % 2),
                  .measurement = static_cast<settings_app::MeasurementSystem>((i + 1) % 2),
                  .number_style = static_cast<settings_app::NumberStyle>(i % 2),
                  .first_day_of_week = static_cast<settings_app::FirstDayOfWeek>(i % 3)};
    auto written = settings_app::save_locale(locale);
    // Stops here on a failed save, since the load below would only read the previous pass's
    // document.
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_EQ(settings_app::load_locale(), locale);
  }
}

TEST(LocaleSection, FirstSaveWritesOnlyVersionAndLocale) {
  TempConfig config;
  // Members that equal their defaults are still written out, in the fixed order and two-space
  // layout below.
  ASSERT_TRUE(settings_app::save_locale(Locale{}));
  EXPECT_EQ(config.read_document(),
            "{\n  \"version\": 1,\n  \"locale\": {\n    \"currency\": \"USD\",\n    \"date_format\": \"ISO\",\n"
            "    \"time_format\": \"H24\",\n    \"measurement\": \"Metric\",\n    \"number_style\": \"DecimalPoint\",\n"
            "    \"first_day_of_week\": \"Monday\"\n  }\n}");
  // An existing document that is an array is replaced by a fresh one, not merged.
  EXPECT_EQ(settings_app::locale_to_json("[1]", Locale{}), config.read_document());
}

TEST(LocaleSection, PreferenceSavesKeepTheLocaleAndLocaleSavesKeepThePreferences) {
  TempConfig config;
  settings_app::LocalSettings settings;
  settings.audio.mono_output = true;
  ASSERT_TRUE(settings_app::save_local_settings(settings));
  const Locale locale{.currency = settings_app::Currency::GBP};
  ASSERT_TRUE(settings_app::save_locale(locale));
  EXPECT_TRUE(settings_app::load_local_settings().audio.mono_output);
  // This settings object was filled before the locale was saved, so writing it again shows that a
  // preference save keeps a section it did not load.
  settings.audio.mono_output = false;
  ASSERT_TRUE(settings_app::save_local_settings(settings));
  EXPECT_EQ(settings_app::load_locale(), locale);
  EXPECT_FALSE(settings_app::load_local_settings().audio.mono_output);
}

// The names are the spellings stored in the document, so an enumerator paired with the wrong name
// would change what gets saved.
TEST(LocaleSection, VariantNamesFollowDeclarationOrder) {
  EXPECT_EQ(settings_app::currency_name(settings_app::Currency::USD), "USD");
  EXPECT_EQ(settings_app::currency_name(settings_app::Currency::INR), "INR");
  EXPECT_EQ(settings_app::first_day_of_week_name(settings_app::FirstDayOfWeek::Saturday), "Saturday");
}

}  // namespace locale_test
