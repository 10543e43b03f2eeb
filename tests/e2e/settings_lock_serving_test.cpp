// Another program holds the settings document's lock while Settings is asked to change a
// preference: the built program serving headless, driven by the built zorv-action client. Every
// writer of settings.json gives up after the limit, says the file is in use, and leaves it as it
// was; meanwhile the action endpoint keeps answering other programs at once. A holder that lets
// go within the limit does not make the change fail.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include "list_watch.hpp"
#include "harness/lock_holder.hpp"
#include "serving.hpp"

namespace e2e {
namespace settings_lock_serving_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kInUse = "settings.json is in use by another program";

struct Writer {
  std::string name;
  std::string resource;
  std::vector<std::string> words;
  // What the failure names as not saved.
  std::string what;
};

// One row per writer of settings.json: the application's own "settings.action" (a theme and a
// region format), the Power and Displays panes, and the runner's change of a preference.
const std::vector<Writer>& writers() {
  static constexpr std::string_view kDisplays = "settings.section:displays";
  static constexpr std::string_view kDisplayNotSaved = "Display preference could not be saved";
  static const std::vector<Writer> rows = {
      {"theme", "settings.section:appearance", {"theme", "choice=Light"}, "Theme was not saved"},
      {"currency", "settings.section:region_formats", {"currency", "choice=CHF"}, "Currency was not saved"},
      {"power", "settings.section:power", {"lock-after", "choice=Never"}, "\u201cLock after\u201d was not saved"},
      {"clock", "settings.section:time_date", {"24-hour", "value=false"}, "clock format was not saved"},
      {"night light", std::string(kDisplays), {"night_light", "value=true"}, std::string(kDisplayNotSaved)},
      {"warmth", std::string(kDisplays), {"night_light_temperature", "choice=Subtle \u00b7 4500 K"},
       std::string(kDisplayNotSaved)},
      // The default device has an ambient-light sensor.
      {"automatic brightness", std::string(kDisplays), {"auto_brightness", "value=true"}, std::string(kDisplayNotSaved)},
      {"scale", std::string(kDisplays), {"scale", "choice=125%"}, std::string(kDisplayNotSaved)},
  };
  return rows;
}

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class HeldSettingsLock : public ServingTest {
 protected:
  void SetUp() override {
    serve();
    // The program writes the whole document at a first change; the rows change other members.
    const auto first = invoke("settings.section:accessibility", {"large-cursor", "value=true"});
    ASSERT_EQ(lines_of(first.out).back().rfind("succeeded: ", 0), 0U) << first.out;
    ASSERT_TRUE(fs::exists(settings_file()));
  }
  [[nodiscard]] fs::path settings_file() const { return home.dir() / "config" / "zorv" / "settings.json"; }
  [[nodiscard]] fs::path lock_file() const { return home.dir() / "config" / "zorv" / "settings.json.lock"; }

  // Runs the writer's request and how long the program took from its sending to its last line:
  // what starting the client costs in this build is left out.
  // The run, its whole time, and that time less the client's start-up as measured just before.
  std::tuple<Finished, std::chrono::milliseconds, std::chrono::milliseconds> timed_invoke(const Writer& row) {
    const auto overhead = home.client_overhead();
    const auto sent = std::chrono::steady_clock::now();
    Finished run = invoke(row.resource, row.words);
    const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    return {std::move(run), whole, whole - overhead};
  }
};

TEST_F(HeldSettingsLock, FrozenHolderFailsEveryWriterAfterTheLimitWhileListAndSearchAnswerAtOnce) {
  for (const Writer& row : writers()) {
    SCOPED_TRACE(row.name);
    // The pane opens (and reads what it needs) before the lock is taken.
    ASSERT_EQ(invoke(row.resource, {"open"}).status, 0);
    harness::LockHolder holder(lock_file());
    ASSERT_TRUE(holder.holding());
    holder.freeze();
    const std::string before = bytes_of(settings_file());

    ListWatch watch(home, "sound", {"settings.section:sound"});
    const auto [run, whole, took] = timed_invoke(row);
    watch.stop();

    const auto lines = lines_of(run.out);
    ASSERT_FALSE(lines.empty()) << run.out;
    EXPECT_EQ(lines.front(), "running") << run.out;
    EXPECT_EQ(lines.back().rfind("failed: ", 0), 0U) << run.out;
    EXPECT_NE(lines.back().find(row.what), std::string::npos) << run.out;
    EXPECT_NE(lines.back().find(kInUse), std::string::npos) << run.out;
    // The lock's limit runs from the request's arrival, so the whole time holds it; the client's
    // start-up, left out as an estimate that a loaded machine scatters, is judged against the upper
    // bound only.
    EXPECT_GE(whole, 1950ms) << run.out;
    EXPECT_LT(took, 3000ms) << run.out;
    EXPECT_EQ(bytes_of(settings_file()), before);

    EXPECT_GT(watch.answers(), 0);
    EXPECT_GT(watch.search_answers(), 0);
    // A search or a list that waited for the lock would take most of its two seconds. A list
    // builds the section's resource, a few hundred milliseconds in a sanitizer build at rest, and
    // a loaded machine adds to both.
    EXPECT_LT(watch.slowest_search_ms(), 500) << "a search waited for the held lock";
    EXPECT_LT(watch.slowest_ms(), 1000) << "a list waited for the held lock";
  }
}

TEST_F(HeldSettingsLock, HolderThatLetsGoWithinTheLimitLetsEveryWriterSave) {
  for (const Writer& row : writers()) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(invoke(row.resource, {"open"}).status, 0);
    harness::LockHolder holder(lock_file(), 1000ms);
    ASSERT_TRUE(holder.holding());
    const std::string before = bytes_of(settings_file());

    const auto [run, whole, took] = timed_invoke(row);

    const auto lines = lines_of(run.out);
    ASSERT_FALSE(lines.empty()) << run.out;
    EXPECT_EQ(lines.back().rfind("succeeded: ", 0), 0U) << run.out;
    EXPECT_LT(took, 3000ms) << run.out;
    const std::string after = bytes_of(settings_file());
    EXPECT_NE(after, before) << "the change was saved";
  }
}

