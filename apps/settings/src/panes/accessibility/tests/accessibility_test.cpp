// The Accessibility pane: its label tables, the speech back-end probe, the controller taking over
// values written under its keys and saving both sections, the catalogue section and the view.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "panes/accessibility/accessibility_section.hpp"
#include "actions/settings_action.hpp"
#include "settings_store/paths.hpp"
#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "pane_support/work_place.hpp"
#include "panes/accessibility/accessibility_labels.hpp"
#include "panes/accessibility/accessibility_pane.hpp"
#include "sim_device/device.hpp"
#include "zorv_ui/testing/tree.hpp"

namespace accessibility_test {

namespace fs = std::filesystem;
namespace w = zorv_ui::widget;
namespace a11y = panes::accessibility;
using settings_app::LocalSettings;

// A search path of private folders holding the given programs, and a simulated device of its own
// whose launcher registry holds the on-screen keyboard or not; PATH and the device are restored
// afterwards.
class Environment : public ::testing::Test {
 protected:
  // The order matters: both variables are copied before they are changed, and the device path
  // points into the private folder before keyboard_installed writes a device there and asks for a
  // new listing.
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer that it can
    // also return.
    std::string tmpl = (fs::temp_directory_path() / "a11y-XXXXXX").string();
    m_dir = ::mkdtemp(tmpl.data());
    // The text is copied because a later setenv may invalidate the pointer getenv returned.
    if (const char* path = std::getenv("PATH")) m_saved_path = path;
    if (const char* device = std::getenv(sim_device::kPathEnv)) m_saved_device = device;
    ::setenv(sim_device::kPathEnv, (m_dir / "device.json").c_str(), 1);
    // PATH now names an empty folder, so speech programs installed on the machine running the
    // tests cannot change the results.
    use_programs({});
    keyboard_installed(false);
  }
  void TearDown() override {
    if (m_saved_path) ::setenv("PATH", m_saved_path->c_str(), 1);
    if (m_saved_device) {
      ::setenv(sim_device::kPathEnv, m_saved_device->c_str(), 1);
    } else {
      ::unsetenv(sim_device::kPathEnv);
    }
    // Runs after the environment is restored, so neither variable still points into the folder
    // being removed.
    fs::remove_all(m_dir);
  }
  // Each call replaces PATH instead of adding to it, so programs of an earlier call are no longer
  // found. SetUp makes bin0; a test's first own call makes bin1. The files get no execute bit, so
  // the probe has to accept a plain file of the right name. The missing folder placed first on the
  // path makes the search go past an entry it cannot read.
  void use_programs(std::initializer_list<const char*> programs) {
    const fs::path bin = m_dir / ("bin" + std::to_string(m_next++));
    fs::create_directories(bin);
    for (const char* p : programs) std::ofstream(bin / p) << "#!/bin/sh\n";
    ::setenv("PATH", ("/nonexistent:" + bin.string()).c_str(), 1);
  }
  // Sets the launcher's package list to exactly one of two states. The array is emptied first in
  // both cases, so calling this twice with true does not list the keyboard twice.
  void keyboard_installed(bool installed) {
    const sim_device::Device device(m_dir / "device.json");
    const auto changed = device.update("launcher", [installed](sim_device::Json& section) -> std::expected<void, std::string> {
      section["packages"] = sim_device::Json::array();
      if (installed) {
        section["packages"].push_back(
            {{"id", "osk"},
             {"manifest",
              {{"app_id", a11y::kOnScreenKeyboardPackage}, {"service", true}, {"entrypoint", {{"gui", "bin/osk"}}}}}});
      }
      // An empty expected<void, ...> reports success to update.
      return {};
    });
    // An ASSERT inside a helper leaves only the helper; the calling test is marked as failed but
    // runs on.
    ASSERT_TRUE(changed.has_value()) << changed.error();
    // The section asks the last listing of the installed applications: one made after the change.
    ASSERT_TRUE(settings_app::installed_apps::settle(std::chrono::seconds(10)));
  }

  fs::path m_dir;
  // An empty optional means the variable was not set, which differs from one set to an empty text.
  std::optional<std::string> m_saved_path;
  std::optional<std::string> m_saved_device;
  // Numbers the program folders, so a later use_programs call starts from a fresh one.
  int m_next = 0;
};

