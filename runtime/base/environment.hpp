#pragma once
// Reading the process environment. Whether a variable set to the empty text counts as set is
// the reader's decision, so both forms are offered by name.
#include <optional>
#include <string>
#include <string_view>

namespace base::environment {

// The variable's value as set, the empty text included; none when it is not set.
[[nodiscard]] std::optional<std::string> value(std::string_view name);

// The variable's value when it is set to a non-empty text; an empty value means unset, as the
// shell's ${NAME:-default} reads it.
[[nodiscard]] std::optional<std::string> non_empty_value(std::string_view name);

}  // namespace base::environment
