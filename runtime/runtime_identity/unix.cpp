/*
 * Finds, checks, changes and loads identity folders under one directory, keeping no state between
 * calls: each one reads the disk afresh. Listing is the centre: it reads the records, marks the
 * active one and sorts them, and the lookups for the active identity search its result. Calls that
 * change something first pass the id through a shape check and then that same list. Loading for
 * signing takes a folder directly instead, and is the one path that reads the secret, which must
 * produce the record's public key before an identity is returned.
 */
#include "runtime_identity/unix.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/atomic_file.hpp"
#include "base/environment.hpp"
#include "base/interface_thread.hpp"
#include "base/small_file.hpp"
#include "base/text.hpp"
#include "base/zeroing_allocator.hpp"
#include "zorv_user_identity/ed25519.hpp"

namespace runtime_identity::unix {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecordFile = kRecordFileName;
constexpr std::string_view kActiveFile = kActiveFileName;
// A record holds an id, a public key and a few numbers, the active file one id: far more than
// this is not theirs.
constexpr std::size_t kMaxRecordBytes = 1024 * 1024;

// Comparing with std::errc values matches by meaning, so codes from the generic and the system
// category both work. EACCES and EPERM become PermissionDenied; what is not named here, such as
// ELOOP for a refused symbolic link, stays Other.
IoError from_errc(const std::error_code& ec, std::string_view what) {
  IoError::Kind kind = IoError::Kind::Other;
  if (ec == std::errc::no_such_file_or_directory) kind = IoError::Kind::NotFound;
  else if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
    kind = IoError::Kind::PermissionDenied;
  return IoError{kind, fmt::format("{}: {}", what, ec.message())};
}

// Exactly 64 hex digits of either case, or nothing. Each pair makes one byte, high digit first:
// "a7" gives 10, then 10 * 16 + 7 = 167.
std::optional<std::array<std::uint8_t, 32>> parse_key(const std::string& hex) {
  if (hex.size() != 64) return std::nullopt;
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned v = 0;
    for (std::size_t k = 0; k < 2; ++k) {
      const char c = hex[2 * i + k];
      unsigned d = 0;
      if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
      else return std::nullopt;
      v = v * 16 + d;
    }
    out[i] = static_cast<std::uint8_t>(v);
  }
  return out;
}

