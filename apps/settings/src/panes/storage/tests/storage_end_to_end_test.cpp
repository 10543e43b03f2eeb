// The Storage pane inside the real root widget over the simulated device: its tool buttons act
// from a click in the window, as from another program's request.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "os_actions/tool_intent.hpp"
#include "panes/storage/storage_pane.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/root_window.hpp"
#include "pane_support/workers.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "sim_device/device.hpp"
#include "zorv_ui/testing/tree.hpp"

namespace storage_end_to_end_test {

namespace fs = std::filesystem;
using os_actions::tool_intent::ToolIntent;

class StorageEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_STATE_HOME", m_dir.c_str(), 1);
    // The roots the pane measures and cleans, and the synced-storage service's socket, stay in
    // this test's folder.
    ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (m_dir / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (m_dir / "run").c_str(), 1);
    fs::create_directories(m_dir / "run");
  }
  void TearDown() override {
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) ::unsetenv(name);
  }
  settings_app::testing::TempHome m_home{"storage-e2e"};
  fs::path m_dir = m_home.dir();
};

std::vector<ToolIntent> opened() {
  auto tools = os_actions::tool_intent::opened_tools();
  return tools ? *tools : std::vector<ToolIntent>{};
}

TEST_F(StorageEndToEnd, ToolButtonsOpenTheirToolFromAClick) {
  settings_app::testing::RootWindow window(settings_app::testing::RootWindow::Options{.size = {1280, 1600}});
  window.app().select_pane(settings_app::Pane::Storage);
  ASSERT_TRUE(window.until([&] { return window.shows("Open Disks"); }));

  ASSERT_TRUE(window.click(panes::storage::widget_id::kDisks));
  EXPECT_TRUE(window.until([&] { return opened() == std::vector<ToolIntent>{ToolIntent::disks()}; }));
  ASSERT_TRUE(window.click(panes::storage::widget_id::kBackups));
  EXPECT_TRUE(window.until(
      [&] { return opened() == std::vector<ToolIntent>{ToolIntent::disks(), ToolIntent::backups()}; }));
}

// The pane's buttons that change the device, as a person clicks them in the window: what the
// synced-storage service and the cache folder hold afterwards, read fresh, and what the next frame
// shows. (The tool buttons have their own test above.)
TEST_F(StorageEndToEnd, FreeAndRemoveActOnceFromAClickAndShowWhatTheyDid) {
  namespace t = zorv_ui::testing;
  const fs::path cache = m_dir / "cache" / "zorv";
  fs::create_directories(cache / "thumbnails");
  std::ofstream(cache / "thumbnails" / "a.png") << std::string(4096, 'x');
  std::ofstream(cache / "indexer.log") << std::string(2048, 'y');
  const auto synced_file = [](std::string_view path) {
    const auto device = sim_device::Device::from_env();
    const auto section = device ? device->section("synced_storage") : std::unexpected(std::string("no device"));
    if (section) {
      for (const auto& f : section->value("files", sim_device::Json::array())) {
        if (f.value("path", std::string()) == path) return f;
      }
    }
    return sim_device::Json::object();
  };

  settings_app::testing::RootWindow window;
  window.app().select_pane(settings_app::Pane::Storage);
  ASSERT_TRUE(window.until([&] {
    return t::find_by_control_id(window.root(), panes::storage::widget_id::kFree) != nullptr &&
           t::find_by_control_id(window.root(), panes::storage::widget_id::kClean) != nullptr;
  }));
  EXPECT_TRUE(window.shows("Free 820")) << "the freeable bytes of the device's synced files";

  const struct {
    std::string_view control;
    std::function<bool()> stored;
    std::string_view shown;
  } steps[] = {
      {panes::storage::widget_id::kFree,
       [&] {
         return synced_file("Documents/Quarterly report.pdf").value("local_bytes", -1) == 0 &&
                synced_file("Videos/Birthday.mp4").value("queued", false);
       },
       "1 more queued for verified background reclamation"},
      {panes::storage::widget_id::kClean, [&] { return fs::exists(cache) && fs::is_empty(cache); },
       "There is no application cache to clean."},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.control);
    ASSERT_TRUE(window.click(step.control));
    EXPECT_TRUE(window.until(step.stored)) << "the device never followed";
    EXPECT_TRUE(window.until([&] { return window.shows(step.shown); })) << "not shown: " << step.shown;
    // Done once: the button is gone until there is something to act on again.
    EXPECT_EQ(t::find_by_control_id(window.root(), step.control), nullptr);
  }
  // The synced files are read again after the pane's changes have ended.
  EXPECT_TRUE(window.until([&] { return window.shows("Nothing is safely reclaimable"); }));
}

}  // namespace storage_end_to_end_test
