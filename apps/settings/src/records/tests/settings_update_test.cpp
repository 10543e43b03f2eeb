// Changing preferences and the locale in one locked step: nothing a failed read left as defaults
// is ever saved, two holders never undo each other, and numbers that are not finite are refused.
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "records/local_settings.hpp"
#include "records/locale.hpp"
#include "settings_store/testing/temp_config.hpp"

namespace settings_update_test {

namespace fs = std::filesystem;
using settings_app::LocalSettings;
using settings_store::IoErrorKind;
using settings_store::testing::TempConfig;

// The stored values differ from the record defaults where those are known, for example balance
// 0.25 against 0.5 and blank_minutes 3 against 10, so a section that was reset is noticed. Many
// members are left out and the spacing is loose; comparing this text byte for byte therefore also
// reveals a rewrite that merely fills in defaults.
constexpr const char* kStored =
    R"({"audio": {"event_sounds": false, "chat_join": true, "chat_leave": true, "balance": 0.25},)"
    R"( "display": {"auto_brightness": true, "night_light": true, "night_light_temperature": 2800},)"
    R"( "power": {"auto_suspend": false, "blank_minutes": 3}})";

// The Sound pane loads while the document cannot be read (here: something else stands at its
// path), and the person changes a setting once it can be read again.
TEST(LocalSettingsUpdate, AFailedLoadNeverResetsTheSections) {
  // The settings functions take no path, so the temporary configuration has to be in place before
  // the first of them is called.
  TempConfig config;
  // A directory at the document's path makes reading fail although something exists there, which
  // is a different case from a document that is simply absent.
  fs::create_directories(config.document());
  const LocalSettings pane = settings_app::load_local_settings();
  fs::remove(config.document());
  config.write_document(kStored);

  // The document is readable again by now, but this copy still descends from the failed load.
  // Saving it would replace the stored sections with defaults, so the refusal has to outlast both
  // the repair and the copying.
  LocalSettings changed = pane;
  changed.audio.mono_output = true;
  auto refused = settings_app::save_local_settings(changed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(config.read_document(), kStored);

  // The update hands the callback the settings as they now stand in the document, not those the
  // pane holds, so setting one member leaves the others as stored.
  auto saved = settings_app::update_local_settings([](LocalSettings& s) -> std::expected<void, std::string> {
    s.audio.mono_output = true;
    return {};
  });
  ASSERT_TRUE(saved) << saved.error().text();
  const LocalSettings now = settings_app::load_local_settings();
  EXPECT_TRUE(now.audio.mono_output);
  EXPECT_EQ(now.audio.balance, 0.25);
  EXPECT_FALSE(now.audio.event_sounds);
  EXPECT_TRUE(now.display.night_light);
  EXPECT_EQ(now.display.night_light_temperature, 2800u);
  EXPECT_EQ(now.power.blank_minutes, 3u);
  // The record returned by the update equals what a new load finds, so a caller can adopt it
  // without reading again.
  EXPECT_EQ(*saved, now);
}

TEST(LocalSettingsUpdate, AnUnreadableDocumentIsLeftAloneAndTheChangeNotMade) {
  TempConfig config;
  fs::create_directories(config.document());
  bool called = false;
  // The callback must not run when reading fails: it would be working on settings that are not the
  // stored ones. The flag records whether it was entered.
  auto saved = settings_app::update_local_settings([&](LocalSettings&) -> std::expected<void, std::string> {
    called = true;
    return {};
  });
  ASSERT_FALSE(saved);
  EXPECT_FALSE(called);
  // The failed update neither removed nor replaced what stands at the path.
  EXPECT_TRUE(fs::is_directory(config.document()));
}

TEST(LocalSettingsUpdate, ARefusedChangeWritesNothing) {
  TempConfig config;
  config.write_document(kStored);
  auto saved = settings_app::update_local_settings([](LocalSettings& s) -> std::expected<void, std::string> {
    // The member is changed before the refusal is returned, so the test shows that an altered
    // record is discarded as a whole. The callback's own text reaches the caller under the kind
    // invalid_input.
    s.power.blank_minutes = 9;
    return std::unexpected(std::string("no keyboard source remains active"));
  });
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, IoErrorKind::invalid_input);
  EXPECT_EQ(saved.error().text(), "no keyboard source remains active");
  EXPECT_EQ(config.read_document(), kStored);
}

TEST(LocalSettingsUpdate, NumbersThatAreNotFiniteAreRefusedBeforeTheWrite) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double kNan = std::nan("");
  struct Case {
    const char* member;
    std::function<void(LocalSettings&)> set;
  };
  // The member names double as the start of the expected message. The lambdas refer to kInf and
  // kNan by reference, which holds because the table does not outlive the test body. Both signs of
  // infinity are tried on display.scale.
  const Case cases[] = {
      {"display.scale", [&](LocalSettings& s) { s.display.scale = kInf; }},
      {"display.scale", [&](LocalSettings& s) { s.display.scale = -kInf; }},
      {"audio.balance", [&](LocalSettings& s) { s.audio.balance = kNan; }},
      {"input.pointer_speed", [&](LocalSettings& s) { s.input.pointer_speed = kNan; }},
      {"input.touchpad_pointer_speed", [&](LocalSettings& s) { s.input.touchpad_pointer_speed = kInf; }},
      {"input.mouse_pointer_speed", [&](LocalSettings& s) { s.input.mouse_pointer_speed = kNan; }},
      {"input.key_repeat", [&](LocalSettings& s) { s.input.key_repeat = kInf; }},
      {"appearance.text_scale", [&](LocalSettings& s) { s.appearance.text_scale = kNan; }},
      {"appearance.ui_scale", [&](LocalSettings& s) { s.appearance.ui_scale = kInf; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    // A new configuration for each row keeps one case from seeing what another left behind.
    TempConfig config;
    config.write_document(kStored);
    const std::string expected = std::string(c.member) + " is not a finite number";

    // First route: the callback itself succeeds, so the refusal has to come from a check made
    // after it and before the write.
    auto updated = settings_app::update_local_settings([&](LocalSettings& s) -> std::expected<void, std::string> {
      c.set(s);
      return {};
    });
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().kind, IoErrorKind::invalid_input);
    EXPECT_EQ(updated.error().text(), expected);

    // Second route: a record that loaded properly is spoilt and saved directly. Since the load
    // succeeded, the refusal can only concern the number. The check must precede serialising,
    // because AudioPrefs writes a finite number in place of a NaN balance and would hide the
    // mistake.
    LocalSettings record = settings_app::load_local_settings();
    c.set(record);
    auto saved = settings_app::save_local_settings(record);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), expected);
    // Checked after both attempts, so neither route may have touched the document.
    EXPECT_EQ(config.read_document(), kStored);
  }
}

