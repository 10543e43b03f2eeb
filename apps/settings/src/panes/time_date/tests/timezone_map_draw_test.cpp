// What the time-zone map draws and tells assistive technology: the grid, one dot per zone (the
// selected one larger, in the selection colour), the focus rings, and with no zones only the grid
// and the unavailable text. Pixels are read back from an image the map drew itself.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>

#include "panes/time_date/timezone_map.hpp"
#include "zorv_ui/draw/draw_args.hpp"
#include "zorv_ui/text_render/text_render.hpp"
#include "zorv_ui/theme/theme.hpp"

namespace panes::time_date {
namespace timezone_map_draw_test {

namespace w = zorv_ui::widget;
using zorv_ui::theme::Color;

ZoneEntry zone(std::string id, double lat, double lon) {
  const auto slash = id.find('/');
  return ZoneEntry{id, id.substr(0, slash), id.substr(slash + 1), static_cast<std::int32_t>(lat * 1e6),
                   static_cast<std::int32_t>(lon * 1e6)};
}

const w::BoundAction kAction{"settings.section:time_date", "timezone", "Set time zone"};

// The map drawn into a 380 x 224 image: its grid spans (10, 10) to (370, 190), one unit a degree.
struct Drawn {
  zorv_ui::theme::Theme theme = zorv_ui::theme::Theme::dark();
  zorv_ui::text_render::TextRenderer text;
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 380, 224);

  explicit Drawn(TimeZoneMap& map) {
    cairo_t* cr = cairo_create(image);
    map.draw(zorv_ui::draw::DrawArgs{.cr = cr, .text = &text, .theme = &theme});
    cairo_destroy(cr);
    cairo_surface_flush(image);
  }
  ~Drawn() { cairo_surface_destroy(image); }

