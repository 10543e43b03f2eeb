// Changes a work place starts on a shared file's writer: they reach the writer in the order they
// start, a change of a key whose change runs waits in the place, and the newest of those waiting
// is the one carried out.
#include "pane_support/work_place.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pane_support/file_writers.hpp"
#include "settings_app/testing/held_writer.hpp"

namespace work_place_writer_test {

namespace fw = settings_app::file_writers;
using namespace std::chrono_literals;
using Result = std::expected<std::string, std::string>;

TEST(WorkPlaceOnAFilesWriter, ChangesReachTheWriterInTheOrderAskedAndTheLastOfAKeyWins) {
  settings_app::testing::HeldWriter held;
  settings_app::WorkPlace place;
  std::mutex mutex;
  std::vector<std::string> written;
  std::vector<std::string> finished;
  const auto ask = [&](std::string key, std::string value) {
    return place.change_on<settings_app::PaneWidget>(
        fw::spawner(fw::SharedFile::settings), key,
        [&mutex, &written, value]() -> Result {
          const std::lock_guard lock(mutex);
          written.push_back(value);
          return value;
        },
        [&finished](Result result, settings_app::PaneWidget* pane, collab_doc::Document* doc) {
          EXPECT_EQ(pane, nullptr);
          EXPECT_EQ(doc, nullptr);
          finished.push_back(result.value_or("failed: " + result.error()));
        });
  };

  held.hold();
  EXPECT_TRUE(ask("theme", "Nord"));
  EXPECT_TRUE(ask("contrast", "on"));
  // The theme's change waits on the writer: these wait in the place, the newer replacing the older.
  EXPECT_FALSE(ask("theme", "Light"));
  EXPECT_FALSE(ask("theme", "Dracula"));
  EXPECT_TRUE(place.queued("theme"));
  held.let_go();

  const auto end = std::chrono::steady_clock::now() + 10s;
  while (finished.size() < 3 && std::chrono::steady_clock::now() < end) {
    place.take_unattended();
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(written, (std::vector<std::string>{"Nord", "on", "Dracula"}));
  EXPECT_EQ(finished, (std::vector<std::string>{"Nord", "on", "Dracula"}));
  EXPECT_FALSE(place.changing());
}

}  // namespace work_place_writer_test
