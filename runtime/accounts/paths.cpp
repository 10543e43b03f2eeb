/*
 * Joins fixed folder names onto a root the caller picks; only the default root depends on
 * settings_store, and a missing configuration directory is passed on as none.
 */
#include "accounts/paths.hpp"

#include "settings_store/paths.hpp"

namespace accounts {

std::optional<std::filesystem::path> config_root() {
  auto dir = settings_store::config_dir();
  if (!dir) return std::nullopt;
  return *dir / "zorv";
}

std::filesystem::path accounts_dir_in(const std::filesystem::path& root) { return root / "accounts"; }
std::filesystem::path vault_dir_in(const std::filesystem::path& root) { return root / "vault"; }
std::filesystem::path key_dir_in(const std::filesystem::path& root) { return root / "vault-key"; }

}  // namespace accounts
