// The local settings document: per-section reading, the input rules and the merge on save.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/local_settings.hpp"
#include "records/locale.hpp"
#include "settings_store/document_store.hpp"
#include "settings_store/testing/temp_config.hpp"

namespace local_settings_test {

using settings_app::LocalSettings;
using settings_store::testing::TempConfig;
using Json = nlohmann::ordered_json;

// Top-level names in document order, which ordered_json preserves. doc is a named local because
// items() refers to it throughout the loop.
std::vector<std::string> member_names(const std::string& text) {
  std::vector<std::string> names;
  const Json doc = Json::parse(text);
  for (const auto& [name, value] : doc.items()) names.push_back(name);
  return names;
}

// Returns a copy, so the result outlives the parsed temporary; at throws when the member is
// missing.
Json member(const std::string& text, const char* name) { return Json::parse(text).at(name); }

// Differs from the default record, where event_sounds is true, so a section that was read can be
// told from one that fell back.
constexpr const char* kValidAudio = R"({"event_sounds": false, "chat_join": true, "chat_leave": true, "balance": 0.25})";
constexpr const char* kValidDisplay = R"({"auto_brightness": true, "night_light": true, "night_light_temperature": 2800})";

TEST(LocalSettingsLoad, WithoutDocumentEverySectionIsDefault) {
  TempConfig config;
  auto settings = settings_app::load_local_settings();
  EXPECT_EQ(settings, LocalSettings{});
  EXPECT_EQ(settings.input.keyboard_layouts, std::vector<std::string>{"us"});
}

// A section is read whole or not at all: a bad or missing one becomes its default record and
// leaves its neighbours alone. Each flag says whether that section is expected to equal its
// default.
TEST(LocalSettingsLoad, EachSectionFallsBackOnItsOwn) {
  struct Case {
    const char* name;
    std::string doc;
    bool audio_default;
    bool display_default;
    bool power_default;
  };
  // event_sounds is false here, against its default, so a match with the default record shows that
  // nothing of a rejected section is kept.
  const std::string audio_no_chat_join = R"({"event_sounds": false, "chat_leave": true})";
  // blank_minutes is required and its absence rejects the section, while the next text reads
  // without suspend_minutes.
  const std::string power_no_blank = R"({"auto_suspend": false, "suspend_minutes": 20})";
  const std::string power_ok = R"({"auto_suspend": false, "blank_minutes": 3})";
  // An absent section counts as default too: the second row expects true for power because its
  // text has no power at all.
  const Case cases[] = {
      {"all valid", std::string("{\"audio\": ") + kValidAudio + ", \"display\": " + kValidDisplay + ", \"power\": " + power_ok + "}",
       false, false, false},
      {"audio lacks chat_join", "{\"audio\": " + audio_no_chat_join + ", \"display\": " + kValidDisplay + "}", true, false, true},
      {"power lacks blank_minutes", std::string("{\"audio\": ") + kValidAudio + ", \"power\": " + power_no_blank + "}", false,
       true, true},
      {"display is a string", std::string("{\"audio\": ") + kValidAudio + ", \"display\": \"bright\"}", false, true, true},
      {"empty object", "{}", true, true, true},
      {"not JSON", "{\"audio\": ", true, true, true},
      {"not an object", "[1, 2]", true, true, true},
  };
  for (const auto& c : cases) {
    auto settings = LocalSettings::from_json(c.doc);
    EXPECT_EQ(settings.audio == settings_app::AudioPrefs{}, c.audio_default) << c.name;
    EXPECT_EQ(settings.display == settings_app::DisplayPrefs{}, c.display_default) << c.name;
    EXPECT_EQ(settings.power == settings_app::PowerPrefs{}, c.power_default) << c.name;
    EXPECT_EQ(settings.updates, settings_app::UpdatePrefs{}) << c.name;
  }
  // The comparisons above only tell default from not default; this pins a value that was really
  // read.
  auto settings = LocalSettings::from_json(std::string("{\"display\": ") + kValidDisplay + "}");
  EXPECT_EQ(settings.display.night_light_temperature, 2800u);
}

// A switch given as true or false wins. One that is missing or null takes natural_scroll when the
// section has it; otherwise touchpad falls back to true and mouse to false. So natural_scroll
// false alone gives false for both, while an empty section gives true and false.
TEST(LocalSettingsLoad, NaturalScrollSwitchesDeriveFromTheOlderSwitch) {
  struct Case {
    const char* input;
    bool natural;
    bool touchpad;
    bool mouse;
  };
  const Case cases[] = {
      {"{}", false, true, false},
      {R"({"natural_scroll": true})", true, true, true},
      {R"({"natural_scroll": false})", false, false, false},
      {R"({"touchpad_natural_scroll": null})", false, true, false},
      {R"({"natural_scroll": true, "touchpad_natural_scroll": null, "mouse_natural_scroll": null})", true, true, true},
      {R"({"natural_scroll": true, "touchpad_natural_scroll": false})", true, false, true},
      {R"({"mouse_natural_scroll": true})", false, true, true},
      // A rejected section is the record default; nothing is derived.
      {R"({"natural_scroll": true, "tap_to_click": 1})", false, true, false},
      {R"([true])", false, true, false},
  };
  for (const auto& c : cases) {
    auto input = LocalSettings::from_json(std::string("{\"input\": ") + c.input + "}").input;
    EXPECT_EQ(input.natural_scroll, c.natural) << c.input;
    EXPECT_EQ(input.touchpad_natural_scroll, std::optional<bool>(c.touchpad)) << c.input;
    EXPECT_EQ(input.mouse_natural_scroll, std::optional<bool>(c.mouse)) << c.input;
  }
}

// The list loses repeats, stops at four layouts and gains the active one if it is absent: us, us,
// de, fr, it, es becomes us, de, fr, it. With no list in the document the active layout alone
// forms it, so de gives just de.
TEST(LocalSettingsLoad, KeyboardLayoutRules) {
  struct Case {
    const char* doc;
    std::string active;
    std::vector<std::string> sources;
  };
  const Case cases[] = {
      {"{}", "us", {"us"}},
      {R"({"input": {"keyboard_layout": "de"}})", "de", {"de"}},
      {R"({"input": {"keyboard_layout": "de", "keyboard_layouts": ["fr", "de"]}})", "de", {"fr", "de"}},
      // "layouts" only counts as present: the record default list stays and meets the normaliser.
      {R"({"input": {"keyboard_layout": "de", "layouts": []}})", "de", {"us", "de"}},
      {R"({"input": {"keyboard_layouts": []}})", "us", {"us"}},
      {R"({"input": {"keyboard_layout": "us", "keyboard_layouts": ["us", "us", "de", "fr", "it", "es"]}})", "us",
       {"us", "de", "fr", "it"}},
      {R"({"input": "us"})", "us", {"us"}},
  };
  for (const auto& c : cases) {
    auto input = LocalSettings::from_json(c.doc).input;
    EXPECT_EQ(input.keyboard_layout, c.active) << c.doc;
    EXPECT_EQ(input.keyboard_layouts, c.sources) << c.doc;
  }
}

TEST(LocalSettingsSave, NewDocumentHasVersionThenTheEightSections) {
  TempConfig config;
  auto written = settings_app::save_local_settings(LocalSettings{});
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(*written, config.document());
  const std::string text = config.read_document();
  EXPECT_EQ(member_names(text), (std::vector<std::string>{"version", "audio", "display", "input", "power", "updates",
                                                         "appearance", "notifications", "accessibility"}));
  EXPECT_EQ(member(text, "version"), 1);
  // Pins the text itself, with its two-space indentation and member order, which comparing parsed
  // values would miss.
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"audio\": {\n    \"event_sounds\": true,"));
  EXPECT_FALSE(text.ends_with("\n"));
  EXPECT_EQ(settings_app::load_local_settings(), LocalSettings{});
}

