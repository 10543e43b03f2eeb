#pragma once
// The person's signing identities as they lie on disk: one folder per identity under the
// identity directory, holding "identity.json" (label, public key, share counts, protection), and
// the file "active" naming the active identity.
//
// Identity ids come from the interface and from other programs' actions; before any of them is
// joined to a path it must be one plain path component and name a listed identity.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret_buffer.hpp"

namespace runtime_identity::unix {

struct IoError {
  enum class Kind : std::uint8_t { NotFound, InvalidInput, InvalidData, PermissionDenied, Other };
  Kind kind = Kind::Other;
  std::string message;
  // The text shown to the person.
  [[nodiscard]] const std::string& to_string() const { return message; }
};

// How the identity's secret half is kept.
enum class Protection : std::uint8_t {
  SecretService = 0,
  PrivateFile = 1,
  HardwareBacked = 2,
  MigrationRequired = 3,
  ProviderUnavailable = 4,
};

struct IdentityRecord {
  std::string id;
  std::string label;
  std::array<std::uint8_t, 32> public_key{};
  std::uint16_t threshold = 1;
  std::uint16_t shares = 1;
  bool active = false;
  Protection protection = Protection::PrivateFile;
};

// The secret half of a private-file identity: a file of its folder holding the 32-byte Ed25519
// seed and nothing else, mode 0600.
inline constexpr std::string_view kSecretKeyFile = "signing-key.bin";
inline constexpr std::string_view kRecordFileName = "identity.json";
inline constexpr std::string_view kActiveFileName = "active";

// An identity able to sign: its public key and its seed, which lives only in zeroing storage and
// is wiped when the last copy of the identity is dropped.
class SigningIdentity {
 public:
  SigningIdentity(IdentityRecord record, base::SecretBuffer seed) : m_record(std::move(record)), m_seed(std::move(seed)) {}

  [[nodiscard]] const IdentityRecord& record() const { return m_record; }
  [[nodiscard]] const std::array<std::uint8_t, 32>& public_key() const { return m_record.public_key; }
  // The Ed25519 signature of a 32-byte digest.
  [[nodiscard]] std::expected<std::array<std::uint8_t, 64>, IoError> sign(const std::array<std::uint8_t, 32>& digest) const;

 private:
  IdentityRecord m_record;
  base::SecretBuffer m_seed;
};

// "ZORV_IDENTITY_DIR" when set; else "zorv/identities" under XDG_DATA_HOME, or under
// ~/.local/share when that is unset. NotFound when neither it nor HOME is set.
[[nodiscard]] std::expected<std::filesystem::path, IoError> identity_dir_from_env();

// True for a non-empty id without "/" or NUL that is neither "." nor "..".
[[nodiscard]] bool is_plain_identity_id(std::string_view id);

// The identities in id order. A directory that does not exist holds none; a folder whose
// identity.json does not read is left out.
[[nodiscard]] std::expected<std::vector<IdentityRecord>, IoError> list_identities(const std::filesystem::path& dir);

// Each refuses an id that is not plain (InvalidInput) before touching the file system, and an id
// that names no listed identity (NotFound) before changing anything.
std::expected<void, IoError> set_active_identity(const std::filesystem::path& dir, std::string_view id);
// Removes the identity's folder; the active mark goes with it when it named this identity.
std::expected<void, IoError> remove_identity(const std::filesystem::path& dir, std::string_view id);
// Makes the identity's files private to the user (folder 0700, files 0600) and records the
// private-file protection.
std::expected<void, IoError> secure_identity(const std::filesystem::path& dir, std::string_view id);

// The folder of the active identity in `dir`: the first listed identity marked active.
// NotFound when none is.
[[nodiscard]] std::expected<std::filesystem::path, IoError> resolve_active_identity(const std::filesystem::path& dir);

// Loads the identity kept in `folder` (its record and, for a private-file identity, its secret
// file). Fails when the secret is kept elsewhere (Other), is missing (NotFound), is not a seed,
// or gives another public key than the record names (InvalidData).
[[nodiscard]] std::expected<SigningIdentity, IoError> load_from_path(const std::filesystem::path& folder);

// The active identity's record in `dir` (its label and public key); the secret half is neither
// read nor needed, so an identity kept by any protection loads. NotFound when no listed identity
// is active (an identity whose record does not read is not listed).
[[nodiscard]] std::expected<IdentityRecord, IoError> load(const std::filesystem::path& dir);
// The same in the identity directory the environment names.
[[nodiscard]] std::expected<IdentityRecord, IoError> load();

}  // namespace runtime_identity::unix
