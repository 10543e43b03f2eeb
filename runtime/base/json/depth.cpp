/*
 * Scans once with a counter and two flags, allocating nothing and checking no grammar.
 */
#include "base/json/depth.hpp"

namespace base::json {

bool nests_deeper_than(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A surplus closer is ignored at zero; the unsigned counter would otherwise wrap and exceed
      // the limit.
      --depth;
    }
  }
  return false;
}

}  // namespace base::json
