/*
 * Keeps a per-thread count of live marks, which `marked` reads and which makes the checking
 * build's `refuse_wait` print a message and abort when it is not zero.
 */
#include "base/interface_thread.hpp"

#ifdef ZORV_CHECK_INTERFACE_WAITS
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif
#endif

namespace base::interface_thread {
namespace {

// A count and not a flag, so ending an inner mark leaves the outer one in force.
thread_local int t_marks = 0;

}  // namespace

Mark::Mark() { ++t_marks; }

Mark::~Mark() { --t_marks; }

bool marked() { return t_marks > 0; }

#ifdef ZORV_CHECK_INTERFACE_WAITS

void refuse_wait(const char* call) {
  if (t_marks == 0) return;
  (void)std::fprintf(stderr, "the interface thread called %s, which can wait on another program\n", call);
#if defined(__SANITIZE_ADDRESS__)
  // Where it was called from is what mends it.
  __sanitizer_print_stack_trace();
#endif
  (void)std::fflush(stderr);
  std::abort();
}

#endif

}  // namespace base::interface_thread
