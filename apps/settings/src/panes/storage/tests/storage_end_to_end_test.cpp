// The Storage pane inside the real root widget over the simulated device: its tool buttons act
// from a click in the window, as from another program's request.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "os_actions/tool_intent.hpp"
#include "panes/storage/storage_pane.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/root_window.hpp"
#include "settings_app/workers.hpp"

namespace {

namespace fs = std::filesystem;
using os_actions::tool_intent::ToolIntent;

class StorageEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "storage-e2e-XXXXXX").string();
    m_dir = ::mkdtemp(tmpl.data());
    ::setenv("ZORV_SIM_DEVICE", (m_dir / "device.json").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
    ::setenv("XDG_STATE_HOME", m_dir.c_str(), 1);
  }
  void TearDown() override {
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  fs::path m_dir;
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

}  // namespace
