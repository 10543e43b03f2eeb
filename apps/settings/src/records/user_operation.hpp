#pragma once
// Requests of the Users pane for one account, named by its user name.
#include "base/json/codec.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace records {

// The variants, one plain struct each (declared outside `UserOperation` so that their member
// initialisers count when the variant is built).
namespace user_operation {

struct SetAdmin {
  std::string username;
  bool admin = false;
  bool operator==(const SetAdmin&) const = default;
};
struct SetAutologin {
  std::string username;
  bool enabled = false;
  bool operator==(const SetAutologin&) const = default;
};
struct Remove {
  std::string username;
  bool remove_files = false;
  bool operator==(const Remove&) const = default;
};

}  // namespace user_operation

struct UserOperation {
  static constexpr std::string_view kTypeId = "settings.user-operation";

  using SetAdmin = user_operation::SetAdmin;
  using SetAutologin = user_operation::SetAutologin;
  using Remove = user_operation::Remove;

  using Value = std::variant<SetAdmin, SetAutologin, Remove>;
  Value value;

  // Compact JSON text (UTF-8 bytes); never fails.
  [[nodiscard]] std::string serialize() const;
  // Reads one whole payload: strict JSON, at most 1 MiB, nothing but white space after it.
  static std::expected<UserOperation, base::json::Error> from_json_slice(std::span<const std::uint8_t> bytes);
  static std::expected<UserOperation, base::json::Error> from_json_slice(std::string_view bytes);

  bool operator==(const UserOperation&) const = default;
};
const base::json::EnumDesc& json_desc(base::json::Tag<UserOperation>);

}  // namespace records
