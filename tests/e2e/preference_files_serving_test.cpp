// Preferences set through "settings.action" by another program, served by the built Settings
// program to the built zorv-action client: each is in its file before the answer, survives a
// restart whether or not its pane ever opened, and no pane opened afterwards writes an older value
// back. Refused values and left-out choices change no file.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "serving.hpp"
#include "pane_support/pane.hpp"
#include "settings_app/testing/root_window.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/shortcut_recorder/shortcut_recorder.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace e2e {
namespace preference_files_serving_test {

constexpr std::string_view kAppearance = "settings.section:appearance";
constexpr std::string_view kAccessibility = "settings.section:accessibility";
constexpr std::string_view kRegion = "settings.section:region_formats";
constexpr std::string_view kNotifications = "settings.section:notifications";
constexpr std::string_view kShortcuts = "settings.section:keyboard_shortcuts";
constexpr std::string_view kInput = "settings.section:mouse_keyboard";
constexpr std::string_view kTimeDate = "settings.section:time_date";
constexpr std::string_view kSound = "settings.section:sound";
constexpr std::string_view kMail = "settings.notification-app:org.zorv.Mail";
constexpr std::string_view kOtherEditorLabel = "Text Editor \u2014 org.zorv.TextEditor";
constexpr std::string_view kOtherEditor = "choice=Text Editor \u2014 org.zorv.TextEditor";
using settings_app::Pane;
namespace w = zorv_ui::widget;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// What a control shows, as a person reads it.
std::string shown_by(w::Widget* control) {
  if (const auto* toggle = dynamic_cast<const w::Toggle*>(control)) return toggle->value() ? "on" : "off";
  if (const auto* list = dynamic_cast<const w::dropdown::Dropdown*>(control)) {
    const std::string* chosen = list->model().chosen_text();
    return chosen ? *chosen : list->placeholder();
  }
  if (const auto* recorder = dynamic_cast<const w::ShortcutRecorder*>(control)) return recorder->label();
  return control ? "<a control that shows no value>" : "<no such control>";
}

// This process's environment set to the home's while it lives, as the program started over it
// sees it; the values before are put back after.
class HomeEnvironment {
 public:
  explicit HomeEnvironment(const Env& env) {
    for (const auto& [name, value] : env) {
      const char* before = std::getenv(name.c_str());
      m_before.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~HomeEnvironment() {
    for (const auto& [name, before] : m_before) {
      if (before) {
        ::setenv(name.c_str(), before->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  HomeEnvironment(const HomeEnvironment&) = delete;
  HomeEnvironment& operator=(const HomeEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_before;
};

class PreferenceFiles : public ServingTest {
 public:
  // The program finds a speech back-end on its search path, so the catalogue offers the speech
  // choices on every machine: an "espeak-ng" that is never run, ahead of the usual path.
  void SetUp() override {
    const StandInFolder speech(home.dir() / "speech");
    speech.script("espeak-ng", "#!/bin/sh\nexit 0\n");
    const char* path = std::getenv("PATH");
    m_env = {{"PATH", speech.dir().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}};
    serve(m_env);
  }

  [[nodiscard]] std::filesystem::path config(std::string_view name) const {
    return home.dir() / "config" / "zorv" / name;
  }
  [[nodiscard]] std::filesystem::path home_dir() const { return home.dir(); }
  [[nodiscard]] std::filesystem::path mimeapps() const { return home.dir() / "config" / "mimeapps.list"; }
  [[nodiscard]] nlohmann::json settings_json() const { return read_json(config("settings.json")); }
  [[nodiscard]] nlohmann::json at(std::string_view section, std::string_view member) const {
    const nlohmann::json doc = settings_json();
    if (!doc.is_object() || !doc.contains(section) || !doc[std::string(section)].is_object()) return nullptr;
    return doc[std::string(section)].value(std::string(member), nlohmann::json());
  }

  // SIGTERM, then the program starts again over the same home.
  void restart() {
    settings->signal(SIGTERM);
    ASSERT_TRUE(settings->wait_exit(std::chrono::seconds(20)).has_value());
    std::error_code ec;
    std::filesystem::remove(home.socket(), ec);
    serve(m_env);
  }

  void open(std::string_view section) {
    const auto run = invoke(section, {"open"});
    ASSERT_EQ(run.status, 0) << run.out;
    // Opening builds and syncs the pane on the program's loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

 private:
  Env m_env;
};

// The control a pane shows a value with, and what it shows: "on"/"off" for a switch, the chosen
// entry for a list, the chord for a shortcut.
struct Shown {
  settings_app::Pane pane;
  std::string_view control;
  std::string_view value;
};

struct RestartRow {
  std::string_view name;
  Shown shown;                                             // in a window built in this process
  std::string_view resource;
  std::vector<std::string> words;
  std::string_view answer;                                 // part of the answer
  std::function<bool(const PreferenceFiles&)> stored;     // the file holds the value
  std::string_view listed;                                 // a toggle title `list` shows after it, or empty
};

// The file holds the value before any pane opens, and still after a restart; the catalogue's
// toggles are titled from it.
TEST_F(PreferenceFiles, EveryValueIsInItsFileBeforeTheAnswerAndAfterARestart) {
  const std::int64_t before_mute = std::time(nullptr);
  const std::vector<RestartRow> rows = {
      {"theme", {Pane::Appearance, "appearance.theme", "Light"}, kAppearance, {"theme", "choice=Light"}, "Theme saved as \"Light\".",
       [](const PreferenceFiles& t) { return t.at("appearance", "theme") == "Light"; }, ""},
      {"text size", {Pane::Appearance, "appearance.text_size", "Larger"}, kAppearance, {"text_size", "choice=Larger"}, "saved as \"Larger\"",
       [](const PreferenceFiles& t) { return t.at("appearance", "text_scale") == 1.3; }, ""},
      {"high contrast", {Pane::Accessibility, "a11y.high_contrast", "on"}, kAccessibility, {"high-contrast", "value=true"}, "High contrast saved as true.",
       [](const PreferenceFiles& t) { return t.at("appearance", "high_contrast") == true; },
       "Turn off high contrast"},
      {"colour filter", {Pane::Accessibility, "a11y.color_filter", "Grayscale"}, kAccessibility, {"colour-filter", "choice=Grayscale"}, "saved as \"Grayscale\"",
       [](const PreferenceFiles& t) { return t.at("accessibility", "color_filter") == "grayscale"; }, ""},
      {"currency", {Pane::RegionFormats, "region.currency", "EUR"}, kRegion, {"currency", "choice=EUR"}, "Currency saved as \"EUR\".",
       [](const PreferenceFiles& t) { return t.at("locale", "currency") == "EUR"; }, ""},
      {"first day", {Pane::RegionFormats, "region.first_day", "Sunday"}, kRegion, {"first-day", "choice=Sunday"}, "First day of week saved as \"Sunday\".",
       [](const PreferenceFiles& t) { return t.at("locale", "first_day_of_week") == "Sunday"; }, ""},
      {"dnd", {Pane::Notifications, "notifications.dnd", "on"}, kNotifications, {"dnd"}, "Do Not Disturb saved as true.",
       [](const PreferenceFiles& t) { return t.at("notifications", "do_not_disturb") == true; },
       "Turn off Do Not Disturb"},
      {"focus start", {Pane::Notifications, "notifications.focus.start.edit", "20:00"}, kNotifications, {"focus-start", "choice=20:00"}, "saved as \"20:00\"",
       [](const PreferenceFiles& t) {
         const auto focus = t.at("notifications", "focus");
         return focus.is_object() && focus.value("start_minute", -1) == 1200;
       },
       ""},
      {"mail banners", {Pane::Notifications, "notifications.app.org.zorv.Mail.banners", "off"}, kMail, {"banners"}, "saved as false",
       [](const PreferenceFiles& t) {
         const auto per_app = t.at("notifications", "per_app");
         return per_app.is_object() && per_app.contains("org.zorv.Mail") &&
                per_app["org.zorv.Mail"].value("banners", true) == false;
       },
       ""},
      {"mail mute", {Pane::Notifications, "notifications.app.org.zorv.Mail.mute", "For 1 hour"}, kMail, {"mute", "choice=For 1 hour"}, "saved as \"For 1 hour\"",
       [before_mute](const PreferenceFiles& t) {
         const auto per_app = t.at("notifications", "per_app");
         if (!per_app.is_object() || !per_app.contains("org.zorv.Mail")) return false;
         const std::int64_t until = per_app["org.zorv.Mail"].value("muted_until", std::int64_t{0});
         return until >= before_mute + 3600 && until <= std::time(nullptr) + 3600;
       },
       ""},
      {"text/plain", {Pane::DefaultApps, "personal-default.mime:text/plain", kOtherEditorLabel},
       "settings.default-app:mime:text/plain", {"set-handler", std::string(kOtherEditor)}, "saved as",
       [](const PreferenceFiles& t) {
         return read_text(t.mimeapps()).find("text/plain=org.zorv.TextEditor.desktop;") != std::string::npos;
       },
       ""},
      {"md", {Pane::DefaultApps, "personal-default.extension:md", kOtherEditorLabel},
       "settings.default-app:extension:md", {"set-handler", std::string(kOtherEditor)}, "saved as",
       [](const PreferenceFiles& t) {
         return read_text(t.home_dir() / "config" / "zorv-extension-defaults.json")
                    .find("\"md\":\"org.zorv.TextEditor\"") != std::string::npos;
       },
       ""},
      {"help", {Pane::KeyboardShortcuts, "shortcuts.help", "Super+H"}, kShortcuts, {"help", "choice=Super+H"}, "Desktop help saved as \"Super+H\".",
       [](const PreferenceFiles& t) {
         return read_json(t.config("shortcuts.json")).dump().find("\"4\":\"Super+H\"") != std::string::npos;
       },
       ""},
      {"vim", {Pane::KeyboardShortcuts, "shortcuts.vim_mode", "on"}, kShortcuts, {"vim-mode"}, "Vim navigation saved as true.",
       [](const PreferenceFiles& t) {
         return read_json(t.config("desktop-controls.json")).value("vim_navigation", false);
       },
       "Turn off Vim-style desktop navigation"},
      {"spelling", {Pane::MouseKeyboard, "text.check_spelling", "off"}, kInput, {"spell-checking"}, "Check spelling while typing saved as false.",
       [](const PreferenceFiles& t) { return t.at("text_assistance", "check_spelling") == false; }, ""},
  };
  open(kSound);
  for (const auto& row : rows) {
    const auto run = invoke(row.resource, row.words);
    EXPECT_EQ(run.status, 0) << row.name << ": " << run.out;
    EXPECT_NE(run.out.find(row.answer), std::string::npos) << row.name << ": " << run.out;
    EXPECT_TRUE(row.stored(*this)) << row.name << " is not in its file before any pane opened: "
                                   << settings_json().dump();
  }
  restart();
  const auto listed = home.action({"--json", "list"});
  for (const auto& row : rows) {
    EXPECT_TRUE(row.stored(*this)) << row.name << " after the restart";
    if (!row.listed.empty()) {
      EXPECT_NE(listed.out.find(row.listed), std::string::npos) << row.name;
    }
  }
  {
    // A window built in this process over the same home shows each value when its pane opens.
    const HomeEnvironment environment(home.env());
    settings_app::testing::RootWindow window({.size = {1280, 8000}});
    for (const auto& row : rows) {
      window.app().select_pane(row.shown.pane);
      // A pane draws a control once the part it shows is read (the installed applications are
      // listed on a worker).
      EXPECT_TRUE(window.until(
          [&] { return zorv_ui::testing::find_by_control_id(window.root(), row.shown.control) != nullptr; }))
          << row.name;
      EXPECT_EQ(shown_by(zorv_ui::testing::find_by_control_id(window.root(), row.shown.control)), row.shown.value)
          << row.name;
    }
  }
  // Opening every pane writes none of them back.
  for (auto section : {kAppearance, kAccessibility, kRegion, kNotifications, kShortcuts, kInput,
                       std::string_view("settings.section:default-apps"), kSound}) {
    open(section);
  }
  for (const auto& row : rows) EXPECT_TRUE(row.stored(*this)) << row.name << " after every pane opened";
}

// Appearance and Accessibility publish the same three fields; opening one never undoes the other.
TEST_F(PreferenceFiles, OpeningAppearanceOrAccessibilityUndoesNothingTheOtherSaved) {
  open(kAppearance);
  open(kAccessibility);
  auto run = invoke(kAccessibility, {"high-contrast", "value=true"});
  ASSERT_EQ(run.status, 0) << run.out;
  open(kAppearance);
  EXPECT_EQ(at("appearance", "high_contrast"), true) << settings_json().dump();

  open(kAccessibility);
  run = invoke(kAppearance, {"text_size", "choice=Larger"});
  ASSERT_EQ(run.status, 0) << run.out;
  run = invoke(kAppearance, {"high_contrast"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(at("appearance", "high_contrast"), false) << run.out;
  open(kAccessibility);
  open(kAppearance);
  EXPECT_EQ(at("appearance", "text_scale"), 1.3) << settings_json().dump();
  EXPECT_EQ(at("appearance", "high_contrast"), false) << settings_json().dump();
}

TEST_F(PreferenceFiles, ReopeningRegionKeepsTheClockFormatTimeAndDateSaved) {
  open(kRegion);
  const auto run = invoke(kTimeDate, {"24-hour", "value=false"});
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_TRUE(eventually([&] { return at("locale", "time_format") == "H12"; })) << settings_json().dump();
  open(kRegion);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(at("locale", "time_format"), "H12") << settings_json().dump();
}

TEST_F(PreferenceFiles, AGlobalSwitchLeavesTheApplicationsWithoutOverrides) {
  open(kNotifications);
  const auto run = invoke(kNotifications, {"banners"});
  ASSERT_EQ(run.status, 0) << run.out;
  open(kSound);
  open(kNotifications);
  EXPECT_EQ(at("notifications", "show_banners"), false);
  const auto per_app = at("notifications", "per_app");
  if (per_app.is_object()) {
    for (const auto& [app, rule] : per_app.items()) EXPECT_FALSE(rule.contains("banners")) << app << ": " << rule.dump();
  }
}

TEST_F(PreferenceFiles, AMuteThatRanOutIsNotAppliedAgain) {
  open(kNotifications);
  auto run = invoke(kMail, {"mute", "choice=For 1 hour"});
  ASSERT_EQ(run.status, 0) << run.out;
  open(kSound);
  nlohmann::json doc = settings_json();
  ASSERT_TRUE(doc["notifications"]["per_app"].contains("org.zorv.Mail")) << doc.dump();
  const std::int64_t expired = std::time(nullptr) - 60;
  doc["notifications"]["per_app"]["org.zorv.Mail"]["muted_until"] = expired;
  write_text(config("settings.json"), doc.dump());
  open(kNotifications);
  const auto rule = at("notifications", "per_app")["org.zorv.Mail"];
  EXPECT_EQ(rule.value("muted_until", std::int64_t{0}), expired) << rule.dump();
}

TEST_F(PreferenceFiles, ALineAnotherProgramWroteIntoMimeappsSurvivesOpeningAppsAndFiles) {
  open("settings.section:default-apps");
  write_text(mimeapps(), "[Default Applications]\ntext/plain=org.zorv.TextEditor.desktop;\n");
  open(kSound);
  open("settings.section:default-apps");
  EXPECT_NE(read_text(mimeapps()).find("text/plain=org.zorv.TextEditor.desktop;"), std::string::npos)
      << read_text(mimeapps());
}

// A left-out optional choice takes the stored value and changes nothing; an undeclared argument
// is refused before anything runs. No file changes either way, with the pane closed or shown.
TEST_F(PreferenceFiles, LeftOutChoicesAndUndeclaredArgumentsChangeNoFile) {
  for (const auto& [resource, words] : std::vector<std::pair<std::string_view, std::vector<std::string>>>{
           {kRegion, {"currency", "choice=EUR"}},
           {kRegion, {"first-day", "choice=Sunday"}},
           {kNotifications, {"focus-start", "choice=20:00"}},
           {kMail, {"mute", "choice=For 1 hour"}},
           {"settings.default-app:mime:text/plain", {"set-handler", std::string(kOtherEditor)}},
       }) {
    const auto run = invoke(resource, words);
    ASSERT_EQ(run.status, 0) << run.out;
  }
  nlohmann::json doc = settings_json();
  doc["accessibility"]["screen_reader_rate"] = 120;
  write_text(config("settings.json"), doc.dump());

  struct Case {
    std::string_view resource;
    std::vector<std::string> words;
    std::string_view answer;
  };
  const std::vector<Case> cases = {
      {kRegion, {"currency"}, "is already \"EUR\""},
      {kRegion, {"first-day"}, "is already \"Sunday\""},
      {kNotifications, {"focus-start"}, "is already \"20:00\""},
      {kMail, {"mute"}, "is already"},
      {"settings.default-app:mime:text/plain", {"set-handler"}, "is already"},
      {kShortcuts, {"search"}, "missing argument \"choice\""},
      {kNotifications, {"dnd", "value=true"}, "action \"dnd\" takes no argument \"value\""},
      {kRegion, {"currency", "choice=EUR", "value=true"}, "takes no argument \"value\""},
      {kAppearance, {"high_contrast", "value=true"}, "takes no argument \"value\""},
  };
  for (const bool shown : {false, true}) {
    if (shown) open(kNotifications);
    const std::string settings_before = read_text(config("settings.json"));
    const std::string mime_before = read_text(mimeapps());
    for (const auto& c : cases) {
      const auto run = invoke(c.resource, c.words);
      EXPECT_NE(run.out.find(c.answer), std::string::npos) << c.resource << " " << c.words.front() << ": " << run.out;
    }
    if (shown) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(read_text(config("settings.json")), settings_before) << (shown ? "shown" : "closed");
    EXPECT_EQ(read_text(mimeapps()), mime_before);
  }
  // A speech rate between two entries shows as "Fast": applying "Fast" stores nothing new.
  const std::string settings_before = read_text(config("settings.json"));
  const auto run = invoke(kAccessibility, {"speech-rate", "choice=Fast"});
  EXPECT_NE(run.out.find("Speech rate is already \"Fast\"."), std::string::npos) << run.out;
  EXPECT_EQ(at("accessibility", "screen_reader_rate"), 120) << run.out;
  EXPECT_EQ(read_text(config("settings.json")), settings_before);
}

// "already" is answered only when the stored value is the one the label stores. A mute counts
// from the moment it is applied, so a label of one is applied every time, however long the mute
// in effect still runs; a stored value no label stands for, shown with a label for want of one,
// is replaced by the label's; a label that stands for a band of values (a speech rate) holds for
// every value in it.
TEST_F(PreferenceFiles, AlreadyOnlyWhenTheStoredValueIsTheOneTheLabelStores) {
  // The file as the program writes it, for the cases below to change.
  const auto first = invoke(kMail, {"mute", "choice=For 8 hours"});
  ASSERT_EQ(first.status, 0) << first.out;
  ASSERT_TRUE(settings_json().is_object()) << first.out;

  struct Case {
    std::string name;
    std::function<void(nlohmann::json&, std::int64_t now)> stored;  // what another program left
    std::string_view resource;
    std::vector<std::string> words;
    // none: answered "already" and the file byte-identical; else the file then holds the value.
    std::function<bool(const PreferenceFiles&, std::int64_t sent, std::int64_t answered)> saved;
  };
  const auto mail_muted_for = [](std::int64_t remaining) {
    return [remaining](nlohmann::json& doc, std::int64_t now) {
      doc["notifications"]["per_app"]["org.zorv.Mail"]["muted_until"] = now + remaining;
    };
  };
  const auto an_hour_from_the_request = [](const PreferenceFiles& t, std::int64_t sent, std::int64_t answered) {
    const auto rule = t.at("notifications", "per_app")["org.zorv.Mail"];
    const std::int64_t until = rule.value("muted_until", std::int64_t{0});
    return until >= sent + 3600 - 2 && until <= answered + 3600 + 2;
  };
  const auto accessibility = [](const char* member, int value) {
    return [member, value](nlohmann::json& doc, std::int64_t) { doc["accessibility"][member] = value; };
  };
  const auto holds = [](const char* member, int value) {
    return [member, value](const PreferenceFiles& t, std::int64_t, std::int64_t) {
      return t.at("accessibility", member) == value;
    };
  };
  std::vector<Case> cases;
  for (const std::int64_t remaining : {60, 1800, 3600, 7200}) {
    cases.push_back({fmt::format("mute with {} s left", remaining), mail_muted_for(remaining), kMail,
                     {"mute", "choice=For 1 hour"}, an_hour_from_the_request});
  }
  cases.push_back({"zoom 5 to Off", accessibility("magnifier_zoom", 5), kAccessibility, {"magnifier", "choice=Off"},
                   holds("magnifier_zoom", 1)});
  cases.push_back({"zoom 2 to 2x", accessibility("magnifier_zoom", 2), kAccessibility,
                   {"magnifier", "choice=2\u00d7"}, nullptr});
  cases.push_back({"scan 1500 ms to Manual", accessibility("switch_scan_ms", 1500), kAccessibility,
                   {"switch-scan", "choice=Manual"}, holds("switch_scan_ms", 0)});
  cases.push_back({"speech rate 120 to Fast", accessibility("screen_reader_rate", 120), kAccessibility,
                   {"speech-rate", "choice=Fast"}, nullptr});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json doc = settings_json();
    c.stored(doc, std::time(nullptr));
    write_text(config("settings.json"), doc.dump());
    const std::string before = read_text(config("settings.json"));
    const std::int64_t sent = std::time(nullptr);
    const auto run = invoke(c.resource, c.words);
    const std::int64_t answered = std::time(nullptr);
    EXPECT_EQ(run.status, 0) << run.out;
    if (c.saved) {
      EXPECT_NE(run.out.find(" saved as "), std::string::npos) << run.out;
      EXPECT_TRUE(c.saved(*this, sent, answered)) << settings_json().dump();
    } else {
      EXPECT_NE(run.out.find(" is already "), std::string::npos) << run.out;
      EXPECT_EQ(read_text(config("settings.json")), before);
    }
  }
}

// Every regular file under `root`, but the folder of sockets, by its path and contents.
std::map<std::string, std::string> files_under(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec)) {
    const auto relative = std::filesystem::relative(it->path(), root).string();
    if (relative.starts_with("runtime")) continue;
    if (it->is_regular_file()) out[relative] = read_text(it->path());
  }
  return out;
}

// One request the table sends, and the part of the answer it expects.
struct EndpointCase {
  std::string resource;
  std::vector<std::string> words;
  std::string answer;
};

// The cases for every action of `resource` and of the resources under it, as the catalogue lists
// them: an action that declares a parameter is sent without any argument (refused naming the
// first required one, or "already" when every parameter may be left out), and every action is sent
// with an argument it does not declare. Left out: destructive and privileged actions, which the
// client refuses without a confirmation before the request is sent, and the time zone, whose
// left-out choice is asked of the device rather than read from a stored preference.
void endpoint_cases(const nlohmann::json& resource, std::vector<EndpointCase>& cases) {
  const std::string id = resource.value("id", "");
  for (const auto& action : resource.value("actions", nlohmann::json::array())) {
    const std::string name = action.value("id", "");
    if (action.value("destructive", false) || action.value("privileged", false)) continue;
    const auto params = action.value("params", nlohmann::json::array());
    std::optional<std::string> required;
    bool declares_value = false;
    for (const auto& param : params) {
      if (!required && param.value("required", false)) required = param.value("name", "");
      declares_value = declares_value || param.value("name", "") == "value";
    }
    if (required) {
      cases.push_back({id, {name}, fmt::format("missing argument \"{}\"", *required)});
    } else if (!params.empty() && !(id == "settings.section:time_date" && name == "timezone")) {
      cases.push_back({id, {name}, "already"});
    }
    const std::string undeclared = declares_value ? "undeclared" : "value";
    cases.push_back({id, {name, undeclared + "=true"}, fmt::format("takes no argument \"{}\"", undeclared)});
  }
  for (const auto& child : resource.value("children", nlohmann::json::array())) endpoint_cases(child, cases);
}

// The cases of the table below are shared out over this many programs, so that each part stays
// well inside the time one test may take.
constexpr int kEndpointCaseShares = 4;
class PreferenceFilesShare : public PreferenceFiles, public ::testing::WithParamInterface<int> {};

// Left-out and undeclared arguments, over every section's actions as `zorv-action list` hands them
// out: nothing runs that the caller did not ask for, and no file changes. Each share takes every
// `kEndpointCaseShares`-th case.
TEST_P(PreferenceFilesShare, EveryActionRefusesUndeclaredArgumentsAndLeftOutOnesChangeNothing) {
  for (const auto& [resource, words] : std::vector<std::pair<std::string_view, std::vector<std::string>>>{
           {kRegion, {"currency", "choice=EUR"}},
           {kRegion, {"first-day", "choice=Sunday"}},
           {kNotifications, {"focus-start", "choice=20:00"}},
           {kMail, {"mute", "choice=For 1 hour"}},
           {"settings.default-app:mime:text/plain", {"set-handler", std::string(kOtherEditor)}},
       }) {
    const auto run = invoke(resource, words);
    ASSERT_EQ(run.status, 0) << run.out;
  }
  open(kSound);
  std::vector<EndpointCase> cases;
  const auto listed = home.action({"--json", "list"});
  std::stringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    const auto answer = nlohmann::json::parse(line, nullptr, false);
    if (!answer.is_object()) continue;
    for (const auto& resource : answer.value("resources", nlohmann::json::array())) endpoint_cases(resource, cases);
  }
  ASSERT_FALSE(cases.empty()) << listed.out;
  const auto before = files_under(home_dir());
  for (std::size_t i = static_cast<std::size_t>(GetParam()); i < cases.size(); i += kEndpointCaseShares) {
    const EndpointCase& c = cases[i];
    const auto run = invoke(c.resource, c.words);
    EXPECT_NE(run.out.find(c.answer), std::string::npos) << c.resource << " " << fmt::format("{}", fmt::join(c.words, " "))
                                                         << ": " << run.out;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto after = files_under(home_dir());
  for (const auto& [path, text] : before) {
    const auto found = after.find(path);
    EXPECT_TRUE(found != after.end() && found->second == text) << path << " changed";
  }
  for (const auto& [path, text] : after) EXPECT_TRUE(before.contains(path)) << path << " appeared";
}
INSTANTIATE_TEST_SUITE_P(Shares, PreferenceFilesShare, ::testing::Range(0, kEndpointCaseShares));

TEST_F(PreferenceFiles, RefusedChordsAndAFailedSaveChangeNothing) {
  auto run = invoke(kShortcuts, {"help", "choice=Super+H"});
  ASSERT_EQ(run.status, 0) << run.out;
  for (const bool shown : {false, true}) {
    if (shown) open(kShortcuts);
    const std::string before = read_text(config("shortcuts.json"));
    run = invoke(kShortcuts, {"lock", "choice=Super+H"});
    EXPECT_NE(run.out.find("refused: Lock the screen:"), std::string::npos) << run.out;
    run = invoke(kShortcuts, {"lock", "choice=NotAChord"});
    EXPECT_NE(run.out.find("refused: Lock the screen:"), std::string::npos) << run.out;
    EXPECT_EQ(read_text(config("shortcuts.json")), before);
  }

  // Settings.json that cannot be read: the request fails and the catalogue still shows the old value.
  std::filesystem::remove(config("settings.json"));
  std::filesystem::create_directories(config("settings.json"));
  run = invoke(kNotifications, {"dnd"});
  EXPECT_NE(run.out.find("failed"), std::string::npos) << run.out;
  EXPECT_TRUE(std::filesystem::is_directory(config("settings.json")));
}

TEST_F(PreferenceFiles, AnApplicationsSwitchFollowsItsOwnRuleAndDndTurnsOnThenOff) {
  write_text(config("settings.json"),
             R"({"version":1,"notifications":{"show_banners":true,"per_app":{"org.zorv.Mail":{"banners":false}}}})");
  const auto listed = home.action({"list", std::string(kMail)});
  EXPECT_NE(listed.out.find("Turn on notification banners"), std::string::npos) << listed.out;
  auto run = invoke(kMail, {"banners"});
  EXPECT_NE(run.out.find("saved as true"), std::string::npos) << run.out;
  EXPECT_EQ(at("notifications", "per_app")["org.zorv.Mail"].value("banners", false), true);

  run = invoke(kNotifications, {"dnd"});
  EXPECT_NE(run.out.find("saved as true"), std::string::npos) << run.out;
  run = invoke(kNotifications, {"dnd"});
  EXPECT_NE(run.out.find("saved as false"), std::string::npos) << run.out;
  EXPECT_EQ(at("notifications", "do_not_disturb"), false);
}

}  // namespace preference_files_serving_test
}  // namespace e2e