std::optional<IdentityRecord> read_record(const fs::path& folder, std::string id) {
  auto text = base::read_small_file(folder / kRecordFile, kMaxRecordBytes);
  if (!text) return std::nullopt;
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so fails the
  // next check along with arrays and plain numbers.
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  IdentityRecord r;
  r.id = std::move(id);
  // value() falls back to its default when a key is absent, but throws when the key holds the
  // wrong type, such as a number for the label. That makes the whole record unreadable.
  try {
    r.label = j.value("label", std::string{});
    auto key = parse_key(j.value("public_key", std::string{}));
    if (!key) return std::nullopt;
    r.public_key = *key;
    r.threshold = j.value("threshold", std::uint16_t{1});
    r.shares = j.value("shares", std::uint16_t{1});
    const auto p = j.value("protection", std::uint8_t{1});
    // The enum ends at 4, so a stored 9 is read as ProviderUnavailable: still listed, but refused
    // for signing. A record without the field counts as PrivateFile.
    r.protection = p <= 4 ? static_cast<Protection>(p) : Protection::ProviderUnavailable;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return r;
}

// A missing or unreadable file gives an empty string. No listed id is empty, so then nothing is
// marked active. Trimming removes the newline written after the id.
std::string active_id(const fs::path& dir) { return std::string(base::text::trim_ascii(base::read_small_file(dir / kActiveFile, kMaxRecordBytes).value_or(""))); }

// The checks every changing call makes, in this order: shape (no file system access), then
// presence in the list.
std::expected<IdentityRecord, IoError> checked(const fs::path& dir, std::string_view id) {
  if (!is_plain_identity_id(id)) {
    return std::unexpected(IoError{IoError::Kind::InvalidInput, "identity id is not valid"});
  }
  auto list = list_identities(dir);
  if (!list) return std::unexpected(list.error());
  for (auto& r : *list) {
    // The list is local to this call, so the record can be moved out of it. It carries the active
    // mark, which remove_identity relies on.
    if (r.id == id) return std::move(r);
  }
  return std::unexpected(IoError{IoError::Kind::NotFound, "identity does not exist"});
}

IoError from_atomic(const atomic_file::Error& e) {
  return from_errc(std::error_code(e.code(), std::generic_category()), e.text());
}

// Reads the seed file straight into a SecretBuffer; the stack bytes it passes through are wiped.
std::expected<base::SecretBuffer, IoError> read_seed(const fs::path& path) {
  // O_NOFOLLOW makes the open fail when the secret file is a symbolic link, so the seed comes from
  // the folder's own entry.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(from_errc(std::error_code(errno, std::generic_category()), "could not read identity secret"));
  // One byte more than a seed, so that a file that is too long shows itself: 33 or more bytes fill
  // the array and fail the length test, where a 32-byte buffer would accept the first part.
  std::array<unsigned char, zorv_user_identity::ed25519::kSeedBytes + 1> bytes{};
  std::size_t filled = 0;
  int err = 0;
  // A read may return fewer bytes than asked for, so it repeats until the array is full, the file
  // ends (0) or an error other than EINTR occurs.
  while (filled < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  std::optional<base::SecretBuffer> seed;
  if (err == 0 && filled == zorv_user_identity::ed25519::kSeedBytes) {
    seed.emplace(std::string_view(reinterpret_cast<const char*>(bytes.data()), filled));
  }
  // Placed after the copy and before the returns below, so the bytes are wiped on success and on
  // failure alike.
  base::secure_wipe(bytes.data(), bytes.size());
  if (err != 0) return std::unexpected(from_errc(std::error_code(err, std::generic_category()), "could not read identity secret"));
  if (!seed) return std::unexpected(IoError{IoError::Kind::InvalidData, "identity secret is not a signing key"});
  return std::move(*seed);
}

}  // namespace

std::expected<std::array<std::uint8_t, 64>, IoError> SigningIdentity::sign(const std::array<std::uint8_t, 32>& digest) const {
  auto signature = zorv_user_identity::ed25519::sign(m_seed, digest);
  if (!signature) return std::unexpected(IoError{IoError::Kind::Other, signature.error()});
  return *signature;
}

std::expected<fs::path, IoError> resolve_active_identity(const fs::path& dir) {
  auto list = list_identities(dir);
  if (!list) return std::unexpected(list.error());
  for (const auto& r : *list) {
    // Folder names in one directory are unique, so at most one record can match the active file.
    // The id passed the plain-id check when listed and stays a single component here.
    if (r.active) return dir / r.id;
  }
  return std::unexpected(IoError{IoError::Kind::NotFound, "no active identity"});
}

std::expected<SigningIdentity, IoError> load_from_path(const fs::path& folder) {
  // The id is the last path component. A path ending in a slash has an empty one and is refused as
  // InvalidInput.
  const std::string id = folder.filename().string();
  if (!is_plain_identity_id(id)) return std::unexpected(IoError{IoError::Kind::InvalidInput, "identity id is not valid"});
  std::error_code ec;
  // An error while asking also answers false, so a folder that cannot be examined is reported as
  // NotFound too.
  if (!fs::is_directory(folder, ec)) return std::unexpected(IoError{IoError::Kind::NotFound, "identity does not exist"});
  auto record = read_record(folder, id);
  if (!record) return std::unexpected(IoError{IoError::Kind::InvalidData, "identity record is unreadable"});
  // Checked before the secret file is opened: a seed lying in the folder is not used when the
  // record says another keeper holds it.
  if (record->protection != Protection::PrivateFile) {
    return std::unexpected(IoError{IoError::Kind::Other, "identity secret is not kept in a private file"});
  }
  auto seed = read_seed(folder / std::string(kSecretKeyFile));
  if (!seed) return std::unexpected(seed.error());
  const auto derived = zorv_user_identity::ed25519::public_key_of(*seed);
  if (!derived) return std::unexpected(IoError{IoError::Kind::InvalidData, "identity secret is not a signing key"});
  // Without this comparison a swapped secret file would load, and its signatures would fail under
  // the public key the record shows.
  if (*derived != record->public_key) {
    return std::unexpected(IoError{IoError::Kind::InvalidData, "identity secret does not match its public key"});
  }
  // read_record leaves the mark false, so it is worked out here from the active file beside the
  // folder.
  record->active = active_id(folder.parent_path()) == id;
  return SigningIdentity(std::move(*record), std::move(*seed));
}

std::expected<IdentityRecord, IoError> load(const fs::path& dir) {
  auto list = list_identities(dir);
  if (!list) return std::unexpected(list.error());
  for (auto& r : *list) {
    if (r.active) return std::move(r);
  }
  return std::unexpected(IoError{IoError::Kind::NotFound, "no active identity"});
}

std::expected<IdentityRecord, IoError> load() {
  auto dir = identity_dir_from_env();
  if (!dir) return std::unexpected(dir.error());
  return load(*dir);
}

std::expected<fs::path, IoError> identity_dir_from_env() {
  if (auto dir = base::environment::non_empty_value("ZORV_IDENTITY_DIR")) return fs::path(*dir);
  // A value that absolute_path does not accept falls through to HOME instead of failing.
  if (auto data = base::environment::absolute_path("XDG_DATA_HOME")) return *data / "zorv" / "identities";
  if (auto home = base::environment::non_empty_value("HOME")) {
    return fs::path(*home) / ".local" / "share" / "zorv" / "identities";
  }
  return std::unexpected(IoError{IoError::Kind::NotFound, "no identity directory"});
}

bool is_plain_identity_id(std::string_view id) {
  // "." and ".." hold no slash but would lead to the identity directory itself or its parent,
  // which remove_identity would then delete.
  if (id.empty() || id == "." || id == "..") return false;
  // A slash would add path components, and a NUL would end the path early at a system call, so the
  // name used would differ from the name checked.
  return id.find('/') == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

std::expected<std::vector<IdentityRecord>, IoError> list_identities(const fs::path& dir) {
  // A folder of the person's, which may sit on a slow or stalled disk.
  base::interface_thread::refuse_wait("runtime_identity::unix::list_identities");
  std::vector<IdentityRecord> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // An absent directory is an ordinary empty start, not an error; the calls that need a certain
  // identity then answer NotFound themselves.
  if (ec == std::errc::no_such_file_or_directory) return out;
  if (ec) return std::unexpected(from_errc(ec, "could not list identities"));
  const std::string active = active_id(dir);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(from_errc(ec, "could not list identities"));
    std::error_code dir_ec;
    // is_directory follows links, so links are excluded separately. A linked folder is therefore
    // never listed, and removing or securing by id acts on real folders inside `dir`.
    if (!it->is_directory(dir_ec) || it->is_symlink(dir_ec)) continue;
    auto id = it->path().filename().string();
    if (!is_plain_identity_id(id)) continue;
    if (auto r = read_record(it->path(), id)) {
      r->active = r->id == active;
      out.push_back(std::move(*r));
    }
  }
  // Directory iteration has no defined order.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

std::expected<void, IoError> set_active_identity(const fs::path& dir, std::string_view id) {
  auto r = checked(dir, id);
  if (!r) return std::unexpected(r.error());
  // The mode keeps the file private to the user, and the newline is trimmed again by active_id.
  if (auto w = atomic_file::write_creating_parent_with_mode(dir / kActiveFile, fmt::format("{}\n", id), 0600); !w) {
    return std::unexpected(from_atomic(w.error()));
  }
  return {};
}

std::expected<void, IoError> remove_identity(const fs::path& dir, std::string_view id) {
  auto r = checked(dir, id);
  if (!r) return std::unexpected(r.error());
  // The mark goes first: if deleting the folder then fails, no active file is left naming a
  // half-removed identity. If clearing the mark fails, the folder is untouched.
  if (r->active) {
    std::error_code ec;
    fs::remove(dir / kActiveFile, ec);
    if (ec) return std::unexpected(from_errc(ec, "could not clear the active identity"));
  }
  std::error_code ec;
  fs::remove_all(dir / std::string(id), ec);
  if (ec) return std::unexpected(from_errc(ec, "could not remove identity"));
  return {};
}

std::expected<void, IoError> secure_identity(const fs::path& dir, std::string_view id) {
  auto r = checked(dir, id);
  if (!r) return std::unexpected(r.error());
  const fs::path folder = dir / std::string(id);
  std::error_code ec;
  // The folder is closed to others before its files are handled, so they cannot be reached through
  // it while their own modes are still being changed.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return std::unexpected(from_errc(ec, "could not protect identity"));
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code file_ec;
    // Only regular files directly in the folder change. Setting permissions follows a link to its
    // target, which may lie elsewhere, so links are skipped.
    if (!it->is_regular_file(file_ec) || it->is_symlink(file_ec)) continue;
    fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, file_ec);
    if (file_ec) return std::unexpected(from_errc(file_ec, "could not protect identity"));
  }
  // A failed increment turns the iterator into the end iterator, so an error during the walk ends
  // the loop and is caught here.
  if (ec) return std::unexpected(from_errc(ec, "could not protect identity"));
  // Modes are applied again even for an identity already recorded as private; only the rewrite of
  // its record is skipped.
  if (r->protection == Protection::PrivateFile) return {};
  auto text = base::read_small_file(folder / kRecordFile, kMaxRecordBytes);
  auto j = nlohmann::json::parse(text.value_or(""), nullptr, false);
  if (!j.is_object()) return std::unexpected(IoError{IoError::Kind::InvalidData, "identity record is unreadable"});
  // Reached only once the modes are set, so a failure above never leaves a record claiming
  // protection. Editing the parsed JSON keeps fields that IdentityRecord does not hold.
  j["protection"] = static_cast<int>(Protection::PrivateFile);
  if (auto w = atomic_file::write_creating_parent_with_mode(folder / kRecordFile, j.dump(2) + "\n", 0600); !w) {
    return std::unexpected(from_atomic(w.error()));
  }
  return {};
}

}  // namespace runtime_identity::unix
