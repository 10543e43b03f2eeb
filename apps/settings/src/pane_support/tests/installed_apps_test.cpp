// Listing the installed applications lists folders of the person's: the interface thread takes the
// last listing a worker made, and a listing made there ends the test build naming it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>

#include "base/interface_thread.hpp"
#include "base/testing/scoped_env.hpp"
#include "pane_support/installed_apps.hpp"
#include "sim_device/device.hpp"

namespace installed_apps_test {

namespace fs = std::filesystem;
namespace installed = settings_app::installed_apps;
using base::testing::ScopedEnv;

// Gives each test a folder of its own holding one desktop entry and one simulated device package,
// with the environment pointed at it, so the listings have known contents. m_dir is declared first
// because the other members are initialised from it. XDG_DATA_DIRS names a folder that is not
// created here, which keeps the machine's own applications out; left empty, it would fall back to
// the system folders.
class InstalledApps : public ::testing::Test {
 protected:
  InstalledApps()
      : m_dir(fs::temp_directory_path() / ("installed-apps-" + std::to_string(::getpid()))),
        m_device(sim_device::kPathEnv, (m_dir / "device.json").string()),
        m_data_home("XDG_DATA_HOME", (m_dir / "data").string()),
        m_data_dirs("XDG_DATA_DIRS", (m_dir / "none").string()) {
    // Creates m_dir on the way, which the files written below need.
    fs::create_directories(m_dir / "data" / "applications");
    std::ofstream(m_dir / "data" / "applications" / "org.example.Notes.desktop")
        << "[Desktop Entry]\nType=Application\nName=Notes\nExec=notes\n";
    const sim_device::Device device(m_dir / "device.json");
    const auto written = device.update("launcher", [](sim_device::Json& section) -> std::expected<void, std::string> {
      section["packages"] = sim_device::Json::array(
          {{{"id", "org.example.Mail"},
            {"manifest", {{"display_name", "Mail"}, {"entrypoint", {{"gui", "bin/mail"}}}}}}});
      return {};
    });
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // write is only reported here.
    EXPECT_TRUE(written) << written.error();
  }
  // The tests of one process share the same path, so what one leaves behind would reach the next.
  ~InstalledApps() override { fs::remove_all(m_dir); }

  fs::path m_dir;
  ScopedEnv m_device;
  ScopedEnv m_data_home;
  ScopedEnv m_data_dirs;
};

#ifdef ZORV_CHECK_INTERFACE_WAITS
TEST_F(InstalledApps, AListingMadeOnTheInterfaceThreadEndsTheProgramNamingIt) {
  // The checked thread is the test's own; the death test runs it in a child started afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path applications = m_dir / "data" / "applications";
  // Each name is the call the message must give, which need not be the one made: installed::read()
  // is reported as the list_installed it reaches.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"launcher::registry::list_installed", [] { (void)installed::read(); }},
      {"desktop_entry::scan", [&] { (void)desktop_entry::scan(std::span(&applications, 1)); }},
      {"desktop_entry::cache::cached_scan", [] { (void)desktop_entry::cache::cached_scan(); }},
  };
  for (const auto& [call, list] : cases) {
    SCOPED_TRACE(call);
    EXPECT_DEATH(
        {
          const base::interface_thread::Mark interface;
          list();
        },
        std::string("the interface thread called ") + call);
  }
}
#endif

TEST_F(InstalledApps, TheInterfaceThreadTakesTheLastListingAWorkerMade) {
  {
    // This mark lives only in the inner block, so settle below runs with no mark alive.
    const base::interface_thread::Mark interface;
    EXPECT_FALSE(installed::last()) << "nothing was listed yet, and nothing is listed here";
  }
  ASSERT_TRUE(installed::settle(std::chrono::seconds(10)));
  const base::interface_thread::Mark interface;
  const auto listing = installed::last();
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->packages.size(), 1U);
  EXPECT_EQ(listing->packages[0].id, "org.example.Mail");
  EXPECT_EQ(listing->display_name("org.example.Mail"), "Mail");
  // An id that is not listed comes back as its own display name.
  EXPECT_EQ(listing->display_name("org.example.Gone"), "org.example.Gone");
  ASSERT_EQ(listing->entries.size(), 1U);
  // The entry's id is its file name without ".desktop".
  EXPECT_EQ(listing->entries[0].id, "org.example.Notes");
}

}  // namespace installed_apps_test
