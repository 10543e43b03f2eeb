#pragma once
// Where the accounts layer keeps its files. Everything lives under one accounts root, by default
// "zorv" in the user's configuration directory; tests and the program may pass another root.
#include <filesystem>
#include <optional>

namespace accounts {

// The default accounts root: <config dir>/zorv; none when there is no configuration directory.
[[nodiscard]] std::optional<std::filesystem::path> config_root();

// The folder of the account store, the status store and everything the program keeps beside them.
[[nodiscard]] std::filesystem::path accounts_dir_in(const std::filesystem::path& root);
// The folder of the credential vault file.
[[nodiscard]] std::filesystem::path vault_dir_in(const std::filesystem::path& root);
// The owner-only folder of the local vault key, apart from the vault so that a copy of the vault
// folder alone does not carry its key.
[[nodiscard]] std::filesystem::path key_dir_in(const std::filesystem::path& root);

inline constexpr const char* kAccountStoreFile = "accounts.json";
inline constexpr const char* kSyncStatusFile = "sync-status.json";
inline constexpr const char* kVaultFile = "vault.enc";
inline constexpr const char* kLocalKeyFile = "vault.key";

}  // namespace accounts