// Cursor sizes take the nearest entry: 30 is 6 away from both 24 and 36, so the earlier one wins;
// 50 is 2 from 48 and 14 from 64; 200 lies past the end and takes the last label. Scan times work
// differently: 1500 ms has no entry and shows "Manual" instead of a neighbour. Zoom 0 and 1 both
// show "Off".
TEST(AccessibilityLabels, ValuesShowAsTheirLabels) {
  EXPECT_EQ(a11y::size_label(24), "Default");
  EXPECT_EQ(a11y::size_label(30), "Default") << "a tie goes to the earlier entry";
  EXPECT_EQ(a11y::size_label(50), "Larger");
  EXPECT_EQ(a11y::size_label(200), "Largest");
  EXPECT_EQ(a11y::magnifier_label(0), "Off");
  EXPECT_EQ(a11y::magnifier_label(1), "Off");
  EXPECT_EQ(a11y::magnifier_label(3), "3×");
  EXPECT_EQ(a11y::switch_scan_label(1500), "Manual");
  EXPECT_EQ(a11y::switch_scan_label(2000), "2 seconds");
  // The pairs sit on both sides of each band's edge: 75/76, 115/116 and 160/161. The bands are not
  // nearest-entry: 116 is closer to 100 than to the 140 that "Fast" stores, yet it shows as
  // "Fast".
  const std::pair<std::uint16_t, const char*> rates[] = {{75, "Slow"},   {76, "Default"},  {115, "Default"},
                                                         {116, "Fast"},  {120, "Fast"},    {160, "Fast"},
                                                         {161, "Very fast"}};
  for (const auto& [rate, label] : rates) EXPECT_EQ(a11y::reader_rate_label(rate), label) << rate;
  EXPECT_EQ(a11y::color_filter_label(settings_app::ColorFilter::grayscale_inverted), "Grayscale + inverted");
  EXPECT_EQ(a11y::reader_voice_label(settings_app::ScreenReaderVoice::english_gb), "English (UK)");
}

// Two kinds of reader are told apart. Scan, rate and magnifier return a plain number and answer
// unknown text with a fallback (0, 100 and 1). Cursor size and colour filter return an empty
// optional instead, so a caller can refuse the text. Matching is exact, including case: "larger"
// is not "Larger".
TEST(AccessibilityLabels, LabelsReadBackExactlyOrWithTheirFallback) {
  EXPECT_EQ(a11y::parse_switch_scan("Manual"), 0);
  EXPECT_EQ(a11y::parse_switch_scan("5 seconds"), 0);
  EXPECT_EQ(a11y::parse_reader_rate("Very fast"), 185);
  EXPECT_EQ(a11y::parse_reader_rate("Warp"), 100);
  EXPECT_EQ(a11y::parse_magnifier("Off"), 1);
  EXPECT_EQ(a11y::parse_magnifier("4×"), 1);
  EXPECT_EQ(a11y::parse_cursor_size("Larger"), 48U);
  EXPECT_FALSE(a11y::parse_cursor_size("larger"));
  EXPECT_FALSE(a11y::parse_color_filter("Greyscale"));
  EXPECT_EQ(a11y::parse_switch_keys("1 / 2"), settings_app::SwitchKeyPair::digits12);
}

// An explicit nullopt stands for having no search path, while leaving the argument out uses PATH.
// When both programs are present Speech Dispatcher wins, whatever the order in which they were
// created.
TEST_F(Environment, SpeechBackendIsFoundOnTheSearchPath) {
  EXPECT_FALSE(a11y::speech_backend(std::nullopt)) << "no search path finds nothing";
  EXPECT_FALSE(a11y::speech_backend());
  use_programs({"espeak-ng"});
  EXPECT_EQ(a11y::speech_backend(), "eSpeak NG");
  use_programs({"espeak-ng", "speech-dispatcher"});
  EXPECT_EQ(a11y::speech_backend(), "Speech Dispatcher");

  // A folder of that name is not a program; a link to a file is.
  const fs::path bin = m_dir / "links";
  // The folder carries the preferred name, so a probe that checked only for existence would answer
  // "Speech Dispatcher" here. The link has to be followed to its target to count as a file.
  fs::create_directories(bin / "speech-dispatcher");
  std::ofstream(m_dir / "espeak-real") << "x";
  fs::create_symlink(m_dir / "espeak-real", bin / "espeak-ng");
  EXPECT_EQ(a11y::speech_backend(bin.string()), "eSpeak NG");
}

