/*
 * Overwrites the typed keys in place under the mutex; the map entries themselves stay.
 */
#include "lib/key_entries.hpp"

namespace panes::agent_models {

void wipe_key_buffers(KeyEntries& entries) {
  std::lock_guard lock(entries.mutex);
  for (auto& [provider, buffer] : entries.buffers) buffer.zero();
}

}  // namespace panes::agent_models
