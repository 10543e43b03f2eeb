#pragma once
// Helpers for tests that build a widget tree and look into it: find widgets by control id or
// type, read the texts they show, and press or type into them the way a person would.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collab_doc/document.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/widget/widget.hpp"

namespace zorv_ui::testing {

// Preorder walk (each widget before its children, children in order).
void walk(widget::Widget& root, const std::function<void(widget::Widget&)>& visit);

widget::Widget* find_by_control_id(widget::Widget& root, std::string_view control_id);
std::vector<widget::Widget*> find_by_type(widget::Widget& root, std::string_view type_name);

template <typename T>
T* find_first(widget::Widget& root) {
  T* found = nullptr;
  walk(root, [&](widget::Widget& w) {
    if (found == nullptr) found = dynamic_cast<T*>(&w);
  });
  return found;
}

// The texts the tree shows, in tree order: texts, card titles, button labels, badges.
std::vector<std::string> texts(widget::Widget& root);
bool contains_text(widget::Widget& root, std::string_view needle);

// Activates a widget as assistive technology would; false when it did not take the action.
bool press(widget::Widget& target);
// Finds the widget by control id and activates it; false when there is none or it declined.
bool press(widget::Widget& root, std::string_view control_id);
// Clicks the middle of a widget's rectangle through the tree's event handling (needs a layout).
void click(widget::Widget& root, widget::Widget& target);
// Gives the widget focus and types `text` into it; true when the widget handled the input.
bool type_into(widget::Widget& target, std::string_view text);

// How tall the first letter drawn within `area` of a frame is, in pixel rows (layout units, the
// frame drawn at scale 1): the ink of the first few columns holding pixels far from the colour at
// `ground`, the control's own fill. A text that starts with a capital or a digit gives the text's
// cap height whatever follows it; 0 when nothing is drawn there.
int first_letter_rows(cairo_surface_t* frame, Rect area, Point ground);

// A tree with a layout and a renderer, for tests that need geometry or frames. It keeps a
// document in the place of the application's action document; once `use_action_document` was
// called the tree is synced over it (tests written before that reach into a pane's own document).
class Harness {
 public:
  explicit Harness(widget::WidgetBox root, Size window = {1280, 800});
  widget::Widget& root() { return *m_root; }
  collab_doc::Document& document() { return m_document; }
  void use_action_document() { m_pass_document = true; }
  void sync();
  void layout();
  draw::Surface render(const theme::Theme& theme);
  // Texts drawn `scale` times their size, as at a larger text size.
  void set_text_scale(float scale) { m_frame.text().set_text_scale(scale); }
  [[nodiscard]] text_render::TextRenderer& text() { return m_frame.text(); }

 private:
  widget::WidgetBox m_root;
  collab_doc::Document m_document;
  bool m_pass_document = false;
  Size m_window;
  draw::FrameRenderer m_frame;
};

}  // namespace zorv_ui::testing
