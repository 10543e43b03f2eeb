#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "settings_store/document_store.hpp"
#include "settings_store/hardware/desktop_controls.hpp"
#include "settings_store/hardware/key_chord.hpp"
#include "settings_store/hardware/shortcut_config.hpp"
#include "settings_store/testing/temp_config.hpp"

namespace shortcut_config_test {

using settings_store::hardware::DesktopControlsConfig;
using settings_store::hardware::KeyChord;
using settings_store::hardware::ShortcutConfig;
using settings_store::testing::TempConfig;

KeyChord chord(std::string_view text) { return *KeyChord::parse(text); }

TEST(KeyChord, ReadsChordTextsIntoTheCanonicalForm) {
  struct Case {
    const char* text;
    std::optional<std::string> shown;
  };
  const Case cases[] = {
      {"Ctrl+Shift+K", "Ctrl+Shift+K"},
      {"shift+super+k", "Super+Shift+K"},
      {"Meta+Control+page up", "Super+Ctrl+Page Up"},
      {"Super+Shift+/", "Super+Shift+/"},
      {"Ctrl++", "Ctrl++"},
      {"F5", "F5"},
      {"Alt+f12", "Alt+F12"},
      {"", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"Ctrl+Ctrl+K", std::nullopt},
      {"Hyper+K", std::nullopt},
      {"Ctrl+KK", std::nullopt},
      {"F25", std::nullopt},
      {"F0", std::nullopt},
      {"Ctrl+\xc3\xa9", std::nullopt},
      {"Super+ ", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = KeyChord::parse(c.text);
    ASSERT_EQ(parsed.has_value(), c.shown.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->display(), *c.shown) << c.text;
    }
  }
}

TEST(ShortcutConfig, SetRefusesChordsWithoutModifierOrAlreadyBound) {
  ShortcutConfig config = ShortcutConfig::defaults();
  const KeyChord before = *config.chord(0);
  EXPECT_FALSE(config.set(0, chord("K")));
  EXPECT_FALSE(config.set(0, chord("F1")));
  EXPECT_FALSE(config.set(0, chord("Super+L")));  // the lock shortcut
  EXPECT_FALSE(config.set(21, chord("Ctrl+Alt+K")));
  EXPECT_EQ(*config.chord(0), before);

  EXPECT_TRUE(config.set(0, chord("F6")));
  EXPECT_TRUE(config.set(0, chord("Ctrl+Alt+K")));
  EXPECT_TRUE(config.set(0, chord("Ctrl+Alt+K")));  // its own chord again
  EXPECT_EQ(config.chord(0)->display(), "Ctrl+Alt+K");
}

TEST(ShortcutConfig, SavesAndLoadsBackThroughTheConfigDirectory) {
  TempConfig temp;
  EXPECT_EQ(ShortcutConfig::load().chords, ShortcutConfig::defaults().chords);  // no file yet

  ShortcutConfig config = ShortcutConfig::defaults();
  ASSERT_TRUE(config.set(2, chord("Ctrl+Alt+L")));
  config.chords.erase(7);
  ASSERT_TRUE(config.save());

  const ShortcutConfig back = ShortcutConfig::load();
  EXPECT_EQ(back.chords, config.chords);
  EXPECT_EQ(back.chord(7), nullptr);
  EXPECT_TRUE(std::filesystem::exists(temp.root / "zorv" / "shortcuts.json"));
}

TEST(ShortcutConfig, LoadSkipsBadMembersAndAnUnparsableFileIsKeptAsideOnSave) {
  TempConfig temp;
  const auto path = temp.root / "zorv" / "shortcuts.json";
  temp.write(path, R"({"version":1,"shortcuts":{"0":"Ctrl+Alt+S","1":"nonsense","x":"Ctrl+Q","99":"Ctrl+W","2":5}})");
  const ShortcutConfig loaded = ShortcutConfig::load();
  ASSERT_EQ(loaded.chords.size(), 1U);
  EXPECT_EQ(loaded.chord(0)->display(), "Ctrl+Alt+S");

  temp.write(path, "{not json");
  EXPECT_EQ(ShortcutConfig::load().chords, ShortcutConfig::defaults().chords);
  ASSERT_TRUE(ShortcutConfig::defaults().save());
  bool kept = false;
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
    if (entry.path().filename().string().starts_with("shortcuts.json.invalid-")) {
      kept = TempConfig::read(entry.path()) == "{not json";
    }
  }
  EXPECT_TRUE(kept);
}