  Color at(int x, int y) const {
    const auto* row = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
    const std::uint32_t px = reinterpret_cast<const std::uint32_t*>(row)[x];
    const float a = static_cast<float>((px >> 24) & 0xFF) / 255.0F;
    auto channel = [&](int shift) { return a > 0 ? static_cast<float>((px >> shift) & 0xFF) / 255.0F / a : 0.0F; };
    return {channel(16), channel(8), channel(0), a};
  }
  static bool near(Color a, Color b) {
    return std::abs(a.r - b.r) < 0.04F && std::abs(a.g - b.g) < 0.04F && std::abs(a.b - b.b) < 0.04F;
  }
};

std::unique_ptr<TimeZoneMap> map_of(std::vector<ZoneEntry> zones, std::string selected) {
  auto map = std::make_unique<TimeZoneMap>(std::move(zones), std::move(selected),
                                           ActionEmitter(std::string(kMapWidgetId), kAction));
  map->set_rect({0, 0, 380, 224});
  return map;
}

TEST(TimeZoneMapDrawing, GridDotsSelectionAndFocusRing) {
  auto map = map_of({zone("Asia/Tokyo", 35, 139), zone("Europe/Berlin", 52, 13), zone("America/Bogota", 4, -74)},
                    "Europe/Berlin");
  const Drawn plain(*map);
  const Color surface = plain.at(30, 30);
  EXPECT_TRUE(Drawn::near(surface, plain.theme.surface));
  // Five meridians at -120, -60, 0, 60, 120 (x = 70, 130, 190, 250, 310) and three parallels at
  // 45, 0, -45 (y = 55, 100, 145), in the grid colour; between them only the card.
  for (int x : {70, 130, 190, 250, 310}) EXPECT_FALSE(Drawn::near(plain.at(x, 170), surface)) << "meridian " << x;
  for (int y : {55, 100, 145}) EXPECT_FALSE(Drawn::near(plain.at(40, y), surface)) << "parallel " << y;
  EXPECT_TRUE(Drawn::near(plain.at(100, 170), surface));
  // The selected zone is a dot of radius 4.5 in the selection colour; another zone's dot is 2.2.
  const int berlin_x = 10 + 180 + 13, berlin_y = 100 - 52;
  EXPECT_TRUE(Drawn::near(plain.at(berlin_x, berlin_y), plain.theme.accent));
  EXPECT_TRUE(Drawn::near(plain.at(berlin_x + 3, berlin_y), plain.theme.accent)) << "within 4.5";
  EXPECT_TRUE(Drawn::near(plain.at(berlin_x + 6, berlin_y), surface)) << "outside 4.5";
  const int tokyo_x = 10 + 180 + 139, tokyo_y = 100 - 35;
  EXPECT_FALSE(Drawn::near(plain.at(tokyo_x, tokyo_y), surface));
  EXPECT_TRUE(Drawn::near(plain.at(tokyo_x + 3, tokyo_y), surface)) << "outside 2.2";
  EXPECT_EQ(map->caption(), "Selected: Europe/Berlin");

  // Focused: the ring round the widget and a ring 4 beyond the cursor's dot.
  map->set_focus(true);
  const Drawn focused(*map);
  EXPECT_TRUE(Drawn::near(focused.at(190, 1), focused.theme.focus)) << "focus ring along the top edge";
  EXPECT_TRUE(Drawn::near(focused.at(berlin_x + 8, berlin_y), focused.theme.focus)) << "cursor ring at 4.5 + 4";
  EXPECT_EQ(map->caption(), "Berlin \u2014 Europe") << "the focused cursor's zone";

  // Hover wins over the cursor in the caption and gets its own ring.
  w::EventContext ctx;
  map->handle_event(w::PointerMove{static_cast<double>(tokyo_x), static_cast<double>(tokyo_y)}, 1.0, ctx);
  const Drawn hovered(*map);
  EXPECT_TRUE(Drawn::near(hovered.at(tokyo_x + 6, tokyo_y), hovered.theme.focus)) << "hover ring at 2.2 + 4";
  EXPECT_EQ(map->caption(), "Tokyo \u2014 Asia");
}

TEST(TimeZoneMapDrawing, WithoutZonesOnlyTheGridAndTheUnavailableText) {
  auto map = map_of({}, "Europe/Berlin");
  const Drawn drawn(*map);
  const Color surface = drawn.at(30, 30);
  for (int x : {70, 130, 190, 250, 310}) EXPECT_FALSE(Drawn::near(drawn.at(x, 170), surface)) << x;
  // The text sits at (18, 94) and below; something is written there that is neither card nor grid.
  bool written = false;
  for (int y = 94; y < 110 && !written; ++y) {
    for (int x = 18; x < 200 && !written; ++x) {
      if (x == 70 || x == 130 || y == 100) continue;
      written = !Drawn::near(drawn.at(x, y), surface);
    }
  }
  EXPECT_TRUE(written);
  EXPECT_FALSE(map->is_focusable());
}

TEST(TimeZoneMapAccessibility, NamesTheMapAndTheCursorsZone) {
  auto map = map_of({zone("Asia/Tokyo", 35, 139), zone("Europe/Berlin", 52, 13)}, "Europe/Berlin");
  auto node = map->accessibility();
  ASSERT_TRUE(node);
  EXPECT_EQ(node->label, "Time-zone map");
  EXPECT_EQ(node->description,
            "Installed IANA time zones with published coordinates. Use arrow keys to move and Enter to apply; the "
            "searchable selector includes aliases without coordinates.");
  EXPECT_EQ(node->value, "Europe/Berlin");
  EXPECT_FALSE(node->focused);
  EXPECT_TRUE(map->is_focusable());
  map->set_focus(true);
  map->move_cursor(1, 0);
  node = map->accessibility();
  EXPECT_EQ(node->value, "Asia/Tokyo") << "the cursor's zone";
  EXPECT_TRUE(node->focused);

  auto empty = map_of({}, "Europe/Berlin");
  node = empty->accessibility();
  ASSERT_TRUE(node);
  EXPECT_EQ(node->value, "Europe/Berlin") << "no cursor: the selected zone";
  EXPECT_FALSE(empty->is_focusable());
}

}  // namespace panes::time_date

}  // namespace timezone_map_draw_test
