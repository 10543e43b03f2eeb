// What a save does to the file on disk: kept-aside copies, atomic replacement, shared lock.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "records/local_settings.hpp"
#include "records/locale.hpp"
#include "settings_store/testing/temp_config.hpp"

namespace document_safety_test {

namespace fs = std::filesystem;
using settings_app::LocalSettings;
using settings_store::testing::TempConfig;

// Collects the copies that lie beside the document, in no particular order. The folder must exist,
// because directory_iterator throws when it cannot open it.
std::vector<fs::path> kept_aside(const TempConfig& config) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(config.document().parent_path())) {
    if (entry.path().filename().string().starts_with("settings.json.invalid-")) found.push_back(entry.path());
  }
  return found;
}

TEST(SettingsDocumentSafety, UnparseableDocumentIsKeptAsideByEverySave) {
  // A NUL inside: the bytes after it would otherwise be lost without a copy.
  const std::string nul_inside = std::string("{\"audio\": {}}") + '\0' + "{\"power\": {}}";
  // Three texts fail to parse (a cut-off literal, invalid UTF-8, bytes after a NUL); 42 and [] are
  // valid JSON but not an object, and are kept aside just the same.
  const std::string broken[] = {"{\"audio\": {\"event_sounds\": tru", "{\"theme\": \"\xff\xfe\"}", "42", "[]", nul_inside};
  for (bool locale : {false, true}) {
    for (const auto& text : broken) {
      // A fresh folder and log sink per round, so the counts of one copy and one event below
      // belong to this save alone.
      TempConfig config;
      base::log::TestSink sink;
      config.write_document(text);
      auto written = locale ? settings_app::save_locale(settings_app::Locale{}) : settings_app::save_local_settings(LocalSettings{});
      ASSERT_TRUE(written) << written.error().text();
      auto aside = kept_aside(config);
      ASSERT_EQ(aside.size(), 1u) << text;
      const auto name = aside[0].filename().string();
      EXPECT_TRUE(std::ranges::all_of(name.substr(std::string("settings.json.invalid-").size()), ::isdigit)) << name;
      EXPECT_EQ(TempConfig::read(aside[0]), text);
      EXPECT_EQ(sink.events().size(), 1u);
      EXPECT_EQ(sink.events().at(0).level, base::log::Level::warn);
      auto doc = nlohmann::ordered_json::parse(config.read_document());
      // The new document starts over: version and locale make 2 members, version and the eight
      // sections make 9.
      EXPECT_EQ(doc.size(), locale ? 2u : 9u);
    }
  }
}

TEST(SettingsDocumentSafety, ReadErrorFailsTheSaveAndWritesNothing) {
  TempConfig config;
  // A folder in the document's place makes the read itself fail, unlike a missing document, which
  // a save simply creates.
  fs::create_directories(config.document());
  auto written = settings_app::save_local_settings(LocalSettings{});
  ASSERT_FALSE(written);
  EXPECT_FALSE(settings_app::save_locale(settings_app::Locale{}));
  EXPECT_TRUE(fs::is_directory(config.document()));
  EXPECT_TRUE(kept_aside(config).empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(config.document().parent_path()), fs::directory_iterator()), 2)
      << "only the document folder and the lock file";
}

// A second name for the old file still shows the old content: the document was replaced by a
// new file, never rewritten in place, so a crash mid-write cannot leave half a document.
TEST(SettingsDocumentSafety, SaveReplacesTheFileInsteadOfRewritingIt) {
  TempConfig config;
  ASSERT_TRUE(settings_app::save_local_settings(LocalSettings{}));
  // Sets a known mode, so the check at the end shows that the replacement file takes over the old
  // file's permissions.
  ASSERT_EQ(::chmod(config.document().c_str(), 0600), 0);
  const std::string before = config.read_document();
  const fs::path old_name = config.root / "old-settings.json";
  // The hard link shares the old file's inode: writing in place would change what old_name reads,
  // while a replacement leaves it alone.
  fs::create_hard_link(config.document(), old_name);
  LocalSettings changed;
  changed.display.night_light = true;
  ASSERT_TRUE(settings_app::save_local_settings(changed));
  EXPECT_EQ(TempConfig::read(old_name), before);
  EXPECT_TRUE(settings_app::load_local_settings().display.night_light);
  struct stat st {};
  ASSERT_EQ(::stat(config.document().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Two programs each load the document, change their own section and save, 200 times and at
// the same time; afterwards both sections hold their last values.
TEST(SettingsDocumentSafety, TwoProcessesSavingDifferentSectionsLoseNoUpdate) {
  TempConfig config;
  constexpr int kRounds = 200;
  auto audio_writer = [] {
    for (int i = 1; i <= kRounds; ++i) {
      // The other process may save between this load and the save below, which then holds a stale
      // copy of the other section and must not write it back.
      auto settings = settings_app::load_local_settings();
      settings.audio.output_device = "out-" + std::to_string(i);
      if (!settings_app::save_local_settings(settings)) return 1;
    }
    return 0;
  };
  auto power_writer = [] {
    for (int i = 1; i <= kRounds; ++i) {
      auto settings = settings_app::load_local_settings();
      settings.power.blank_minutes = static_cast<std::uint32_t>(i);
      if (!settings_app::save_local_settings(settings)) return 1;
      // The locale goes through its own save function into the same document. The currency cycles
      // through 0 to 8 and ends at 200 % 9 = 2.
      settings_app::Locale locale{.currency = static_cast<settings_app::Currency>(i % 9)};
      if (!settings_app::save_locale(locale)) return 1;
    }
    return 0;
  };
  // The fork comes after config is set up, so both processes work on the same document.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit skips destructors and exit handlers, so the child neither runs config's destructor nor
  // reports test results of its own.
  if (child == 0) ::_exit(audio_writer());
  const int own = power_writer();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(own, 0);
  auto settings = settings_app::load_local_settings();
  EXPECT_EQ(settings.audio.output_device, std::optional<std::string>("out-200"));
  EXPECT_EQ(settings.power.blank_minutes, static_cast<std::uint32_t>(kRounds));
  EXPECT_EQ(settings_app::load_locale().currency, static_cast<settings_app::Currency>(kRounds % 9));
}

}  // namespace document_safety_test
