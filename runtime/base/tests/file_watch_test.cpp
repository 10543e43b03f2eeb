#include "base/file_watch.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace file_watch_test {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// One watch, a thread that waits on it and counts what it is told, and a writer that does to the
// file and its neighbours what programs do: the watch starts before the file's folders exist.
TEST(FileWatch, ReportsChangesOfItsFileAloneFromBeforeItsFolderExistsUntilStopped) {
  std::string pattern = (fs::temp_directory_path() / "file-watch-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const fs::path folder = dir / "config" / "zorv";
  const fs::path file = folder / "settings.json";
  const auto put = [](const fs::path& path, const std::string& text) { std::ofstream(path) << text; };
  const auto replace = [&](const fs::path& path, const std::string& text) {
    put(fs::path(path) += ".new", text);
    fs::rename(fs::path(path) += ".new", path);
  };

  auto opened = base::FileWatch::open(file);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  const std::shared_ptr<base::FileWatch> watch = *opened;
  std::atomic<int> reports{0};
  std::atomic<bool> ended{false};
  std::thread waiter([watch, &reports, &ended] {
    while (watch->wait()) ++reports;
    ended = true;
  });
  // However the test ends, the waiting thread does too.
  struct Join {
    std::thread& thread;
    base::FileWatch& watch;
    ~Join() {
      watch.stop();
      if (thread.joinable()) thread.join();
    }
  } join{waiter, *watch};

  struct Step {
    const char* what;
    std::function<void()> act;
    bool reported;
  };
  const Step steps[] = {
      {"a folder above the file's appears", [&] { fs::create_directory(dir / "config"); }, false},
      {"the folder and the file appear",
       [&] {
         fs::create_directory(folder);
         replace(file, "{}");
       },
       true},
      {"another file of the folder is replaced", [&] { replace(folder / "shortcuts.json", "{}"); }, false},
      {"the lock file beside it is written", [&] { put(fs::path(file) += ".lock", ""); }, false},
      {"the file is replaced by a rename", [&] { replace(file, R"({"appearance":{"theme":"Light"}})"); }, true},
      {"the file is written in place", [&] { put(file, R"({"appearance":{"theme":"Dark"}})"); }, true},
      {"the file is removed", [&] { fs::remove(file); }, true},
      {"the folder is removed with what else it held", [&] { fs::remove_all(folder); }, true},
      {"the folder comes back with the file",
       [&] {
         fs::create_directory(folder);
         replace(file, "{}");
       },
       true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // What the step before caused has been told by now.
    std::this_thread::sleep_for(100ms);
    const int before = reports;
    step.act();
    if (step.reported) {
      EXPECT_TRUE(eventually([&] { return reports > before; }, 2s)) << "not reported";
    } else {
      std::this_thread::sleep_for(300ms);
      EXPECT_EQ(reports, before) << "reported a change the file did not have";
    }
  }

  // A wait that blocks ends when another thread stops the watch.
  watch->stop();
  EXPECT_TRUE(eventually([&] { return ended.load(); }, 1s)) << "the wait did not end";
  EXPECT_FALSE(watch->wait()) << "a wait after the stop blocked or reported";
  fs::remove_all(dir);
}

}  // namespace file_watch_test
