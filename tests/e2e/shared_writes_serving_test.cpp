// Writes to files other programs share, through the built program serving headless and the built
// zorv-action client: one request gets one save and one true answer; a change of one member keeps
// what another program wrote meanwhile and is judged on the file as it is under the lock; changes
// waiting behind a stopped holder do not each wait for it again; and a file that does not parse
// is replaced by the first save, with one copy kept aside, never answered "already".
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/lock_holder.hpp"
#include "serving.hpp"

namespace e2e {
namespace shared_writes_serving_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kInUse = "settings.json is in use by another program";

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string last_line(const Finished& run) {
  const auto lines = lines_of(run.out);
  return lines.empty() ? std::string() : lines.back();
}

std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class SharedWrites : public ServingTest {
 protected:
  void SetUp() override {}
  [[nodiscard]] fs::path config() const { return home.dir() / "config" / "zorv"; }
  [[nodiscard]] fs::path log() const { return home.dir() / "settings.log"; }
  [[nodiscard]] std::vector<std::string> kept_aside(std::string_view file) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(config())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(std::string(file) + ".invalid-")) names.push_back(name);
    }
    return names;
  }
};

// Mono asked while another program holds settings.json's lock past the limit: the request fails
// once, no second save of the same value waits behind it and lands after the answer, and the
// failure is logged once however long the holder stays.
TEST_F(SharedWrites, MonoAskedBehindAHeldLockIsSavedOnceAndAnsweredTruly) {
  serve({}, log().string());
  ASSERT_EQ(invoke("settings.section:sound", {"open"}).status, 0);
  ASSERT_EQ(invoke("settings.section:accessibility", {"large-cursor", "value=true"}).status, 0);
  ASSERT_TRUE(fs::exists(config() / "settings.json"));
  for (const auto hold : {3000ms, 9000ms}) {
    SCOPED_TRACE(hold.count());
    const std::size_t failures_before = count_of(bytes_of(log()), "failed to persist audio prefs");
    harness::LockHolder holder(config() / "settings.json.lock", hold);
    ASSERT_TRUE(holder.holding());
    const Finished run = invoke("settings.section:sound", {"mono", "value=true"});
    EXPECT_EQ(last_line(run).rfind("failed: Audio preference could not be saved", 0), 0U) << run.out;
    EXPECT_NE(last_line(run).find(kInUse), std::string::npos) << run.out;
    // Past the holder's end and one more limit: a save queued behind the answered one would be in.
    std::this_thread::sleep_for(hold - 2000ms + 3000ms);
    EXPECT_EQ(saved_settings("audio").value("mono_output", false), false)
        << "a save landed after the request was answered as failed";
    EXPECT_EQ(count_of(bytes_of(log()), "failed to persist audio prefs") - failures_before, 1U)
        << bytes_of(log());
  }
}