// Members of others keep their place and content through every kind of save.
TEST(LocalSettingsSave, ForeignMembersKeepTheirPlaceAndContent) {
  // version stands third and holds 0, and audio and appearance carry extra members, so the test
  // can tell an update in place from a rebuilt document.
  const std::string original = R"({
  "locale": {"currency": "EUR", "x-future": [1, {"deep": null}]},
  "audio": {"event_sounds": true, "chat_join": true, "chat_leave": true, "x-audio-extra": 1},
  "version": 0,
  "continuity": {"clipboard": true, "audit": [{"seconds": 5}]},
  "org.example.other": {"nested": {"list": [1.5, "two", false]}},
  "appearance": {"theme": "Light", "high_contrast": false, "reduce_motion": true, "text_scale": 1.5, "x-accent": "teal"},
  "text_assistance": {"check_spelling": false}
})";
  const std::vector<std::string> foreign = {"locale", "continuity", "org.example.other", "text_assistance"};
  struct Save {
    const char* name;
    // Returns void because ASSERT_TRUE leaves its function with a plain return; a failure inside
    // ends only the lambda, and the checks after run() still happen.
    std::function<void()> run;
  };
  const Save saves[] = {
      {"preference record from scratch", [] { ASSERT_TRUE(settings_app::save_local_settings(LocalSettings{})); }},
      {"preference record after a change",
       [] {
         // Loading first gives a record that already holds what the document says, unlike the one
         // from scratch above.
         auto settings = settings_app::load_local_settings();
         settings.power.blank_minutes = 3;
         settings.appearance.theme = "Dark";
         ASSERT_TRUE(settings_app::save_local_settings(settings));
       }},
      {"locale", [] {
         settings_app::Locale locale;
         locale.time_format = settings_app::TimeFormat::H12;
         ASSERT_TRUE(settings_app::save_locale(locale));
       }},
  };
  for (const auto& save : saves) {
    TempConfig config;
    config.write_document(original);
    save.run();
    const std::string text = config.read_document();
    auto names = member_names(text);
    // Guards the range up to begin() + 7 below; the original has seven members, and a save may
    // append more.
    ASSERT_GE(names.size(), 7u) << save.name;
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 7),
              (std::vector<std::string>{"locale", "audio", "version", "continuity", "org.example.other", "appearance",
                                        "text_assistance"}))
        << save.name;
    EXPECT_EQ(member(text, "version"), 1) << save.name;
    const Json before = Json::parse(original);
    for (const auto& name : foreign) {
      // Saving the locale changes this very member, so only the other foreign members must equal
      // the original.
      if (name == "locale" && std::string(save.name) == "locale") continue;
      EXPECT_EQ(member(text, name.c_str()), before.at(name)) << save.name << ": " << name;
    }
    EXPECT_EQ(member(text, "appearance").value("x-accent", ""), "teal") << save.name;
  }
}

