// The Mouse & Keyboard and Keyboard Shortcuts sections served by the built Settings program to the
// built zorv-action client, as another program uses them: an input request runs and ends in one
// outcome the settings document agrees with, and preference writes made while another pane is
// shown are saved before they are answered, and shown once Keyboard Shortcuts opens.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "serving.hpp"

namespace e2e {
namespace input_serving_test {

constexpr std::string_view kInput = "settings.section:mouse_keyboard";
constexpr std::string_view kShortcuts = "settings.section:keyboard_shortcuts";
constexpr std::string_view kSound = "settings.section:sound";

class ServingInput : public ServingTest {
 protected:
  [[nodiscard]] nlohmann::json saved_input() const { return saved_settings("input"); }
  [[nodiscard]] std::filesystem::path config(std::string_view name) const {
    return home.dir() / "config" / "zorv" / name;
  }
};

TEST_F(ServingInput, MouseSpeedRunsThenSucceedsAndASourceIsAdded) {
  auto run = invoke(kInput, {"mouse-speed", "value=0.7"});
  ASSERT_EQ(run.status, 0) << run.out;
  const auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 2U) << run.out;
  EXPECT_EQ(lines[0], "running");
  EXPECT_EQ(lines[1], "succeeded: mouse speed updated");
  EXPECT_DOUBLE_EQ(saved_input().value("mouse_pointer_speed", -1.0), 0.7);

  // The runner takes the next request: a source from the installed catalogue.
  run = invoke(kInput, {"add-source", "label=German"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("succeeded"), std::string::npos) << run.out;
  const auto sources = saved_input().value("keyboard_layouts", nlohmann::json::array());
  EXPECT_NE(std::find(sources.begin(), sources.end(), "de"), sources.end()) << sources.dump();
  // The catalogue now offers the new source as an item.
  const auto listed = home.action({"list"});
  EXPECT_NE(listed.out.find("settings.input-source:de"), std::string::npos);
}

// A settings file emptied while the program runs is an empty document: the next save writes the
// speed into it and leaves no copy of the empty text beside it.
TEST_F(ServingInput, AnEmptiedSettingsFileTakesTheNextSaveWithoutACopyAside) {
  const auto document = config("settings.json");
  for (const double speed : {0.4, 0.6}) {
    std::filesystem::create_directories(document.parent_path());
    std::ofstream(document, std::ios::trunc).close();
    ASSERT_EQ(std::filesystem::file_size(document), 0U);
    const auto run = invoke(kInput, {"mouse-speed", fmt::format("value={}", speed)});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(lines_of(run.out).back(), "succeeded: mouse speed updated");
    EXPECT_DOUBLE_EQ(saved_input().value("mouse_pointer_speed", -1.0), speed);
  }
  for (const auto& entry : std::filesystem::directory_iterator(document.parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("settings.json.invalid-")) << entry.path();
  }
}

TEST_F(ServingInput, ShortcutsSetWhileSoundIsShownAreSavedAtOnceAndKeptWhenKeyboardShortcutsOpens) {
  auto run = invoke(kSound, {"open"});
  ASSERT_EQ(run.status, 0) << run.out;
  run = invoke(kShortcuts, {"help", "choice=Super+H"});
  ASSERT_EQ(run.status, 0) << run.out;
  run = invoke(kShortcuts, {"vim-mode"});
  ASSERT_EQ(run.status, 0) << run.out;
  // Both are in their files before the answer, with the pane closed...
  EXPECT_NE(read_json(config("shortcuts.json")).dump().find("\"4\":\"Super+H\""), std::string::npos)
      << read_json(config("shortcuts.json")).dump();
  EXPECT_TRUE(read_json(config("desktop-controls.json")).value("vim_navigation", false));

  // ...and opening the pane keeps them.
  run = invoke(kShortcuts, {"open"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(eventually([&] { return read_json(config("shortcuts.json")).dump().find("\"4\":\"Super+H\"") != std::string::npos; }))
      << read_json(config("shortcuts.json")).dump();
  EXPECT_TRUE(eventually([&] { return read_json(config("desktop-controls.json")).value("vim_navigation", false); }))
      << read_json(config("desktop-controls.json")).dump();

  // The Vim toggle now offers to turn navigation off: it follows the saved flag.
  const auto listed = home.action({"--json", "list"});
  EXPECT_NE(listed.out.find("Turn off Vim-style desktop navigation"), std::string::npos);
}

}  // namespace input_serving_test
}  // namespace e2e
