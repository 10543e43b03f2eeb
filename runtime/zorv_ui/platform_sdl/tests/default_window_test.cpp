#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "zorv_ui/platform_sdl/sdl_backend.hpp"

namespace zorv_ui::platform_sdl {
namespace {

// Sets (or with none, removes) an environment variable for one test and puts it back after.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvVar() {
    if (m_old) {
      setenv(m_name, m_old->c_str(), 1);
    } else {
      unsetenv(m_name);
    }
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

TEST(DefaultWindow, HeadlessIsChosenByNameOrWhenThereIsNoDisplay) {
  {
    EnvVar backend("ZORV_UI_BACKEND", "headless");
    const auto w = open_default_window("test", {320, 240});
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error(), "ZORV_UI_BACKEND=headless");
  }
  EnvVar display("DISPLAY", std::nullopt);
  EnvVar wayland("WAYLAND_DISPLAY", std::nullopt);
  EnvVar driver("SDL_VIDEODRIVER", std::nullopt);
  EnvVar backend("ZORV_UI_BACKEND", std::nullopt);
  const auto w = open_default_window("test", {320, 240});
  // No display at all: either SDL fails outright or it falls back to an invisible driver, which
  // must not be taken for a window.
  EXPECT_FALSE(w.has_value());
}

}  // namespace
}  // namespace zorv_ui::platform_sdl
