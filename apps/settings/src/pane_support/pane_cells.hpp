#pragma once
// The cells the root widget shares with a pane when it builds it: the device-local intent and
// status, the device-mesh intent, the External Accounts pane's requests, the account check and
// the account folder.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// The last account check the root ran for another program or a button: which account, whether it
// still runs, and its outcome once it ended. The External Accounts pane draws it on that account's card.
struct AccountCheckNews {
  enum class State : std::uint8_t { none = 0, running = 1, passed = 2, failed = 3 };
  State state = State::none;
  std::string account_id;
  std::string text;  // passed and failed only

  friend bool operator==(const AccountCheckNews&, const AccountCheckNews&) = default;
};

using TextCell = zorv_ui::local_state::LocalStateHandle<std::string>;
using AccountCheckCell = zorv_ui::local_state::LocalStateHandle<AccountCheckNews>;
using AccountRequestCell = zorv_ui::local_state::LocalStateHandle<AccountRequest>;

// The application's cells a pane can attach to when it is built.
struct PaneCells {
  IntentCell intent;
  StatusCell status;
  DeviceMeshIntentCell mesh_intent;
  AccountRequestCell account_request;
  AccountProberHandle prober;
  AccountsRoot accounts_root;
  AccountCheckCell account_check = AccountCheckCell::create(AccountCheckNews{});
  // Takes what the External Accounts pane read of the store, for the catalogue: the pane's reading
  // of the file serves both, so a button drawn for an account the pane read finds it in the
  // catalogue too. None where the catalogue reads other services than the pane.
  std::function<void(const std::vector<AccountRecord>&)> accounts_read;
};

}  // namespace settings_app