// The keyboard counts as installed only as the service package it is: the right application id,
// the "service" marker and a graphical executable, in a manifest that reads.
TEST_F(Environment, OnScreenKeyboardNeedsItsServicePackage) {
  struct Case {
    const char* name;
    // nullopt means no package folder is written at all, which is a different case from a manifest
    // that cannot be parsed.
    std::optional<std::string> manifest;
    bool installed;
  };
  const std::string id = std::string(a11y::kOnScreenKeyboardPackage);
  const Case cases[] = {
      {"the service package", "app_id = \"" + id + "\"\nservice = true\n[entrypoint]\ngui = \"bin/osk\"\n", true},
      {"no package", std::nullopt, false},
      {"another application", "app_id = \"org.example.Keys\"\nservice = true\n[entrypoint]\ngui = \"bin/osk\"\n",
       false},
      {"no service marker", "app_id = \"" + id + "\"\n[entrypoint]\ngui = \"bin/osk\"\n", false},
      {"no graphical executable", "app_id = \"" + id + "\"\nservice = true\n", false},
      {"a malformed manifest", "app_id = \"" + id + "\"\nservice = true\n[entrypoint\n", false},
  };
  for (const auto& c : cases) {
    // Each case gets a registry of its own, so a manifest from an earlier case cannot satisfy a
    // later one.
    const fs::path registry = m_dir / "registry" / c.name;
    fs::create_directories(registry / "org.example.Other");
    // An unrelated package is present in each case, so a registry that merely holds something does
    // not pass, and its manifest without a service marker must not stop the search.
    std::ofstream(registry / "org.example.Other" / "manifest.toml") << "app_id = \"org.example.Other\"\n";
    if (c.manifest) {
      fs::create_directories(registry / "osk");
      std::ofstream(registry / "osk" / "manifest.toml") << *c.manifest;
    }
    EXPECT_EQ(a11y::on_screen_keyboard_installed(registry), c.installed) << c.name;
  }
  // A registry folder that does not exist answers false, the same as one without the keyboard.
  EXPECT_FALSE(a11y::on_screen_keyboard_installed(m_dir / "no registry"));
  keyboard_installed(true);
  EXPECT_TRUE(a11y::on_screen_keyboard_installed()) << "the simulated device's registry";
  keyboard_installed(false);
  EXPECT_FALSE(a11y::on_screen_keyboard_installed());
  ::setenv(sim_device::kPathEnv, (m_dir / "fresh-device.json").c_str(), 1);
  // The device path has just moved to a file that does not exist yet. It has to be seeded first
  // and the listing settled afterwards; otherwise the check could answer from the listing of the
  // previous device, which had no keyboard.
  ASSERT_TRUE(sim_device::Device(m_dir / "fresh-device.json").seed());
  ASSERT_TRUE(settings_app::installed_apps::settle(std::chrono::seconds(10)));
  EXPECT_TRUE(a11y::on_screen_keyboard_installed()) << "the default device holds the keyboard";
}

// The pane over the settings document of the test's own configuration folder. Its edits are
// dispatched as the application's "settings.action" would handle them; another program's values
// arrive the same way, through `apply`.
class AccessibilityController : public Environment {
 protected:
  // Builds a pane over the settings file. Only the first call in a test writes m_stored, so stored
  // values must be filled in before it; later calls leave the file alone and thereby act as
  // closing and reopening the pane. The dispatch callback holds this fixture, so the pane must not
  // outlive the test.
  std::unique_ptr<a11y::AccessibilityPane> make_pane() {
    if (!m_written) {
      if (auto path = settings_store::settings_path()) {
        std::error_code ec;
        // remove_all also clears a folder standing at the file's path, such as the one the
        // failed-save test creates. The error code keeps a missing file from throwing.
        std::filesystem::remove_all(*path, ec);
      }
      EXPECT_TRUE(settings_app::save_local_settings(m_stored).has_value());
      m_written = true;
    }
    return std::make_unique<a11y::AccessibilityPane>(
        panes::appearance::PrefsStore::real(), [this](collab_doc::Document& doc, const records::SettingsAction& action) {
          // Takes the first alternative of the action; any other one would throw
          // std::bad_variant_access and fail the test.
          actions::SetSetting set(std::get<0>(action.value));
          // The edit is carried out at once, inside the pane's own pass, and its result is kept
          // for the test to inspect.
          m_answers.push_back(set.resolve_target(doc));
        });
  }
  // Runs one pass on the pane alone, without a harness or layout. The pane takes over values
  // written to the document during such a pass, so tests call this between apply and reading
  // prefs().
  static void sync(a11y::AccessibilityPane& pane, collab_doc::Document* doc = nullptr) {
    w::SyncContext ctx;
    ctx.document = doc;
    pane.sync(ctx);
  }
  // "settings.action" as another program sends it.
  static std::string apply(collab_doc::Document& doc, std::string key, records::SettingValue value) {
    // Folds the three results into one text that tests can search: the action's own outcome on
    // success, or the error message behind "refused: " or "failed: ". Nothing is added to
    // m_answers here, so that list holds only edits the pane dispatched itself.
    actions::SetSetting set({std::move(key), std::move(value)});
    auto done = set.resolve_target(doc);
    if (done) return set.outcome_text();
    const bool refused = done.error().kind == zorv_actions::ActionError::Kind::Refused;
    return (refused ? "refused: " : "failed: ") + done.error().message;
  }
  // Reads the file again on each call, so a check sees what was really saved and not the pane's
  // copy.
  static LocalSettings stored() { return settings_app::load_local_settings(); }

  // The settings the first make_pane call writes; changing them after that call has no effect on
  // the file.
  LocalSettings m_stored;
  bool m_written = false;
  // One result for each edit the pane dispatched. An empty list after several passes shows that
  // seeding was not mistaken for an edit.
  std::vector<std::expected<void, zorv_actions::ActionError>> m_answers;
};

