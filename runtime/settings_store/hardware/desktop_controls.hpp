#pragma once
// Desktop navigation switches that are not shortcuts. Kept in
// "<config dir>/zorv/desktop-controls.json" as {"version": 1, "vim_navigation": <bool>}; other
// members of the file are left as they are when it is saved.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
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
  // As `load`, but a file that cannot be read or parsed is "desktop-controls.json: <why>", not
  // the defaults: for a reader that must not show the defaults as what is stored.
  [[nodiscard]] static std::expected<DesktopControlsConfig, std::string> read();
  [[nodiscard]] static std::expected<DesktopControlsConfig, std::string> read_from(const std::filesystem::path& path);
  // Writes the switches under the file's lock. A file that does not parse is neither changed nor
  // put aside: the save fails with kind invalid_data, naming the file and why.
  [[nodiscard]] std::expected<void, IoError> save() const;
  [[nodiscard]] std::expected<void, IoError> save_to(const std::filesystem::path& path) const;
};

[[nodiscard]] std::optional<std::filesystem::path> desktop_controls_path();

// Why a change of the switches was not made over a file that does not read, `why` being what
// `read` failed with.
[[nodiscard]] std::string unread_controls_refusal(std::string_view why);

}  // namespace settings_store::hardware
