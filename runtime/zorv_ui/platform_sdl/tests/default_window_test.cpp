#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "base/testing/scoped_env.hpp"
#include "zorv_ui/platform_sdl/sdl_backend.hpp"

namespace zorv_ui::platform_sdl {
namespace default_window_test {

using base::testing::ScopedEnv;

TEST(DefaultWindow, HeadlessIsChosenByNameOrWhenThereIsNoDisplay) {
  {
    ScopedEnv backend("ZORV_UI_BACKEND", "headless");
    const auto w = open_default_window("test", {320, 240});
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error(), "ZORV_UI_BACKEND=headless");
  }
  ScopedEnv display("DISPLAY", std::nullopt);
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  ScopedEnv driver("SDL_VIDEODRIVER", std::nullopt);
  ScopedEnv backend("ZORV_UI_BACKEND", std::nullopt);
  const auto w = open_default_window("test", {320, 240});
  // No display at all: either SDL fails outright or it falls back to an invisible driver, which
  // must not be taken for a window.
  EXPECT_FALSE(w.has_value());
}

}  // namespace zorv_ui::platform_sdl

}  // namespace default_window_test
