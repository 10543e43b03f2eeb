#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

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
// chord is judged "already used" on the file as it is then. No file, or one that does not parse,
// is written whole.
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

  for (const std::string text : {"", "{not json"}) {
    SCOPED_TRACE(text.empty() ? "no file" : text);
    std::filesystem::remove(path);
    if (!text.empty()) temp.write(path, text);
    bool told_unreadable = false;
    ASSERT_TRUE(ShortcutConfig::update([&](ShortcutConfig& config, const settings_store::StoredDocument& document) {
      told_unreadable = document.unreadable;
      return config.set(4, chord("Super+H"));
    }));
    EXPECT_EQ(told_unreadable, !text.empty());
    ShortcutConfig expected = ShortcutConfig::defaults();
    ASSERT_TRUE(expected.set(4, chord("Super+H")));
    EXPECT_EQ(ShortcutConfig::load().chords, expected.chords);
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
