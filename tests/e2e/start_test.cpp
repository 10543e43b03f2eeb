// Starting the built program as a person or the desktop does: two starts at the same moment
// leave one program others can reach.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "settings_home.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kNotToTheFront = "is already running but did not come to the front";

std::string text_of(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string describe(const std::optional<int>& status) {
  if (!status) return "still running";
  if (WIFEXITED(*status)) return "exit " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) return "signal " + std::to_string(WTERMSIG(*status));
  return "status " + std::to_string(*status);
}

// Two serving starts of the program in a fresh runtime folder, the second `offset` after the first.
struct StartPair {
  milliseconds offset;
  SettingsHome home;
  std::unique_ptr<Process> first;
  std::unique_ptr<Process> second;

  [[nodiscard]] fs::path log(int which) const { return home.dir() / ("start-" + std::to_string(which) + ".log"); }
  void start(int which) {
    const Env env = home.env_with({{"ZORV_UI_BACKEND", "headless"}, {"ZORV_HEADLESS_SERVE", "1"}});
    (which == 1 ? first : second) = std::make_unique<Process>(std::vector<std::string>{ZORV_SETTINGS_BINARY}, env,
                                                              log(which).string());
  }
  // The start that has ended, once one has.
  [[nodiscard]] int ended() const {
    if (first->wait_exit(milliseconds(0))) return 1;
    if (second->wait_exit(milliseconds(0))) return 2;
    return 0;
  }
};

TEST(SettingsStart, TwoServingStartsAtOnceLeaveOneProgramOthersReach) {
  // Three rounds; in each, every offset runs at once in its own runtime folder, so the whole
  // table costs about three program starts.
  const std::vector<milliseconds> offsets = {milliseconds(0), milliseconds(5), milliseconds(20), milliseconds(50),
                                             milliseconds(100)};
  for (int round = 1; round <= 3; ++round) {
    std::vector<std::unique_ptr<StartPair>> pairs;
    for (const auto offset : offsets) {
      pairs.push_back(std::make_unique<StartPair>());
      pairs.back()->offset = offset;
    }
    // The pairs begin 3 ms apart; every start is made at its own time, in time order.
    struct Launch {
      Clock::time_point at;
      StartPair* pair;
      int which;
    };
    std::vector<Launch> launches;
    const auto t0 = Clock::now() + milliseconds(20);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const auto base = t0 + milliseconds(3 * static_cast<int>(i));
      launches.push_back({base, pairs[i].get(), 1});
      launches.push_back({base + pairs[i]->offset, pairs[i].get(), 2});
    }
    std::ranges::stable_sort(launches, {}, &Launch::at);
    for (const auto& launch : launches) {
      std::this_thread::sleep_until(launch.at);
      launch.pair->start(launch.which);
      ASSERT_TRUE((launch.which == 1 ? launch.pair->first : launch.pair->second)->started());
    }
    // A start hands over or gives up within its hand-over limit once it runs; a sanitizer build
    // takes about a second and a half to get there when ten start together.
    const auto deadline = Clock::now() + std::chrono::seconds(12);
    for (const auto& pair : pairs) {
      while (pair->ended() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(20));
    }
    // The client takes most of a second to start in this build; the five ask at once.
    std::vector<std::future<Finished>> lists;
    for (const auto& pair : pairs) {
      lists.push_back(std::async(std::launch::async, [&home = pair->home] {
        return home.action({"list"}, std::chrono::seconds(10));
      }));
    }
    std::size_t index = 0;
    for (const auto& pair : pairs) {
      SCOPED_TRACE("round " + std::to_string(round) + ", second start " + std::to_string(pair->offset.count()) +
                   " ms after the first");
      const int ended = pair->ended();
      ASSERT_NE(ended, 0) << "both starts still run";
      Process& gone = ended == 1 ? *pair->first : *pair->second;
      Process& running = ended == 1 ? *pair->second : *pair->first;
      const auto status = gone.wait_exit(milliseconds(0));
      const std::string said = text_of(pair->log(ended));
      ASSERT_TRUE(status && WIFEXITED(*status)) << describe(status) << "\n" << said;
      if (WEXITSTATUS(*status) == 1) {
        EXPECT_NE(said.find(kNotToTheFront), std::string::npos) << said;
      } else {
        EXPECT_EQ(WEXITSTATUS(*status), 0) << said;
      }
      const Finished listed = lists[index++].get();
      EXPECT_EQ(listed.status, 0) << listed.out;
      EXPECT_NE(listed.out.find("settings.section:"), std::string::npos) << listed.out;
      EXPECT_FALSE(running.wait_exit(milliseconds(0)))
          << "the remaining program ended: " << text_of(pair->log(ended == 1 ? 2 : 1));
    }
    // The programs left running are killed with their handles; their folders go with them.
  }
}

}  // namespace
}  // namespace e2e
