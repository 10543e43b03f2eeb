#pragma once
// The model providers' API keys, by provider profile id, in a file of their own beside the
// credential vault ("provider-keys.enc"), enciphered with the vault's cipher under the vault's
// own key and custody. A key goes in and can be removed; nothing here hands one back out, so a key
// exists only in the caller's SecretBuffer until it is stored, and in that file afterwards.
//
// A key file that the key at hand does not decipher (or that cannot be read) is never written
// over: every change is refused until it opens again, so keys that the right key would recover
// are not lost.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/key_custody.hpp"
#include "base/secret_buffer.hpp"

namespace zorv_model_gateway {

inline constexpr std::string_view kKeyFile = "provider-keys.enc";
inline constexpr std::string_view kEmptyKey = "API key is empty";

class KeyStore {
 public:
  // Beside the vault of the default accounts root.
  [[nodiscard]] static KeyStore open_default();
  [[nodiscard]] static KeyStore open_in(const std::filesystem::path& root);
  // With other key custodies (tests).
  [[nodiscard]] static KeyStore open_in(const std::filesystem::path& root, accounts::KeyCustodies custodies);

  // Stores the key for the profile, replacing an earlier one, and zeroes `key` whatever the
  // outcome. An empty or blank key is refused ("API key is empty") and a stored key stays.
  [[nodiscard]] std::expected<void, std::string> set_api_key(std::string_view profile_id, base::SecretBuffer key) const;
  // Removes the profile's key; success also when there was none.
  [[nodiscard]] std::expected<void, std::string> remove_api_key(std::string_view profile_id) const;
  // Whether a key is stored for the profile; an error when the key file cannot be opened.
  [[nodiscard]] std::expected<bool, std::string> secret_configured(std::string_view profile_id) const;

 private:
  std::optional<std::filesystem::path> m_root;
  std::optional<accounts::KeyCustodies> m_custodies;
};

// The same on the default store.
[[nodiscard]] std::expected<void, std::string> set_api_key(std::string_view profile_id, base::SecretBuffer key);
[[nodiscard]] std::expected<void, std::string> remove_api_key(std::string_view profile_id);
// False also when the key file cannot be opened.
[[nodiscard]] bool secret_configured(std::string_view profile_id);

}  // namespace zorv_model_gateway
