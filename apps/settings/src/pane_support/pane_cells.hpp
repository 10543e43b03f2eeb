#pragma once
// The cells the root widget shares with a pane when it builds it: the device-local intent and
// status, the device-mesh intent, the External Accounts pane's requests, the account check and
// the account folder.
#include <cstdint>
#include <string>

#include "pane_support/account_services.hpp"
#include "pane_support/operation_state.hpp"
#include "zorv_ui/local_state/local_state.hpp"

namespace settings_app {

// The account request the root hands the External Accounts pane (tag 255: none).
struct AccountRequest {
  enum class Tag : std::uint8_t {
    open_add = 0,
    open_edit = 1,
    open_reauth = 2,
    submit_form = 3,
    cancel_form = 4,
    submit_reauth = 5,
    cancel_reauth = 6,
    none = 255,
  };
  Tag tag = Tag::none;
  AccountKind kind = AccountKind::email;  // open_add
  std::string account_id;                  // open_edit, open_reauth

  friend bool operator==(const AccountRequest&, const AccountRequest&) = default;
};

using TextCell = zorv_ui::local_state::LocalStateHandle<std::string>;
using AccountRequestCell = zorv_ui::local_state::LocalStateHandle<AccountRequest>;

// The application's cells a pane can attach to when it is built.
struct PaneCells {
  IntentCell intent;
  StatusCell status;
  DeviceMeshIntentCell mesh_intent;
  AccountRequestCell account_request;
  AccountProberHandle prober;
  AccountsRoot accounts_root;
};

}  // namespace settings_app
