#pragma once
// Small steps the panes and the catalogue run over their lists of live items.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collab_doc/document.hpp"

namespace items {

// The first element whose name equals `name` byte for byte; later elements are not examined.
template <class T, class NameOf>
std::optional<T> first_named(std::vector<T> list, std::string_view name, NameOf name_of) {
  for (auto& item : list) {
    if (std::string_view(name_of(item)) == name) return std::move(item);
  }
  return std::nullopt;
}

// The servers of a comma-separated DNS field: trimmed, empty pieces skipped, at most 17 kept.
inline constexpr std::size_t kMaxDnsServers = 17;
[[nodiscard]] std::vector<std::string> dns_servers(std::string_view field);

// The pairs whose value is present, copied.
template <class K, class V>
std::vector<std::pair<K, V>> present_values(const std::vector<std::pair<K, std::optional<V>>>& pairs) {
  std::vector<std::pair<K, V>> out;
  for (const auto& [k, v] : pairs) {
    if (v) out.emplace_back(k, *v);
  }
  return out;
}

// Duplicate test: true when `text` was seen before; otherwise it is remembered.
bool seen_before(std::set<std::string, std::less<>>& seen, std::string_view text);

// Total number of innermost entries over all groups and their items.
template <class Groups, class ItemsOf, class EntriesOf>
std::size_t count_entries(const Groups& groups, ItemsOf items_of, EntriesOf entries_of) {
  std::size_t n = 0;
  for (const auto& g : groups) {
    for (const auto& item : items_of(g)) n += std::size(entries_of(item));
  }
  return n;
}

// The document heads as hexadecimal texts.
[[nodiscard]] std::vector<std::string> heads_hex(const std::vector<collab_doc::ChangeHash>& heads);

// Pieces of `text` split at `separator`, each an unsigned 64-bit decimal (an optional leading "+",
// digits only, overflow refused). The first bad piece fails the whole list.
[[nodiscard]] std::optional<std::vector<std::uint64_t>> parse_u64_list(std::string_view text, char separator);

using Layout = std::pair<std::string, std::string>;  // (id, label)

// True when the layout's id is not among the configured input-source ids.
[[nodiscard]] bool not_configured(const Layout& layout, const std::vector<std::string>& configured_ids);

// The label of the first installed layout with this id.
[[nodiscard]] std::optional<std::string> label_for_source(std::string_view id, const std::vector<Layout>& installed);

// For another output's (name, label): true when its name differs from `current`.
[[nodiscard]] bool is_other_output(const std::pair<std::string, std::string>& output, std::string_view current);

// "System default", then for each of the first 127 profile names that `labels` holds, the label
// "<entry> · <name>". A name without an entry gives no choice and still counts toward the 127.
inline constexpr std::size_t kMaxColourProfiles = 127;
[[nodiscard]] std::vector<std::string> colour_profile_choices(const std::vector<std::string>& names,
                                                              const std::map<std::string, std::string>& labels);

}  // namespace items
