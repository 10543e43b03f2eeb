/*
 * Keeps searchable entries in memory and answers queries in ranked pages. An entry is found either
 * by its lowercased title and text or by a matcher its owner supplies. All state sits in one
 * Inner, where readers share the lock and inserts take it alone. Each insert raises the
 * generation, which makes cursors from earlier pages stale.
 */
#include "zorv_ui/search/search_catalog.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "base/text.hpp"

namespace zorv_ui::search::provider {
namespace {

// Catalog ids start at 1 so that a default-constructed cursor never looks like one of ours.
std::atomic<std::uint64_t> next_catalog_id{1};

bool is_ascii_space(char ch) { return base::text::kAsciiSpace.find(ch) != std::string_view::npos; }

// Bytes of non-ASCII characters are not alphanumeric here, so a word right after one counts as
// starting there.
bool is_ascii_alnum(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

// Splits at ASCII whitespace and lowercases, so " Wi  Fi " gives "wi" and "fi". A blank query
// gives no words.
std::vector<std::string> query_words(std::string_view query) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < query.size()) {
    while (pos < query.size() && is_ascii_space(query[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < query.size() && !is_ascii_space(query[pos])) ++pos;
    if (pos > start) words.push_back(base::text::ascii_lower(query.substr(start, pos - start)));
  }
  return words;
}

// Tries each occurrence, not just the first: in "wifi fi" the word "fi" fails at 2, after a
// letter, but passes at 5, after a space.
bool starts_a_word(std::string_view text, std::string_view word) {
  for (auto pos = text.find(word); pos != std::string_view::npos; pos = text.find(word, pos + 1)) {
    if (pos == 0 || !is_ascii_alnum(text[pos - 1])) return true;
  }
  return false;
}

// How well one query word fits an entry: 0 means it does not occur at all.
int word_score(std::string_view title, std::string_view text, std::string_view word) {
  // Any title hit outranks any hit in the text, and within each a word start outranks a hit inside
  // a word.
  if (starts_a_word(title, word)) return 4;
  if (title.find(word) != std::string_view::npos) return 3;
  if (starts_a_word(text, word)) return 2;
  if (text.find(word) != std::string_view::npos) return 1;
  return 0;
}

struct Stored {
  SearchEntry entry;
  std::string folded_title;
  std::string folded_text;
  SearchCatalog::Matcher matches;  // set when the owner's rule finds this entry
};

}  // namespace

// The name is set in the constructor and only read later, so it needs no lock. The query counter
// is atomic because queries run in parallel.
struct SearchCatalog::Inner {
  std::uint64_t id = next_catalog_id.fetch_add(1);
  std::string name;
  mutable std::shared_mutex mutex;
  std::vector<Stored> entries;         // guarded by mutex
  std::uint64_t generation = 0;        // guarded by mutex
  std::atomic<std::uint64_t> queries{0};
};

SearchCatalog::SearchCatalog(std::string name) : inner_(std::make_shared<Inner>()) {
  inner_->name = std::move(name);
}

const std::string& SearchCatalog::name() const { return inner_->name; }

void SearchCatalog::insert(SearchEntry entry, std::string_view search_text) {
  // The title must be folded before entry is moved from below. Folding ahead of the lock also
  // keeps the exclusive section short.
  Stored stored{.folded_title = base::text::ascii_lower(entry.title), .folded_text = base::text::ascii_lower(search_text)};
  stored.entry = std::move(entry);
  std::unique_lock lock(inner_->mutex);
  inner_->entries.push_back(std::move(stored));
  ++inner_->generation;
}

void SearchCatalog::insert(SearchEntry entry, Matcher matches) {
  Stored stored{.entry = std::move(entry), .matches = std::move(matches)};
  std::unique_lock lock(inner_->mutex);
  inner_->entries.push_back(std::move(stored));
  ++inner_->generation;
}

SearchPage SearchCatalog::query_page(std::string_view query, std::size_t offset,
                                     std::size_t page_size, std::size_t limit) const {
  const auto words = query_words(query);
  inner_->queries.fetch_add(1, std::memory_order_relaxed);

  std::shared_lock lock(inner_->mutex);
  struct Ranked {
    int score;
    std::size_t index;
  };
  std::vector<Ranked> ranked;
  for (std::size_t i = 0; i < inner_->entries.size(); ++i) {
    const Stored& stored = inner_->entries[i];
    // The matcher gets the raw query, not the lowercased words. It runs under the shared lock, so
    // it must not insert into this catalog. Its score of 0 places it below text entries that
    // matched a word.
    if (stored.matches) {
      if (stored.matches(query)) ranked.push_back({0, i});
      continue;
    }
    int score = 0;
    // Every word must occur. With no words this stays true, so a blank query lists all text
    // entries at score 0.
    bool all_found = true;
    for (const auto& word : words) {
      const int s = word_score(stored.folded_title, stored.folded_text, word);
      if (s == 0) {
        all_found = false;
        break;
      }
      // For "net pass", title "Network" and text "wifi password" score 4 + 2 = 6.
      score += s;
    }
    if (all_found) ranked.push_back({score, i});
  }
  // Equal scores keep insertion order, so successive pages neither repeat nor skip entries while
  // the generation stands.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Ranked& a, const Ranked& b) { return a.score > b.score; });

  SearchPage page;
  page.total = std::min(limit, ranked.size());
  // This also keeps the subtraction below from wrapping around.
  if (offset >= page.total) return page;
  const std::size_t count = std::min({page_size, kMaxPageSize, page.total - offset});
  page.results.reserve(count);
  for (std::size_t i = offset; i < offset + count; ++i) {
    page.results.push_back(inner_->entries[ranked[i].index].entry);
  }
  // A page size of 0 yields no cursor, since it would point at the same offset forever.
  if (count > 0 && offset + count < page.total) {
    page.next = SearchCursor{
        .catalog = inner_->id, .generation = inner_->generation, .offset = offset + count};
  }
  return page;
}

SearchStats SearchCatalog::stats() const {
  std::shared_lock lock(inner_->mutex);
  return {.entries = inner_->entries.size(),
          .generation = inner_->generation,
          .queries = inner_->queries.load(std::memory_order_relaxed)};
}

// Any insert since the cursor was issued makes it stale, even if the new entry would not match the
// query.
bool SearchCatalog::cursor_is_current(const SearchCursor& cursor) const {
  std::shared_lock lock(inner_->mutex);
  return cursor.catalog == inner_->id && cursor.generation == inner_->generation &&
         cursor.offset <= inner_->entries.size();
}

}  // namespace zorv_ui::search::provider