// A change under the file's lock writes only the member it changed: what the file holds for the
// others (another program's chord set since, a member this program cannot read) stays, and a
// chord is judged "already used" on the file as it is then. No file is written whole.
TEST(ShortcutConfig, UpdateChangesOnlyItsMemberOnTheFileAsItIsNow) {
  TempConfig temp;
  const auto path = temp.root / "zorv" / "shortcuts.json";
  const auto bind = [](std::uint8_t code, std::string_view text) {
    return [code, text](ShortcutConfig& config, const settings_store::StoredDocument&) {
      return config.set(code, chord(text));
    };
  };
  // Another program's view of the file: search on Super+S, and a member of a later version.
  temp.write(path, R"({"version":1,"shortcuts":{"0":"Super+S","4":"Super+Shift+/","21":"Ctrl+Alt+Z"},"extra":1})");
  ASSERT_TRUE(ShortcutConfig::update(bind(4, "Super+H")));
  const auto stored = settings_store::load_at(path);
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["shortcuts"],
            (settings_store::Document{{"0", "Super+S"}, {"4", "Super+H"}, {"21", "Ctrl+Alt+Z"}}));
  EXPECT_EQ((*stored)["extra"], 1);

  // Taken by the other program meanwhile: refused, nothing written.
  const std::string before = TempConfig::read(path);
  const auto taken = ShortcutConfig::update(bind(2, "Super+S"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, settings_store::IoErrorKind::invalid_input);
  EXPECT_EQ(taken.error().message, "that chord is already used by another shortcut");
  EXPECT_EQ(TempConfig::read(path), before);

  std::filesystem::remove(path);
  ASSERT_TRUE(ShortcutConfig::update(bind(4, "Super+H")));
  ShortcutConfig expected = ShortcutConfig::defaults();
  ASSERT_TRUE(expected.set(4, chord("Super+H")));
  EXPECT_EQ(ShortcutConfig::load().chords, expected.chords);
}

// A file another program or a hand edit left unparseable is a file whose contents were never
// seen: reading it says so, naming it, instead of the defaults, and a change over it is refused
// naming it too, with the file left byte for byte and no copy put aside.
TEST(StoredSwitchFiles, AnUnparseableFileIsSaidAndNoChangeReplacesItOrPutsItAside) {
  // What reading the file and changing it fail with; none when they succeed.
  using Failed = std::optional<std::string>;
  struct Case {
    std::string name;
    std::string file;
    std::string text;
    std::string read_why;  // what reading it says after the file's name
    std::function<Failed()> read;
    std::function<std::optional<settings_store::IoError>()> change;
    std::string refusal;  // how the change's failure begins
  };
  const auto read_shortcuts = []() -> Failed {
    auto read = ShortcutConfig::read();
    return read ? Failed() : read.error();
  };
  const auto read_controls = []() -> Failed {
    auto read = DesktopControlsConfig::read();
    return read ? Failed() : read.error();
  };
  const auto bind_help = []() -> std::optional<settings_store::IoError> {
    auto changed = ShortcutConfig::update([](ShortcutConfig& config, const settings_store::StoredDocument&) {
      return config.set(4, chord("Super+H"));
    });
    if (changed) return std::nullopt;
    return changed.error();
  };
  const auto vim_on = []() -> std::optional<settings_store::IoError> {
    auto saved = DesktopControlsConfig{.vim_navigation = true}.save();
    if (saved) return std::nullopt;
    return saved.error();
  };
  const std::string kShortcutsRefusal = "the stored shortcuts could not be read: shortcuts.json: ";
  const std::string kControlsRefusal = "the stored desktop navigation switches could not be read: desktop-controls.json: ";
  const std::vector<Case> cases = {
      {"shortcuts, a trailing comma", "shortcuts.json", R"({"version":1,"shortcuts":{"0":"Super+S",}})",
       "not valid JSON", read_shortcuts, bind_help, kShortcutsRefusal + "not valid JSON"},
      {"shortcuts, an array", "shortcuts.json", R"([1,2])", "not a JSON object", read_shortcuts, bind_help,
       kShortcutsRefusal + "not a JSON object"},
      {"switches, a trailing comma", "desktop-controls.json", R"({"version":1,"vim_navigation":false,})",
       "not valid JSON", read_controls, vim_on, kControlsRefusal + "not valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempConfig temp;
    const auto path = temp.root / "zorv" / c.file;
    temp.write(path, c.text);

    EXPECT_EQ(c.read(), c.file + ": " + c.read_why);

    const auto failed = c.change();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind, settings_store::IoErrorKind::invalid_data);
    EXPECT_TRUE(failed->message.starts_with(c.refusal)) << failed->message;
    EXPECT_EQ(TempConfig::read(path), c.text);
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(c.file + ".invalid-")) << entry.path();
    }

    // Mended, it reads and takes the change.
    temp.write(path, "{}");
    EXPECT_EQ(c.read(), std::nullopt);
    EXPECT_FALSE(c.change().has_value());
  }
}

TEST(DesktopControlsConfig, SavesTheVimSwitchAndKeepsOtherMembers) {
  TempConfig temp;
  EXPECT_FALSE(DesktopControlsConfig::load().vim_navigation);
  const auto path = temp.root / "zorv" / "desktop-controls.json";
  temp.write(path, R"({"version":1,"edge_swipe":true,"vim_navigation":"yes"})");
  EXPECT_FALSE(DesktopControlsConfig::load().vim_navigation);  // not a boolean

  ASSERT_TRUE(DesktopControlsConfig{.vim_navigation = true}.save());
  EXPECT_TRUE(DesktopControlsConfig::load().vim_navigation);
  EXPECT_NE(TempConfig::read(path).find("\"edge_swipe\": true"), std::string::npos);
}

}  // namespace shortcut_config_test
