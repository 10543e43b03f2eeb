#pragma once
// The API keys being typed in the Agent Models pane, one buffer per provider.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/secret_buffer.hpp"

namespace panes::agent_models {

struct KeyEntries {
  std::mutex mutex;
  std::map<std::string, base::SecretBuffer> buffers;  // by provider id
};
using SharedKeyEntries = std::shared_ptr<KeyEntries>;

// Zeroes every buffer, under the same locks every other user takes. Run when the pane goes away,
// so no typed key outlives it in memory (handles held elsewhere then see an empty text).
void wipe_key_buffers(KeyEntries& entries);

}  // namespace panes::agent_models