// Whatever the document held may be an earlier pane's seed: the keys are written from the file.
TEST_F(AccessibilityController, SeedingReplacesWhatTheDocumentHeldAndSavesNothing) {
  // Both values put into the document differ from the defaults in the file (true against false,
  // "Very fast" against a rate of 100), so a key left unseeded would be noticed.
  collab_doc::Document doc;
  (void)doc.put(control_doc::ROOT, "a11y.sticky_keys", true);
  (void)doc.put(control_doc::ROOT, "a11y.reader_rate", std::string("Very fast"));
  auto pane = make_pane();
  sync(*pane, &doc);
  EXPECT_EQ(control_doc::get_bool(doc, control_doc::ROOT, "a11y.sticky_keys"), control_doc::TriBool::False);
  EXPECT_EQ(control_doc::get_text(doc, control_doc::ROOT, "a11y.reader_rate"), "Default");
  EXPECT_EQ(control_doc::get_text(doc, control_doc::ROOT, "a11y.magnifier"), "Off");
  EXPECT_EQ(control_doc::get_text(doc, control_doc::ROOT, "a11y.text_size"), "Default");
  EXPECT_FALSE(stored().accessibility.sticky_keys);
  EXPECT_EQ(stored().accessibility.screen_reader_rate, 100);
  EXPECT_TRUE(m_answers.empty());
}

// The stored values start away from the labels applied below, so "Manual", "Off" and "Slow" are
// real changes. The rate, for example, goes from 120, shown as "Fast", to 65.
TEST_F(AccessibilityController, LabelsSavedThroughTheActionBecomeTheShownValues) {
  m_stored.accessibility.switch_scan_ms = 2000;
  m_stored.accessibility.magnifier_zoom = 3;
  m_stored.accessibility.screen_reader_rate = 120;
  auto pane = make_pane();
  collab_doc::Document doc;
  sync(*pane, &doc);
  EXPECT_EQ(control_doc::get_text(doc, control_doc::ROOT, "a11y.reader_rate"), "Fast");

  struct Case {
    const char* key;
    const char* text;
  };
  const Case cases[] = {{"a11y.switch_scan", "Manual"}, {"a11y.magnifier", "Off"}, {"a11y.reader_rate", "Slow"},
                        {"a11y.color_filter", "Inverted"}, {"a11y.cursor_size", "Largest"},
                        {"a11y.reader_voice", "German"},   {"a11y.switch_keys", "F9 / F10"}};
  for (const auto& c : cases) {
    // "saved as" is the outcome of an actual write; a label that already applied would answer "is
    // already" instead.
    EXPECT_NE(apply(doc, c.key, {std::string(c.text)}).find("saved as"), std::string::npos) << c.key;
  }
  sync(*pane, &doc);
  // The same expectations run over the file and the pane's copy, which have to agree after the
  // pass. "Off" is saved as a zoom of 1, not 0, and "Manual" as 0 ms.
  for (const auto& p : {stored().accessibility, pane->prefs()}) {
    EXPECT_EQ(p.switch_scan_ms, 0);
    EXPECT_EQ(p.magnifier_zoom, 1);
    EXPECT_EQ(p.screen_reader_rate, 65);
    EXPECT_EQ(p.color_filter, settings_app::ColorFilter::inverted);
    EXPECT_EQ(p.cursor_size, 64U);
    EXPECT_EQ(p.screen_reader_voice, settings_app::ScreenReaderVoice::german);
    EXPECT_EQ(p.switch_key_pair, settings_app::SwitchKeyPair::f9_f10);
  }

  // A text outside the table must be refused, which is a different result from a save that failed.
  // The 64 saved above stays in both places.
  EXPECT_NE(apply(doc, "a11y.cursor_size", {std::string("Enormous")}).find("refused"), std::string::npos);
  sync(*pane, &doc);
  EXPECT_EQ(pane->prefs().cursor_size, 64U) << "a text outside the table changes nothing";
  EXPECT_EQ(stored().accessibility.cursor_size, 64U);
}