// Two holders of the locale (the runner changing the clock format, the Region pane its currency)
// each change one member; neither change is lost.
TEST(LocaleUpdate, TwoHoldersLoseNoChange) {
  TempConfig config;
  // The locale shares its document with the preference sections; the power section is there to
  // show that a locale update carries it along.
  config.write_document(R"({"locale": {"date_format": "EU"}, "power": {"auto_suspend": false, "blank_minutes": 3}})");
  // This callback returns nothing, so unlike the one for local settings it has no means of
  // refusing the change.
  ASSERT_TRUE(settings_app::update_locale([](settings_app::Locale& l) { l.currency = settings_app::Currency::EUR; }));
  // The second update must start from the document the first one left. Had it started from an
  // earlier copy, it would write the currency back to its former value.
  auto second = settings_app::update_locale([](settings_app::Locale& l) { l.time_format = settings_app::TimeFormat::H12; });
  ASSERT_TRUE(second) << second.error().text();
  const settings_app::Locale now = settings_app::load_locale();
  EXPECT_EQ(now.currency, settings_app::Currency::EUR);
  EXPECT_EQ(now.time_format, settings_app::TimeFormat::H12);
  EXPECT_EQ(now.date_format, settings_app::DateFormat::EU);
  EXPECT_EQ(*second, now);
  // 3 is not the default of 10, so a lost power section would be noticed.
  EXPECT_EQ(settings_app::load_local_settings().power.blank_minutes, 3u);
}

TEST(LocaleUpdate, AnUnreadableDocumentIsLeftAlone) {
  TempConfig config;
  fs::create_directories(config.document());
  bool called = false;
  // The same rule as for local settings: if the document cannot be read, the change is not
  // attempted and the path is left as it was.
  EXPECT_FALSE(settings_app::update_locale([&](settings_app::Locale&) { called = true; }));
  EXPECT_FALSE(called);
  EXPECT_TRUE(fs::is_directory(config.document()));
}

}  // namespace settings_update_test
