#pragma once
// The certificate authorities a client trusts. The system's list is the default everywhere; a
// caller that must trust something else (a test's throwaway authority) hands its own in, and
// there is no way to trust nothing or to switch verification off.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zorv_net {

class TrustRoots {
 public:
  // The system's trusted authorities (OpenSSL's default locations).
  [[nodiscard]] static TrustRoots system_roots();
  // Exactly the certificates in this PEM text; an error when it holds none or does not parse.
  [[nodiscard]] static std::expected<TrustRoots, std::string> from_pem(std::string_view pem);
  [[nodiscard]] static std::expected<TrustRoots, std::string> from_pem_file(const std::filesystem::path& path);

  [[nodiscard]] bool is_system() const { return !m_pem; }
  // The PEM text of our own authorities; none for the system's.
  [[nodiscard]] const std::string* pem() const { return m_pem.get(); }

 private:
  TrustRoots() = default;
  std::shared_ptr<const std::string> m_pem;  // shared: roots are copied into every check
};

[[nodiscard]] inline TrustRoots system_roots() { return TrustRoots::system_roots(); }

}  // namespace zorv_net
