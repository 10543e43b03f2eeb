// The catalogue of actions as the root widget hands it out: the whole tree, one resource by id
// (deep links to a pane or an item), a pane's open section for a search result, and the desktop
// search provider.
#include <algorithm>

#include <fmt/format.h>

#include "actions/pane_registration.hpp"
#include "pane_support/backend_choice.hpp"
#include "pane_support/pane_widget.hpp"
#include "pane_support/work_place.hpp"
#include "records/local_settings.hpp"
#include "zorv_actions/endpoint/resource_resolution.hpp"
#include "settings_app/search_index.hpp"
#include "settings_app/settings_app.hpp"

namespace settings_app {

using zorv_actions::resource::Resource;

std::optional<Pane> pane_by_section_id(std::string_view resource_id) {
  for (const Pane pane : sidebar_order()) {
    if (actions::section_id(pane) == resource_id) return pane;
  }
  return std::nullopt;
}

namespace {

// A pane's open section when the address names its section and the action "open".
std::optional<Resource> open_section_for(const zorv_actions::door::ActionAddress& address) {
  const std::optional<Pane> pane = pane_by_section_id(address.resource_id);
  if (!pane || address.action_id != actions::kOpenAction) return std::nullopt;
  return actions::open_pane_spec(*pane);
}

}  // namespace

std::vector<Resource> SettingsApp::catalogue(const collab_doc::Document* document) const {
  // The accounts as the last reading of the store found them; a request held for a reading was
  // answered once it had ended (`read_before_answer`).
  const AccountListing accounts = account_listing_now();
  return actions::settings_root(document, accounts.snapshot());
}

std::optional<Resource> SettingsApp::resolve_catalogue_resource(const collab_doc::Document* document,
                                                                std::string_view resource_id) const {
  if (resource_id == actions::kRootId) {
    // The light root: every pane's open section, nothing read from disk.
    Resource root{std::string(actions::kRootId), std::string(actions::kRootKind), std::string(actions::kRootTitle)};
    for (const Pane pane : sidebar_order()) root.children.push_back(actions::open_pane_spec(pane));
    return root;
  }
  std::optional<Pane> pane = pane_by_section_id(resource_id);
  if (!pane) pane = actions::item_owner(resource_id);
  if (!pane) return std::nullopt;
  const LocalSettings settings = load_local_settings();
  // The accounts as the last reading found them: another program's request for them waited for a
  // reading begun when it came (`read_before_answer`), so an account saved a moment ago is there.
  const AccountListing accounts = account_listing_now();
  const Resource section = actions::section_resource(*pane, document, settings, accounts.snapshot());
  return actions::find_resource(section, resource_id);
}

std::optional<Resource> SettingsApp::match_open_pane(const zorv_actions::door::ActionAddress& address) const {
  return open_section_for(address);
}

std::vector<std::shared_ptr<const zorv_actions::Resource>> SettingsApp::resources() const {
  std::vector<std::shared_ptr<const zorv_actions::Resource>> out;
  for (Resource& r : catalogue(nullptr)) out.push_back(std::make_shared<const zorv_actions::Resource>(std::move(r)));
  return out;
}

std::shared_ptr<const zorv_actions::ResourceResolution> SettingsApp::resolve_resource(std::string_view resource_id) const {
  auto found = resolve_catalogue_resource(nullptr, resource_id);
  if (!found) return nullptr;
  return std::make_shared<const zorv_actions::ResourceResolution>(zorv_actions::ResourceResolution{std::move(*found)});
}

namespace {

// The absent services a request for `action_id` of `resource_id` is refused for: its pane's
// services for a pane without parts, else the service of the part that publishes the action (or
// the item itself).
std::vector<backend_choice::Backend> absent_services(std::string_view resource_id, std::string_view action_id) {
  std::vector<backend_choice::Backend> out;
  std::optional<Pane> pane = pane_by_section_id(resource_id);
  const bool item = !pane;
  if (!pane) pane = actions::item_owner(resource_id);
  if (!pane) return out;
  if (backend_choice::parts_of(*pane).empty()) return out;
  for (const std::string_view action : {std::string_view(), action_id}) {
    const backend_choice::Part* part = backend_choice::part_of_action(*pane, resource_id, action);
    if (part == nullptr || (action.empty() && !item) || !part->service) continue;
    if (backend_choice::outcome_of(*part->service) == backend_choice::Outcome::unavailable) out.push_back(*part->service);
  }
  return out;
}

// The pane whose section is built from a listing read on a worker (`ask_listing`), when the
// resource is that section or an item of it read there.
std::optional<Pane> listed_by(std::string_view resource_id) {
  std::optional<Pane> pane = pane_by_section_id(resource_id);
  if (!pane) {
    pane = actions::item_owner(resource_id);
    if (!pane) return std::nullopt;
    const auto& items = actions::registration(*pane).items;
    const bool read_on_worker = std::ranges::any_of(
        items, [&](const actions::PaneItem& kind) { return resource_id.starts_with(kind.prefix) && !kind.known_at_once; });
    if (!read_on_worker) return std::nullopt;
  }
  if (actions::registration(*pane).ask_listing == nullptr) return std::nullopt;
  return pane;
}

}  // namespace

bool SettingsApp::lists_accounts(std::string_view resource_id) {
  return pane_by_section_id(resource_id) == Pane::ExternalAccounts ||
         actions::item_owner(resource_id) == Pane::ExternalAccounts;
}

bool SettingsApp::read_before_answer(std::string_view resource_id) {
  // The whole catalogue waits only for the first reading; it lists the last one after that.
  if (resource_id.empty() ? m_account_reading.answered() : !lists_accounts(resource_id)) return false;
  m_account_asked = m_account_reading.ask();
  return true;
}

bool SettingsApp::reading_unread_part(std::string_view resource_id) const {
  std::optional<Pane> pane = pane_by_section_id(resource_id);
  if (!pane) pane = actions::item_owner(resource_id);
  if (!pane) return false;
  const std::shared_ptr<WorkPlace>& place = m_places[static_cast<std::size_t>(*pane)];
  const PaneWidget* shown = place ? place->instance() : nullptr;
  if (shown == nullptr) return false;
  return std::ranges::any_of(shown->parts().ids(), [&](const std::string& id) {
    const PartState& part = shown->part(id);
    return !part.read && part.reading;
  });
}

bool SettingsApp::ask_before_refusal(std::string_view resource_id, std::string_view action_id) {
  // What the shown pane publishes once a part of it is read: the request waits for that reading.
  bool asking = reading_unread_part(resource_id);
  for (const backend_choice::Backend service : absent_services(resource_id, action_id)) {
    // A question already running answers this request too.
    asking = backend_choice::ask_again(service) || backend_choice::being_asked(service) || asking;
  }
  if (const auto pane = listed_by(resource_id)) {
    m_listings_asked.insert_or_assign(*pane, actions::registration(*pane).ask_listing());
    asking = true;
  }
  return asking;
}

bool SettingsApp::asking_before_refusal(std::string_view resource_id, std::string_view action_id) const {
  if (m_account_asked && (resource_id.empty() || lists_accounts(resource_id)) &&
      !m_account_reading.ended(*m_account_asked)) {
    return true;
  }
  if (reading_unread_part(resource_id)) return true;
  if (std::ranges::any_of(absent_services(resource_id, action_id), &backend_choice::being_asked)) return true;
  const auto pane = listed_by(resource_id);
  if (!pane) return false;
  const auto asked = m_listings_asked.find(*pane);
  return asked != m_listings_asked.end() && !actions::registration(*pane).listing_ended(asked->second);
}

std::optional<std::string> SettingsApp::request_refusal(std::string_view resource_id, std::string_view action_id) const {
  std::optional<Pane> pane = pane_by_section_id(resource_id);
  const bool item = !pane;
  if (!pane) pane = actions::item_owner(resource_id);
  if (!pane) return std::nullopt;
  if (backend_choice::parts_of(*pane).empty()) {
    if (backend_choice::pane_waits(*pane)) return std::string(backend_choice::kStillChoosing);
    if (auto absent = backend_choice::pane_unavailable(*pane)) return absent;
  } else {
    // Judged by the part that publishes the action (or the item itself), as the runner judges
    // the request it would have made.
    for (const std::string_view action : {std::string_view(), action_id}) {
      const backend_choice::Part* part = backend_choice::part_of_action(*pane, resource_id, action);
      if (part == nullptr || (action.empty() && !item)) continue;
      if (backend_choice::part_waits(*part)) return std::string(backend_choice::kStillChoosing);
      if (auto absent = backend_choice::part_unavailable(*part)) return absent;
    }
  }
  // Before the first reading of a section's items has come back, an item it does not hold yet
  // may well be there: saying "unknown" would be wrong, and nothing was done either way.
  const auto& entry = actions::registration(*pane);
  const auto read_on_worker = [&] {
    return std::ranges::any_of(entry.items, [&](const actions::PaneItem& kind) {
      return resource_id.starts_with(kind.prefix) && !kind.known_at_once;
    });
  };
  if (item && entry.items_answered != nullptr && read_on_worker() && !entry.items_answered()) {
    return fmt::format("the {} service has not answered yet; nothing was changed", entry.items_service);
  }
  return std::nullopt;
}

std::vector<std::shared_ptr<zorv_ui::search::SearchProvider>> SettingsApp::search_providers() const {
  // The provider outlives no state of the root: it matches addresses on the pane tables alone.
  OpenPaneMatcher open = [](const zorv_actions::door::ActionAddress& address)
      -> std::shared_ptr<const Resource> {
    auto section = open_section_for(address);
    if (!section) return nullptr;
    return std::make_shared<const Resource>(std::move(*section));
  };
  return {std::make_shared<SettingsSearchProvider>(m_catalog, std::move(open))};
}

}  // namespace settings_app
