#pragma once
// Where the desktop keeps its per-user configuration.
#include <filesystem>
#include <optional>
#include <string_view>

namespace settings_store {

// The user's configuration directory: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config; none when neither is known.
[[nodiscard]] std::optional<std::filesystem::path> config_dir();

// The path of `name` in the desktop's configuration directory (<config dir>/zorv/<name>). The
// name may hold sub-folders ("files/accounts.json") but must stay inside that directory: an
// absolute name or one with "." or ".." components gives none.
[[nodiscard]] std::optional<std::filesystem::path> config_path(std::string_view name);

// The local settings document: config_path("settings.json").
[[nodiscard]] std::optional<std::filesystem::path> settings_path();

}  // namespace settings_store