// Stored values between the entries of their tables show as a neighbouring label. Where the
// label stands for a band of values (a text size, a cursor size, a speech rate), applying it is
// "already" and stores nothing; where a value no entry stands for shows a label only for want of
// one (a zoom of 0, a scan of 1500 ms), applying that label stores the label's own value. Another
// label is a change, after which the label means its own entry again.
TEST_F(AccessibilityController, ShownLabelsLeaveStoredValuesWithinTheirBandAlone) {
  // shown_value is what the shown label itself stands for, not what the file holds at the start.
  // band tells whether applying that label leaves the stored value alone (true) or replaces it
  // with shown_value (false).
  struct Case {
    const char* key;
    const char* shown;
    double shown_value;
    const char* other;
    double other_value;
    double (*field)(const LocalSettings&);
    bool band;
  };
  const Case cases[] = {
      {"a11y.text_size", "Large", 1.15, "Small", 0.85, [](const LocalSettings& s) { return s.appearance.text_scale; },
       true},
      {"a11y.cursor_size", "Default", 24, "Large", 36,
       [](const LocalSettings& s) { return double(s.accessibility.cursor_size); }, true},
      {"a11y.magnifier", "Off", 1, "2×", 2,
       [](const LocalSettings& s) { return double(s.accessibility.magnifier_zoom); }, false},
      {"a11y.switch_scan", "Manual", 0, "1 second", 1000,
       [](const LocalSettings& s) { return double(s.accessibility.switch_scan_ms); }, false},
      {"a11y.reader_rate", "Fast", 140, "Slow", 65,
       [](const LocalSettings& s) { return double(s.accessibility.screen_reader_rate); }, true},
  };
  // None of these five equals the entry its label stands for: 1.2 shows as "Large" (1.15), 30 as
  // "Default" (24), 0 as "Off" (1), 1500 as "Manual" (0) and 120 as "Fast" (140). Rounding to the
  // entry would therefore be visible in the file.
  m_stored.appearance.text_scale = 1.2;
  m_stored.accessibility.cursor_size = 30;
  m_stored.accessibility.magnifier_zoom = 0;
  m_stored.accessibility.switch_scan_ms = 1500;
  m_stored.accessibility.screen_reader_rate = 120;
  const LocalSettings before = m_stored;

  collab_doc::Document doc;
  auto pane = make_pane();
  // Several passes give a pane that wrongly read its own seeded label back, turning 120 into 140,
  // the chance to do so.
  for (int pass = 0; pass < 3; ++pass) sync(*pane, &doc);
  pane = make_pane();  // opened again over the document the first one seeded
  for (int pass = 0; pass < 3; ++pass) sync(*pane, &doc);
  for (const auto& c : cases) {
    EXPECT_EQ(control_doc::get_text(doc, control_doc::ROOT, c.key), c.shown) << c.key;
    // Applies the label already on show. For the rate, "Fast" over 120 answers "is already" and
    // 120 stays; for the scan, "Manual" over 1500 is saved and the file then holds 0.
    const std::string answer = apply(doc, c.key, {std::string(c.shown)});
    if (c.band) {
      EXPECT_NE(answer.find("is already"), std::string::npos) << c.key << ": " << answer;
      EXPECT_DOUBLE_EQ(c.field(stored()), c.field(before)) << c.key;
    } else {
      EXPECT_NE(answer.find("saved as"), std::string::npos) << c.key << ": " << answer;
      EXPECT_DOUBLE_EQ(c.field(stored()), c.shown_value) << c.key;
    }
  }
  // The changes so far came through apply; the two panes dispatched nothing of their own during
  // their passes.
  EXPECT_TRUE(m_answers.empty());

  // Moving to another label and back gives up the in-between value: the rate goes from 120 to 65
  // with "Slow", then to 140 with "Fast", not back to 120.
  for (const auto& c : cases) {
    (void)apply(doc, c.key, {std::string(c.other)});
    sync(*pane, &doc);
    EXPECT_DOUBLE_EQ(c.field(stored()), c.other_value) << c.key;
    (void)apply(doc, c.key, {std::string(c.shown)});
    sync(*pane, &doc);
    EXPECT_DOUBLE_EQ(c.field(stored()), c.shown_value) << c.key;
  }
}

// A value another program set while the pane was closed is in the file already: the pane opened
// afterwards shows it, also when the document held the label of a neighbouring entry.
TEST_F(AccessibilityController, ValuesSavedWhileClosedAreShownWhenThePaneOpens) {
  // These must be set before the make_pane call below, whose pane is thrown away at once; it is
  // made only to write the file.
  m_stored.accessibility.screen_reader_rate = 120;
  m_stored.accessibility.switch_scan_ms = 1500;
  (void)make_pane();
  collab_doc::Document doc;
  (void)doc.put(control_doc::ROOT, "a11y.switch_scan", std::string("1 second"));
  (void)apply(doc, "a11y.reader_rate", {std::string("Very fast")});
  (void)apply(doc, "a11y.switch_scan", {std::string("2 seconds")});
  // Only now does a pane exist. Its seed has to come from the file, so it shows 185 and 2000, not
  // the 120 and 1500 the file first held.
  auto pane = make_pane();
  for (int pass = 0; pass < 3; ++pass) sync(*pane, &doc);
  EXPECT_EQ(pane->prefs().screen_reader_rate, 185);
  EXPECT_EQ(pane->prefs().switch_scan_ms, 2000);
  EXPECT_EQ(stored().accessibility.screen_reader_rate, 185);
  EXPECT_EQ(stored().accessibility.switch_scan_ms, 2000);
}

