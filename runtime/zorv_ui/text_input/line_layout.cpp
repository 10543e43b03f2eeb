/*
 * Sets one line of text with Pango and records the x position of each requested caret stop, so
 * drawing and hit testing work from one measurement. set() must run first: it fills the layout,
 * the size and the stop table together, and the other methods only read them. The font map and
 * context behind the layouts are shared, and last as long as some layout holds them.
 */
#include "zorv_ui/text_input/line_layout.hpp"

#include <algorithm>
#include <cmath>

#include "zorv_ui/text_render/text_render.hpp"

namespace zorv_ui::text_edit {

struct SharedPango {
  PangoFontMap* font_map = nullptr;
  PangoContext* context = nullptr;
  SharedPango() {
    font_map = pango_cairo_font_map_new();
    context = pango_font_map_create_context(font_map);
    // The same options as the shared text renderer, so a field's text looks like a label's.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
  }
  ~SharedPango() {
    g_object_unref(context);
    g_object_unref(font_map);
  }
  SharedPango(const SharedPango&) = delete;
  SharedPango& operator=(const SharedPango&) = delete;
};

namespace {

// UI thread only, like every widget.
std::shared_ptr<SharedPango> shared_pango() {
  // A weak reference keeps nothing alive: the last field to go frees the Pango objects, and the
  // next one makes new ones.
  static std::weak_ptr<SharedPango> shared;
  auto p = shared.lock();
  if (!p) {
    p = std::make_shared<SharedPango>();
    shared = p;
  }
  return p;
}

}  // namespace

LineLayout::~LineLayout() {
  // This runs before m_pango is released, so the layout's context is still there.
  if (m_layout != nullptr) g_object_unref(m_layout);
}

void LineLayout::set(cairo_t* cr, std::string_view text, double pixel_size, const std::vector<std::size_t>& stops) {
  (void)cr;
  if (m_layout == nullptr) {
    m_pango = shared_pango();
    m_layout = pango_layout_new(m_pango->context);
  }
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, std::string(text_render::kTextFamily).c_str());
  pango_font_description_set_absolute_size(font, pixel_size * PANGO_SCALE);
  pango_layout_set_font_description(m_layout, font);
  pango_font_description_free(font);
  pango_layout_set_single_paragraph_mode(m_layout, TRUE);
  pango_layout_set_text(m_layout, text.data(), static_cast<int>(text.size()));
  int w = 0;
  int h = 0;
  pango_layout_get_pixel_size(m_layout, &w, &h);
  m_width = w;
  // A lower bound for fonts that report less: 14 px gives ceil(17.5) = 18.
  m_height = std::max(static_cast<double>(h), std::ceil(pixel_size * 1.25));
  m_stop_x.clear();
  m_stop_x.reserve(stops.size());
  for (std::size_t offset : stops) {
    PangoRectangle pos;
    // Byte offset in, Pango units out; the offset just past the last byte gives the end of the
    // line.
    pango_layout_index_to_pos(m_layout, static_cast<int>(std::min(offset, text.size())), &pos);
    m_stop_x.push_back(static_cast<double>(pos.x) / PANGO_SCALE);
  }
  if (m_stop_x.empty()) m_stop_x.push_back(0);
}

double LineLayout::stop_x(std::size_t i) const {
  if (m_stop_x.empty()) return 0;
  return m_stop_x[std::min(i, m_stop_x.size() - 1)];
}

// The strict comparison keeps the earlier stop on a tie: with stops at 0 and 10, x = 5 gives 0.
// The scan visits every stop because positions need not rise with the offsets in right-to-left
// text.
std::size_t LineLayout::stop_at(double x) const {
  std::size_t best = 0;
  double best_distance = INFINITY;
  for (std::size_t i = 0; i < m_stop_x.size(); ++i) {
    const double d = std::abs(m_stop_x[i] - x);
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

void LineLayout::draw(cairo_t* cr, Point origin, theme::Color color) const {
  if (m_layout == nullptr) return;
  cairo_save(cr);
  cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
  cairo_move_to(cr, origin.x, origin.y);
  pango_cairo_show_layout(cr, m_layout);
  cairo_restore(cr);
}

}  // namespace zorv_ui::text_edit
