/*
 * Checks input source texts and reduces a configured source list to usable, distinct entries with
 * the active one among them.
 */
#include "settings_store/hardware/rich_input.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace settings_store::hardware {
namespace {

constexpr std::size_t kMaxSourceLength = 128;

bool is_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '+' || c == '.';
  });
}

}  // namespace

bool is_input_source_text(std::string_view text) {
  if (text.size() > kMaxSourceLength) return false;
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return is_name(text);
  // A second ':' falls into the variant, where `is_name` refuses it.
  return is_name(text.substr(0, colon)) && is_name(text.substr(colon + 1));
}

void RichInputConfig::normalise_sources() {
  std::vector<std::string> kept;
  for (const auto& entry : sources) {
    auto text = base::text::trim_ascii(entry);
    if (!is_input_source_text(text)) continue;
    if (std::ranges::find(kept, text) != kept.end()) continue;
    kept.emplace_back(text);
    // Counted after filtering, so invalid and repeated entries take no place.
    if (kept.size() == kMaxInputSources) break;
  }

  std::string active(base::text::trim_ascii(primary_layout));
  if (!is_input_source_text(active)) {
    active = kept.empty() ? std::string(kFallbackInputSource) : kept.front();
  }
  // With "us" and "de" kept and "fr" active, the list becomes us, de, fr; with four others kept,
  // the first becomes active instead. An empty list receives the fallback here, so `sources` is
  // never left empty.
  if (std::ranges::find(kept, active) == kept.end()) {
    if (kept.size() < kMaxInputSources) {
      kept.push_back(active);
    } else {
      active = kept.front();
    }
  }
  primary_layout = std::move(active);
  sources = std::move(kept);
}

}  // namespace settings_store::hardware
