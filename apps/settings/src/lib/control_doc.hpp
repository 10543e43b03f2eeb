#pragma once
// Readers and helpers for a pane's control document: the collaborative document whose root map
// holds the value of each interactive control under its control id. Toggles and button presses
// are booleans (true = pressed and not yet handled), sliders 64-bit floats, choices strings and
// editable text fields Text objects.
//
// Readers never fail: a lookup the document refuses counts as a missing entry. A key may be
// passed as std::string, a borrowed string or a string_view alike.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "collab_doc/document.hpp"

namespace control_doc {

using Document = collab_doc::Document;
using ObjId = collab_doc::ObjId;
using collab_doc::ROOT;

// A boolean entry: 0 false, 1 true, 2 none (missing, or not a boolean).
enum class TriBool : std::uint8_t { False = 0, True = 1, None = 2 };

[[nodiscard]] inline std::optional<bool> to_optional(TriBool b) {
  if (b == TriBool::None) return std::nullopt;
  return b == TriBool::True;
}

[[nodiscard]] Document new_document();

// A copy of the scalar under the key, whatever its kind; none for a missing key or an object.
[[nodiscard]] std::optional<collab_doc::ScalarValue> get_value(const Document& doc, ObjId obj, std::string_view key);
[[nodiscard]] std::optional<collab_doc::ScalarValue> get_value(const Document& doc, std::string_view key);

// True or False only for a boolean scalar; a float 1.0, a string or an integer count as None.
[[nodiscard]] TriBool get_bool(const Document& doc, ObjId obj, std::string_view key);
[[nodiscard]] inline TriBool get_bool_at(const Document& doc, ObjId obj, const std::string& key) {
  return get_bool(doc, obj, key);
}
[[nodiscard]] inline TriBool get_bool_by_string_key(const Document& doc, ObjId obj, const std::string& key) {
  return get_bool(doc, obj, key);
}

// A string scalar's text, or a Text object's whole text; none otherwise.
[[nodiscard]] std::optional<std::string> get_text(const Document& doc, ObjId obj, std::string_view key);
[[nodiscard]] inline std::optional<std::string> get_text_at(const Document& doc, ObjId obj, const std::string& key) {
  return get_text(doc, obj, key);
}

// A 64-bit float's value, as a slider holds it; none for anything else.
[[nodiscard]] std::optional<double> get_number(const Document& doc, std::string_view key);

// Only a string scalar's text: a Text object is not read.
[[nodiscard]] std::optional<std::string> get_string_at(const Document& doc, ObjId obj, std::string_view key);

// Makes sure the key holds a Text object, as an editable field needs, and returns its id. A Text
// object already there is kept with what was typed into it; a string scalar becomes the initial
// text; anything else is replaced by an empty Text object. The program stops when the object
// does not belong to the document, a fault of the caller.
ObjId seed_text_object(Document& doc, ObjId obj, std::string_view key);

// Consumes a button press: true only when the entry is boolean true, which is then reset to
// false so the press is handled once. Nothing is written otherwise.
bool take_flag(Document& doc, ObjId obj, std::string_view key);

// The controls a pane keeps at the top level of its document.
// Writes a control's value. A write the document refuses leaves the old value; the next pass
// reads what is there.
void put(Document& doc, std::string_view key, collab_doc::ScalarValue value);
inline void put_bool(Document& doc, std::string_view key, bool value) { put(doc, key, value); }
inline void put_text(Document& doc, std::string_view key, std::string_view text) {
  put(doc, key, std::string(text));
}
// Writes the value only where the top level holds something else under `key` (another value, a
// value of another kind, a Text object or nothing): a pass that rewrites every control then adds
// no change to the document for a control that already holds its value.
void put_if_changed(Document& doc, std::string_view key, collab_doc::ScalarValue value);
// True when the top level holds neither a value nor a text under `key`.
[[nodiscard]] bool missing(const Document& doc, std::string_view key);
// Writes the value only where the top level holds nothing under `key` yet.
void put_if_missing(Document& doc, std::string_view key, collab_doc::ScalarValue value);
// A press of the button with this id, handled once (`take_flag` at the top level).
bool pressed(Document& doc, std::string_view key);

// Moves the document out of its slot and leaves a new empty document there.
[[nodiscard]] Document take_document(Document& slot);

// One `sync` pass of a pane that owns a control document: the pass works on the pane's own
// document once the pane is attached to the application, else on the one the toolkit passed in
// (the pane's own when none was passed). The document is taken out of its slot for the pass and
// put back when the pass ends, dropping the empty stand-in.
class SyncPass {
 public:
  SyncPass(Document& own, Document* passed, bool attached)
      : m_slot(attached || !passed ? own : *passed), m_doc(take_document(m_slot)) {}
  ~SyncPass() { m_slot = std::move(m_doc); }
  SyncPass(const SyncPass&) = delete;
  SyncPass& operator=(const SyncPass&) = delete;

  [[nodiscard]] Document& document() { return m_doc; }

 private:
  Document& m_slot;
  Document m_doc;
};

}  // namespace control_doc
