/*
 * Turns the settings panes into searchable catalog entries and answers queries from that catalog.
 * The build step walks the sidebar order once, giving each pane an entry and its own match rule.
 * The provider then forwards queries and cursor checks to its catalog, and hands opening to a
 * separate callback.
 */
#include "settings_app/search_index.hpp"

#include <algorithm>

namespace settings_app {

namespace search = zorv_ui::search::provider;

std::string search_text(Pane pane) {
  std::string text(title(pane));
  text += ' ';
  text += description(pane);
  for (std::string_view keyword : keywords(pane)) {
    text += ' ';
    text += keyword;
  }
  return text;
}

std::string search_entry_id(std::string_view encoded_address) {
  // The literal is split because a hex escape takes every hex digit after it: joined, the "ac" of
  // "action" would be read as part of \x01.
  std::string id = "\x01" "action" "\x1f";
  id += encoded_address;
  return id;
}

search::SearchCatalog build_search_index(const OpenAddressText& open_address) {
  auto catalog = search::SearchCatalog::create(std::string(kSearchProviderName));
  for (Pane pane : sidebar_order()) {
    // The matcher below captures the pane by value, since it is kept in the catalog after this
    // loop variable is gone.
    search::SearchEntry entry{
        .provider_name = std::string(kSearchProviderName),
        .title = std::string(title(pane)),
        .id = search_entry_id(open_address(pane)),
        .subtitle = std::string(description(pane)),
        .icon = icon(pane),
    };
    // The desktop's search answers by the sidebar's own rule, so both list the same panes in
    // the same (sidebar) order.
    catalog.insert(std::move(entry), [pane](std::string_view query) { return matches_query(pane, query); });
  }
  return catalog;
}

std::optional<std::size_t> SettingsSearchProvider::stats() const {
  return catalog_.stats().entries;
}

bool SettingsSearchProvider::cursor_is_current(const search::SearchCursor& cursor) const {
  return catalog_.cursor_is_current(cursor);
}

std::vector<search::SearchEntry> SettingsSearchProvider::query_first_page(
    std::string_view query) const {
  return query_limited(query, search::kMaxPageSize);
}

std::vector<search::SearchEntry> SettingsSearchProvider::query_limited(std::string_view query,
                                                                       std::size_t count) const {
  // A count above kMaxPageSize is cut to it, and a smaller one limits the results from offset 0.
  return catalog_.query_page(query, 0, search::kMaxPageSize, std::min(count, search::kMaxPageSize))
      .results;
}

search::SearchPage SettingsSearchProvider::query(std::string_view query, std::size_t offset,
                                                 std::size_t page_size, std::size_t limit) const {
  return catalog_.query_page(query, offset, page_size, limit);
}


std::shared_ptr<const zorv_actions::resource::Resource> SettingsSearchProvider::open(
    const zorv_actions::door::ActionAddress& address) const {
  // With no callback set, opening yields null instead of calling an empty one.
  if (!open_pane_) return nullptr;
  return open_pane_(address);
}

}  // namespace settings_app
