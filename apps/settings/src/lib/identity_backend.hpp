#pragma once
// The Users pane's reach into the person's signing identities.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace panes::users {

class IdentityBackend {
 public:
  virtual ~IdentityBackend() = default;
  virtual std::expected<void, std::string> activate(std::string_view id) = 0;
  virtual std::expected<void, std::string> remove(std::string_view id) = 0;
  virtual std::expected<void, std::string> protect(std::string_view id) = 0;
};

// The identity functions of the runtime on one identity directory. The id comes from a control
// id or from another program's request, so the runtime refuses any id that is not one plain path
// component naming a listed identity before it touches the file system.
class SystemIdentities final : public IdentityBackend {
 public:
  explicit SystemIdentities(std::filesystem::path identity_dir) : m_dir(std::move(identity_dir)) {}

  std::expected<void, std::string> activate(std::string_view id) override;
  std::expected<void, std::string> remove(std::string_view id) override;
  std::expected<void, std::string> protect(std::string_view id) override;

  [[nodiscard]] const std::filesystem::path& identity_dir() const { return m_dir; }

 private:
  std::filesystem::path m_dir;
};

}  // namespace panes::users
