/*
 * Loads and stores the device's key pair file. Reading takes in the whole file, checks its length,
 * then derives the public half from the seed and compares it with the stored one before handing
 * out a DeviceSigningKey. Writing takes only a seed and derives the public half itself, so the
 * pair it lays down agrees.
 */
#include "zorv_user_identity/persist.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/zeroing_allocator.hpp"

namespace zorv_user_identity::persist {
namespace {

// Wipes the bytes it holds when it goes out of scope, whichever way the function leaves.
template <std::size_t N>
struct WipedBytes {
  std::array<unsigned char, N> data{};
  ~WipedBytes() { base::secure_wipe(data.data(), data.size()); }
};

// Takes the error number as an argument because later calls may change errno. Only ENOENT becomes
// NotFound, so callers can tell an absent file from one that could not be read.
PersistError io_error(int err, std::string_view what, const std::filesystem::path& path) {
  const auto kind = err == ENOENT ? PersistError::Kind::NotFound : PersistError::Kind::Io;
  return PersistError{kind, fmt::format("could not {} {}: {}", what, path.string(), std::strerror(err))};
}

}  // namespace

std::expected<ed25519::Signature, std::string> DeviceSigningKey::sign(const ed25519::Digest& digest) const {
  // Ed25519 receives the 32-byte digest as its message, which is also how verify_device_cert
  // checks a signature.
  return ed25519::sign(m_seed, digest);
}

std::expected<DeviceSigningKey, PersistError> read_device_key(const IdentityFiles& files) {
  const auto& path = files.device_keypair;
  // O_NOFOLLOW makes the open fail if the last path component is a symbolic link; O_CLOEXEC keeps
  // the descriptor from programs started by exec.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(io_error(errno, "read device key", path));
  // One byte more than the format holds, to tell a long file from a full one.
  WipedBytes<kKeypairBytes + 1> buffer;
  std::size_t filled = 0;
  int read_errno = 0;
  // A single read may return fewer bytes than asked for, so this goes on until the buffer is full
  // or the file ends.
  while (filled < buffer.data.size()) {
    const ssize_t n = ::read(fd, buffer.data.data() + filled, buffer.data.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved here because close may overwrite errno before the error is built.
      read_errno = errno;
      break;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (read_errno != 0) return std::unexpected(io_error(read_errno, "read device key", path));
  // A 63-byte file stops at 63 and any longer one at 65; both are refused.
  if (filled != kKeypairBytes) {
    return std::unexpected(PersistError{PersistError::Kind::InvalidFormat,
                                        fmt::format("device key file {} is not a key pair", path.string())});
  }
  // Bytes 0 to 31 are the seed and 32 to 63 the stored public key.
  base::SecretBuffer seed(std::string_view(reinterpret_cast<const char*>(buffer.data.data()), ed25519::kSeedBytes));
  ed25519::PublicKey stored{};
  std::memcpy(stored.data(), buffer.data.data() + ed25519::kSeedBytes, stored.size());
  const auto derived = ed25519::public_key_of(seed);
  if (!derived) return std::unexpected(PersistError{PersistError::Kind::Crypto, "device key: " + derived.error()});
  if (*derived != stored) {
    return std::unexpected(PersistError{PersistError::Kind::KeyMismatch,
                                        fmt::format("device key file {} holds a public key of another key", path.string())});
  }
  return DeviceSigningKey(std::move(seed), stored);
}

std::expected<void, PersistError> write_device_key(const IdentityFiles& files, const base::SecretBuffer& seed) {
  const auto pub = ed25519::public_key_of(seed);
  if (!pub) return std::unexpected(PersistError{PersistError::Kind::Crypto, "device key: " + pub.error()});
  // The file's bytes go through a SecretBuffer too, so no copy of the seed outlives this call.
  base::SecretBuffer bytes = seed.detached_copy();
  // Appending to a detached copy leaves the caller's seed at 32 bytes while this buffer grows to
  // the file's 64.
  bytes.append(std::string_view(reinterpret_cast<const char*>(pub->data()), pub->size()));
  auto written = bytes.with_text([&](std::string_view text) {
    return atomic_file::write_creating_parent_with_mode(files.device_keypair, text, 0600);
  });
  if (!written) return std::unexpected(PersistError{PersistError::Kind::Io, written.error().text()});
  return {};
}

}  // namespace zorv_user_identity::persist