// Two requests for one preference sent 0.2 s apart while another program holds the file's lock
// for a second: the second waits for the first, each answer names its own value and none says
// "already" for a value the file did not hold, and the file ends with the second value.
struct Pair {
  std::string name;
  std::string resource;
  std::vector<std::string> stored;  // a request that stores the value the row starts from
  std::vector<std::string> first;
  std::vector<std::string> second;
  std::string first_named;  // how the answers name the values
  std::string second_named;
  fs::path lock;  // under the configuration folder
  // Whether the file ends with the second value.
  std::function<bool(const fs::path& config)> ends_second;
};

TEST_F(HeldSettingsLock, TwoValuesAskedWhileTheLockIsHeldLandInTheOrderAsked) {
  constexpr std::string_view kAppearance = "settings.section:appearance";
  const auto theme_is = [](std::string theme) {
    return [theme](const fs::path& config) { return read_json(config / "zorv" / "settings.json")["appearance"]["theme"] == theme; };
  };
  const fs::path settings_lock = fs::path("zorv") / "settings.json.lock";
  const std::vector<Pair> pairs = {
      {"Nord, then the stored Light", std::string(kAppearance), {"theme", "choice=Light"}, {"theme", "choice=Nord"},
       {"theme", "choice=Light"}, "\"Nord\"", "\"Light\"", settings_lock, theme_is("Light")},
      {"Nord, then Dracula", std::string(kAppearance), {}, {"theme", "choice=Nord"}, {"theme", "choice=Dracula"},
       "\"Nord\"", "\"Dracula\"", settings_lock, theme_is("Dracula")},
      {"large cursor on, then the stored off", "settings.section:accessibility", {"large-cursor", "value=false"},
       {"large-cursor", "value=true"}, {"large-cursor", "value=false"}, "true", "false", settings_lock,
       [](const fs::path& config) {
         return read_json(config / "zorv" / "settings.json")["accessibility"]["large_cursor"] == false;
       }},
      // The example editor is the one in force before anything is stored.
      {"another editor, then the one in force", "settings.default-app:mime:text/plain", {},
       {"set-handler", "choice=Text Editor \u2014 org.zorv.TextEditor"},
       {"set-handler", "choice=Text Editor \u2014 org.example.TextEditor"},
       "\"Text Editor \u2014 org.zorv.TextEditor\"", "\"Text Editor \u2014 org.example.TextEditor\"",
       "mimeapps.list.lock", [](const fs::path& config) {
         return bytes_of(config / "mimeapps.list").find("text/plain=org.example.TextEditor.desktop;") != std::string::npos;
       }},
  };
  const fs::path config = home.dir() / "config";
  for (const Pair& row : pairs) {
    SCOPED_TRACE(row.name);
    if (!row.stored.empty()) ASSERT_EQ(invoke(row.resource, row.stored).status, 0);
    harness::LockHolder holder(config / row.lock, 1000ms);
    ASSERT_TRUE(holder.holding());
    auto first = std::async(std::launch::async, [&] { return invoke(row.resource, row.first); });
    std::this_thread::sleep_for(200ms);
    auto second = std::async(std::launch::async, [&] { return invoke(row.resource, row.second); });
    for (auto [run, named] : {std::pair{first.get(), row.first_named}, std::pair{second.get(), row.second_named}}) {
      const std::string last = lines_of(run.out).empty() ? std::string() : lines_of(run.out).back();
      EXPECT_EQ(last.rfind("succeeded: ", 0), 0U) << run.out;
      EXPECT_NE(last.find(" saved as " + named), std::string::npos) << run.out;
    }
    EXPECT_TRUE(row.ends_second(config)) << "the file does not end with the second value";
  }
}

