/*
 * Shapes text with Pango, draws it with Cairo, and caches the results under a key holding
 * everything that affects a layout. Measuring looks in the size cache first and turns to the
 * layout cache on a miss; drawing goes straight to the layout cache, so text measured and then
 * drawn with the same arguments is usually shaped once. Lookups share one key buffer and no lock
 * guards it, so calls on one renderer must not overlap. The icon font is registered once per
 * process, and its loaded flag is shared by all renderers.
 */
#include "zorv_ui/text_render/text_render.hpp"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "base/environment.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

#ifndef ZORV_ICON_FONT_DEFAULT
#define ZORV_ICON_FONT_DEFAULT ""
#endif

namespace zorv_ui::text_render {

namespace {

// A cache grows with the distinct texts shown; past this many entries it starts over, which
// costs one re-measure per text still on screen.
constexpr std::size_t kMaxCachedLayouts = 4096;
// Sizes are kept apart from the layouts and far longer: a pane of a thousand rows measures each
// text at several widths in every layout pass, more than the layouts above can hold, and it would
// then shape all of them again in every pass. A size costs its key and two numbers; a layout
// costs its glyphs, and only the texts on screen are drawn.
constexpr std::size_t kMaxCachedSizes = 65536;

// Fontconfig's current configuration belongs to the process, so one registration serves every
// renderer.
std::once_flag g_font_once;
bool g_icon_font_loaded = false;

void load_icon_font() {
  std::call_once(g_font_once, [] {
    const std::string path = icon_font_path();
    std::error_code ec;
    // With the error code, a file system error does not throw but counts as a missing font; text
    // still works without icons.
    if (path.empty() || !std::filesystem::exists(path, ec)) {
      base::log::warn("icon font not found", {.op = "icon_font_load", .error = path});
      return;
    }
    // Added to this process's configuration only; nothing is installed for the user.
    FcConfig* config = FcConfigGetCurrent();
    g_icon_font_loaded =
        FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str())) == FcTrue;
    if (!g_icon_font_loaded) base::log::warn("icon font could not be loaded", {.op = "icon_font_load", .error = path});
  });
}

int to_pango(double v) { return static_cast<int>(v * PANGO_SCALE + 0.5); }

}  // namespace

// The first variable that is set wins, even if its file does not exist; load_icon_font does that
// check.
std::string icon_font_path() {
  if (auto named = base::environment::non_empty_value("ZORV_ICON_FONT")) return *named;
  if (auto root = base::environment::non_empty_value("ZORV_SOURCE_ROOT")) {
    return *root + "/node_modules/@mdi/font/fonts/materialdesignicons-webfont.ttf";
  }
  return ZORV_ICON_FONT_DEFAULT;
}

struct TextRenderer::Impl {
  struct Entry {
    // One reference held by the map entry and dropped in clear_layouts.
    PangoLayout* layout = nullptr;
    // Logical pixels: the scale is already divided out.
    Size size;
  };
  enum class Family : std::uint8_t { text, mono, icon };

  PangoFontMap* font_map = nullptr;
  PangoContext* context = nullptr;
  // Owned here until the destructor; one entry per family, weight and size in thousandths of a
  // pixel.
  std::unordered_map<std::uint64_t, PangoFontDescription*> fonts;
  std::unordered_map<std::string, Entry> layouts;
  std::unordered_map<std::string, Size> sizes;
  std::string key;  // reused to avoid an allocation per lookup
  // Counts layout cache misses; clearing the caches does not reset it.
  std::size_t shaped = 0;

