#pragma once
// The bridge between a preference pane's toggles and dropdowns and its control document. The
// widgets show and publish through value cells; each cell stands for one document key. Before
// the controller runs, what a person changed in a widget is written under the cell's key; after
// it, every cell takes the document's value again, so a control always shows the document.
#include <cstdint>
#include <map>
#include <string>

#include "collab_doc/document.hpp"
#include "zorv_ui/local_state/local_state.hpp"

namespace panes::controls {

class ControlCells {
 public:
  // The cell of a boolean key, holding the document's value (false when there is none).
  zorv_ui::local_state::LocalStateHandle<bool> bool_cell(const collab_doc::Document& doc, const std::string& key);
  // The cell of a text key, holding the document's string (empty when there is none).
  zorv_ui::local_state::LocalStateHandle<std::string> text_cell(const collab_doc::Document& doc,
                                                                const std::string& key);

  // Writes the value of every cell a widget published since the last pass under its key.
  void push_edits(collab_doc::Document& doc);
  // Gives every cell the document's current value.
  void pull(const collab_doc::Document& doc);

 private:
  template <class T>
  struct Slot {
    zorv_ui::local_state::LocalStateHandle<T> cell;
    std::uint64_t seen = 0;
  };
  std::map<std::string, Slot<bool>> m_bools;
  std::map<std::string, Slot<std::string>> m_texts;
};

}  // namespace panes::controls