// The Power pane is closed while its save waits for the lock: the save goes on, handed over to the
// window, and the caller hears its own outcome (the failure at the limit, or the save once the
// holder lets go), not the end of a time limit.
TEST_F(HeldSettingsLock, FrozenHolderEndsAPowerSaveWhosePaneWasClosedMeanwhileWithItsOwnOutcome) {
  for (const bool lets_go : {false, true}) {
    SCOPED_TRACE(lets_go ? "the holder lets go" : "the holder is stopped");
    ASSERT_EQ(invoke("settings.section:power", {"open"}).status, 0);
    auto holder = lets_go ? std::make_unique<harness::LockHolder>(lock_file(), 1000ms)
                          : std::make_unique<harness::LockHolder>(lock_file());
    ASSERT_TRUE(holder->holding());
    if (!lets_go) holder->freeze();
    const std::string before = bytes_of(settings_file());

    const auto sent = std::chrono::steady_clock::now();
    auto pending = std::async(std::launch::async,
                              [this] { return invoke("settings.section:power", {"lock-after", "choice=Never"}); });
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(invoke("settings.section:sound", {"open"}).status, 0);
    const Finished run = pending.get();
    const auto took = std::chrono::steady_clock::now() - sent;

    const auto lines = lines_of(run.out);
    ASSERT_FALSE(lines.empty()) << run.out;
    if (lets_go) {
      EXPECT_EQ(lines.back().rfind("succeeded: ", 0), 0U) << run.out;
      EXPECT_NE(bytes_of(settings_file()), before);
    } else {
      EXPECT_EQ(lines.back().rfind("failed: ", 0), 0U) << run.out;
      EXPECT_NE(lines.back().find(kInUse), std::string::npos) << run.out;
      EXPECT_EQ(bytes_of(settings_file()), before);
    }
    EXPECT_LT(took, 6000ms) << run.out;
    holder.reset();
  }
}

// What another program reads when a change is not made, or is already in effect, through the built
// client: the control is named by its title, never by a settings key; "not saved" is said once;
// a mute kept as it is reads as its label, not as the time it ends; each answer is a sentence
// ending with its full stop. Held locks freeze their holder, as another program would hang.
TEST_F(HeldSettingsLock, AnswersNameTheControlOnceWithoutKeysOrTimesAndEndTheirSentences) {
  struct Row {
    std::string name;
    std::string resource;
    std::vector<std::string> words;
    std::string lock;     // the file whose lock another program holds, or none
    std::string answer;   // the whole answer after its status word
  };
  const std::vector<Row> rows = {
      {"held settings.json lock", "settings.section:accessibility", {"large-cursor", "value=false"},
       "zorv/settings.json.lock", "Large cursor was not saved: settings.json is in use by another program."},
      {"held mimeapps.list lock", "settings.default-app:mime:text/plain",
       {"set-handler", "choice=Text Editor \u2014 org.zorv.TextEditor"}, "mimeapps.list.lock",
       "Default application for plain text document was not saved: mimeapps.list is in use by another program."},
      {"a chord another shortcut uses", "settings.section:keyboard_shortcuts", {"help", "choice=Super+A"}, "",
       "Desktop help: that chord is already used by another shortcut."},
      {"a mute without a choice", "settings.notification-app:org.zorv.Mail", {"mute"}, "",
       "Mute temporarily for Mail is already \"Not muted\"."},
  };
  const fs::path config = home.dir() / "config";
  // A dot between two lower-case words is a settings key ("a11y.large_cursor"); a file's name is not.
  const std::regex key(R"([a-z0-9_]+\.[a-z_][a-z0-9_.]*)");
  const std::regex unix_time(R"([0-9]{9,})");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<harness::LockHolder> holder;
    if (!row.lock.empty()) {
      holder.emplace(config / row.lock);
      ASSERT_TRUE(holder->holding());
      holder->freeze();
    }
    const auto run = invoke(row.resource, row.words);
    holder.reset();
    const auto lines = lines_of(run.out);
    ASSERT_FALSE(lines.empty()) << run.out;
    const std::string& last = lines.back();
    const std::string said = last.substr(last.find(": ") + 2);
    EXPECT_EQ(said, row.answer) << run.out;
    std::string words = said;
    for (const std::string_view file : {"settings.json", "mimeapps.list"}) {
      for (auto at = words.find(file); at != std::string::npos; at = words.find(file)) words.erase(at, file.size());
    }
    EXPECT_FALSE(std::regex_search(words, key)) << "a settings key: " << said;
    EXPECT_FALSE(std::regex_search(said, unix_time)) << "a Unix time: " << said;
    EXPECT_EQ(said.find("not saved") == std::string::npos || said.find("not saved") == said.rfind("not saved"), true)
        << "said twice: " << said;
    EXPECT_TRUE(said.ends_with('.')) << said;
  }
}