// The person's choice in the pane's own dropdown, over the window's action document.
TEST_F(AccessibilityController, AChoiceInTheDropdownIsSaved) {
  // Without a speech program the pane builds no rate control, and the lookup below would find
  // nothing.
  use_programs({"espeak-ng"});
  m_stored.accessibility.screen_reader_rate = 120;
  zorv_ui::testing::Harness harness(make_pane());
  harness.use_action_document();
  for (int pass = 0; pass < 3; ++pass) {
    harness.sync();
    harness.layout();
  }
  // The settling passes must neither dispatch an edit nor round the stored 120 to the 140 of
  // "Fast".
  EXPECT_TRUE(m_answers.empty());
  EXPECT_EQ(stored().accessibility.screen_reader_rate, 120);

  auto* rate = zorv_ui::testing::find_by_control_id(harness.root(), "a11y.reader_rate");
  ASSERT_NE(rate, nullptr);
  w::ActionData choice;
  choice.text = "Slow";
  // Sets the value by its label through the widget's own action, so the edit takes the pane's
  // dispatch path and not the apply helper.
  ASSERT_TRUE(rate->perform_action(w::Action::set_value, choice, w::ActionOrigin::test));
  // An invocation left waiting here would offer the same edit to the window a second time.
  EXPECT_FALSE(harness.root().take_control_invocation().has_value()) << "the pane dispatches its own edits";
  harness.sync();
  harness.sync();
  EXPECT_EQ(stored().accessibility.screen_reader_rate, 65);
  // Exactly one answer: the two passes after the choice must not dispatch it again. ASSERT guards
  // the index below.
  ASSERT_EQ(m_answers.size(), 1U);
  EXPECT_TRUE(m_answers[0].has_value());
}

// The three vision comforts are the Appearance fields: one field is written, both keys follow,
// and the other Appearance fields stay as the file holds them.
TEST_F(AccessibilityController, VisionComfortsChangeTheAppearanceFields) {
  m_stored.appearance.theme = "Nord";
  auto pane = make_pane();
  collab_doc::Document doc;
  sync(*pane, &doc);
  // The file is changed behind the pane, which has already read "Nord". Parsing and rewriting the
  // whole JSON keeps its other fields as they were.
  nlohmann::json hand = nlohmann::json::parse(std::ifstream(*settings_store::settings_path()));
  hand["appearance"]["theme"] = "Dracula";
  // The temporary stream is flushed and closed at the end of this statement, so the next apply
  // reads the complete file.
  std::ofstream(*settings_store::settings_path()) << hand.dump();
  (void)apply(doc, "a11y.high_contrast", {true});
  (void)apply(doc, "a11y.text_size", {std::string("Larger")});
  (void)apply(doc, "a11y.sticky_keys", {true});
  sync(*pane, &doc);
  EXPECT_TRUE(stored().accessibility.sticky_keys);
  EXPECT_TRUE(stored().appearance.high_contrast);
  EXPECT_DOUBLE_EQ(stored().appearance.text_scale, 1.3);
  // A save that wrote back the pane's earlier copy would bring "Nord" back; each save has to
  // change only its own field of the current file.
  EXPECT_EQ(stored().appearance.theme, "Dracula") << "the hand edit is kept";
  // The values were written under the "a11y." keys, yet the Appearance pane's keys for the same
  // fields have to show them too.
  EXPECT_EQ(control_doc::get_bool(doc, control_doc::ROOT, "appearance.high_contrast"), control_doc::TriBool::True);
  EXPECT_EQ(control_doc::get_text(doc, control_doc::ROOT, "appearance.text_size"), "Larger");
  EXPECT_TRUE(pane->appearance().high_contrast);
}

TEST_F(AccessibilityController, AFailedSaveFailsAndTheValueIsNotTaken) {
  auto pane = make_pane();
  collab_doc::Document doc;
  sync(*pane, &doc);
  const auto path = *settings_store::settings_path();
  // The file goes first, because create_directories cannot make a folder where a file stands. A
  // folder at that path then makes the save fail even for a user whom file permissions would not
  // stop.
  std::filesystem::remove(path);
  std::filesystem::create_directories(path);
  // The value itself is valid, so the answer must be "failed" and not "refused".
  EXPECT_NE(apply(doc, "a11y.slow_keys", {true}).find("failed"), std::string::npos);
  sync(*pane, &doc);
  EXPECT_FALSE(pane->prefs().slow_keys);
  // The document must not keep a value the file does not hold, or the switch would show on while
  // nothing was saved.
  EXPECT_EQ(control_doc::get_bool(doc, control_doc::ROOT, "a11y.slow_keys"), control_doc::TriBool::False);
  std::filesystem::remove_all(path);
}

// ---- section ------------------------------------------------------------------------------

std::pair<int, int> toggles_and_choices(const actions::Resource& section) {
  int toggles = 0;
  int choices = 0;
  for (const auto& spec : section.actions) {
    // Actions without parameters are skipped because front() on an empty vector is undefined. An
    // action is counted by the kind of its first parameter alone.
    if (spec.params.empty()) continue;
    if (spec.params.front().kind == zorv_actions::params::ParamKind::Boolean) ++toggles;
    if (spec.params.front().kind == zorv_actions::params::ParamKind::Choice) ++choices;
  }
  return {toggles, choices};
}

