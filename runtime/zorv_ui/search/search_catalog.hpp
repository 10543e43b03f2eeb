#pragma once
// A named, shared catalog of search entries that a search provider answers the desktop's search
// from. Entries are added with a search text or with their owner's own rule; a query ranks the
// entries whose text holds every word of the query (or whose rule takes it) and hands them out in
// pages of at most `kMaxPageSize`. Copies of a
// `SearchCatalog` are handles on one catalog; it may be read from several threads at once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv_ui::search::provider {

inline constexpr std::size_t kMaxPageSize = 256;

// One result. Only the provider name, title and id are always set.
struct SearchEntry {
  std::string provider_name;
  std::string title;
  std::string id;  // opaque to the catalog; the provider decodes it when a result is opened
  std::optional<std::string> subtitle;
  std::optional<std::uint32_t> icon;
  std::optional<std::string> category;
  std::optional<std::string> detail;

  friend bool operator==(const SearchEntry&, const SearchEntry&) = default;
};

// Where the next page of a result list starts. It is only good for the catalog and the catalog
// contents it came from: any insertion makes earlier cursors stale.
struct SearchCursor {
  std::uint64_t catalog = 0;
  std::uint64_t generation = 0;
  std::size_t offset = 0;

  friend bool operator==(const SearchCursor&, const SearchCursor&) = default;
};

struct SearchPage {
  std::vector<SearchEntry> results;
  // Number of matches the query window holds (after the limit, before paging).
  std::size_t total = 0;
  // Set when the window holds more results after this page.
  std::optional<SearchCursor> next;
};

struct SearchStats {
  std::size_t entries = 0;
  std::uint64_t generation = 0;  // raised by every insertion
  std::uint64_t queries = 0;     // pages answered so far
};

class SearchCatalog {
 public:
  // A new, empty catalog with this name.
  explicit SearchCatalog(std::string name);
  [[nodiscard]] static SearchCatalog create(std::string name) {
    return SearchCatalog(std::move(name));
  }

  [[nodiscard]] const std::string& name() const;

  // Adds an entry that queries find by `search_text`. Entries keep their insertion order, which
  // breaks ties in ranking and is the order of an empty query's results.
  void insert(SearchEntry entry, std::string_view search_text);

  // Whether an entry answers a query, by its owner's own rule. Called with the query as typed,
  // from whichever thread asks, while the catalog is read.
  using Matcher = std::function<bool(std::string_view query)>;
  // Adds an entry that queries find by `matches` instead of by words, so that an owner whose own
  // list filters by that rule gives the desktop the same answers. Among the entries found so,
  // the insertion order stands; words play no part in their ranking.
  void insert(SearchEntry entry, Matcher matches);

  // The results of `query` ranked best first, cut to the first `limit` matches, from `offset` on,
  // at most `page_size` of them (never more than `kMaxPageSize`). Matching ignores ASCII case;
  // an empty or blank query matches every entry. A page size of 0 answers an empty page without
  // a cursor.
  [[nodiscard]] SearchPage query_page(std::string_view query, std::size_t offset,
                                      std::size_t page_size, std::size_t limit) const;

  [[nodiscard]] SearchStats stats() const;

  // Whether a cursor handed out by this catalog still points into its current contents.
  [[nodiscard]] bool cursor_is_current(const SearchCursor& cursor) const;

  // True when both handles share one catalog.
  [[nodiscard]] bool same_catalog(const SearchCatalog& other) const { return inner_ == other.inner_; }

 private:
  struct Inner;
  std::shared_ptr<Inner> inner_;
};

}  // namespace zorv_ui::search::provider
