#pragma once
// A quick bracket count outside strings, for text that a recursive parser or printer is about
// to walk: nesting too deep for its stack is refused before anything is built.
#include <cstddef>
#include <string_view>

namespace base::json {

// True when arrays and objects in `text` nest deeper than `max_depth`.
[[nodiscard]] bool nests_deeper_than(std::string_view text, std::size_t max_depth);

}  // namespace base::json
