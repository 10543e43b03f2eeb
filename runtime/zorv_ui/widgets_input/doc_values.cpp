/*
 * Each reader looks its key up in the root map and peels the answer in layers: the read itself may
 * fail, the key may be absent, and the entry may be an object or a scalar of another type. Each of
 * these ends in none, so a caller cannot tell a missing key from a mistyped one.
 */
#include "zorv_ui/widgets_input/doc_values.hpp"

#include "collab_doc/document.hpp"

namespace zorv_ui::widgets_input {

std::optional<std::string> doc_text(const collab_doc::Document& doc, std::string_view key) {
  auto entry = doc.get(collab_doc::ROOT, key);
  if (!entry || !*entry) return std::nullopt;
  if (const auto* ref = std::get_if<collab_doc::ObjRef>(&**entry)) {
    if (ref->type != collab_doc::ObjType::Text) return std::nullopt;
    auto text = doc.text(ref->id);
    if (!text) return std::nullopt;
    return std::move(*text);
  }
  // Both outcomes of the object branch return, so `std::get` is reached only for an entry that is
  // not an object reference.
  const auto& scalar = std::get<collab_doc::ScalarValue>(**entry);
  if (const auto* s = scalar.as_str()) return *s;
  return std::nullopt;
}

std::optional<double> doc_number(const collab_doc::Document& doc, std::string_view key) {
  auto entry = doc.get(collab_doc::ROOT, key);
  if (!entry || !*entry) return std::nullopt;
  const auto* scalar = std::get_if<collab_doc::ScalarValue>(&**entry);
  if (scalar == nullptr) return std::nullopt;
  if (const auto* d = scalar->as_f64()) return *d;
  return std::nullopt;
}

std::optional<bool> doc_bool(const collab_doc::Document& doc, std::string_view key) {
  auto entry = doc.get(collab_doc::ROOT, key);
  if (!entry || !*entry) return std::nullopt;
  const auto* scalar = std::get_if<collab_doc::ScalarValue>(&**entry);
  if (scalar == nullptr) return std::nullopt;
  if (const auto* b = scalar->as_bool()) return *b;
  return std::nullopt;
}

}  // namespace zorv_ui::widgets_input
