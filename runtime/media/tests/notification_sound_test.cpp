/*
 * Checks how the back end for notification sounds is chosen, by two separate routes: from the
 * programs found on a search path, and from the name stored in a simulated device's "audio"
 * section. The first route uses small script files in a temporary directory, and nothing is
 * played.
 */
#include "media/notification_sound.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sim_device/tests/temp_dir.hpp"

namespace notification_sound_test {

namespace fs = std::filesystem;
using media::notification_sound::SoundBackend;
using sim_device::Device;
using sim_device::Json;
using sim_device::testing::TempDir;

void make_program(const fs::path& path, fs::perms perms = fs::perms::owner_all) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  // Permissions are set last: the temporary stream has closed by then, so even a file meant to be
  // read-only could be written first.
  fs::permissions(path, perms);
}

TEST(NotificationSound, TheSoundThemePlayerWinsOverTheSessionRouteOnTheSearchPath) {
  TempDir dir;
  const fs::path theme = dir.path() / "theme";
  const fs::path route = dir.path() / "route";
  make_program(theme / "canberra-gtk-play");
  make_program(route / "pw-play");
  make_program(dir.path() / "plain" / "pw-play", fs::perms::owner_read);  // not executable
  struct Case {
    std::string search_path;
    SoundBackend expected;
  };
  // In the first case the route directory stands first on the path, yet the theme player wins: the
  // kind of player outranks directory order. An unexecutable pw-play counts as absent, and an
  // empty path finds nothing.
  const Case cases[] = {
      {route.string() + ":" + theme.string(), SoundBackend::sound_theme},
      {route.string(), SoundBackend::session_route},
      {(dir.path() / "plain").string(), SoundBackend::none},
      {"", SoundBackend::none},
  };
  for (const auto& c : cases) EXPECT_EQ(media::notification_sound::sound_backend_on_path(c.search_path), c.expected) << c.search_path;
}

TEST(NotificationSound, TheSimulatedDeviceNamesTheBackEnd) {
  TempDir dir;
  const Device device(dir.path() / "device.json");
  // The built-in device plays through the sound theme.
  EXPECT_EQ(media::notification_sound::sound_backend_of_device(device), SoundBackend::sound_theme);
  struct Case {
    // Held as Json rather than a string so that a value of the wrong type, 42, can be stored too.
    // It must read as the sound theme, the same as when nothing is named.
    Json named;
    SoundBackend expected;
  };
  const Case cases[] = {
      {"session_route", SoundBackend::session_route},
      {"none", SoundBackend::none},
      {"sound_theme", SoundBackend::sound_theme},
      {42, SoundBackend::sound_theme},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(device.update("audio", [&](Json& s) -> std::expected<void, std::string> {
      s["notification_sound"] = c.named;
      return {};
    }));
    EXPECT_EQ(media::notification_sound::sound_backend_of_device(device), c.expected) << c.named.dump();
  }
}

}  // namespace notification_sound_test
