#pragma once
// A test of the Settings program as it ships: the built program serving headless in a private
// home, and the built zorv-action client talking to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"
#include "settings_home.hpp"
#include "zorv_ui/launch/window_report.hpp"

namespace e2e {

// The client's answer split into its lines ("running", then the outcome).
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The named controls of the last frame the program drew, from the window report it writes into
// `report` (started with ZORV_UI_WINDOW_REPORT naming it); none before its first frame.
inline std::vector<zorv_ui::launch::ReportedControl> drawn_controls(const std::filesystem::path& report) {
  std::ifstream in(report, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto parsed = base::json::from_text<zorv_ui::launch::WindowReport>(text);
  if (!parsed) return {};
  return std::move(parsed->controls);
}
// Whether that frame draws the control `id`, holding `value` when one is given, and taking input.
inline bool draws(const std::filesystem::path& report, std::string_view id, std::optional<std::string_view> value = {}) {
  return std::ranges::any_of(drawn_controls(report), [&](const zorv_ui::launch::ReportedControl& c) {
    return c.id == id && c.option.empty() && (!value || (c.value == *value && !c.disabled));
  });
}

// How many frames the headless program has written into `dir` (ZORV_HEADLESS_FRAMES).
inline std::size_t frames_in(const std::filesystem::path& dir) {
  std::error_code ec;
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) n += entry.path().extension() == ".png" ? 1 : 0;
  return n;
}

// The ids of the actions of resource `id` in the client's JSON listing (`--json list ...`).
inline std::vector<std::string> published_actions(const std::string& listing, const std::string& id) {
  const auto doc = nlohmann::json::parse(listing, nullptr, false);
  std::vector<std::string> actions;
  const std::function<void(const nlohmann::json&)> find = [&](const nlohmann::json& node) {
    if (node.is_object() && node.value("id", "") == id && node.contains("actions")) {
      for (const auto& spec : node["actions"]) actions.push_back(spec.value("id", ""));
    } else if (node.is_object() || node.is_array()) {
      for (const auto& value : node) find(value);
    }
  };
  find(doc);
  return actions;
}

// Starts the program for every test; a fixture that first prepares the home (a device file, files
// to find) overrides SetUp and calls `serve` when it is ready.
class ServingTest : public ::testing::Test {
 protected:
  void SetUp() override { serve(); }
  // The program stops before anything a fixture started for it (a server, a stand-in) goes away.
  void TearDown() override { settings.reset(); }

  // The program serving headless with the home's environment, where `more` adds or replaces
  // variables (`home.standins(folder)` has it run the stand-in programs in a folder); `log` takes
  // the program's log (its standard error) when given; `opens` is the section it opens on.
  void serve(const Env& more = {}, const std::optional<std::string>& log = std::nullopt,
             const std::optional<std::string>& opens = std::nullopt) {
    Env env{{"ZORV_UI_BACKEND", "headless"}, {"ZORV_HEADLESS_SERVE", "1"}};
    env.insert(env.end(), more.begin(), more.end());
    for (const auto& entry : home.env()) {
      if (std::ranges::none_of(more, [&](const auto& given) { return given.first == entry.first; })) env.push_back(entry);
    }
    std::vector<std::string> argv{ZORV_SETTINGS_BINARY};
    if (opens) argv.push_back(*opens);
    settings = std::make_unique<Process>(argv, env, log);
    ASSERT_TRUE(settings->started());
    ASSERT_TRUE(home.wait_for_socket(*settings)) << "the program never opened its action socket";
  }

  // Waits until `section` lists `item`, as a program that asks for an item first finds it: the
  // first reading of a slow list (print queues, login accounts) runs on a worker once the window
  // is open, and an item not read yet is unknown.
  void wait_listed(std::string_view section, std::string_view item) const {
    std::string listed;
    const bool found = eventually([&] {
      listed = home.action({"list", std::string(section)}).out;
      return listed.find(item) != std::string::npos;
    });
    ASSERT_TRUE(found) << section << " never listed " << item << ":\n" << listed;
  }

  // `zorv-action invoke <resource> <words...>` against the running program.
  [[nodiscard]] Finished invoke(std::string_view resource, const std::vector<std::string>& words) const {
    std::vector<std::string> args = {"invoke", std::string(resource)};
    args.insert(args.end(), words.begin(), words.end());
    return home.action(args);
  }

  // One section of the settings document the program saved; an empty object while there is none.
  [[nodiscard]] nlohmann::json saved_settings(std::string_view section) const {
    const nlohmann::json doc = read_json(home.dir() / "config" / "zorv" / "settings.json");
    if (!doc.is_object()) return nlohmann::json::object();
    return doc.value(std::string(section), nlohmann::json::object());
  }

  SettingsHome home;
  std::unique_ptr<Process> settings;
};

}  // namespace e2e
