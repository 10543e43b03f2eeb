/*
 * Builds the settings tree on request and binds its actions to typed values. `settings_root` loads
 * the local settings and asks `section_resource` for each pane in sidebar order; that function
 * returns the light section from `open_pane_spec` or builds the full one, filters out parts that
 * are not usable and then puts "open" in front. The finders and binders work on a tree handed to
 * them: each `bind_*` function pairs one action with a builder that wraps the chosen value in the
 * JSON arguments. The end of the code makes preference toggles and registers the decoder for the
 * settings action type they use.
 */
#include "actions/catalogue.hpp"

#include <algorithm>

#include "actions/encoders.hpp"
#include "actions/pane_registration.hpp"
#include "actions/sections.hpp"
#include "actions/settings_action.hpp"
#include "pane_support/backend_choice.hpp"

namespace actions {
namespace {

// `Value` must be spelled out by the caller, while `Builder` is deduced from the lambda. An error
// from `bind` goes back unchanged, so the caller can still tell why nothing was bound.
template <class Value, class Builder>
std::expected<ActionBinding<Value>, ActionError> bind_with(const Resource& resource, std::string_view action_id,
                                                           Builder builder) {
  return ActionBinding<Value>::bind(resource, action_id, std::move(builder));
}

}  // namespace

// Flattens the registrations into one entry per item prefix, so a pane with three item kinds
// appears three times. The list is built by the first call, and the language makes that
// initialisation safe when several threads arrive together. Entries hold only views, so the prefix
// texts in the registrations must live as long as the process.
std::span<const ItemPrefix> item_prefixes() {
  // Never destroyed: a worker may still use it while the program's static objects go at exit.
  static const auto& prefixes = *new std::vector<ItemPrefix>([] {
    std::vector<ItemPrefix> out;
    for (const auto& entry : pane_registrations()) {
      for (const auto& item : entry.items) out.push_back(ItemPrefix{item.prefix, entry.pane});
    }
    return out;
  }());
  return prefixes;
}

std::optional<Pane> item_owner(std::string_view resource_id) { return pane_owning_item(resource_id); }

std::string section_id(Pane pane) {
  std::string id(kSectionPrefix);
  id += settings_app::id(pane);
  return id;
}

// `open_pane_spec` does not ask this function: while one of these three panes has only its light
// section, that section carries the plain `kSectionKind`.
std::string_view section_kind(Pane pane) {
  switch (pane) {
    case Pane::DefaultApps: return "settings.default-apps";
    case Pane::ExternalAccounts: return "settings.accounts";
    case Pane::AgentModels: return "settings.agent-models";
    default: break;
  }
  return kSectionKind;
}

std::vector<Resource> settings_root(const collab_doc::Document* document, AccountsSnapshot accounts) {
  // Loaded once and passed to every section, so that the whole tree reflects a single reading of
  // the settings.
  const auto settings = settings_app::load_local_settings();
  Resource root{std::string(kRootId), std::string(kRootKind), std::string(kRootTitle)};
  root.children.reserve(settings_app::kPaneCount);
  for (Pane pane : settings_app::sidebar_order()) {
    root.children.push_back(section_resource(pane, document, settings, accounts));
  }
  std::vector<Resource> tree;
  // Moved in by hand because a braced initialiser list would copy the root with all its sections.
  tree.push_back(std::move(root));
  return tree;
}

namespace {

// Leaves out what a part whose service is being chosen or absent publishes: its actions, and the
// items it publishes whole.
void drop_unusable_parts(Pane pane, Resource& section) {
  namespace choice = settings_app::backend_choice;
  // An action that belongs to no part is kept; only membership in an unusable part removes
  // something.
  const auto usable = [pane](std::string_view resource_id, std::string_view action_id) {
    const choice::Part* part = choice::part_of_action(pane, resource_id, action_id);
    return part == nullptr || choice::part_usable(*part);
  };
  std::erase_if(section.actions, [&](const ActionSpec& spec) { return !usable(section.id, spec.id); });
  std::erase_if(section.children, [&](const Resource& item) { return !usable(item.id, ""); });
  // Items that survived as a whole can still lose single actions here, and one that loses them all
  // stays listed without any.
  for (Resource& item : section.children) {
    std::erase_if(item.actions, [&](const ActionSpec& spec) { return !usable(item.id, spec.id); });
  }
}

}  // namespace

Resource section_resource(Pane pane, const collab_doc::Document* document,
                          const settings_app::LocalSettings& settings, AccountsSnapshot accounts) {
  namespace choice = settings_app::backend_choice;
  // A pane made of parts publishes what its usable parts publish: a part whose service is still
  // being chosen would answer from the simulated device or wait on the probe, and an absent one
  // has nothing to list or change. A pane without parts stands or falls as one: until its service
  // is chosen, or without it, it publishes only "open".
  if (choice::parts_of(pane).empty() ? choice::pane_waits(pane) || choice::pane_unavailable(pane)
                                     : std::ranges::none_of(choice::parts_of(pane), &choice::part_usable)) {
    // Returned before `build_section` runs, so a pane that is waiting or has no usable part never
    // reaches its builder.
    return open_pane_spec(pane);
  }
  Resource section = build_section(pane, SectionContext{document, settings, accounts});
  // Filtering comes before "open" is added, so "open" is never tested against the parts and stays
  // even when other actions go.
  drop_unusable_parts(pane, section);
  Resource open = open_pane_spec(pane);
  // The check guards `front()`, which is undefined on an empty vector: `open_pane_spec` leaves the
  // actions empty when its payload could not be made. In that case the section goes out without
  // "open".
  if (!open.actions.empty()) section.actions.insert(section.actions.begin(), std::move(open.actions.front()));
  return section;
}

Resource open_pane_spec(Pane pane) {
  Resource section(section_id(pane), std::string(kSectionKind), std::string(settings_app::title(pane)));
  std::string title = "Open ";
  title += settings_app::title(pane);
  // The title is moved into the spec here; the section already holds its own copy of the plain
  // pane title.
  auto spec = text_payload_spec(std::string(kOpenAction), std::move(title), kEffectNavigation, kOpenPaneType,
                                settings_app::id(pane));
  if (spec) section.actions.push_back(std::move(*spec));
  return section;
}

ActionAddress open_pane_address(Pane pane) { return open_action_name(section_id(pane)); }

ActionAddress open_action_name(std::string resource_id) {
  return ActionAddress{std::move(resource_id), std::string(kOpenAction)};
}

std::optional<Resource> find_resource(const Resource& resource, std::string_view id) {
  // The lookup gives a pointer into `resource`. Copying the node lets the result outlive the tree,
  // at the cost of copying all its children.
  if (const Resource* found = zorv_actions::resource::find_resource(resource, id)) return *found;
  return std::nullopt;
}

// Any binding error ends up as none here; a caller that needs the reason should use `bind_toggle`
// directly.
std::optional<ActionBinding<bool>> find_action(const Resource& resource, std::string_view action_id) {
  auto binding = bind_toggle(resource, action_id);
  if (!binding) return std::nullopt;
  return std::move(*binding);
}

std::expected<ActionBinding<bool>, ActionError> bind_toggle(const Resource& resource, std::string_view action_id) {
  // The nested braces form an object, not an array, because nlohmann reads a list of pairs that
  // start with a string as members: true gives {"value": true}. The member name has to match the
  // `kValue` that the boolean bodies in encoder_bodies.cpp read.
  return bind_with<bool>(resource, action_id, [](const bool& value) { return nlohmann::json{{"value", value}}; });
}

std::expected<ActionBinding<double>, ActionError> bind_number(const Resource& resource, std::string_view action_id) {
  // A NaN survives in the in-memory JSON number and would turn into null only when dumped as text,
  // so `number_body` can still see it and refuse.
  return bind_with<double>(resource, action_id, [](const double& value) { return nlohmann::json{{"value", value}}; });
}

std::expected<ActionBinding<std::string>, ActionError> bind_choice(const Resource& resource,
                                                                   std::string_view action_id) {
  return bind_with<std::string>(resource, action_id,
                                [](const std::string& value) { return nlohmann::json{{"choice", value}}; });
}

std::expected<ActionBinding<std::string>, ActionError> bind_percent(const Resource& resource,
                                                                    std::string_view action_id) {
  return bind_with<std::string>(resource, action_id,
                                [](const std::string& value) { return nlohmann::json{{"percent", value}}; });
}

std::expected<ActionBinding<std::string>, ActionError> bind_named_text(const Resource& resource,
                                                                       std::string_view action_id,
                                                                       std::string member) {
  // The lambda owns the member name, since it runs only once a value is known and the caller's
  // string may be gone by then. With member "label" and value "A" it gives {"label": "A"}.
  return bind_with<std::string>(resource, action_id, [member = std::move(member)](const std::string& value) {
    nlohmann::json args = nlohmann::json::object();
    args[member] = value;
    return args;
  });
}

std::optional<UnitBinding> bind_unit(const Resource& resource, std::string_view action_id) {
  auto binding = UnitBinding::unit_for(resource, action_id);
  if (!binding) return std::nullopt;
  return std::move(*binding);
}

// The request is fixed when the spec is built, so the spec is right only for the `current` it was
// given. With `current` true and label "Night light" the title is "Turn off Night light" and the
// request sets false.
ActionSpec setting_toggle_spec(std::string_view action_id, std::string_view preference_key, bool current,
                               std::string_view label) {
  std::string title = current ? "Turn off " : "Turn on ";
  title += label;
  const records::SettingsAction action{
      records::SettingsAction::SetSetting{std::string(preference_key), records::SettingValue{!current}}};
  // The title is passed as a copy because the fallback below still needs it if this returns
  // nothing.
  auto spec = operation_spec_base(std::string(action_id), title, kEffectPreference, kSettingsActionType, action);
  if (!spec) {
    spec = fixed_payload_spec(std::string(action_id), std::move(title), kEffectPreference,
                              encode_settings_action(action));
  }
  // Applied after both ways of building, so the contract is there whichever one produced the spec.
  return std::move(*spec).with_contract(setting_contract());
}

// The type must stay the one `setting_toggle_spec` passes to `operation_spec_base`, and the
// decoder must accept what `encode_settings_action` writes.
void register_settings_action(zorv_actions::ActionRegistry& registry) {
  registry.insert(std::string(kSettingsActionType),
                  [](std::string_view payload) {
                    return decode_settings_action(payload);
                  });
}

}  // namespace actions
