/*
 * Reads and writes single entries of a control document, folding failed lookups into "nothing
 * there". The readers share lookup, which fetches an entry, and then narrow it to a scalar or an
 * object. The writers build on those readers: they test what an entry holds before replacing it,
 * so repeated passes handle a press once and leave typed text alone. Refused writes are mostly
 * dropped, while failing to create a Text object stops the program.
 */
#include "lib/control_doc.hpp"

#include "lib/program_fault.hpp"

namespace control_doc {
namespace {

std::optional<collab_doc::Value> lookup(const Document& doc, ObjId obj, std::string_view key) {
  auto v = doc.get(obj, key);
  if (!v) return std::nullopt;
  return *v;
}

// The pointer refers into the optional passed in, so callers keep that optional in a named local
// for as long as they use the result. The same holds for object below.
const collab_doc::ScalarValue* scalar(const std::optional<collab_doc::Value>& v) {
  return v ? std::get_if<collab_doc::ScalarValue>(&*v) : nullptr;
}

const collab_doc::ObjRef* object(const std::optional<collab_doc::Value>& v) {
  return v ? std::get_if<collab_doc::ObjRef>(&*v) : nullptr;
}

}  // namespace

Document new_document() { return Document(); }

std::optional<collab_doc::ScalarValue> get_value(const Document& doc, ObjId obj, std::string_view key) {
  const auto v = lookup(doc, obj, key);
  if (const auto* s = scalar(v)) return *s;
  return std::nullopt;
}

std::optional<collab_doc::ScalarValue> get_value(const Document& doc, std::string_view key) {
  return get_value(doc, ROOT, key);
}

// Each step passes a null pointer on, so a missing entry, an object and a scalar of another kind
// all end as None.
TriBool get_bool(const Document& doc, ObjId obj, std::string_view key) {
  const auto v = lookup(doc, obj, key);
  const auto* s = scalar(v);
  const bool* b = s ? s->as_bool() : nullptr;
  if (!b) return TriBool::None;
  return *b ? TriBool::True : TriBool::False;
}

std::optional<std::string> get_text(const Document& doc, ObjId obj, std::string_view key) {
  const auto v = lookup(doc, obj, key);
  if (const auto* ref = object(v)) {
    // Objects of other types, such as a map or list, have no text to give and count as none.
    if (ref->type != collab_doc::ObjType::Text) return std::nullopt;
    auto text = doc.text(ref->id);
    if (!text) return std::nullopt;
    return std::move(*text);
  }
  if (const auto* s = scalar(v); s && s->as_str()) return *s->as_str();
  return std::nullopt;
}

std::optional<double> get_number(const Document& doc, std::string_view key) {
  const auto value = get_value(doc, ROOT, key);
  const double* number = value ? value->as_f64() : nullptr;
  if (!number) return std::nullopt;
  return *number;
}

std::optional<std::string> get_string_at(const Document& doc, ObjId obj, std::string_view key) {
  const auto v = lookup(doc, obj, key);
  if (const auto* s = scalar(v); s && s->as_str()) return *s->as_str();
  return std::nullopt;
}

// The old string is copied out before put_object replaces the entry that held it. A scalar "abc"
// thus becomes a Text object into which "abc" is inserted at position 0. Calling again finds that
// Text object and returns its id without writing.
ObjId seed_text_object(Document& doc, ObjId obj, std::string_view key) {
  const auto v = lookup(doc, obj, key);
  if (const auto* ref = object(v); ref && ref->type == collab_doc::ObjType::Text) return ref->id;
  std::string initial;
  if (const auto* s = scalar(v); s && s->as_str()) initial = *s->as_str();
  auto id = doc.put_object(obj, key, collab_doc::ObjType::Text);
  if (!id) ui::program_fault("seed a Text object for an editable field");
  // The result is dropped: if the insertion is refused, the new Text object is still returned,
  // without the initial text.
  if (!initial.empty()) (void)doc.splice_text(*id, 0, 0, initial);
  return *id;
}

bool take_flag(Document& doc, ObjId obj, std::string_view key) {
  if (get_bool(doc, obj, key) != TriBool::True) return false;
  // A failed reset leaves the press in place; it is then seen again on the next pass.
  (void)doc.put(obj, key, false);
  return true;
}

void put(Document& doc, std::string_view key, collab_doc::ScalarValue value) {
  (void)doc.put(ROOT, std::string(key), std::move(value));
}

void put_if_changed(Document& doc, std::string_view key, collab_doc::ScalarValue value) {
  // An empty optional equals no value, so a missing key or a Text object, for which get_value
  // gives none, leads to a write.
  if (get_value(doc, ROOT, key) == value) return;
  put(doc, key, std::move(value));
}

bool missing(const Document& doc, std::string_view key) {
  // Both tests are needed: get_value sees scalars only, get_text also sees Text objects. An object
  // of another type passes neither and counts as missing, so put_if_missing would replace it.
  return !get_value(doc, ROOT, key).has_value() && !get_text(doc, ROOT, key).has_value();
}

void put_if_missing(Document& doc, std::string_view key, collab_doc::ScalarValue value) {
  if (missing(doc, key)) put(doc, key, std::move(value));
}

bool pressed(Document& doc, std::string_view key) { return take_flag(doc, ROOT, key); }

Document take_document(Document& slot) {
  Document taken = std::move(slot);
  // A moved-from document should not be relied on, so the slot gets a fresh one and can be used
  // until the taken document is put back.
  slot = Document();
  return taken;
}

}  // namespace control_doc
