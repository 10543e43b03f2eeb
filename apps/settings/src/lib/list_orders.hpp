#pragma once
// The fixed orders of the lists the panes read from the system. Every sort is stable: items that
// compare equal keep the order they were read in. Texts compare byte-wise on UTF-8 unless noted.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace list_orders {

// Full Unicode lower-casing (root locale), for comparing keyboard layout labels.
[[nodiscard]] std::string unicode_lower(std::string_view text);

// Degrees to whole micro-degrees, rounded to nearest, saturating at the 32-bit range.
[[nodiscard]] std::int32_t to_micro_degrees(double degrees);

// Sorts by a key computed once per item (keys compare with <).
template <class T, class KeyOf>
void stable_sort_by_key(std::vector<T>& items, KeyOf key_of) {
  using Key = std::decay_t<decltype(key_of(items.front()))>;
  std::vector<Key> keys;
  keys.reserve(items.size());
  for (const auto& item : items) keys.push_back(key_of(item));
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (auto i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

// Keyboard layouts and variants: by lower-cased label only.
template <class T, class LabelOf>
void sort_keyboard_layouts(std::vector<T>& layouts, LabelOf label_of) {
  stable_sort_by_key(layouts, [&](const T& l) { return unicode_lower(label_of(l)); });
}

// Installed applications and default-application choices: display name, then package id.
template <class T, class NameOf, class IdOf>
void sort_apps(std::vector<T>& apps, NameOf name_of, IdOf id_of) {
  stable_sort_by_key(apps, [&](const T& a) { return std::tuple{std::string(name_of(a)), std::string(id_of(a))}; });
}

// Workspaces: name, then numeric id ascending.
template <class T, class NameOf, class IdOf>
void sort_workspaces(std::vector<T>& workspaces, NameOf name_of, IdOf id_of) {
  stable_sort_by_key(workspaces, [&](const T& w) {
    return std::tuple{std::string(name_of(w)), static_cast<std::uint64_t>(id_of(w))};
  });
}

// Entries of one access-overview group: fixed label, then name; groups of fewer than two stay.
template <class T, class LabelOf, class NameOf>
void sort_access_entries(std::vector<T>& entries, LabelOf label_of, NameOf name_of) {
  if (entries.size() < 2) return;
  stable_sort_by_key(entries, [&](const T& e) { return std::tuple{std::string(label_of(e)), std::string(name_of(e))}; });
}

// Display outputs: built-in first, then present before not present, then display name.
template <class T, class BuiltIn, class Present, class NameOf>
void sort_outputs(std::vector<T>& outputs, BuiltIn built_in, Present present, NameOf name_of) {
  stable_sort_by_key(outputs, [&](const T& o) {
    return std::tuple{!static_cast<bool>(built_in(o)), !static_cast<bool>(present(o)), std::string(name_of(o))};
  });
}

// Time zones: longitude ascending (west first), latitude descending (north first), then zone id;
// coordinates compare as whole micro-degrees.
template <class T, class Longitude, class Latitude, class IdOf>
void sort_zones(std::vector<T>& zones, Longitude longitude, Latitude latitude, IdOf id_of) {
  stable_sort_by_key(zones, [&](const T& z) {
    return std::tuple{static_cast<std::int64_t>(longitude(z)), -static_cast<std::int64_t>(latitude(z)),
                      std::string(id_of(z))};
  });
}

}  // namespace list_orders
