#pragma once
// Who keeps the key of the credential vault. The desktop's Secret Service when it answers with an
// unlocked collection; otherwise an owner-only key file of our own. There is no built-in key: a
// vault whose key cannot be had is never deciphered with anything else.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "base/secret_buffer.hpp"

namespace accounts {

// Stored in the vault's header, so a vault reopens with the custody that holds its key.
enum class KeyCustodyKind : std::uint8_t { secret_service = 1, local_key = 2 };

inline constexpr std::size_t kVaultKeyBytes = 32;
// How long the Secret Service may take to answer before it counts as absent.
inline constexpr std::chrono::milliseconds kSecretServiceTimeout{2000};

struct KeyLookup {
  enum class Status : std::uint8_t {
    found,        // `key` holds the vault key
    absent,       // the custody answers but keeps no key for this vault (never made, or lost)
    unavailable,  // the custody cannot be asked now (no session bus, locked, not answering)
  };
  Status status = Status::unavailable;
  base::SecretBuffer key;
  std::string why;  // for unavailable and errors; never holds key material
};

class KeyCustody {
 public:
  virtual ~KeyCustody() = default;
  [[nodiscard]] virtual KeyCustodyKind kind() const = 0;
  // The key kept for the vault.
  [[nodiscard]] virtual KeyLookup load() = 0;
  // The key kept for the vault, made and stored first when there is none.
  [[nodiscard]] virtual std::expected<base::SecretBuffer, std::string> obtain() = 0;
};

// A key file of 32 random bytes, mode 0600, in its own 0700 folder.
[[nodiscard]] std::shared_ptr<KeyCustody> local_key_custody(const std::filesystem::path& key_dir);
// The key as an item of the Secret Service's default collection, found by the vault's path.
[[nodiscard]] std::shared_ptr<KeyCustody> secret_service_custody(const std::filesystem::path& vault_path);

// The two custodies a vault may use.
struct KeyCustodies {
  std::shared_ptr<KeyCustody> secret_service;
  std::shared_ptr<KeyCustody> local;
};

}  // namespace accounts
