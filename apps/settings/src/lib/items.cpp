/*
 * Holds small list and text helpers that keep no state of their own; seen_before works on a set
 * the caller owns. The parsers split a view piece by piece and differ in strictness: dns_servers
 * skips empty pieces, while parse_u64_list gives up the whole list at the first bad one. The rest
 * are lookups and label building over lists passed in.
 */
#include "lib/items.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace items {
namespace {

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  // Only one plus is taken off, so "+7" gives 7, while "+" alone and "++7" are refused. Spaces are
  // not trimmed and also fail.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, because unsigned arithmetic would wrap silently. With v at
    // 1844674407370955161, a next digit 5 gives exactly the 64-bit maximum and passes; for 6 the
    // bound drops to 1844674407370955160 and the text is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

std::vector<std::string> dns_servers(std::string_view field) {
  std::vector<std::string> out;
  // The limit counts kept servers, not pieces: "a, ,b," gives a and b, and its two empty pieces
  // use up nothing.
  while (out.size() < kMaxDnsServers) {
    const auto comma = field.find(',');
    const auto piece = base::text::trim_ascii(field.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    // The last piece must leave the loop here: npos + 1 wraps to 0, so nothing would be removed
    // and the same piece would be read again.
    if (comma == std::string_view::npos) break;
    field.remove_prefix(comma + 1);
  }
  return out;
}

bool seen_before(std::set<std::string, std::less<>>& seen, std::string_view text) {
  // The set's transparent std::less<> lets find compare the view directly, so a string is built
  // only for a text not seen before.
  if (seen.find(text) != seen.end()) return true;
  seen.emplace(text);
  return false;
}

std::vector<std::string> heads_hex(const std::vector<collab_doc::ChangeHash>& heads) {
  std::vector<std::string> out;
  out.reserve(heads.size());
  for (const auto& h : heads) out.push_back(collab_doc::to_hex(h));
  return out;
}

// An empty text or a trailing separator leaves an empty piece, which fails: "1,2" gives 1 and 2,
// but "1,2," and "" give none rather than a shorter list.
std::optional<std::vector<std::uint64_t>> parse_u64_list(std::string_view text, char separator) {
  std::vector<std::uint64_t> out;
  while (true) {
    const auto sep = text.find(separator);
    auto v = parse_u64(text.substr(0, sep));
    if (!v) return std::nullopt;
    out.push_back(*v);
    if (sep == std::string_view::npos) return out;
    text.remove_prefix(sep + 1);
  }
}

bool not_configured(const Layout& layout, const std::vector<std::string>& configured_ids) {
  for (const auto& id : configured_ids) {
    if (id == layout.first) return false;
  }
  return true;
}

std::optional<std::string> label_for_source(std::string_view id, const std::vector<Layout>& installed) {
  for (const auto& [layout_id, label] : installed) {
    if (layout_id == id) return label;
  }
  return std::nullopt;
}

bool is_other_output(const std::pair<std::string, std::string>& output, std::string_view current) {
  return output.first != current;
}

std::vector<std::string> colour_profile_choices(const std::vector<std::string>& names,
                                                const std::map<std::string, std::string>& labels) {
  std::vector<std::string> out{"System default"};
  // The index runs over names, not over choices made. For names a and b with a label "Photo" only
  // for b, the result is "System default" and "Photo · b", so a position in the result does not
  // map back to one in names.
  for (std::size_t i = 0; i < names.size() && i < kMaxColourProfiles; ++i) {
    if (auto it = labels.find(names[i]); it != labels.end()) out.push_back(fmt::format("{} · {}", it->second, names[i]));
  }
  return out;
}

}  // namespace items
