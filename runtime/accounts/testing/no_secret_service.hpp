#pragma once
// A key custody that stands for a Secret Service never reached: the vault then keeps its key in
// the local key file. For tests whose own process must not reach the person's session bus.
#include <expected>
#include <string>

#include "accounts/key_custody.hpp"
#include "base/secret_buffer.hpp"

namespace accounts::testing {

class NoSecretService final : public KeyCustody {
 public:
  KeyCustodyKind kind() const override { return KeyCustodyKind::secret_service; }
  KeyLookup load() override { return {.why = "no Secret Service"}; }
  std::expected<base::SecretBuffer, std::string> obtain() override {
    return std::unexpected(std::string("no Secret Service"));
  }
};

}  // namespace accounts::testing
