#pragma once
// Desktop navigation switches that are not shortcuts. Kept in
// "<config dir>/zorv/desktop-controls.json" as {"version": 1, "vim_navigation": <bool>}; other
// members of the file are left as they are when it is saved.
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "settings_store/io_error.hpp"

namespace settings_store::hardware {

inline constexpr std::string_view kDesktopControlsFile = "desktop-controls.json";

struct DesktopControlsConfig {
  // H J K L move the view the way the arrow shortcuts do.
  bool vim_navigation = false;

  // The stored switches; the defaults without a file or when it cannot be read or parsed.
  [[nodiscard]] static DesktopControlsConfig load();
  [[nodiscard]] static DesktopControlsConfig load_from(const std::filesystem::path& path);
  [[nodiscard]] std::expected<void, IoError> save() const;
  [[nodiscard]] std::expected<void, IoError> save_to(const std::filesystem::path& path) const;
};

[[nodiscard]] std::optional<std::filesystem::path> desktop_controls_path();

}  // namespace settings_store::hardware
