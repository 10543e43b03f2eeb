/*
 * Wraps OpenSSL's EVP interface for SHA-256, Ed25519 signatures and new seeds. Each operation
 * builds the key and context objects it needs and releases them through smart pointers, so the
 * functions share no state and need no order of calls. Verification reports every failure as
 * false, while the operations on seeds return an error text.
 */
#include "zorv_user_identity/ed25519.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "base/zeroing_allocator.hpp"

namespace zorv_user_identity::ed25519 {
namespace {

// These deleters let unique_ptr release the OpenSSL objects on every return path, early errors
// included.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

Pkey public_pkey(const PublicKey& key) {
  // The result is empty when OpenSSL refuses the bytes, so callers test it before use.
  return Pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
}

// The private key object for a seed. The seed is lent only inside with_text; OpenSSL keeps its
// own copy, which EVP_PKEY_free clears.
std::expected<Pkey, std::string> private_pkey(const base::SecretBuffer& seed) {
  return seed.with_text([](std::string_view bytes) -> std::expected<Pkey, std::string> {
    // The length check for both public_key_of and sign, which pass their seed here unchecked.
    if (bytes.size() != kSeedBytes) return std::unexpected(std::string("signing key has the wrong length"));
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                          reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    if (!key) return std::unexpected(std::string("signing key could not be loaded"));
    return key;
  });
}

}  // namespace

Digest sha256(std::span<const std::uint8_t> bytes) {
  Digest out{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr);
  return out;
}

bool is_usable_public_key(const PublicKey& key) {
  if (std::all_of(key.begin(), key.end(), [](std::uint8_t b) { return b == 0; })) return false;
  return public_pkey(key) != nullptr;
}

bool verify(const PublicKey& key, std::span<const std::uint8_t> message, const Signature& signature) {
  const Pkey pkey = public_pkey(key);
  if (!pkey) return false;
  const MdCtx ctx(EVP_MD_CTX_new());
  // The digest argument stays null because Ed25519 hashes the message itself, and OpenSSL takes no
  // separate digest for it.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means a match. OpenSSL returns 0 for a mismatch and may return a negative value for
  // other errors, which a plain truth test would accept.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

std::expected<PublicKey, std::string> public_key_of(const base::SecretBuffer& seed) {
  auto pkey = private_pkey(seed);
  if (!pkey) return std::unexpected(pkey.error());
  PublicKey out{};
  // Goes in as the room available and comes back as the bytes written, hence the comparison after
  // the call.
  std::size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(pkey->get(), out.data(), &length) != 1 || length != out.size()) {
    return std::unexpected(std::string("public key could not be derived"));
  }
  return out;
}

std::expected<Signature, std::string> sign(const base::SecretBuffer& seed, std::span<const std::uint8_t> message) {
  auto pkey = private_pkey(seed);
  if (!pkey) return std::unexpected(pkey.error());
  const MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey->get()) != 1) {
    return std::unexpected(std::string("signing could not start"));
  }
  Signature out{};
  std::size_t length = out.size();
  // Signing is done in one call because Ed25519 needs the whole message at once; OpenSSL offers no
  // update steps for it.
  if (EVP_DigestSign(ctx.get(), out.data(), &length, message.data(), message.size()) != 1 || length != out.size()) {
    return std::unexpected(std::string("signing failed"));
  }
  return out;
}

std::expected<base::SecretBuffer, std::string> generate_seed() {
  std::array<unsigned char, kSeedBytes> bytes{};
  if (RAND_priv_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return std::unexpected(std::string("no random bytes for a new key"));
  }
  base::SecretBuffer seed(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // The stack array is a second copy of the seed. It can be wiped only after the SecretBuffer has
  // been built from it.
  base::secure_wipe(bytes.data(), bytes.size());
  return seed;
}

}  // namespace zorv_user_identity::ed25519
