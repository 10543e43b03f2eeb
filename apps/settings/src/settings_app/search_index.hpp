#pragma once
// The program's entries in the desktop's search: one catalog, "Personal Settings", with one entry
// per pane in sidebar order, and the provider that answers the desktop's queries over it.
#include "settings_app/pane.hpp"
#include "zorv_ui/search/search_catalog.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace settings_app {

inline constexpr std::string_view kSearchProviderName = "Personal Settings";

// Answers a pane's "open" action address in its encoded text form. The root widget passes the
// action catalogue's encoder (the pane's open-section address, encoded); the catalog itself does
// not know how addresses are written.
using OpenAddressText = std::function<std::string(Pane)>;

// The text the desktop's search finds a pane by: title, description and keywords joined by
// single spaces.
[[nodiscard]] std::string search_text(Pane pane);

// The result id under which an action address travels: U+0001, "action", U+001F, the address.
[[nodiscard]] std::string search_entry_id(std::string_view encoded_address);

// The filled catalog: 22 entries in sidebar order. Built once, when the root widget is made.
[[nodiscard]] zorv_ui::search::provider::SearchCatalog build_search_index(
    const OpenAddressText& open_address);

// The desktop search provider. It holds a handle on the catalog and nothing else; opening a
// result is the root widget's open-pane matcher and is not answered here.
class SettingsSearchProvider {
 public:
  explicit SettingsSearchProvider(zorv_ui::search::provider::SearchCatalog catalog)
      : catalog_(std::move(catalog)) {}

  [[nodiscard]] std::string_view name() const { return kSearchProviderName; }
  // The number of entries in the catalog.
  [[nodiscard]] std::size_t stats() const;
  [[nodiscard]] bool cursor_is_current(const zorv_ui::search::provider::SearchCursor& cursor) const;
  // The first page, up to the largest page the desktop may ask for.
  [[nodiscard]] std::vector<zorv_ui::search::provider::SearchEntry> query_first_page(
      std::string_view query) const;
  // At most `count` results, and never more than one page.
  [[nodiscard]] std::vector<zorv_ui::search::provider::SearchEntry> query_limited(
      std::string_view query, std::size_t count) const;
  // The catalog's page, arguments passed through unchanged.
  [[nodiscard]] zorv_ui::search::provider::SearchPage query(std::string_view query,
                                                            std::size_t offset,
                                                            std::size_t page_size,
                                                            std::size_t limit) const;

 private:
  zorv_ui::search::provider::SearchCatalog catalog_;
};

}  // namespace settings_app
