/*
 * Describes who invokes an action and against which document state, and turns identifiers into
 * readable labels. A caller is made either as in-process, without a user id, or as external with
 * whatever user id is known; a context carrying it can then be copied with document state added.
 * The label code works on bytes and shares nothing with the contexts.
 */
#include "zorv_actions/context.hpp"

#include "base/text.hpp"

namespace zorv_actions::context {
namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_separator(char c) { return c == '_' || c == '-' || c == '.' || c == ' '; }

}  // namespace

Caller Caller::in_process(std::string app_id) {
  return Caller{.origin = Origin::InProcessHost, .uid = std::nullopt, .app_id = std::move(app_id)};
}

Caller Caller::external(std::optional<uid_t> uid, std::string app_id) {
  return Caller{.origin = Origin::External, .uid = uid, .app_id = std::move(app_id)};
}

ActionContext ActionContext::enriched_by(std::span<const std::uint8_t> actor_bytes,
                                         std::span<const collab_doc::ChangeHash> document_heads) const {
  ActionContext out = *this;
  // assign replaces any earlier actor and heads instead of adding to them; the caller is carried
  // over unchanged.
  out.actor.assign(actor_bytes.begin(), actor_bytes.end());
  out.heads.assign(document_heads.begin(), document_heads.end());
  return out;
}

std::expected<std::string, ActionError> humanize_identifier(std::string_view id) {
  std::vector<std::string> words;
  std::string current;
  auto flush = [&] {
    if (!current.empty()) words.push_back(std::move(current));
    // A moved-from string has an unspecified value, so it is cleared before the next word is
    // collected.
    current.clear();
  };
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (is_separator(c)) {
      flush();
      continue;
    }
    // A non-empty current also guarantees that id[i - 1] exists. A digit ends a word too: "v2Beta"
    // becomes "V2 beta".
    if (is_upper(c) && !current.empty()) {
      const char prev = id[i - 1];
      const bool next_lower = i + 1 < id.size() && is_lower(id[i + 1]);
      // "setSetting" splits before S; "HTTPServer" splits before the S that starts "Server".
      if (is_lower(prev) || is_digit(prev) || (is_upper(prev) && next_lower)) flush();
    }
    current.push_back(base::text::ascii_lower(c));
  }
  flush();
  // Non-ASCII bytes count as showable. "--" yields no words and "!!" one word without content;
  // both fail here, so out[0] below has a character to work on.
  bool any = false;
  for (const auto& w : words) {
    for (char c : w) any = any || is_lower(c) || is_digit(c) || static_cast<unsigned char>(c) >= 0x80;
  }
  if (!any) return std::unexpected(ActionError::failed("identifier has nothing to show"));
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out.push_back(' ');
    out += w;
  }
  out[0] = base::text::ascii_upper(out[0]);
  return out;
}

}  // namespace zorv_actions::context
