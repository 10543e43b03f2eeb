#pragma once
// The program's entries in the desktop's search: one catalog, "Personal Settings", with one entry
// per pane in sidebar order, and the provider that answers the desktop's queries over it.
#include "pane_support/pane.hpp"
#include "zorv_ui/search/search_catalog.hpp"
#include "zorv_ui/search/search_provider.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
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

// Answers the open-section resource of the pane whose "open" action the address names, or null.
// The root widget supplies its open-pane matcher; the provider keeps no pane state of its own.
using OpenPaneMatcher = std::function<std::shared_ptr<const zorv_actions::resource::Resource>(
    const zorv_actions::door::ActionAddress&)>;

// The desktop search provider over the program's catalog.
class SettingsSearchProvider final : public zorv_ui::search::SearchProvider {
 public:
  explicit SettingsSearchProvider(zorv_ui::search::provider::SearchCatalog catalog,
                                  OpenPaneMatcher open_pane = {})
      : catalog_(std::move(catalog)), open_pane_(std::move(open_pane)) {}

  [[nodiscard]] std::string_view name() const override { return kSearchProviderName; }
  // The number of entries in the catalog.
  [[nodiscard]] std::optional<std::size_t> stats() const override;
  [[nodiscard]] bool cursor_is_current(
      const zorv_ui::search::provider::SearchCursor& cursor) const override;
  // Up to the largest page the desktop may ask for.
  [[nodiscard]] std::vector<zorv_ui::search::provider::SearchEntry> query_first_page(
      std::string_view query) const override;
  // At most `count` results, and never more than one page.
  [[nodiscard]] std::vector<zorv_ui::search::provider::SearchEntry> query_limited(
      std::string_view query, std::size_t count) const override;
  // The catalog's page, arguments passed through unchanged.
  [[nodiscard]] zorv_ui::search::provider::SearchPage query(std::string_view query,
                                                            std::size_t offset,
                                                            std::size_t page_size,
                                                            std::size_t limit) const override;
  // The matcher's answer for the address, unchanged; null without a matcher.
  [[nodiscard]] std::shared_ptr<const zorv_actions::resource::Resource> open(
      const zorv_actions::door::ActionAddress& address) const override;

 private:
  zorv_ui::search::provider::SearchCatalog catalog_;
  OpenPaneMatcher open_pane_;
};

}  // namespace settings_app
