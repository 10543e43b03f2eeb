#pragma once
// The action catalogue: the tree "settings.root" -> one section per pane (sidebar order) -> item
// resources for live objects. Every section carries "open" first. Nothing is cached: every
// listing, section request and binding builds its resources anew from the live state.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "actions/spec_builders.hpp"
#include "collab_doc/document.hpp"
#include "records/local_settings.hpp"
#include "pane_support/pane.hpp"
#include "zorv_actions/door.hpp"
#include "zorv_actions/registry.hpp"
#include "zorv_actions/resource.hpp"

namespace actions {

using settings_app::Pane;
using zorv_actions::door::ActionAddress;
template <class Value>
using ActionBinding = zorv_actions::resource::ActionBinding<Value>;
using zorv_actions::resource::UnitBinding;

inline constexpr std::string_view kRootId = "settings.root";
inline constexpr std::string_view kRootKind = "settings.root";
inline constexpr std::string_view kRootTitle = "Settings";
inline constexpr std::string_view kSectionPrefix = "settings.section:";
inline constexpr std::string_view kSectionKind = "settings.section";
inline constexpr std::string_view kOpenAction = "open";
inline constexpr std::string_view kOpenPaneType = "settings.open-pane";

// One configured account as the root widget's snapshot gives it to the catalogue.
struct AccountEntry {
  std::string id;
  std::string kind;          // "email" for mail accounts
  std::string display_name;  // may be empty
};
// The configured accounts as the catalogue publishes them: the root widget's snapshot of the
// store, or why the store could not be read (then none is listed, and the section says why).
struct AccountsSnapshot {
  std::span<const AccountEntry> entries;
  // "accounts.json: <why>" when the store could not be read; none when it was.
  std::optional<std::string_view> unread;
};

// The item-id prefixes of the live objects, each with the pane whose section holds them, as the
// pane registrations (settings_app/pane_table) list them.
struct ItemPrefix {
  std::string_view prefix;
  Pane pane;
};
[[nodiscard]] std::span<const ItemPrefix> item_prefixes();
// The pane whose section holds the item with this id; none when no prefix matches.
[[nodiscard]] std::optional<Pane> item_owner(std::string_view resource_id);

// "settings.section:" + the pane id.
[[nodiscard]] std::string section_id(Pane pane);
// The section kind: "settings.section", except Apps & Files, External Accounts and Agent Models.
[[nodiscard]] std::string_view section_kind(Pane pane);

// The whole catalogue: exactly one root with the 22 sections in sidebar order. Reads the local
// settings document once. `document` is the document the runtime hands the root's listing.
[[nodiscard]] std::vector<Resource> settings_root(const collab_doc::Document* document, AccountsSnapshot accounts);

// One full section, "open" first.
[[nodiscard]] Resource section_resource(Pane pane, const collab_doc::Document* document,
                                        const settings_app::LocalSettings& settings, AccountsSnapshot accounts);

// The light section: the pane's id, kind "settings.section", its title and only "open", whose
// request is "settings.open-pane" with the pane id as a JSON string.
[[nodiscard]] Resource open_pane_spec(Pane pane);

// (section id, "open").
[[nodiscard]] ActionAddress open_pane_address(Pane pane);
[[nodiscard]] ActionAddress open_action_name(std::string resource_id);

// A copy of the first node, depth first with the root itself first, whose id is exactly `id`.
[[nodiscard]] std::optional<Resource> find_resource(const Resource& resource, std::string_view id);

// ---- Bindings ----------------------------------------------------------------------------

// The first action of the resource itself with that id, bound as a toggle ({"value": bool}).
[[nodiscard]] std::optional<ActionBinding<bool>> find_action(const Resource& resource, std::string_view action_id);

// The value binders: a missing action gives the missing-action error.
// Sliders: {"value": number}. A number that is not finite is passed on as it is, so that the
// encoder refuses it instead of reading a missing value as 0.
[[nodiscard]] std::expected<ActionBinding<double>, ActionError> bind_number(const Resource& resource,
                                                                            std::string_view action_id);
[[nodiscard]] std::expected<ActionBinding<bool>, ActionError> bind_toggle(const Resource& resource,
                                                                          std::string_view action_id);
// Drop-downs: {"choice": text}.
[[nodiscard]] std::expected<ActionBinding<std::string>, ActionError> bind_choice(const Resource& resource,
                                                                                 std::string_view action_id);
// The charge cap: {"percent": text}.
[[nodiscard]] std::expected<ActionBinding<std::string>, ActionError> bind_percent(const Resource& resource,
                                                                                  std::string_view action_id);
// A binder's answer where only "bound or not" matters: the error is dropped.
template <class Value>
[[nodiscard]] std::optional<ActionBinding<Value>> dropped(std::expected<ActionBinding<Value>, ActionError> binding) {
  if (!binding) return std::nullopt;
  return std::move(*binding);
}

// {member: text}, the member named by the caller.
[[nodiscard]] std::expected<ActionBinding<std::string>, ActionError> bind_named_text(const Resource& resource,
                                                                                     std::string_view action_id,
                                                                                     std::string member);
[[nodiscard]] std::optional<UnitBinding> bind_unit(const Resource& resource, std::string_view action_id);

// ---- Preference toggle and registration --------------------------------------------------

// "Turn off " / "Turn on " + label by the current value; its one request sets the opposite value;
// carries the setting contract.
[[nodiscard]] ActionSpec setting_toggle_spec(std::string_view action_id, std::string_view preference_key,
                                             bool current, std::string_view label);

// Registers the one typed handler of the application, "settings.action", replacing an earlier
// registration under that type.
void register_settings_action(zorv_actions::ActionRegistry& registry);

}  // namespace actions
