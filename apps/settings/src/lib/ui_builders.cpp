/*
 * Builds widget trees from the inside out: a function makes a row, column or container, sets its
 * options, moves the given widgets in and hands the result to its caller. `styled_text`,
 * `stack_column` and `fixed_width` are the common parts, and the larger shapes are put together
 * from them. Children are pushed in the order they are to appear. Widgets are passed by value and
 * moved on, so a caller's pointer is empty after the call.
 */
#include "lib/ui_builders.hpp"

#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/widget/badge.hpp"
#include "zorv_ui/widget/card.hpp"

namespace ui {

namespace w = zorv_ui::widget;

// Returns the `Text` itself rather than a `WidgetBox`, so that a caller can still use its own
// members; it converts when pushed or returned as a box. Each style sets wrapping, colour and
// weight, so no look leans on the defaults of `Text`.
std::unique_ptr<w::Text> styled_text(std::string content, float size, TextStyle style) {
  auto t = std::make_unique<w::Text>(std::move(content));
  t->set_size(size);
  // Wrapping and the muted colour tell the looks apart; the weight gives labels and headings
  // their emphasis. `mark_dirty` last, so the text is measured and drawn anew in its final look.
  switch (style) {
    case TextStyle::label:
      t->set_wrap(true);
      t->set_muted(false);
      t->set_weight(zorv_ui::text_render::Weight::medium);
      break;
    case TextStyle::value:
      t->set_wrap(false);
      t->set_muted(false);
      t->set_weight(zorv_ui::text_render::Weight::regular);
      break;
    case TextStyle::body:
      t->set_wrap(true);
      t->set_muted(true);
      t->set_weight(zorv_ui::text_render::Weight::regular);
      break;
    case TextStyle::heading:
      t->set_wrap(false);
      t->set_muted(true);
      t->set_weight(zorv_ui::text_render::Weight::bold);
      break;
  }
  t->mark_dirty();
  return t;
}

// Leaves the gap to the caller; every use in this program part sets `gap_vertical` right after.
std::unique_ptr<w::Column> stack_column() {
  auto c = std::make_unique<w::Column>();
  c->fill_width = true;
  c->stretch_children = true;
  return c;
}

WidgetBox text(std::string content) { return styled_text(std::move(content), kTextSmall, TextStyle::body); }

// The spacer between the two takes up the free room and so moves the widget to the right end.
// `gap_horizontal` stays unset here, unlike in `setting_row`.
WidgetBox labelled_row(std::string label, WidgetBox widget) {
  auto row = std::make_unique<w::Row>();
  row->push(styled_text(std::move(label), kTextNormal, TextStyle::label));
  row->push(std::make_unique<w::Spacer>());
  row->push(std::move(widget));
  return row;
}

// The value uses the look that does not wrap, so it stays on one line while the label may wrap.
WidgetBox info_row(std::string label, std::string value) {
  return labelled_row(std::move(label), styled_text(std::move(value), kTextNormal, TextStyle::value));
}

// The control goes through `fixed_width`, so controls in successive rows start from the same 220
// width whatever their own size.
WidgetBox setting_row(std::string label, WidgetBox control) {
  auto row = std::make_unique<w::Row>();
  row->gap_horizontal = kRowGap;
  row->push(styled_text(std::move(label), kTextNormal, TextStyle::label));
  row->push(std::make_unique<w::Spacer>());
  row->push(fixed_width(std::move(control)));
  return row;
}

WidgetBox setting_row_with_description(std::string title, std::string description, WidgetBox control) {
  auto row = std::make_unique<w::Row>();
  row->push(styled_text(std::move(title), kTextNormal, TextStyle::label));
  row->push(std::make_unique<w::Spacer>());
  row->push(std::move(control));
  auto col = stack_column();
  col->gap_vertical = kSmallStackGap;
  // The row goes in complete, as child 0, with the description under it as child 1; `row` is empty
  // after the move.
  col->push(std::move(row));
  col->push(styled_text(std::move(description), kTextSmall, TextStyle::body));
  return col;
}

WidgetBox setting_row_with_description_fixed(std::string title, std::string description, WidgetBox control) {
  return setting_row_with_description(std::move(title), std::move(description), fixed_width(std::move(control)));
}

// Gives most controls a box exactly 220 wide, but a dropdown one at least 220 wide. Only the
// outermost widget is looked at: a dropdown already wrapped in something else gets the exact
// width.
WidgetBox fixed_width(WidgetBox widget) {
  // A list's face names the chosen entry: the list takes the room its row offers before its face
  // is cut. Its width is that of its longest entry, so a choice moves nothing.
  if (dynamic_cast<w::Dropdown*>(widget.get()) != nullptr) {
    auto c = w::Container::with_child(std::move(widget));
    c->min_width = kControlWidth;
    return c;
  }
  return container_with_width(kControlWidth, std::move(widget));
}

WidgetBox container_with_width(float width, WidgetBox widget) {
  auto c = w::Container::with_child(std::move(widget));
  c->width = width;
  // Set together with `width`; the dropdown's box in `fixed_width` sets `min_width` instead and
  // leaves this flag alone.
  c->fixed_width = true;
  return c;
}

// An empty list gives a column without children that still carries its gap and both stretch
// options.
WidgetBox column_with_gap(float gap, WidgetList widgets) {
  auto col = stack_column();
  col->gap_vertical = gap;
  // Taken by non-const reference because each widget is moved out; the list is left holding empty
  // pointers and dies with the call.
  for (auto& child : widgets) col->push(std::move(child));
  return col;
}

WidgetBox stack(WidgetList widgets) { return column_with_gap(kStackGap, std::move(widgets)); }

WidgetBox row_of(WidgetList widgets) {
  auto row = std::make_unique<zorv_ui::widget::Row>();
  // The gap of 12 that `stack` uses, not the 4 of `kRowGap`, which belongs to setting rows.
  row->gap_horizontal = kStackGap;
  for (auto& child : widgets) row->push(std::move(child));
  return row;
}

WidgetBox section_stack(WidgetList widgets) { return column_with_gap(kSectionGap, std::move(widgets)); }

WidgetBox titled_column(std::string title, WidgetBox widget) {
  auto col = stack_column();
  col->gap_vertical = kSmallStackGap;
  col->push(styled_text(std::move(title), kTextNormal, TextStyle::label));
  col->push(std::move(widget));
  return col;
}

WidgetBox card(std::string title, WidgetBox header, WidgetBox content) {
  return w::card::surface(std::move(title), std::move(header), std::move(content));
}

WidgetBox card_plain(std::string title, WidgetBox content) {
  // The null header stands for a card that has a title but no header widget.
  return w::card::surface(std::move(title), nullptr, std::move(content));
}

// Differs from `badge_with_kind` only in what the tone is made from: a colour here, a number
// there.
WidgetBox badge(std::string content, zorv_ui::theme::Color color) {
  return std::make_unique<w::Badge>(std::move(content), w::badge::Tone{color});
}

WidgetBox badge_with_kind(std::string content, std::uint8_t kind) {
  return std::make_unique<w::Badge>(std::move(content), w::badge::Tone{kind});
}

}  // namespace ui

namespace settings_app {

zorv_ui::widget::WidgetBox content_header(std::string title, std::string description) {
  // The `Text` pointer converts to a `WidgetBox` but not to a string, so this calls the overload
  // below and not itself.
  return content_header(std::move(title), ui::styled_text(std::move(description), ui::kTextNormal, ui::TextStyle::body));
}

zorv_ui::widget::WidgetBox content_header(std::string title, zorv_ui::widget::WidgetBox description) {
  auto col = ui::stack_column();
  col->gap_vertical = ui::kSmallStackGap;
  // `kContentEyebrow` is a `string_view`, which does not turn into a `std::string` without this
  // explicit copy.
  col->push(ui::styled_text(std::string(kContentEyebrow), ui::kTextSmall, ui::TextStyle::body));
  col->push(ui::styled_text(std::move(title), ui::kTextTitle, ui::TextStyle::label));
  col->push(std::move(description));
  return col;
}

}  // namespace settings_app
