#pragma once
// A fault of the program itself (an invariant broken by its own code, never by outside input):
// said on standard error, then the program stops, since no answer it could still give is right.
#include <cstdio>
#include <cstdlib>

namespace ui {

[[noreturn]] inline void program_fault(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

}  // namespace ui
