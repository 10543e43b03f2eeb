#pragma once
// How the program starts: the launch descriptor handed to the runtime's launcher, and the
// headless mode that renders every pane to a PNG file when no display is there.
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "zorv_ui/launch/launch.hpp"

namespace settings_app {

inline constexpr std::uint32_t kDefaultWindowWidth = 1280;
inline constexpr std::uint32_t kDefaultWindowHeight = 800;

// The descriptor: the application id, five empty lists, the build, action-registration and
// window-size callbacks, a start check that always agrees, the runtime's persistence opener and
// the flag bytes 1, 0, 1, 1.
[[nodiscard]] zorv_ui::launch::LaunchDescriptor launch_descriptor();

// "--headless --render-dir DIR" asks for every pane rendered into DIR; none for anything else.
[[nodiscard]] std::optional<std::filesystem::path> headless_render_dir(std::span<const char* const> args);

// Renders the window once per pane, in sidebar order, as "<NN>-<pane id>.png" in `dir`, and
// prints each path. 0 when every file was written.
int render_all_panes(const std::filesystem::path& dir);

}  // namespace settings_app