// Another program holds shortcuts.json's lock, binds a chord of its own to "Open search" and
// lets go, while Settings is asked for "Desktop help": the file keeps both, and a chord the other
// program took meanwhile is refused as already used, so no two shortcuts share one.
TEST_F(SharedWrites, AShortcutChangeKeepsAnotherProgramsChordAndIsJudgedOnTheFileUnderTheLock) {
  struct Row {
    std::string name;
    std::string others_search;  // the chord the other program binds to "Open search" (code 0)
    std::string asked_help;
    bool refused;
  };
  const std::vector<Row> rows = {
      {"another chord", "Super+S", "Super+H", false},
      {"the same chord", "Super+J", "Super+J", true},
  };
  serve();
  constexpr std::string_view kShortcuts = "settings.section:keyboard_shortcuts";
  const fs::path file = config() / "shortcuts.json";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The file as Settings writes it, with every binding.
    ASSERT_EQ(last_line(invoke(kShortcuts, {"overview", "choice=Super+O"})).rfind("succeeded: ", 0), 0U);
    ASSERT_EQ(last_line(invoke(kShortcuts, {"help", "choice=Super+Shift+/"})).rfind("succeeded: ", 0), 0U);
    const nlohmann::json before = read_json(file);
    ASSERT_TRUE(before["shortcuts"].is_object()) << before.dump();

    // The other program: a process of its own as far as Settings can tell (flock belongs to the
    // open file), which writes its change whole, by rename, before letting go.
    std::promise<void> holding;
    std::thread other([&] {
      const int fd = ::open((config() / "shortcuts.json.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
        holding.set_value();
        return;
      }
      holding.set_value();
      std::this_thread::sleep_for(1000ms);
      nlohmann::json doc = read_json(file);
      doc["shortcuts"]["0"] = row.others_search;
      std::ofstream(config() / "shortcuts.json.other") << doc.dump(2);
      fs::rename(config() / "shortcuts.json.other", file);
      ::close(fd);
    });
    holding.get_future().wait();
    std::this_thread::sleep_for(200ms);
    const Finished run = invoke(kShortcuts, {"help", "choice=" + row.asked_help});
    other.join();

    const nlohmann::json after = read_json(file);
    ASSERT_TRUE(after["shortcuts"].is_object()) << after.dump();
    EXPECT_EQ(after["shortcuts"]["0"], row.others_search) << "the other program's chord was lost: " << after.dump();
    if (row.refused) {
      EXPECT_EQ(last_line(run), "refused: Desktop help: that chord is already used by another shortcut.") << run.out;
      EXPECT_EQ(after["shortcuts"]["4"], "Super+Shift+/") << after.dump();
    } else {
      EXPECT_EQ(last_line(run).rfind("succeeded: ", 0), 0U) << run.out;
      EXPECT_EQ(after["shortcuts"]["4"], row.asked_help) << after.dump();
    }
    std::set<std::string> chords;
    for (const auto& [code, chord] : after["shortcuts"].items()) {
      EXPECT_TRUE(chords.insert(chord.get<std::string>()).second) << "shared by two shortcuts: " << chord;
    }
    // Back to the shipped search chord for the next row.
    ASSERT_EQ(last_line(invoke(kShortcuts, {"search", "choice=Super+Space"})).rfind("succeeded: ", 0), 0U);
  }
}

// Five changes of settings.json asked behind a stopped holder: the first gives up after the
// limit, and those queued behind it fail with it at once, with the same text; nothing is written.
TEST_F(SharedWrites, ChangesQueuedBehindAStoppedHolderAllAnswerWhenTheFirstGivesUp) {
  serve();
  ASSERT_EQ(last_line(invoke("settings.section:accessibility", {"large-cursor", "value=true"})).rfind("succeeded: ", 0),
            0U);
  const fs::path file = config() / "settings.json";
  ASSERT_TRUE(fs::exists(file));
  const std::string before = bytes_of(file);
  harness::LockHolder holder(config() / "settings.json.lock");
  ASSERT_TRUE(holder.holding());
  holder.freeze();

  const auto sent = std::chrono::steady_clock::now();
  std::vector<std::future<std::pair<Finished, std::chrono::steady_clock::duration>>> asked;
  for (int n = 0; n < 5; ++n) {
    asked.push_back(std::async(std::launch::async, [this, n, sent] {
      Finished run = invoke("settings.section:accessibility", {"large-cursor", n % 2 == 0 ? "value=true" : "value=false"});
      return std::pair{std::move(run), std::chrono::steady_clock::now() - sent};
    }));
  }
  std::vector<std::chrono::steady_clock::duration> times;
  for (auto& answer : asked) {
    const auto [run, took] = answer.get();
    EXPECT_EQ(last_line(run), "failed: Large cursor was not saved: settings.json is in use by another program.") << run.out;
    times.push_back(took);
  }
  // The first waited the lock's limit; the others answered with it, not after a limit of their
  // own each, which would put 2 s between two answers. Five clients started at once on a loaded
  // machine start up to a second apart, so the answers are judged on how far apart they came.
  const auto [first, last] = std::ranges::minmax(times);
  EXPECT_GE(first, 1950ms);
  EXPECT_LT(last - first, 1800ms) << "a change queued behind the first waited a limit of its own";
  EXPECT_EQ(bytes_of(file), before);
}

