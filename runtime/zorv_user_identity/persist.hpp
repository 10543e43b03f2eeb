#pragma once
// This device's signing key as it lies under the identity root.
//
// The identity file set names four files; the device key is read from "device-private/keypair.bin":
// 64 bytes, the 32-byte Ed25519 seed followed by its 32-byte public key. The stored public half
// must be the one the seed gives, so a file pieced together from two keys is refused.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "base/secret_buffer.hpp"
#include "zorv_user_identity/ed25519.hpp"

namespace zorv_user_identity::persist {

struct IdentityFiles {
  std::filesystem::path user_public_key;   // "user-identity/pubkey.bin"
  std::filesystem::path user_private_key;  // "user-identity/privkey.bin"
  std::filesystem::path device_keypair;    // "device-private/keypair.bin"
  std::filesystem::path device_cert;       // "device/cert.bin"
};

struct PersistError {
  enum class Kind : std::uint8_t { NotFound, Io, InvalidFormat, KeyMismatch, Crypto };
  Kind kind = Kind::Io;
  std::string message;
  [[nodiscard]] const std::string& to_string() const { return message; }
};

// A signing key whose seed lives only in zeroing storage: dropping the key wipes it.
class DeviceSigningKey {
 public:
  DeviceSigningKey(base::SecretBuffer seed, const ed25519::PublicKey& public_key)
      : m_seed(std::move(seed)), m_public_key(public_key) {}
  DeviceSigningKey(const DeviceSigningKey&) = delete;
  DeviceSigningKey& operator=(const DeviceSigningKey&) = delete;
  DeviceSigningKey(DeviceSigningKey&&) = default;
  DeviceSigningKey& operator=(DeviceSigningKey&&) = default;

  [[nodiscard]] const ed25519::PublicKey& public_key() const { return m_public_key; }
  [[nodiscard]] std::expected<ed25519::Signature, std::string> sign(const ed25519::Digest& digest) const;

 private:
  base::SecretBuffer m_seed;
  ed25519::PublicKey m_public_key;

  friend struct DeviceSigningKeyTesting;
};

// For tests only: the storage that holds the seed.
struct DeviceSigningKeyTesting {
  static const base::SecretBuffer& seed(const DeviceSigningKey& key) { return key.m_seed; }
};

inline constexpr std::size_t kKeypairBytes = 64;

[[nodiscard]] std::expected<DeviceSigningKey, PersistError> read_device_key(const IdentityFiles& files);

// Writes the key pair file (mode 0600; its folder is created with mode 0700 when missing).
[[nodiscard]] std::expected<void, PersistError> write_device_key(const IdentityFiles& files,
                                                                 const base::SecretBuffer& seed);

}  // namespace zorv_user_identity::persist
