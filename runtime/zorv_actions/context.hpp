#pragma once
// Who invokes an action and with what document state. The executor decides by the caller's
// origin: the application's own action host, or another program known by its user id.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "collab_doc/document.hpp"
#include "zorv_actions/action.hpp"

namespace zorv_actions::context {

struct Caller {
  enum class Origin : std::uint8_t { InProcessHost, External };
  Origin origin = Origin::External;
  std::optional<uid_t> uid;  // an outside caller's user, as the transport reports it
  std::string app_id;        // the calling application, when known

  static Caller in_process(std::string app_id);
  static Caller external(std::optional<uid_t> uid, std::string app_id = {});
  [[nodiscard]] bool is_in_process() const { return origin == Origin::InProcessHost; }
};

struct ActionContext {
  Caller caller;
  std::vector<std::uint8_t> actor;
  std::vector<collab_doc::ChangeHash> heads;

  // A copy that also names the document state the action was taken against.
  [[nodiscard]] ActionContext enriched_by(std::span<const std::uint8_t> actor_bytes,
                                          std::span<const collab_doc::ChangeHash> document_heads) const;
};

// "SetSetting" -> "Set setting", "high_contrast" -> "High contrast": words split at separators
// ("_", "-", ".", space) and at case changes, lower-cased, the first capitalised. An identifier
// without any letter or digit cannot be made readable.
[[nodiscard]] std::expected<std::string, ActionError> humanize_identifier(std::string_view identifier);

}  // namespace zorv_actions::context