// settings.json holds text that does not parse: a request for the value its defaults show is no
// "already"; the first save writes a valid file holding the value, keeping the text aside once.
TEST_F(SharedWrites, OverAnUnparseableSettingsFileTheFirstSaveWritesTheValueAndKeepsOneCopy) {
  struct Row {
    std::string name;
    std::string resource;
    std::vector<std::string> words;
    std::string saved;  // the start of the answer's text
    std::function<bool(const nlohmann::json&)> holds;
  };
  const std::vector<Row> rows = {
      {"the default theme", "settings.section:appearance", {"theme", "choice=Dark"}, "Theme saved as \"Dark\"",
       [](const nlohmann::json& doc) { return doc["appearance"]["theme"] == "Dark"; }},
      {"the default currency", "settings.section:region_formats", {"currency", "choice=USD"},
       "Currency saved as \"USD\"", [](const nlohmann::json& doc) { return doc["locale"]["currency"] == "USD"; }},
      {"the current clock format", "settings.section:time_date", {"24-hour", "value=true"}, "",
       [](const nlohmann::json& doc) { return doc["locale"]["time_format"] == "H24"; }},
      // A mute left out of a request keeps the mute as it is, and nothing is stored to keep.
      {"a mute kept as it is", "settings.notification-app:org.zorv.Mail", {"mute"},
       "Mute temporarily for Mail saved as \"Not muted\"", [](const nlohmann::json& doc) {
         return doc["notifications"]["per_app"]["org.zorv.Mail"]["muted_until"].is_null();
       }},
  };
  serve();
  const fs::path file = config() / "settings.json";
  fs::create_directories(config());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string& aside : kept_aside("settings.json")) fs::remove(config() / aside);
    std::ofstream(file, std::ios::trunc) << "{broken";
    for (int attempt = 0; attempt < 2; ++attempt) {
      const Finished run = invoke(row.resource, row.words);
      const std::string last = last_line(run);
      EXPECT_EQ(last.rfind("succeeded: ", 0), 0U) << run.out;
      if (attempt == 0) {
        EXPECT_EQ(last.find("already"), std::string::npos) << run.out;
        if (!row.saved.empty()) EXPECT_NE(last.find(row.saved), std::string::npos) << run.out;
      }
      const nlohmann::json doc = read_json(file);
      EXPECT_TRUE(doc.is_object()) << bytes_of(file);
      EXPECT_TRUE(row.holds(doc)) << bytes_of(file);
      const auto aside = kept_aside("settings.json");
      ASSERT_EQ(aside.size(), 1U);
      EXPECT_EQ(bytes_of(config() / aside.front()), "{broken");
    }
  }
}

// shortcuts.json or desktop-controls.json holds text that does not parse: another program's change
// over it is refused naming the file, whether or not the pane is shown, and the file stays byte
// for byte with no copy set aside (only settings.json is replaced by a first save). Mended, the
// same change is saved.
TEST_F(SharedWrites, OverAnUnparseableShortcutsOrSwitchesFileAChangeIsRefusedNamingIt) {
  struct Row {
    std::string name;
    std::string file;
    std::string text;
    std::vector<std::string> words;
    std::string refusal;
  };
  const std::vector<Row> rows = {
      {"a shortcut", "shortcuts.json", R"({"version":1,"shortcuts":{"4":"Super+H",}})", {"help", "choice=Super+J"},
       "the stored shortcuts could not be read: shortcuts.json: not valid JSON; the file was left as it is"},
      {"the Vim switch", "desktop-controls.json", R"({"version":1,"vim_navigation":false,})", {"vim-mode"},
       "the stored desktop navigation switches could not be read: desktop-controls.json: not valid JSON; the file "
       "was left as it is"},
  };
  constexpr std::string_view kShortcuts = "settings.section:keyboard_shortcuts";
  serve();
  fs::create_directories(config());
  for (const bool shown : {false, true}) {
    if (shown) ASSERT_EQ(invoke(kShortcuts, {"open"}).status, 0);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name + (shown ? ", shown" : ""));
      const fs::path file = config() / row.file;
      std::ofstream(file, std::ios::binary | std::ios::trunc) << row.text;
      const Finished run = invoke(kShortcuts, row.words);
      EXPECT_EQ(last_line(run).rfind("failed: ", 0), 0U) << run.out;
      EXPECT_NE(last_line(run).find(row.refusal), std::string::npos) << run.out;
      EXPECT_EQ(bytes_of(file), row.text);
      EXPECT_TRUE(kept_aside(row.file).empty());
    }
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + ", mended");
    std::ofstream(config() / row.file, std::ios::binary | std::ios::trunc) << "{}";
    const Finished run = invoke(kShortcuts, row.words);
    EXPECT_EQ(last_line(run).rfind("succeeded: ", 0), 0U) << run.out;
  }
  EXPECT_EQ(read_json(config() / "shortcuts.json")["shortcuts"].value("4", ""), "Super+J");
  EXPECT_TRUE(read_json(config() / "desktop-controls.json").value("vim_navigation", false));
}

}  // namespace shared_writes_serving_test
}  // namespace e2e
