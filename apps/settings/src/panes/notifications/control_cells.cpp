/*
 * Keeps one cell per document key and uses version numbers to tell a widget's edit from an update
 * taken from the document. Setting a cell from the document records the version it got; a cell
 * with any other version was published by a widget. push_edits has to run before pull, or before a
 * cell is asked for again, because both replace the cell's value with the document's.
 */
#include "panes/notifications/control_cells.hpp"

#include "lib/control_doc.hpp"

namespace panes::controls {

namespace {

// Only True counts as on, so a key without a value shows as off.
bool doc_bool(const collab_doc::Document& doc, const std::string& key) {
  return control_doc::get_bool(doc, collab_doc::ROOT, key) == control_doc::TriBool::True;
}

std::string doc_text(const collab_doc::Document& doc, const std::string& key) {
  return control_doc::get_string_at(doc, collab_doc::ROOT, key).value_or(std::string{});
}

template <class Slot, class T>
void show(Slot& slot, T value) {
  if (slot.cell.get() == value) return;
  // Recording the version just published keeps push_edits from writing the document's own value
  // back as a person's edit.
  if (const auto pub = slot.cell.set(std::move(value)); pub.published) slot.seen = pub.version;
}

}  // namespace

zorv_ui::local_state::LocalStateHandle<bool> ControlCells::bool_cell(const collab_doc::Document& doc,
                                                                   const std::string& key) {
  auto it = m_bools.find(key);
  if (it == m_bools.end()) {
    auto cell = zorv_ui::local_state::LocalStateHandle<bool>::create(doc_bool(doc, key));
    it = m_bools.emplace(key, Slot<bool>{cell, cell.version()}).first;
  }
  show(it->second, doc_bool(doc, key));
  return it->second.cell;
}

zorv_ui::local_state::LocalStateHandle<std::string> ControlCells::text_cell(const collab_doc::Document& doc,
                                                                          const std::string& key) {
  auto it = m_texts.find(key);
  if (it == m_texts.end()) {
    auto cell = zorv_ui::local_state::LocalStateHandle<std::string>::create(doc_text(doc, key));
    it = m_texts.emplace(key, Slot<std::string>{cell, cell.version()}).first;
  }
  show(it->second, doc_text(doc, key));
  return it->second.cell;
}

void ControlCells::push_edits(collab_doc::Document& doc) {
  for (auto& [key, slot] : m_bools) {
    if (slot.cell.version() == slot.seen) continue;
    // The version is marked before the write, so each published value goes to the document once.
    slot.seen = slot.cell.version();
    (void)doc.put(collab_doc::ROOT, key, collab_doc::ScalarValue(slot.cell.get()));
  }
  for (auto& [key, slot] : m_texts) {
    if (slot.cell.version() == slot.seen) continue;
    slot.seen = slot.cell.version();
    (void)doc.put(collab_doc::ROOT, key, collab_doc::ScalarValue(slot.cell.get()));
  }
}

void ControlCells::pull(const collab_doc::Document& doc) {
  for (auto& [key, slot] : m_bools) show(slot, doc_bool(doc, key));
  for (auto& [key, slot] : m_texts) show(slot, doc_text(doc, key));
}

}  // namespace panes::controls
