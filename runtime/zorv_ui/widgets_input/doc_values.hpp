#pragma once
// Reading a control's value from the pane's control document (the root map, keyed by the
// control's document key). Controls pick these up in `sync`; their own changes travel to the
// document as control invocations, which the host writes. Anything missing, of another kind or
// unreadable answers none.
#include <optional>
#include <string>
#include <string_view>

namespace collab_doc {
class Document;
}

namespace zorv_ui::widgets_input {

// A Text object's whole text, or a string scalar.
std::optional<std::string> doc_text(const collab_doc::Document& doc, std::string_view key);
// A 64-bit float scalar.
std::optional<double> doc_number(const collab_doc::Document& doc, std::string_view key);
// A boolean scalar.
std::optional<bool> doc_bool(const collab_doc::Document& doc, std::string_view key);

}  // namespace zorv_ui::widgets_input