  Impl() {
    // Comes before the font map is made, so the map already finds the icon font when it first asks
    // fontconfig.
    load_icon_font();
    font_map = pango_cairo_font_map_new();
    context = pango_font_map_create_context(font_map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    // Hinted metrics would round advances to whole pixels, and widths would then not grow evenly
    // with the scale.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
  }
  ~Impl() {
    clear_layouts();
    for (auto& [k, f] : fonts) pango_font_description_free(f);
    g_object_unref(context);
    g_object_unref(font_map);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The map holds bare pointers, so each layout is released before the entries go. Every Entry
  // reference handed out by `layout` is dead afterwards.
  void clear_layouts() {
    for (auto& [k, e] : layouts) g_object_unref(e.layout);
    layouts.clear();
  }

  PangoFontDescription* font(Family family, Weight weight, double pixel_size) {
    const auto milli = static_cast<std::uint64_t>(pixel_size * 1000.0 + 0.5);
    // Size above bit 8, family from bit 4, weight below. Monospace bold at 14 pixels gives 14000 *
    // 256 + 16 + 2 = 3584018.
    const std::uint64_t k = (milli << 8) | (static_cast<std::uint64_t>(family) << 4) | static_cast<std::uint64_t>(weight);
    if (auto it = fonts.find(k); it != fonts.end()) return it->second;
    PangoFontDescription* d = pango_font_description_new();
    const std::string_view name = family == Family::icon ? kIconFamily : family == Family::mono ? kMonoFamily : kTextFamily;
    // The view promises no terminating zero, hence the string; Pango copies the name, so the
    // temporary may go.
    pango_font_description_set_family(d, std::string(name).c_str());
    pango_font_description_set_weight(d, weight == Weight::bold     ? PANGO_WEIGHT_BOLD
                                         : weight == Weight::medium ? PANGO_WEIGHT_MEDIUM
                                                                    : PANGO_WEIGHT_NORMAL);
    // An absolute size is in device units rather than points, so the font resolution does not
    // change it.
    pango_font_description_set_absolute_size(d, pixel_size * PANGO_SCALE);
    fonts.emplace(k, d);
    return d;
  }

  // Everything that decides a layout: size, width, line height, family, weight, wrapping, text.
  void make_key(std::string_view text, Family family, const TextStyle& style, std::optional<double> max_width,
                double scale) {
    const double px = static_cast<double>(style.size) * scale;
    // -1 means no limit and stays distinct from a limit of zero, to which negative widths are
    // clamped. A limit of 100 at scale 2 gives 204800. `layout` must compute the same value, or
    // the key would not describe what it builds.
    const int width = max_width ? to_pango(std::max(0.0, *max_width) * scale) : -1;
    key.clear();
    // Appends the raw bytes. These fields have fixed lengths and the text comes last, so no
    // separators are needed to keep different keys apart.
    const auto append = [&](const auto& v) { key.append(reinterpret_cast<const char*>(&v), sizeof(v)); };
    append(px);
    append(width);
    append(style.line_height);
    // Wrapping is bit 0, weight starts at bit 1 and family at bit 4: wrapped monospace bold is 16
    // + 4 + 1 = 21.
    const std::uint8_t flags = static_cast<std::uint8_t>((static_cast<int>(family) << 4) |
                                                         (static_cast<int>(style.weight) << 1) | (style.wrap ? 1 : 0));
    append(flags);
    key.append(text);
  }

  Size size_of(std::string_view text, Family family, const TextStyle& style, std::optional<double> max_width,
               double scale) {
    make_key(text, family, style, max_width, scale);
    // A size found here needs no layout, even after the layout cache has been cleared.
    if (auto it = sizes.find(key); it != sizes.end()) return it->second;
    const Size size = layout(text, family, style, max_width, scale).size;
    if (sizes.size() >= kMaxCachedSizes) sizes.clear();
    sizes.emplace(key, size);  // `layout` left the same key behind
    return size;
  }

  // The reference lasts until clear_layouts runs, which a later miss can trigger; rehashing the
  // map does not move entries. Use it before asking for another layout.
  const Entry& layout(std::string_view text, Family family, const TextStyle& style, std::optional<double> max_width,
                      double scale) {
    const double px = static_cast<double>(style.size) * scale;
    const int width = max_width ? to_pango(std::max(0.0, *max_width) * scale) : -1;
    make_key(text, family, style, max_width, scale);
    if (auto it = layouts.find(key); it != layouts.end()) return it->second;
    // Checked after the lookup, so a hit in a full cache clears nothing.
    if (layouts.size() >= kMaxCachedLayouts) clear_layouts();

    ++shaped;
    PangoLayout* l = pango_layout_new(context);
    pango_layout_set_font_description(l, font(family, style.weight, px));
    pango_layout_set_text(l, text.data(), static_cast<int>(text.size()));
    if (family != Family::icon) {
      PangoAttrList* attrs = pango_attr_list_new();
      // The list takes over the attribute, and the layout keeps its own reference to the list. A
      // 14 pixel text at factor 1.25 gets lines of 17.5 pixels.
      pango_attr_list_insert(attrs, pango_attr_line_height_new_absolute(to_pango(px * style.line_height)));
      pango_layout_set_attributes(l, attrs);
      pango_attr_list_unref(attrs);
    }
    // Without a limit neither wrapping nor ellipsizing applies; only breaks in the text itself
    // start new lines.
    if (width >= 0) {
      pango_layout_set_width(l, width);
      if (style.wrap) {
        // Breaks between words where possible, and inside a word that is too wide for a line of
        // its own.
        pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
      } else {
        pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_END);
      }
    }
    PangoRectangle logical;
    pango_layout_get_extents(l, nullptr, &logical);
    // From Pango units to device pixels, then to logical ones: 204800 units at scale 2 are 200
    // device pixels, reported as 100.
    Entry e{l, {static_cast<double>(logical.width) / PANGO_SCALE / scale,
                static_cast<double>(logical.height) / PANGO_SCALE / scale}};
    // A single glyph can be wider than the limit; callers still get a width within it.
    if (max_width) e.size.width = std::min(e.size.width, *max_width);
    return layouts.emplace(key, e).first->second;
  }
};

TextRenderer::TextRenderer() : m_impl(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to destroy it.
TextRenderer::~TextRenderer() = default;

// Measuring and drawing do not apply the text scale themselves, so callers pass styles through
// here once; a second pass would scale twice.
TextStyle TextRenderer::renderer_input_style(const TextStyle& style) const {
  TextStyle s = style;
  s.size = style.size * m_text_scale;
  return s;
}

Size TextRenderer::measure(std::string_view text, float size, std::optional<double> max_width, double scale) {
  TextStyle s;
  s.size = size;
  return measure(text, s, max_width, scale);
}

Size TextRenderer::measure(std::string_view text, const TextStyle& style, std::optional<double> max_width,
                           double scale) {
  const auto family = style.monospace ? Impl::Family::mono : Impl::Family::text;
  return m_impl->size_of(text, family, style, max_width, scale);
}

void TextRenderer::draw_text(cairo_t* cr, std::string_view text, Point origin, float size,
                             std::optional<double> max_width, theme::Color color, double scale) {
  TextStyle s;
  s.size = size;
  draw_text(cr, text, origin, s, max_width, color, scale);
}

void TextRenderer::draw_text(cairo_t* cr, std::string_view text, Point origin, const TextStyle& style,
                             std::optional<double> max_width, theme::Color color, double scale) {
  if (text.empty()) return;
  const auto family = style.monospace ? Impl::Family::mono : Impl::Family::text;
  const auto& e = m_impl->layout(text, family, style, max_width, scale);
  cairo_save(cr);
  cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
  cairo_translate(cr, origin.x, origin.y);
  // The layout was shaped at size times scale, so user space shrinks by the same factor: 14 at
  // scale 2 is shaped at 28 and covers 14 units. Done after the translation, which keeps `origin`
  // in logical units.
  if (scale != 1.0) cairo_scale(cr, 1.0 / scale, 1.0 / scale);
  cairo_move_to(cr, 0, 0);
  pango_cairo_show_layout(cr, e.layout);
  cairo_restore(cr);
}

void TextRenderer::draw_icon_glyph(cairo_t* cr, char32_t codepoint, Rect box, theme::Color color) {
  const double side = std::min(box.width(), box.height());
  if (side <= 0) return;
  TextStyle s;
  s.size = static_cast<float>(side);
  s.wrap = false;
  const auto& e = m_impl->layout(base::text::utf8_of(codepoint), Impl::Family::icon, s, std::nullopt, 1.0);
  PangoRectangle ink;
  pango_layout_get_pixel_extents(e.layout, &ink, nullptr);
  cairo_save(cr);
  cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
  // Centre the glyph's ink, not its line box: icon glyphs sit off-centre in their em square.
  const double x = box.x0 + (box.width() - ink.width) / 2 - ink.x;
  // For a box 24 high starting at 0 and ink 18 high starting at 4, y is 3 - 4 = -1, which puts the
  // ink from 3 to 21.
  const double y = box.y0 + (box.height() - ink.height) / 2 - ink.y;
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, e.layout);
  cairo_restore(cr);
}

// Uses the default style without a width limit; a miss adds to the layout cache and the shaped
// count like any drawn text.
int TextRenderer::missing_glyphs(std::string_view text) {
  TextStyle s;
  const auto& e = m_impl->layout(text, Impl::Family::text, s, std::nullopt, 1.0);
  return pango_layout_get_unknown_glyphs_count(e.layout);
}

bool TextRenderer::icon_font_loaded() const { return g_icon_font_loaded; }

std::size_t TextRenderer::cached_layouts() const { return m_impl->layouts.size(); }

std::size_t TextRenderer::shaped_texts() const { return m_impl->shaped; }

}  // namespace zorv_ui::text_render
