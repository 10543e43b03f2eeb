// The pictures of `zorv-settings --headless --render-dir` show what the window shows: the render
// chooses every service as the serving program does in the same environment (the same "chosen"
// and "unavailable" lines in the log), and reads the services it chose for the pictures.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "nmcli_stand_in.hpp"
#include "serving.hpp"

namespace e2e {
namespace pictures_test {

namespace fs = std::filesystem;

// Each service's choice as the log gives it: the lines of the backend choice that name a
// device, without their level (a choice logged twice counts once).
std::set<std::string> choices_in(const std::string& log) {
  std::set<std::string> out;
  for (const auto& line : lines_of(log)) {
    if (line.find("op=choose-backends") == std::string::npos || line.find(" device=") == std::string::npos) continue;
    const auto message = line.find("message=");
    if (message != std::string::npos) out.insert(line.substr(message));
  }
  return out;
}

struct Environment {
  std::string name;
  bool named_device;
};

TEST(PanePictures, TheRenderChoosesEachServiceAsTheWindowDoesAndReadsWhatItChose) {
  const Environment environments[] = {
      {"a named device, NetworkManager's client in the stand-in folder", true},
      {"no device named, no bus and no audio server answering", false},
  };
  for (const auto& e : environments) {
    SCOPED_TRACE(e.name);
    SettingsHome home;
    const fs::path standins = home.dir() / "standins";
    StandInFolder(standins).script("nmcli", kNmcliStandIn);
    std::ofstream(standins / "wifi") << "enabled\n";
    const fs::path no_audio = home.dir() / "pipewire";
    fs::create_directories(no_audio);
    Env more = e.named_device ? home.standins(standins) : home.machine_services();
    more.emplace_back("PIPEWIRE_RUNTIME_DIR", no_audio.string());
    Env env = more;
    for (const auto& entry : home.env()) {
      if (std::ranges::none_of(more, [&](const auto& given) { return given.first == entry.first; })) env.push_back(entry);
    }

    const fs::path pictures = home.dir() / "pictures";
    const fs::path render_log = home.dir() / "render.log";
    {
      Process render({ZORV_SETTINGS_BINARY, "--headless", "--render-dir", pictures.string()}, env, render_log.string());
      ASSERT_TRUE(render.started());
      const auto status = render.wait_exit(std::chrono::seconds(240));
      ASSERT_TRUE(status) << "the render did not end";
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << file_text(render_log);
    }
    EXPECT_TRUE(fs::exists(pictures / "01-network.png"));
    EXPECT_TRUE(fs::exists(pictures / "16-users.png"));
    const auto rendered = choices_in(file_text(render_log));
    ASSERT_FALSE(rendered.empty()) << file_text(render_log);
    if (e.named_device) {
      // The pictures read NetworkManager, through the stand-in, as the window would.
      const std::string calls = file_text(standins / "calls");
      EXPECT_NE(calls.find("-t -f RUNNING general"), std::string::npos) << calls;
      EXPECT_NE(calls.find("-t -f DEVICE,TYPE,STATE,CONNECTION device"), std::string::npos) << calls;
    } else {
      EXPECT_FALSE(fs::exists(home.dir() / "state" / "zorv" / "simulated-device.json"));
    }

    const fs::path serve_log = home.dir() / "serve.log";
    Env serving{{"ZORV_UI_BACKEND", "headless"}, {"ZORV_HEADLESS_SERVE", "1"}};
    serving.insert(serving.end(), env.begin(), env.end());
    auto settings = std::make_unique<Process>(std::vector<std::string>{ZORV_SETTINGS_BINARY}, serving, serve_log.string());
    ASSERT_TRUE(settings->started());
    ASSERT_TRUE(home.wait_for_socket(*settings));
    std::set<std::string> served;
    EXPECT_TRUE(eventually(
        [&] {
          served = choices_in(file_text(serve_log));
          return served == rendered;
        },
        std::chrono::seconds(40)))
        << "render:\n" << fmt::format("{}", fmt::join(rendered, "\n")) << "\nserving:\n"
        << fmt::format("{}", fmt::join(served, "\n"));
    settings.reset();
  }
}

}  // namespace pictures_test
}  // namespace e2e