// The counts show what each component adds: the keyboard one toggle (9 to 10), a speech engine one
// toggle and two choices (10 to 11 and 6 to 8). Binding follows the same rule as the listing, so
// an action that is not offered cannot be bound either.
TEST_F(Environment, SectionOffersSpeechAndKeyboardActionsOnlyWhenPresent) {
  const LocalSettings defaults;
  EXPECT_EQ(toggles_and_choices(actions::accessibility_section(nullptr, defaults)), std::make_pair(9, 6))
      << "neither a speech engine nor the keyboard";
  keyboard_installed(true);
  EXPECT_EQ(toggles_and_choices(actions::accessibility_section(nullptr, defaults)), std::make_pair(10, 6));
  EXPECT_FALSE(actions::bind_accessibility_toggle("screen-reader"));
  EXPECT_FALSE(actions::bind_accessibility_choice("speech-rate"));

  use_programs({"espeak-ng"});
  EXPECT_EQ(toggles_and_choices(actions::accessibility_section(nullptr, defaults)), std::make_pair(11, 8));
  EXPECT_TRUE(actions::bind_accessibility_toggle("screen-reader"));

  // The speech program is still present here, so this shows that the two components are checked
  // independently.
  keyboard_installed(false);
  EXPECT_FALSE(actions::bind_accessibility_toggle("on-screen-keyboard"));
  EXPECT_EQ(actions::accessibility_section(nullptr, defaults).id, "settings.section:accessibility");
}

nlohmann::json payload_of(const actions::Resource& section, std::string_view action, nlohmann::json args) {
  const auto* spec = section.find_action(action);
  // The null pointer becomes a JSON null, and indexing that yields null members, so a missing
  // action fails the comparison in the test instead of crashing it.
  if (spec == nullptr) return nullptr;
  const auto encoded = spec->encode(zorv_actions::ActionArgs(std::move(args)));
  EXPECT_EQ(encoded.operation_type, "settings.action");
  // Parsing with exceptions turned off returns a discarded value for malformed text instead of
  // throwing.
  return nlohmann::json::parse(encoded.payload, nullptr, false);
}

// Left out, a choice writes the stored value's label back; what the document holds plays no part.
TEST_F(Environment, ChoicesWriteTheStoredValueWithoutAChoice) {
  // 1500 ms has no entry, so the written label is "Manual"; zoom 2 has one and is written as "2×".
  LocalSettings saved;
  saved.accessibility.switch_scan_ms = 1500;
  saved.accessibility.magnifier_zoom = 2;
  ASSERT_TRUE(settings_app::save_local_settings(saved).has_value());
  const auto section = actions::accessibility_section(nullptr, saved);
  EXPECT_EQ(payload_of(section, "switch-scan", nlohmann::json::object())["SetSetting"]["value"]["Text"], "Manual");
  EXPECT_EQ(payload_of(section, "magnifier", nlohmann::json::object())["SetSetting"]["value"]["Text"], "2×");

  collab_doc::Document doc;
  (void)doc.put(control_doc::ROOT, "a11y.magnifier", std::string("3×"));
  // The document says "3×" while the saved settings say 2, and the action still has to write "2×".
  const auto from_doc = actions::accessibility_section(&doc, saved);
  EXPECT_EQ(payload_of(from_doc, "magnifier", nlohmann::json::object())["SetSetting"]["value"]["Text"], "2×");

  const auto toggle = payload_of(section, "sticky-keys", {{"value", true}});
  EXPECT_EQ(toggle["SetSetting"]["key"], "a11y.sticky_keys");
  EXPECT_EQ(toggle["SetSetting"]["value"]["Bool"], true);
}

TEST_F(Environment, ChoicesOfferOnlyLabelsThePaneTakesOver) {
  // The voice choice is offered only while a speech engine is found; without this its lookup below
  // would return null.
  use_programs({"speech-dispatcher"});
  const auto section = actions::accessibility_section(nullptr, LocalSettings{});
  using Reads = bool (*)(std::string_view);
  // Only choices whose reader returns an optional are listed. The readers for magnifier, scan and
  // rate answer unknown text with a fallback number, so has_value() could not be asked of them.
  const std::pair<const char*, Reads> cases[] = {
      {"colour-filter", [](std::string_view l) { return a11y::parse_color_filter(l).has_value(); }},
      {"switch-keys", [](std::string_view l) { return a11y::parse_switch_keys(l).has_value(); }},
      {"speech-voice", [](std::string_view l) { return a11y::parse_reader_voice(l).has_value(); }},
      {"cursor-size", [](std::string_view l) { return a11y::parse_cursor_size(l).has_value(); }},
  };
  for (const auto& [id, reads] : cases) {
    const auto* spec = section.find_action(id);
    ASSERT_NE(spec, nullptr) << id;
    // With an empty list the loop below would check nothing and the test would still pass.
    ASSERT_FALSE(spec->params.front().allowed_values.empty()) << id;
    for (const auto& label : spec->params.front().allowed_values) EXPECT_TRUE(reads(label)) << id << ": " << label;
  }
}

// ---- view ---------------------------------------------------------------------------------

