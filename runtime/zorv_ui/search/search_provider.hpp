#pragma once
// What the desktop's search asks of an application's search provider. A widget hands out its
// providers through `search_providers`; the runtime may keep and call them from any thread, so an
// implementation answers from shared, locked state such as a `SearchCatalog`.
#include "zorv_ui/search/search_catalog.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv_actions::door {
struct ActionAddress;
}
namespace zorv_actions::resource {
struct Resource;
}

namespace zorv_ui::search {

class SearchProvider {
 public:
  virtual ~SearchProvider() = default;

  // A line about the provider for the search's settings, when it has one.
  [[nodiscard]] virtual std::optional<std::string> description() const { return std::nullopt; }
  [[nodiscard]] virtual std::string_view name() const = 0;
  // A size figure for the search's diagnostics, when the provider keeps one.
  [[nodiscard]] virtual std::optional<std::size_t> stats() const { return std::nullopt; }
  [[nodiscard]] virtual bool cursor_is_current(const provider::SearchCursor& cursor) const = 0;
  // The first page of results for `query`.
  [[nodiscard]] virtual std::vector<provider::SearchEntry> query_first_page(
      std::string_view query) const = 0;
  // At most `count` results for `query`.
  [[nodiscard]] virtual std::vector<provider::SearchEntry> query_limited(
      std::string_view query, std::size_t count) const = 0;
  // One page of the results, as `SearchCatalog::query_page` defines its arguments.
  [[nodiscard]] virtual provider::SearchPage query(std::string_view query, std::size_t offset,
                                                   std::size_t page_size,
                                                   std::size_t limit) const = 0;
  // The resource to show when the person opens a result carrying this action address, or null
  // when the address is not one of this provider's.
  [[nodiscard]] virtual std::shared_ptr<const zorv_actions::resource::Resource> open(
      const zorv_actions::door::ActionAddress& address) const = 0;
};

}  // namespace zorv_ui::search
