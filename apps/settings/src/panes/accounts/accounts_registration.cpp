/*
 * Bundles what the shell needs for the External Accounts pane into one registration: a section
 * built from the context's accounts, a static item table, and a loader that hands the shell's
 * cells to load_attached.
 */
#include "panes/accounts/accounts_registration.hpp"

#include <array>

#include "panes/accounts/accounts_pane.hpp"
#include "panes/accounts/external_accounts_section.hpp"

namespace panes::accounts {
namespace {

constexpr std::array<actions::PaneItem, 1> kExternalAccountsPaneItems = {{
    {"settings.account:", "settings.external-account"},
}};

actions::Resource accounts_pane_section(const actions::SectionContext& context) {
  return actions::external_accounts_section(context.accounts);
}

// The loader signature brings an optional float, which this pane ignores.
zorv_ui::widget::WidgetBox load_accounts_pane(const settings_app::PaneCells& cells, std::optional<float>) {
  return load_attached(cells);
}

}  // namespace

actions::PaneRegistration registration() {
  return {.pane = settings_app::Pane::ExternalAccounts,
          .section = &accounts_pane_section,
          .items = kExternalAccountsPaneItems,
          .load = &load_accounts_pane};
}

}  // namespace panes::accounts
