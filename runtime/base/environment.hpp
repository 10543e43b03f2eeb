#pragma once
// Reading the process environment. Whether a variable set to the empty text counts as set is
// the reader's decision, so both forms are offered by name.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace base::environment {

// The variable's value as set, the empty text included; none when it is not set.
[[nodiscard]] std::optional<std::string> value(std::string_view name);

// The variable's value when it is set to a non-empty text; an empty value means unset, as the
// shell's ${NAME:-default} reads it.
[[nodiscard]] std::optional<std::string> non_empty_value(std::string_view name);

// The variable's value as a folder or file when it is an absolute path. An empty or relative value
// means unset, as the XDG base-directory rules read $XDG_CONFIG_HOME and the like: a relative one
// would resolve against whatever the working directory happens to be.
[[nodiscard]] std::optional<std::filesystem::path> absolute_path(std::string_view name);

}  // namespace base::environment