TEST(LocalSettingsSave, ToJsonMergesAppearanceAndRewritesTheOtherSections) {
  const std::string existing = R"({"audio": {"event_sounds": true, "chat_join": true, "chat_leave": true, "x": 1},
    "appearance": {"x-accent": "teal", "theme": "Light"}, "updates": "weekly"})";
  LocalSettings settings;
  settings.appearance.text_scale = 1.25;
  settings.updates.channel = "Beta";
  const std::string text = LocalSettings::to_json(existing, settings);
  // audio is written from the record alone, so the unknown x goes.
  EXPECT_FALSE(member(text, "audio").contains("x"));
  // appearance is merged member by member: x-accent and theme keep their places, theme goes from
  // Light to the record's Dark, and members that were absent are appended.
  EXPECT_EQ(member(text, "appearance").dump(),
            R"({"x-accent":"teal","theme":"Dark","high_contrast":false,"reduce_motion":false,"text_scale":1.25,"ui_scale":1.0})");
  // The old value is the string weekly, which is no section; the record changed the channel, so it
  // replaces that string.
  EXPECT_EQ(member(text, "updates"), settings.updates.serialize());
  // A string in place of the section offers nothing to merge into, so the record's appearance
  // stands alone.
  auto replaced = LocalSettings::to_json(R"({"appearance": "Light"})", settings);
  EXPECT_EQ(member(replaced, "appearance"), settings.appearance.serialize());
  // Text that does not parse is treated like no document: version plus eight sections make nine
  // members.
  EXPECT_EQ(member_names(LocalSettings::to_json("not json", LocalSettings{})).size(), 9u);
}

