/*
 * Keeps the vault key in a file of its own and hands it out in a secret buffer. load() only reads
 * and sorts the outcome into found, absent or unavailable; obtain() builds on it and makes a new
 * key only when the answer is absent. Reading opens the file directly, whereas writing goes
 * through file_ops(), so a test's replacement sees the write but not the read.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "accounts/file_ops.hpp"
#include "accounts/key_custody.hpp"
#include "accounts/paths.hpp"
#include "base/zeroing_allocator.hpp"

namespace accounts {

namespace {

using KeyBytes = std::vector<char, base::ZeroingAllocator<char>>;

class LocalKey final : public KeyCustody {
 public:
  explicit LocalKey(std::filesystem::path dir) : m_dir(std::move(dir)) {}

  KeyCustodyKind kind() const override { return KeyCustodyKind::local_key; }

  KeyLookup load() override {
    KeyLookup out;
    const auto path = m_dir / kLocalKeyFile;
    // Read straight into wiped storage: the seam's reads hand out plain strings.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      const int error = errno;
      // Only a missing file counts as absent. A refused permission or a symbolic link, which
      // O_NOFOLLOW rejects, gives unavailable, and obtain() then makes no key.
      out.status = error == ENOENT ? KeyLookup::Status::absent : KeyLookup::Status::unavailable;
      out.why = fmt::format("could not read {}: {}", path.string(), std::system_category().message(error));
      return out;
    }
    // One byte more than a key, to notice a file that is too long: 32 bytes pass, while a longer
    // file fills all 33 and is turned down below.
    KeyBytes bytes(kVaultKeyBytes + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != kVaultKeyBytes) {
      // A key of the wrong size is no key: the vault it belonged to cannot be read with it.
      out.status = KeyLookup::Status::absent;
      out.why = fmt::format("{} does not hold a vault key", path.string());
      return out;
    }
    out.status = KeyLookup::Status::found;
    out.key.set(std::string_view(bytes.data(), kVaultKeyBytes));
    return out;
  }

  std::expected<base::SecretBuffer, std::string> obtain() override {
    KeyLookup existing = load();
    if (existing.status == KeyLookup::Status::found) return existing.key;
    // A key that exists but cannot be opened must not be replaced, or the vault made with it could
    // no longer be read.
    if (existing.status == KeyLookup::Status::unavailable) return std::unexpected(existing.why);
    KeyBytes bytes(kVaultKeyBytes);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) != 1) {
      return std::unexpected(std::string("could not make a vault key: no random bytes"));
    }
    const std::string_view view(bytes.data(), bytes.size());
    // The key is handed out only once it is stored, so nothing gets enciphered with a key that was
    // never kept.
    if (auto written = file_ops()->write(m_dir / kLocalKeyFile, view, 0600); !written) {
      return std::unexpected(written.error().text());
    }
    // The folder may have existed before with a wider mode; the key's folder is ours alone.
    ::chmod(m_dir.c_str(), 0700);
    return base::SecretBuffer(view);
  }

 private:
  std::filesystem::path m_dir;
};

}  // namespace

std::shared_ptr<KeyCustody> local_key_custody(const std::filesystem::path& key_dir) {
  return std::make_shared<LocalKey>(key_dir);
}

}  // namespace accounts
