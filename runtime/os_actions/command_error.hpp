#pragma once
// What a failed command says, as one line for a service's error: its standard error with line
// breaks and tabs turned into single spaces and other control characters left out; when it wrote
// nothing, how it ended, under the program's own name.
#include <string>
#include <string_view>

#include "base/bounded_command.hpp"

namespace os_actions {

// `program` is the path or name the command ran as; only its last part is shown.
[[nodiscard]] std::string command_error_text(std::string_view program, const bounded_command::Result& out);

}  // namespace os_actions