// A section that does not read is left alone by a save that did not change it.
TEST(LocalSettingsSave, UnreadableSectionSurvivesAnUnrelatedSave) {
  // Lacks blank_minutes, so the section does not read, yet its 45 must not be lost.
  const std::string power = R"({"auto_suspend": false, "suspend_minutes": 45})";
  const std::string doc = std::string("{\"power\": ") + power + ", \"display\": " + kValidDisplay + "}";
  // The record of a pane that loaded the document, and one built from scratch.
  auto loaded = LocalSettings::from_json(doc);
  // The fallback makes power look like a default in the record, so writing every section back
  // would wipe the stored members.
  EXPECT_EQ(loaded.power, settings_app::PowerPrefs{});
  loaded.display.night_light = false;
  LocalSettings fresh;
  fresh.display.scale = 1.5;
  for (const auto* settings : {&loaded, &fresh}) {
    const std::string text = LocalSettings::to_json(doc, *settings);
    // Neither record changed power, so the stored section stays as it was, while the changed
    // display is written from the record.
    EXPECT_EQ(member(text, "power"), Json::parse(power));
    EXPECT_EQ(member(text, "display"), settings->display.serialize());
    EXPECT_EQ(LocalSettings::from_json(text).power, settings_app::PowerPrefs{});
  }
  // A save that does change the section writes it.
  loaded.power.blank_minutes = 2;
  EXPECT_EQ(member(LocalSettings::to_json(doc, loaded), "power"), loaded.power.serialize());
}

TEST(LocalSettingsSave, UnchangedSectionsKeepWhatAnotherWriterStoredMeanwhile) {
  TempConfig config;
  ASSERT_TRUE(settings_app::save_local_settings(LocalSettings{}));
  auto pane_a = settings_app::load_local_settings();
  auto pane_b = settings_app::load_local_settings();
  pane_a.audio.mono_output = true;
  ASSERT_TRUE(settings_app::save_local_settings(pane_a));
  // pane_b was loaded before pane_a saved and still holds the old mono_output; its save must write
  // display without putting that back.
  pane_b.display.night_light = true;
  ASSERT_TRUE(settings_app::save_local_settings(pane_b));
  auto now = settings_app::load_local_settings();
  EXPECT_TRUE(now.audio.mono_output);
  EXPECT_TRUE(now.display.night_light);
}

TEST(LocalSettingsSave, WithoutConfigDirLoadGivesDefaultsAndSaveFails) {
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* old_home = std::getenv("HOME");
  // Copies, because the pointers from getenv may no longer be valid once the variables are unset.
  const std::optional<std::string> xdg = old_xdg ? std::optional<std::string>(old_xdg) : std::nullopt;
  const std::optional<std::string> home = old_home ? std::optional<std::string>(old_home) : std::nullopt;
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  EXPECT_EQ(settings_app::load_local_settings(), LocalSettings{});
  auto saved = settings_app::save_local_settings(LocalSettings{});
  auto locale_saved = settings_app::save_locale(settings_app::Locale{});
  // Restored before the assertions, since a failing ASSERT returns at once and would leave later
  // tests without the variables. One that was unset at the start stays unset.
  if (xdg) ::setenv("XDG_CONFIG_HOME", xdg->c_str(), 1);
  if (home) ::setenv("HOME", home->c_str(), 1);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "no config dir");
  ASSERT_FALSE(locale_saved);
  EXPECT_EQ(locale_saved.error().text(), "no config dir");
}

}  // namespace local_settings_test