bool shows(w::Widget& root, std::string_view text) {
  // Compares whole texts, not parts of them. Searching for "eSpeak NG" therefore does not match
  // the sentence that asks for it to be installed.
  const auto texts = zorv_ui::testing::texts(root);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Passes until the pane's keyboard part is in (at most ten seconds).
void sync_until_keyboard_read(zorv_ui::testing::Harness& harness, const a11y::AccessibilityPane& pane) {
  // The first pass starts the wait; the following ones let the pane pick up the worker's answer.
  // Reaching the deadline is not reported here, so it shows up in the caller's own expectations.
  // The last pass and the layout bring the tree up to date with what arrived.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  harness.sync();
  while (!pane.keyboard() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    harness.sync();
  }
  harness.sync();
  harness.layout();
}

TEST_F(AccessibilityController, ViewReplacesMissingComponentsWithAnExplanation) {
  auto owned = make_pane();
  // The reference is taken before ownership moves into the harness. Moving a unique_ptr leaves the
  // object where it is, so the reference holds for as long as the harness keeps the pane.
  const a11y::AccessibilityPane& pane = *owned;
  zorv_ui::testing::Harness harness(std::move(owned));
  sync_until_keyboard_read(harness, pane);
  EXPECT_TRUE(shows(harness.root(), "Unavailable — install Speech Dispatcher or eSpeak NG"));
  // The controls must be absent from the tree, not merely disabled, while rows that need neither
  // component, such as visual alerts, stay.
  EXPECT_EQ(zorv_ui::testing::find_by_control_id(harness.root(), "a11y.screen_reader"), nullptr);
  EXPECT_EQ(zorv_ui::testing::find_by_control_id(harness.root(), "a11y.reader_rate"), nullptr);
  EXPECT_TRUE(shows(harness.root(), "Not installed — add the signed org.zorv.OnScreenKeyboard system package"));
  EXPECT_NE(zorv_ui::testing::find_by_control_id(harness.root(), "a11y.visual_alerts"), nullptr);
}

TEST_F(AccessibilityController, ViewShowsTheSpeechEngineAndKeyboardWhenPresent) {
  // Both components are put in place before the pane is made, so its first look already finds
  // them.
  use_programs({"espeak-ng"});
  keyboard_installed(true);
  auto owned = make_pane();
  const a11y::AccessibilityPane& pane = *owned;
  zorv_ui::testing::Harness harness(std::move(owned));
  sync_until_keyboard_read(harness, pane);
  EXPECT_TRUE(shows(harness.root(), "eSpeak NG"));
  EXPECT_NE(zorv_ui::testing::find_by_control_id(harness.root(), "a11y.screen_reader"), nullptr);
  EXPECT_NE(zorv_ui::testing::find_by_control_id(harness.root(), "a11y.on_screen_keyboard"), nullptr);
}

// The registry is looked in on a worker: the pane's first build returns while the look has not
// answered and says the keyboard is being checked; a look that failed says why with its Refresh.
TEST_F(AccessibilityController, TheKeyboardRowWaitsForItsLookInTheRegistry) {
  struct Case {
    std::expected<bool, std::string> found;
    std::string shown;
  };
  const Case cases[] = {
      {true, ""},
      {false, "Not installed — add the signed org.zorv.OnScreenKeyboard system package"},
      {std::unexpected(std::string("no device")), "The on-screen keyboard could not be read: no device"},
  };
  for (const Case& c : cases) {
    std::promise<void> release;
    // The closure below is copied with the future it holds; a shared_future allows that, a plain
    // future can only be moved.
    std::shared_future<void> released = release.get_future().share();
    (void)make_pane();  // writes the stored settings once
    // No dispatch function is given, since the test edits nothing. The third argument replaces the
    // look in the registry with one the test can hold back.
    auto owned = std::make_unique<a11y::AccessibilityPane>(panes::appearance::PrefsStore::real(), nullptr,
                                                           [released, found = c.found] {
                                                             released.wait();
                                                             return found;
                                                           });
    a11y::AccessibilityPane& pane = *owned;
    zorv_ui::testing::Harness harness(std::move(owned));
    // This pass has to return while the look is still blocked. If the pane ran the look on this
    // thread, the test would hang here, because the release comes only further down.
    harness.sync();
    harness.layout();
    EXPECT_TRUE(shows(harness.root(), "Checking\u2026"));
    EXPECT_EQ(zorv_ui::testing::find_by_control_id(harness.root(), "a11y.on_screen_keyboard"), nullptr);
    release.set_value();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for the work to end and not for a found keyboard, so the same loop serves the look
    // that fails.
    while (pane.work().busy() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      harness.sync();
    }
    harness.sync();
    harness.layout();
    // The switch exists only when the look succeeded and found the keyboard; value_or(false)
    // counts a failed look as no switch.
    EXPECT_EQ(zorv_ui::testing::find_by_control_id(harness.root(), "a11y.on_screen_keyboard") != nullptr,
              c.found.value_or(false));
    if (!c.shown.empty()) {
      EXPECT_TRUE(shows(harness.root(), c.shown)) << c.shown;
    }
  }
}

}  // namespace accessibility_test
