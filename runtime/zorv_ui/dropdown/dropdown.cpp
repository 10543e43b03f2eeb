#include "zorv_ui/dropdown/dropdown.hpp"

#include <algorithm>
#include <utility>

#include "zorv_ui/icons/icons.hpp"
#include "zorv_ui/surface/surface.hpp"
#include "zorv_ui/text_render/text_render.hpp"
#include "zorv_ui/widgets_input/doc_values.hpp"

namespace zorv_ui::widget::dropdown {
namespace {

using zorv_ui::dropdown::Outcome;

constexpr double kHeight = 32;
constexpr double kMinWidth = 120;
constexpr double kGap = 4;
constexpr double kListPad = 4;
constexpr double kChevron = 16;

}  // namespace

Dropdown::Dropdown(std::vector<std::string> options, std::optional<std::size_t> chosen)
    : m_model(std::move(options), chosen) {}

std::unique_ptr<Dropdown> Dropdown::from_state(std::vector<std::string> options,
                                               local_state::LocalStateHandle<std::string> state) {
  auto d = std::make_unique<Dropdown>(std::move(options));
  d->m_model.choose_text(state.get());
  d->m_state_version = state.version();
  d->m_state = std::move(state);
  return d;
}

Dropdown& Dropdown::with_id(std::string id) {
  m_id = std::move(id);
  return *this;
}

Dropdown& Dropdown::with_placeholder(std::string placeholder) {
  m_placeholder = std::move(placeholder);
  m_widest_by = nullptr;
  return *this;
}

Dropdown& Dropdown::with_document_key(std::string key) {
  m_document_key = std::move(key);
  return *this;
}

Dropdown& Dropdown::on_action(BoundAction action) {
  m_action = std::move(action);
  return *this;
}

void Dropdown::set_enabled(bool enabled) {
  m_enabled = enabled;
  if (!enabled) m_model.close();
}

bool Dropdown::is_enabled() const { return m_enabled && (!m_action || m_action_available); }

void Dropdown::set_focus(bool focused) {
  m_focused = focused;
  if (!focused) m_model.close();
}

void Dropdown::set_interaction_environment(const InteractionEnvironment& env) {
  if (env.interaction_reset) {
    m_hovered = false;
    m_model.close();
  }
}

void Dropdown::sync(SyncContext& ctx) {
  if (m_state) {
    const std::uint64_t v = m_state->version();
    if (v != m_state_version) {
      m_state_version = v;
      m_model.choose_text(m_state->get());
    }
  }
  if (ctx.document == nullptr || !m_document_key) return;
  auto value = widgets_input::doc_text(*ctx.document, *m_document_key);
  if (!value) return;
  // Bound to an action, a choice is only a request: the document holds what is in effect.
  if (const std::string* chosen = m_model.chosen_text(); m_action && (!chosen || *chosen != *value)) {
    m_doc_seen = value;
    m_model.choose_text(*value);
    return;
  }
  if (value == m_doc_seen) return;
  m_doc_seen = value;
  m_model.choose_text(*value);
}

Rect Dropdown::list_rect() const {
  const double h = static_cast<double>(m_model.options().size()) * kRowHeight + 2 * kListPad;
  // As wide as the longest entry needs (never narrower than the control), within the window:
  // moved left before it is cut at the right edge.
  double w = std::max(m_rect.width(), m_list_width);
  double x0 = m_rect.x0;
  if (m_bounds) {
    w = std::min(w, m_bounds->width());
    x0 = std::max(m_bounds->x0, std::min(x0, m_bounds->x1 - w));
  }
  Rect r{x0, m_rect.y1 + kGap, x0 + w, m_rect.y1 + kGap + h};
  // Open upwards when the list would leave the window and there is more room above.
  if (m_bounds && r.y1 > m_bounds->y1 && m_rect.y0 - m_bounds->y0 > m_bounds->y1 - m_rect.y1) {
    r = {x0, m_rect.y0 - kGap - h, x0 + w, m_rect.y0 - kGap};
  }
  return r;
}

std::optional<std::size_t> Dropdown::option_at(double x, double y) const {
  const Rect list = list_rect();
  if (!list.contains(x, y)) return std::nullopt;
  const double row = (y - list.y0 - kListPad) / kRowHeight;
  if (row < 0) return std::nullopt;
  const auto index = static_cast<std::size_t>(row);
  if (index >= m_model.options().size()) return std::nullopt;
  return index;
}

std::optional<Rect> Dropdown::ime_cursor_rect() const {
  if (!m_model.is_open()) return std::nullopt;
  return list_rect();
}

void Dropdown::apply(Outcome outcome, EventContext* ctx) {
  if (outcome == Outcome::opened && ctx != nullptr) ctx->capture_pointer();
  if ((outcome == Outcome::closed || outcome == Outcome::chosen) && ctx != nullptr) ctx->release_capture = true;
  if (outcome != Outcome::chosen) return;
  const std::string* text = m_model.chosen_text();
  if (text == nullptr) return;
  if (m_state) {
    const auto pub = m_state->set(*text);
    if (pub.published) m_state_version = pub.version;
  }
  m_pending = ControlInvocation{*control_id(), m_document_key, m_action, ControlValue{*text}, nullptr};
}

layout::NodeId Dropdown::build_layout(layout::LayoutContext& ctx) {
  layout::Style s;
  s.height = layout::Dimension::points(kHeight);
  s.min_width = layout::Dimension::points(kMinWidth);
  m_node = ctx.measured_leaf(*this, s);
  return m_node;
}

Size Dropdown::measure(const layout::MeasureArgs& args) {
  double natural = kMinWidth;
  if (args.renderer != nullptr) {
    if (m_widest_by != args.renderer) {
      const text_render::TextStyle style{.size = kTextSize, .wrap = false};
      // The chosen entry is bold in the open list, so the list is measured bold.
      const text_render::TextStyle bold{.size = kTextSize, .weight = text_render::Weight::bold, .wrap = false};
      m_widest = args.renderer->measure(m_placeholder, style, std::nullopt).width;
      m_widest_bold = 0;
      for (const auto& o : m_model.options()) {
        m_widest = std::max(m_widest, args.renderer->measure(o, style, std::nullopt).width);
        m_widest_bold = std::max(m_widest_bold, args.renderer->measure(o, bold, std::nullopt).width);
      }
      m_widest_by = args.renderer;
    }
    natural = std::max(natural, m_widest + 2 * kPadX + kChevron + 4);
    m_list_width = m_widest_bold + 2 * kPadX + 2 * kListPad + 2;
  }
  double width = natural;
  if (args.known_width) {
    width = *args.known_width;
  } else if (args.available_width.is_definite()) {
    width = std::min(natural, args.available_width.value);
  }
  return {width, args.known_height.value_or(kHeight)};
}

void Dropdown::draw(const draw::DrawArgs& args) {
  if (args.theme == nullptr || args.cr == nullptr) return;
  const auto& t = *args.theme;
  const bool enabled = is_enabled();
  const double r = std::min<double>(t.corner_radius, m_rect.height() / 2);
  surface::fill_rounded(args.cr, m_rect, r, m_hovered && enabled ? t.surface_raised : t.background);
  surface::stroke_rounded(args.cr, m_rect, r, m_focused ? 2 : 1, m_focused ? t.focus : t.border);
  if (args.text == nullptr) return;
  const std::string* chosen = m_model.chosen_text();
  const std::string& label = chosen != nullptr ? *chosen : m_placeholder;
  const double chevron = kChevron;
  const double max_w = std::max(0.0, m_rect.width() - 2 * kPadX - chevron - 4);
  text_render::TextStyle style{.size = kTextSize, .wrap = false};
  const Size sz = args.text->measure(label, style, max_w);
  const theme::Color color = chosen != nullptr && enabled ? t.text : t.text_muted;
  args.text->draw_text(args.cr, label, {m_rect.x0 + kPadX, m_rect.y0 + (m_rect.height() - sz.height) / 2}, style,
                       max_w, color);
  const Rect icon = Rect::from_xywh(m_rect.x1 - kPadX - chevron, m_rect.y0 + (m_rect.height() - chevron) / 2,
                                    chevron, chevron);
  icons::draw(icons::Icon::chevron_down, args.cr, *args.text, icon, t.text_muted);
}

void Dropdown::draw_overlay(const draw::DrawArgs& args, Rect rect) {
  m_bounds = rect;
  if (!m_model.is_open() || args.theme == nullptr || args.cr == nullptr) return;
  const auto& t = *args.theme;
  const Rect list = list_rect();
  surface::fill_rounded(args.cr, list, t.corner_radius, t.surface);
  surface::stroke_rounded(args.cr, list, t.corner_radius, 1, t.border);
  const auto highlighted = m_model.highlighted();
  const auto chosen = m_model.chosen();
  for (std::size_t i = 0; i < m_model.options().size(); ++i) {
    const Rect row = Rect::from_xywh(list.x0 + kListPad, list.y0 + kListPad + static_cast<double>(i) * kRowHeight,
                                     list.width() - 2 * kListPad, kRowHeight);
    if (highlighted == i) surface::fill_rounded(args.cr, row, t.corner_radius / 2, t.selection);
    if (args.text == nullptr) continue;
    text_render::TextStyle style{.size = kTextSize, .wrap = false};
    if (chosen == i) style.weight = text_render::Weight::bold;
    const std::string& text = m_model.options()[i];
    const double max_w = std::max(0.0, row.width() - 2 * kPadX);
    const Size sz = args.text->measure(text, style, max_w);
    args.text->draw_text(args.cr, text, {row.x0 + kPadX, row.y0 + (row.height() - sz.height) / 2}, style, max_w,
                         t.text);
  }
}

void Dropdown::handle_event(const Event& event, double scale, EventContext& ctx) {
  const double s = scale > 0 ? scale : 1.0;
  if (const auto* m = std::get_if<PointerMove>(&event)) {
    const double x = m->x / s;
    const double y = m->y / s;
    m_hovered = m_rect.contains(x, y);
    if (m_model.is_open()) {
      if (auto i = option_at(x, y)) m_model.hover(*i);
      ctx.handled = true;
    }
    return;
  }
  if (const auto* b = std::get_if<PointerButton>(&event)) {
    if (b->button != 0) return;
    const double x = b->x / s;
    const double y = b->y / s;
    if (m_model.is_open()) {
      // The release of the click that opened the list, or any release, changes nothing; the
      // next press decides.
      ctx.handled = true;
      if (!b->pressed) return;
      if (m_rect.contains(x, y)) {
        apply(m_model.close(), &ctx);
      } else {
        apply(m_model.click(option_at(x, y)), &ctx);
      }
      return;
    }
    if (b->pressed && m_rect.contains(x, y) && is_enabled()) {
      ctx.focus_request = ctx.path;
      apply(m_model.open(), &ctx);
      ctx.handled = true;
    }
    return;
  }
  if (const auto* k = std::get_if<Key>(&event)) {
    if (!m_focused || k->released || !is_enabled()) return;
    const Outcome outcome = m_model.handle_key(k->key, k->key == NamedKey::none ? k->text : std::string());
    // An open list takes every key it knows, and Escape, even when nothing moved.
    const bool open_key = m_model.is_open() || outcome != Outcome::none;
    apply(outcome, &ctx);
    if (open_key && k->key != NamedKey::tab) ctx.handled = true;
  }
}

std::optional<AccessNode> Dropdown::accessibility() const {
  AccessNode n;
  n.role = Role::combo_box;
  n.string_id = control_id();
  n.label = m_action ? std::optional(m_action->title) : std::nullopt;
  const std::string* chosen = m_model.chosen_text();
  n.value = chosen != nullptr ? *chosen : m_placeholder;
  if (m_action) n.action_address = encode_action_address(*m_action);
  n.actions = {Action::activate, Action::show_menu, Action::set_value};
  n.focused = m_focused;
  n.enabled = is_enabled();
  n.bounds = m_rect;
  return n;
}

bool Dropdown::perform_action(Action action, const ActionData& data, ActionOrigin origin) {
  (void)origin;
  if (!is_enabled()) return false;
  switch (action) {
    case Action::activate:
    case Action::show_menu:
      apply(m_model.toggle(), nullptr);
      return true;
    case Action::set_value: {
      if (!data.text) return false;
      const auto& options = m_model.options();
      const auto it = std::find(options.begin(), options.end(), *data.text);
      if (it == options.end()) return false;
      if (m_model.choose(static_cast<std::size_t>(it - options.begin()))) apply(Outcome::chosen, nullptr);
      return true;
    }
    default:
      return false;
  }
}

std::optional<ControlInvocation> Dropdown::take_control_invocation() { return std::exchange(m_pending, std::nullopt); }

std::vector<ControlActionBinding> Dropdown::control_action_bindings() const {
  return {ControlActionBinding{*control_id(), m_action ? m_action->title : *control_id(), m_action}};
}

void Dropdown::refresh_control_action_availability(const ActionAvailability& availability) {
  m_action_available = !m_action || availability.is_available(*m_action);
  if (!is_enabled()) m_model.close();
}

}  // namespace zorv_ui::widget::dropdown
