/*
 * Decides from the environment and one socket check whether a session bus exists, and writes the
 * disabling address only when neither shows one, so an address already set is kept.
 */
#include "base/session_bus.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "base/environment.hpp"

namespace base {

bool session_bus_present() {
  if (environment::non_empty_value("DBUS_SESSION_BUS_ADDRESS")) return true;
  const auto runtime = environment::absolute_path("XDG_RUNTIME_DIR");
  if (!runtime) return false;
  struct stat st {};
  return ::stat((*runtime / "bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

void never_start_a_session_bus() {
  if (!session_bus_present()) ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

}  // namespace base
