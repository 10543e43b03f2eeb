#pragma once
// Ed25519 and SHA-256 as the identity records use them.
//
// A secret half (the 32-byte seed) only ever lives in a `base::SecretBuffer`; it is lent to the
// signature library for the length of one call, and the library wipes its own copy when the key
// object is freed. Error texts name what failed, never a key byte.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "base/secret_buffer.hpp"

namespace zorv_user_identity::ed25519 {

inline constexpr std::size_t kSeedBytes = 32;
using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;
using Digest = std::array<std::uint8_t, 32>;

[[nodiscard]] Digest sha256(std::span<const std::uint8_t> bytes);

// False when the signature library does not take the bytes as an Ed25519 public key, or for the
// all-zero key (a point of small order that no real key pair has).
[[nodiscard]] bool is_usable_public_key(const PublicKey& key);

// True only for a valid signature of `message` by `key`.
[[nodiscard]] bool verify(const PublicKey& key, std::span<const std::uint8_t> message, const Signature& signature);

// The public half of a seed; fails when the buffer does not hold exactly 32 bytes.
[[nodiscard]] std::expected<PublicKey, std::string> public_key_of(const base::SecretBuffer& seed);

[[nodiscard]] std::expected<Signature, std::string> sign(const base::SecretBuffer& seed,
                                                         std::span<const std::uint8_t> message);

// A fresh seed from the system's random source.
[[nodiscard]] std::expected<base::SecretBuffer, std::string> generate_seed();

}  // namespace zorv_user_identity::ed25519
