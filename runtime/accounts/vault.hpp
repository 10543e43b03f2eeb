#pragma once
// The credential vault: every account's secret, enciphered at rest in one file, "vault.enc".
//
// The file is a short header (a mark, the format version and who keeps the key) followed by
// AES-256-GCM over the JSON map id -> {"password", "second"}, with a fresh nonce for every save
// and the header as associated data, so a header changed to point at another key does not
// decipher either. The vault's whole state is the file's bytes: changes stay in memory until
// `try_save`, writing back an earlier copy of the file restores the earlier credentials, and
// deleting it leaves an empty vault.
//
// Secrets and deciphered bytes live only in wiped storage (SecretBuffer and the zeroing
// allocator); no error text or log line carries them.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/key_custody.hpp"
#include "base/secret_buffer.hpp"

namespace accounts {

struct AccountSecret {
  base::SecretBuffer password;
  std::optional<base::SecretBuffer> second;  // a second secret text some account types need
};

// Why a vault stays shut while its key's custody cannot be asked.
inline constexpr std::string_view kVaultKeyUnavailable = "credential vault key is unavailable";
// What a write refused for that reason adds: the vault on disk is as it was.
inline constexpr std::string_view kVaultLeftUnchanged = "; it was left unchanged";

class SecretVault {
 public:
  // The vault at the default root; one that cannot be saved when there is no configuration folder.
  [[nodiscard]] static SecretVault open();
  [[nodiscard]] static SecretVault open_in(const std::filesystem::path& root);
  // With other key custodies (tests).
  [[nodiscard]] static SecretVault open_in(const std::filesystem::path& root, KeyCustodies custodies);
  // Another file of secrets beside the vault ("<vault folder>/<file_name>"), enciphered the same
  // way with the vault's own key and custody.
  [[nodiscard]] static SecretVault open_file_in(const std::filesystem::path& root, std::string_view file_name);
  [[nodiscard]] static SecretVault open_file_in(const std::filesystem::path& root, std::string_view file_name,
                                                KeyCustodies custodies);

  // A private copy of the account's secret, if the vault holds one.
  [[nodiscard]] std::optional<AccountSecret> get(std::string_view id) const;
  void put(std::string_view id, const AccountSecret& secret);
  [[nodiscard]] bool contains(std::string_view id) const { return m_entries.contains(id); }
  // Drops the account's secret; true when there was one.
  bool remove(std::string_view id);
  // Writes the whole vault to vault.enc (atomically, mode 0600), or says why it was not written.
  [[nodiscard]] std::expected<void, std::string> try_save();

  // True when the key is the owner-only local key file because the Secret Service is unavailable.
  [[nodiscard]] bool uses_local_key() const { return m_custody == KeyCustodyKind::local_key; }
  // True when the file was deciphered or does not exist yet, so a save keeps all it held.
  [[nodiscard]] bool opened() const { return m_state == State::ready; }
  // True when the file is there but its key does not open it (no secrets in it): the next save
  // keeps it aside and starts a new vault.
  [[nodiscard]] bool undecipherable() const { return m_state == State::undecipherable; }
  // Where the last save kept an undecipherable vault; none when it kept nothing aside.
  [[nodiscard]] const std::optional<std::filesystem::path>& kept_aside() const { return m_kept_aside; }
  // Why it did not open (no secrets in it); empty when it did.
  [[nodiscard]] const std::string& problem() const { return m_problem; }
  // What a caller that must not go on without the vault says: an unavailable key is reported as
  // one (the custody's own reason may name a bus or a path), anything else by its problem.
  [[nodiscard]] std::string unopened_reason() const;

 private:
  enum class State : std::uint8_t {
    ready,            // deciphered, or no file yet
    key_unavailable,  // the key's custody cannot be asked now: read nothing, write nothing
    undecipherable,   // the key that is there does not open it: kept aside at the next save
    unreadable,       // the file exists but cannot be read: write nothing
    no_root,          // nowhere to keep it
  };

  SecretVault() = default;
  void load(KeyCustodies custodies);

  std::optional<std::filesystem::path> m_path;
  KeyCustodies m_custodies;
  KeyCustodyKind m_custody = KeyCustodyKind::local_key;
  State m_state = State::ready;
  std::string m_problem;        // why the vault did not open (no secrets in it)
  std::string m_file_bytes;     // the ciphertext as read, for keeping it aside
  std::optional<std::filesystem::path> m_kept_aside;
  std::map<std::string, AccountSecret, std::less<>> m_entries;
};

// For tests: vaults opened by their root alone use these custodies until it goes away.
class ScopedKeyCustodies {
 public:
  explicit ScopedKeyCustodies(KeyCustodies custodies);
  ~ScopedKeyCustodies();
  ScopedKeyCustodies(const ScopedKeyCustodies&) = delete;
  ScopedKeyCustodies& operator=(const ScopedKeyCustodies&) = delete;

 private:
  std::optional<KeyCustodies> m_previous;
};

}  // namespace accounts
