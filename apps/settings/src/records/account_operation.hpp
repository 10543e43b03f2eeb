#pragma once
// Requests of the External Accounts pane: add an account of a kind, act on a saved account by id,
// submit or cancel the open account or re-authentication form.
#include "base/json/codec.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace records {

// The variants, one plain struct each (declared outside `AccountOperation` so that their member
// initialisers count when the variant is built).
namespace account_operation {

struct Add {
  std::string kind;
  bool operator==(const Add&) const = default;
};
struct Open {
  std::string id;
  bool operator==(const Open&) const = default;
};
struct Edit {
  std::string id;
  bool operator==(const Edit&) const = default;
};
struct Reauthenticate {
  std::string id;
  bool operator==(const Reauthenticate&) const = default;
};
struct SubmitForm {
  bool operator==(const SubmitForm&) const = default;
};
struct CancelForm {
  bool operator==(const CancelForm&) const = default;
};
struct SubmitReauthentication {
  bool operator==(const SubmitReauthentication&) const = default;
};
struct CancelReauthentication {
  bool operator==(const CancelReauthentication&) const = default;
};
struct Test {
  std::string id;
  bool operator==(const Test&) const = default;
};
struct Remove {
  std::string id;
  bool operator==(const Remove&) const = default;
};

}  // namespace account_operation

struct AccountOperation {
  static constexpr std::string_view kTypeId = "settings.account-operation";

  using Add = account_operation::Add;
  using Open = account_operation::Open;
  using Edit = account_operation::Edit;
  using Reauthenticate = account_operation::Reauthenticate;
  using SubmitForm = account_operation::SubmitForm;
  using CancelForm = account_operation::CancelForm;
  using SubmitReauthentication = account_operation::SubmitReauthentication;
  using CancelReauthentication = account_operation::CancelReauthentication;
  using Test = account_operation::Test;
  using Remove = account_operation::Remove;

  using Value = std::variant<
      Add, Open, Edit, Reauthenticate, SubmitForm, CancelForm, SubmitReauthentication,
      CancelReauthentication, Test, Remove>;
  Value value;

  // Compact JSON text (UTF-8 bytes); never fails.
  [[nodiscard]] std::string serialize() const;
  // Reads one whole payload: strict JSON, at most 1 MiB, nothing but white space after it.
  static std::expected<AccountOperation, base::json::Error> from_json_slice(std::span<const std::uint8_t> bytes);
  static std::expected<AccountOperation, base::json::Error> from_json_slice(std::string_view bytes);

  bool operator==(const AccountOperation&) const = default;
};
const base::json::EnumDesc& json_desc(base::json::Tag<AccountOperation>);

}  // namespace records
