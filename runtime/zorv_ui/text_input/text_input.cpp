/*
 * Implements the single-line text field: it turns pointer, key and text events into edits of a
 * text model, publishes the results and draws them. An edit goes through edited(), which writes
 * the bound cell, keeps the pending change and marks the field dirty; sync() brings outside
 * changes the other way. draw() sets the line again when text, size or placeholder state changed,
 * and pointer hits, the IME rectangle and scrolling read that line. Caret positions are byte
 * offsets in the model and stop numbers in the line, so the two are converted at each crossing.
 * Concealed text is drawn as bullets and kept out of state, review, accessibility values and
 * invocations.
 */
#include "zorv_ui/text_input/text_input.hpp"

#include <algorithm>
#include <cmath>

#include "base/text.hpp"
#include "zorv_ui/clipboard/clipboard.hpp"
#include "zorv_ui/draw/draw_args.hpp"
#include "zorv_ui/layout/layout_context.hpp"
#include "zorv_ui/surface/surface.hpp"
#include "zorv_ui/text_input/graphemes.hpp"
#include "zorv_ui/text_render/text_render.hpp"
#include "zorv_ui/widgets_input/doc_values.hpp"

namespace zorv_ui::widget::text_input {
namespace {

constexpr double kPadX = 10;
constexpr double kPadY = 7;
constexpr double kNaturalWidth = 240;
constexpr double kMinWidth = 120;
// U+2022, three bytes in UTF-8; draw() steps through the masked text by this length.
constexpr std::string_view kBullet = "\xE2\x80\xA2";
constexpr auto kDoubleClick = std::chrono::milliseconds(400);

// The same formula as the lower bound in LineLayout::set(), so the measured height agrees with the
// drawn line.
double line_height(float size) { return std::ceil(static_cast<double>(size) * 1.25); }


}  // namespace

std::unique_ptr<TextInput> TextInput::create() { return std::unique_ptr<TextInput>(new TextInput()); }

std::unique_ptr<TextInput> TextInput::from_state(local_state::LocalStateHandle<std::string> cell) {
  auto t = create();
  t->m_model.reset_text(cell.get());
  // Recording the version now keeps the first sync() from loading the same text again. It has to
  // be read before the handle is moved away.
  t->m_cell_version = cell.version();
  t->m_cell = std::move(cell);
  return t;
}

std::unique_ptr<TextInput> TextInput::local() { return create(); }

TextInput& TextInput::with_external_buffer(base::SecretBuffer buffer) {
  // The secret replaces whatever the field held; the cell (if any) no longer receives edits,
  // since a secret must not be copied into a plain text cell.
  m_model = text_edit::TextEditModel(std::move(buffer));
  m_cell.reset();
  m_pending_change.reset();
  m_dirty = true;
  return *this;
}

TextInput& TextInput::with_id(std::string id) {
  m_id = std::move(id);
  return *this;
}

TextInput& TextInput::with_initial_value(std::string_view value) {
  // A field over secret storage ignores the value, so a plain string cannot replace the entry.
  if (!m_model.has_secret_storage()) m_model.reset_text(value);
  m_dirty = true;
  return *this;
}

TextInput& TextInput::with_kind(std::uint8_t kind) {
  m_kind = kind;
  // Concealing works in one direction: a later call with a plain kind does not lift it. Any change
  // that was waiting held the text in the clear, so it is dropped.
  if (is_concealed_kind(kind)) {
    m_model.set_concealed(true);
    m_pending_change.reset();
  }
  m_dirty = true;
  return *this;
}

TextInput& TextInput::with_on_change_path(std::string path) {
  m_change_path = std::move(path);
  return *this;
}

TextInput& TextInput::with_placeholder(std::string placeholder) {
  m_placeholder = std::move(placeholder);
  m_dirty = true;
  m_remeasure = true;
  return *this;
}

TextInput& TextInput::with_size(float size) {
  m_size = size;
  m_dirty = true;
  m_remeasure = true;
  return *this;
}

TextInput& TextInput::with_disabled(bool disabled) {
  m_disabled = disabled;
  // Ends a drag in progress, since later moves would otherwise go on changing the selection of a
  // disabled field.
  if (disabled) m_capture = false;
  m_dirty = true;
  return *this;
}

TextInput& TextInput::on_action(BoundAction action) {
  m_action = std::move(action);
  return *this;
}

// A field without an action depends on the disabled flag alone; with one, it also needs the action
// to be available.
bool TextInput::usable() const { return !m_disabled && (!m_action || m_action_available); }

float TextInput::text_size() const { return m_size.value_or(m_layout_size); }

Rect TextInput::text_area() const { return m_rect.inset(kPadX, kPadY); }

std::optional<std::string> TextInput::control_id() const { return m_id.value_or(std::string(kDefaultId)); }

bool TextInput::is_focusable() const { return usable(); }

void TextInput::set_focus(bool focused) {
  if (focused && !m_focused) m_focus_fresh = true;
  if (!focused) {
    m_capture = false;
    // Setting the caret to where it already is, without extending, clears the selection when focus
    // is lost.
    m_model.set_caret(m_model.caret(), false);
  }
  m_focused = focused;
  m_dirty = true;
}

void TextInput::set_interaction_environment(const InteractionEnvironment& env) {
  m_env = env;
  if (env.interaction_reset) {
    m_hovered = false;
    m_capture = false;
  }
}

std::optional<CursorShape> TextInput::cursor_at(double x, double y) const {
  if (!usable() || !m_rect.contains(x, y)) return std::nullopt;
  return kCursorText;
}

void TextInput::sync(SyncContext& ctx) {
  if (m_cell) {
    const std::uint64_t v = m_cell->version();
    if (v != m_cell_version) {
      m_cell_version = v;
      // reset_text() reports false for equal text, so a version change alone costs no repaint and
      // leaves the caret in place.
      if (m_model.reset_text(m_cell->get())) {
        m_dirty = true;
        m_remeasure = true;
      }
    }
  }
  // A concealed field is kept out of the control document in both directions.
  if (ctx.document == nullptr || !m_change_path || m_model.concealed()) return;
  auto value = widgets_input::doc_text(*ctx.document, *m_change_path);
  // Only a document value that differs from the last one seen is applied. If the document holds
  // "a" and the user has typed "ab", the next sync still reads "a" and leaves "ab" alone; without
  // this check it would undo the typing.
  if (!value || value == m_doc_seen) return;
  m_doc_seen = value;
  if (m_model.reset_text(*value)) m_dirty = true;
}

// To be called after the model has reported a change. Secret storage yields no plain text, so the
// cell is not written then.
void TextInput::edited() {
  if (m_cell) {
    if (auto text = m_model.plain_text()) {
      const auto pub = m_cell->set(std::move(*text));
      // Keeping the version of the field's own write stops the next sync() from treating it as an
      // outside change and moving the caret to the end.
      if (pub.published) m_cell_version = pub.version;
    }
  }
  if (!m_model.concealed()) {
    m_pending_change = m_model.plain_text();
    m_invocation_ready = m_change_path.has_value();
  }
  m_dirty = true;
}

// Starts with 0 and ends with the text's length: "ab" gives 0, 1, 2 and an empty text gives just
// 0. Only offsets leave the callback, not the text lent to it.
std::vector<std::size_t> TextInput::caret_stops() const {
  return m_model.with_text([](std::string_view t) {
    std::vector<std::size_t> stops{0};
    for (std::size_t at = 0; at < t.size();) {
      at = ::zorv_ui::text_edit::next_grapheme(t, at);
      stops.push_back(at);
    }
    return stops;
  });
}

std::size_t TextInput::stop_index_of(std::size_t offset) const {
  // The count of stops before an offset is also its index, as 0 is the first stop: in "ab", offset
  // 2 has 0 and 1 before it and is stop 2.
  return m_model.with_text([&](std::string_view t) { return ::zorv_ui::text_edit::graphemes_before(t, offset); });
}

void TextInput::place_caret_at(double x, bool extend) {
  // Before the first draw there is nothing to measure against, and the placeholder's positions say
  // nothing about the empty text, so the caret goes to 0.
  if (!m_line.ready() || m_line_placeholder) {
    m_model.set_caret(0, extend);
    return;
  }
  // From field to line coordinates: with the text area at 10 and a scroll of 30, a pointer at 50
  // is at 70 in the line.
  const std::size_t index = m_line.stop_at(x - text_area().x0 + m_scroll_x);
  const auto stops = caret_stops();
  // The line may be older than the text if an edit came after the last draw, so the index is
  // clamped. For concealed text, the bullet's number serves as the index of the real stop.
  m_model.set_caret(stops[std::min(index, stops.size() - 1)], extend);
  m_dirty = true;
}

layout::NodeId TextInput::build_layout(layout::LayoutContext& ctx) {
  // The surrounding text size is kept for text_size(), which uses it when with_size() was not
  // called.
  m_layout_size = ctx.text_style.size;
  layout::Style style;
  style.min_width = layout::Dimension::points(kMinWidth);
  m_node = ctx.measured_leaf(*this, style);
  return m_node;
}

// A known width wins; otherwise the natural width is cut to the room there is, so 180 available
// gives 180 and 600 gives 240. The height for a 14 unit text is 18 + 2 * 7 = 32.
Size TextInput::measure(const layout::MeasureArgs& args) {
  double width = kNaturalWidth;
  if (args.known_width) {
    width = *args.known_width;
  } else if (args.available_width.is_definite()) {
    width = std::min(kNaturalWidth, args.available_width.value);
  }
  float size = text_size();
  // draw() asks the renderer for the size in the same way; both must agree or the text would not
  // fit the measured box.
  if (args.renderer != nullptr) size = args.renderer->renderer_input_style({.size = size}).size;
  const double height = args.known_height.value_or(line_height(size) + 2 * kPadY);
  return {width, height};
}

void TextInput::apply_layout(layout::LayoutContext& ctx, Point origin) {
  const Rect r = ctx.rect_of(m_node, origin);
  if (r != m_rect) m_dirty = true;
  m_rect = r;
  m_remeasure = false;
}

bool TextInput::layout_needs_measure() { return m_rect.is_unset() || m_remeasure; }

void TextInput::draw(const draw::DrawArgs& args) {
  if (args.cr == nullptr || args.theme == nullptr) return;
  cairo_t* cr = args.cr;
  const theme::Theme& th = *args.theme;
  float size = text_size();
  if (args.text != nullptr) size = args.text->renderer_input_style({.size = size}).size;
  // Half the height is the largest radius at which the corner arcs do not overlap.
  const double radius = std::min<double>(th.corner_radius, m_rect.height() / 2);

  surface::fill_rounded(cr, m_rect, radius, m_disabled ? th.surface : th.background);
  surface::stroke_rounded(cr, m_rect, radius, m_focused ? 2.0 : 1.0, m_focused ? th.focus : th.border);

  const bool show_placeholder = m_model.empty();
  const std::uint64_t revision = m_model.revision();
  // A new text scale sets the line again, the placeholder's too.
  if (!m_line.ready() || revision != m_line_revision || show_placeholder != m_line_placeholder ||
      size != m_line_size) {
    if (show_placeholder) {
      // The caret has one possible place in an empty field, so one stop is enough.
      m_line.set(cr, m_placeholder, size, {0});
    } else if (m_model.concealed()) {
      const std::string bullets = m_model.masked_text();
      std::vector<std::size_t> stops;
      // The end counts as a stop, hence <=: three bullets are 9 bytes and give 0, 3, 6 and 9, as
      // many stops as caret_stops() finds in three clusters.
      for (std::size_t i = 0; i <= bullets.size(); i += kBullet.size()) stops.push_back(i);
      m_line.set(cr, bullets, size, stops);
    } else {
      const auto stops = caret_stops();
      m_model.with_text([&](std::string_view t) { m_line.set(cr, t, size, stops); });
    }
    m_line_revision = revision;
    m_line_placeholder = show_placeholder;
    m_line_size = size;
  }

  const Rect area = text_area();
  const double caret_x = show_placeholder ? 0.0 : m_line.stop_x(stop_index_of(m_model.caret()));
  // Scrolls just far enough to show the caret. With an area 100 wide and the caret at 150, the
  // scroll becomes 51 and the caret is drawn at 99; a caret left of the view becomes its left
  // edge. A line that fits drops any old scroll.
  if (m_line.width() <= area.width()) {
    m_scroll_x = 0;
  } else if (caret_x - m_scroll_x > area.width() - 1) {
    m_scroll_x = caret_x - area.width() + 1;
  } else if (caret_x < m_scroll_x) {
    m_scroll_x = caret_x;
  }
  m_focus_fresh = false;

  cairo_save(cr);
  // One unit wider on each side than the text area, so a caret 1.5 wide at the right edge is not
  // cut.
  cairo_rectangle(cr, area.x0 - 1, m_rect.y0, area.width() + 2, m_rect.height());
  cairo_clip(cr);
  const double text_y = area.y0 + (area.height() - m_line.height()) / 2;
  if (m_focused && m_model.has_selection() && !show_placeholder) {
    const auto [start, end] = m_model.selection_range();
    // The selection is in bytes of the real text, which would be wrong positions among bullets;
    // going through stop numbers suits both.
    const double x0 = area.x0 + m_line.stop_x(stop_index_of(start)) - m_scroll_x;
    const double x1 = area.x0 + m_line.stop_x(stop_index_of(end)) - m_scroll_x;
    surface::set_color(cr, th.selection);
    cairo_rectangle(cr, x0, text_y, x1 - x0, m_line.height());
    cairo_fill(cr);
  }
  const theme::Color color = show_placeholder || m_disabled ? th.text_muted : th.text;
  m_line.draw(cr, {area.x0 - m_scroll_x, text_y}, color);
  if (m_focused && usable()) {
    surface::set_color(cr, th.text);
    // Rounding puts the thin bar's left edge on a whole unit, so it looks the same at each
    // position.
    cairo_rectangle(cr, std::round(area.x0 + caret_x - m_scroll_x), text_y, 1.5, m_line.height());
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

std::optional<Rect> TextInput::ime_cursor_rect() const {
  if (!m_focused) return std::nullopt;
  const Rect area = text_area();
  // Uses the line and scroll of the last draw, so the rectangle follows an edit only once the
  // field has been drawn again.
  const double x = m_model.empty() ? 0.0 : m_line.stop_x(stop_index_of(m_model.caret()));
  return Rect::from_xywh(area.x0 + x - m_scroll_x, area.y0, 1, area.height());
}

// Pointer events come before the focus test, because a press is what asks for focus. Positions are
// divided by the scale, so 200 at scale 2 is 100 in layout units; a scale that is not positive
// counts as 1.
void TextInput::handle_event(const Event& event, double scale, EventContext& ctx) {
  const double s = scale > 0 ? scale : 1.0;
  if (const auto* move = std::get_if<PointerMove>(&event)) {
    const double x = move->x / s;
    const double y = move->y / s;
    m_hovered = m_rect.contains(x, y);
    // While captured, the move extends the selection even outside the field, which lets a drag run
    // past its edges.
    if (m_capture) {
      place_caret_at(x, true);
      ctx.handled = true;
    }
    return;
  }
  if (const auto* button = std::get_if<PointerButton>(&event)) {
    if (button->button != 0) return;
    const double x = button->x / s;
    const double y = button->y / s;
    if (button->pressed) {
      if (!usable() || !m_rect.contains(x, y)) return;
      const auto now = std::chrono::steady_clock::now();
      const bool second = now - m_last_press < kDoubleClick && std::abs(x - m_last_press_at.x) < 4 &&
                          std::abs(y - m_last_press_at.y) < 4;
      // The second press clears the time, so a third quick press starts a new pair instead of
      // counting as another double click.
      m_last_press = second ? std::chrono::steady_clock::time_point{} : now;
      m_last_press_at = {x, y};
      // Placed before select_word(), which picks the word from the caret.
      place_caret_at(x, false);
      if (second) {
        // A double click selects the word under the pointer; no drag follows.
        m_model.select_word();
        ctx.focus_request = ctx.path;
        ctx.handled = true;
        m_dirty = true;
        return;
      }
      m_capture = true;
      ctx.capture_pointer();
      ctx.focus_request = ctx.path;
      ctx.handled = true;
    } else if (m_capture) {
      m_capture = false;
      ctx.handled = true;
    }
    return;
  }
  if (!m_focused || !usable()) return;
  if (const auto* key = std::get_if<Key>(&event)) {
    // Releases are left unhandled, so one key stroke does not act twice.
    if (!key->released && handle_key(*key)) ctx.handled = true;
    return;
  }
  if (const auto* text = std::get_if<TextEntry>(&event)) {
    if (m_model.insert(text->text)) edited();
    // Typed text is consumed even if the model did not change, so it does not go on to something
    // else.
    ctx.handled = true;
  }
}

// Returns whether the key was consumed. Edits call edited() only when the model reports a change,
// while caret moves just ask for a repaint.
bool TextInput::handle_key(const Key& key) {
  if (key.ctrl && key.text.size() == 1) {
    // With Shift held the letter can arrive as a capital; lowering it lets Ctrl+Shift+Z reach the
    // 'z' case, where Shift picks redo.
    switch (base::text::ascii_lower(key.text[0])) {
      case 'a':
        m_model.select_all();
        break;
      case 'c':
        // Nothing selected or a concealed text gives nullopt, and the clipboard keeps what it had.
        if (auto copied = m_model.copy_selection()) clipboard::current().set_text(*copied);
        break;
      case 'x':
        if (auto cut = m_model.cut_selection()) {
          clipboard::current().set_text(*cut);
          edited();
        }
        break;
      case 'v':
        if (auto pasted = clipboard::current().text()) {
          if (m_model.paste(*pasted)) edited();
        }
        break;
      case 'z':
        if (key.shift ? m_model.redo() : m_model.undo()) edited();
        break;
      case 'y':
        if (m_model.redo()) edited();
        break;
      default:
        // Other Ctrl combinations stay unhandled, free for shortcuts outside the field.
        return false;
    }
    m_dirty = true;
    return true;
  }
  switch (key.key) {
    case NamedKey::left:
      m_model.move_left(key.shift, key.ctrl);
      break;
    case NamedKey::right:
      m_model.move_right(key.shift, key.ctrl);
      break;
    case NamedKey::home:
      m_model.move_home(key.shift);
      break;
    case NamedKey::end:
      m_model.move_end(key.shift);
      break;
    case NamedKey::backspace:
      if (m_model.backspace(key.ctrl)) edited();
      break;
    case NamedKey::del:
      if (m_model.delete_forward(key.ctrl)) edited();
      break;
    case NamedKey::enter:
      // Enter only marks the invocation as ready; take_control_invocation() collects it. A field
      // with neither a path nor an action has nothing to report.
      m_invocation_ready = m_change_path.has_value() || m_action.has_value();
      break;
    case NamedKey::space:
      // The blank itself arrives as typed text; the key only must not activate anything else.
      break;
    case NamedKey::none:
      // A printable key: its character arrives as typed text.
      return !key.text.empty();
    default:
      return false;
  }
  m_dirty = true;
  return true;
}

std::optional<AccessNode> TextInput::accessibility() const {
  AccessNode node;
  node.role = Role::text_input;
  // The placeholder serves as the label, and without one the control id does, so the node has a
  // label either way.
  node.label = m_placeholder.empty() ? control_id() : std::optional<std::string>(m_placeholder);
  if (m_model.concealed()) {
    node.description = "password";
  } else {
    node.value = m_model.plain_text();
  }
  node.string_id = control_id();
  if (m_action) node.action_address = encode_action_address(*m_action);
  node.actions = {Action::focus, Action::set_value};
  node.focused = m_focused;
  node.enabled = usable();
  node.bounds = m_rect;
  return node;
}

bool TextInput::perform_action(Action action, const ActionData& data, ActionOrigin origin) {
  (void)origin;
  if (!usable()) return false;
  switch (action) {
    case Action::set_value:
      if (!data.text) return false;
      // Goes through edited() like typing, so the cell and the pending change follow. Equal text
      // publishes nothing but still counts as done.
      if (m_model.reset_text(*data.text)) edited();
      return true;
    case Action::activate:
      m_invocation_ready = m_change_path.has_value() || m_action.has_value();
      return true;
    default:
      return false;
  }
}

std::optional<ControlInvocation> TextInput::take_control_invocation() {
  if (!m_invocation_ready) return std::nullopt;
  // Cleared on the first take, so one Enter or edit is not delivered twice.
  m_invocation_ready = false;
  ControlInvocation inv;
  inv.control_id = *control_id();
  inv.action = m_action;
  // A concealed field hands over the press only: no text, and no document key, so the host has
  // nothing to write over the field's entry.
  if (!m_model.concealed()) {
    inv.document_key = m_change_path;
    if (auto text = m_model.plain_text()) inv.value = std::move(*text);
  }
  return inv;
}

void TextInput::refresh_control_action_availability(const ActionAvailability& availability) {
  if (!m_action) return;
  const bool available = availability.is_available(*m_action);
  // Repaints only on a change, since this may be called with the same availability again.
  if (available != m_action_available) m_dirty = true;
  m_action_available = available;
}

std::optional<std::string> TextInput::get_state() const {
  if (m_model.concealed()) return std::nullopt;
  return m_model.plain_text();
}

void TextInput::set_state(std::string_view state) {
  if (m_model.concealed()) return;
  if (!m_model.reset_text(state)) return;
  if (m_cell) {
    const auto pub = m_cell->set(std::string(state));
    // As in edited(), the field's own version is recorded so that sync() does not load it back.
    if (pub.published) m_cell_version = pub.version;
  }
  m_dirty = true;
}

std::optional<TextReview> TextInput::text_review() const {
  if (m_model.concealed()) return std::nullopt;
  return TextReview{*m_model.plain_text(), m_model.caret()};
}

}  // namespace zorv_ui::widget::text_input