// Another program holds the simulated device's lock (a stand-in service stopped in the middle of
// a change): with Displays shown, listing and opening panes answer at once, since no pass and no
// reading waits for that lock; a change of the device fails after the lock's limit, naming the
// file; once the holder is gone the same change is carried out.
TEST_F(ServingTest, FrozenDeviceLockHolderDelaysNoListOrOpenAndAChangeFailsNamingTheFile) {
  constexpr std::string_view kDisplays = "settings.section:displays";
  constexpr std::string_view kSound = "settings.section:sound";
  constexpr std::string_view kOnTrial =
      "succeeded: Display configuration applied for testing. Keep it, or the previous layout comes back.";
  ASSERT_EQ(invoke(kDisplays, {"open"}).status, 0);
  const auto staged = invoke("settings.display-output:HDMI-A-1", {"scale", "choice=150%"});
  ASSERT_EQ(lines_of(staged.out).back(),
            "succeeded: Display change staged. Apply it to preview the new configuration.")
      << staged.out;
  fs::path lock = home.device();
  lock += ".lock";
  const auto overhead = home.client_overhead();
  {
    harness::LockHolder holder(lock);
    ASSERT_TRUE(holder.holding());
    holder.freeze();
    // Each answer is timed from its sending, and bounded above with what starting the client
    // costs left out. A lower bound is judged on the whole time: the lock's limit runs from the
    // request's arrival, which no client start-up can move earlier.
    const auto timed_whole = [&](const std::vector<std::string>& args) {
      const auto sent = std::chrono::steady_clock::now();
      Finished run = home.action(args);
      const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
      return std::tuple{std::move(run), whole, whole - overhead};
    };
    const auto timed = [&](const std::vector<std::string>& args) {
      auto [run, whole, took] = timed_whole(args);
      return std::pair{std::move(run), took};
    };
    const std::vector<std::vector<std::string>> quick = {
        {"list", std::string(kDisplays)},
        {"invoke", std::string(kSound), "open"},
        {"list", std::string(kSound)},
        {"invoke", std::string(kDisplays), "open"},
    };
    for (const auto& args : quick) {
      SCOPED_TRACE(args[0] + " " + args[1]);
      const auto [run, took] = timed(args);
      EXPECT_EQ(run.status, 0) << run.out;
      EXPECT_LT(took, 1000ms) << run.out;
      if (args[0] == "list" && args[1] == kDisplays) {
        EXPECT_NE(run.out.find("settings.display-output:HDMI-A-1"), std::string::npos) << "the outputs are read\n" << run.out;
      }
    }
    const auto [apply, whole, took] = timed_whole({"invoke", std::string(kDisplays), "apply"});
    EXPECT_EQ(lines_of(apply.out).back(),
              "failed: Display configuration could not be staged: device.json is in use by another program")
        << apply.out;
    EXPECT_GE(whole, 1950ms) << apply.out;
    EXPECT_LT(took, 4000ms) << apply.out;
    EXPECT_FALSE(home.device_state()["displays"].contains("transaction")) << "nothing was written";

    const auto [volume, volume_whole, volume_took] = timed_whole({"invoke", std::string(kSound), "volume", "value=0.3"});
    EXPECT_EQ(lines_of(volume.out).back().rfind("failed: ", 0), 0u) << volume.out;
    EXPECT_NE(volume.out.find("device.json is in use by another program"), std::string::npos) << volume.out;
    EXPECT_GE(volume_whole, 1950ms) << volume.out;
    EXPECT_LT(volume_took, 4000ms) << volume.out;
  }
  const auto apply = invoke(kDisplays, {"apply"});
  EXPECT_EQ(lines_of(apply.out).back(), kOnTrial) << apply.out;
  EXPECT_EQ(home.device_state()["displays"]["layout"]["HDMI-A-1"]["scale"], 1.5);
}

}  // namespace settings_lock_serving_test
}  // namespace e2e
