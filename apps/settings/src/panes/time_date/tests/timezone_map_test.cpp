// The time-zone map: hit testing, keyboard movement, picks and what a pick queues.
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "panes/time_date/timezone_map.hpp"

namespace panes::time_date {
namespace timezone_map_test {

namespace w = zorv_ui::widget;

// The region is always "R" and the city is the whole id, so a caption reads as the id, a dash and
// R: "Etc/Zero — R". Coordinates are stored as whole millionths of a degree, and the cast drops
// any fraction.
ZoneEntry zone(std::string id, double lat, double lon) {
  return ZoneEntry{id, "R", id, static_cast<std::int32_t>(lat * 1e6), static_cast<std::int32_t>(lon * 1e6)};
}

// The first two strings come back joined by '#' as the action address in the accessibility test.
const w::BoundAction kAction{"settings.section:time_date", "timezone", "Set time zone"};

// A map laid out at (0, 0, 380, 224): its grid spans (10, 10) to (370, 190), one unit a degree.
std::unique_ptr<TimeZoneMap> map_of(std::vector<ZoneEntry> zones, std::string selected,
                                    std::optional<w::BoundAction> action = kAction) {
  // Passing std::nullopt for the action builds a map whose emitter has nothing to send; leaving it
  // out binds kAction.
  auto map = std::make_unique<TimeZoneMap>(std::move(zones), std::move(selected),
                                           ActionEmitter(std::string(kMapWidgetId), std::move(action)));
  // The rectangle has to be set before any hit test, since the dots' positions follow from it.
  map->set_rect({0, 0, 380, 224});
  return map;
}

// Latitude 0, longitude 0 on this map.
constexpr double kCentreX = 190;
// A zone lies at x = 190 + longitude and y = 100 - latitude, so north is a smaller y: Berlin at
// 52.5, 13.4 is drawn at (203.4, 47.5).
constexpr double kCentreY = 100;

TEST(TimeZoneMap, APointWithinElevenUnitsHitsTheNearestZoneAndTheEarlierOnATie) {
  // One degree is one unit here, so West lands at x = 180, Centre at 190 and East at 200, all at y
  // = 100.
  const double ten_units = 10.0;
  auto map = map_of({zone("A/West", 0, -ten_units), zone("A/East", 0, ten_units), zone("A/Centre", 0, 0)}, "A/Centre");
  struct Case {
    zorv_ui::Point at;
    std::optional<std::size_t> hit;
  };
  // The first point, (201, 80), is about 20 units from East, its nearest zone, so it hits nothing.
  // The next two fix the limit as inclusive: 11 units below Centre still hits, 11.01 does not. At
  // x = 196 East is 4 away and Centre 6, so the nearer one wins although both are in reach.
  const Case cases[] = {
      {{kCentreX + 11, kCentreY - 20}, std::nullopt},
      {{kCentreX, kCentreY + 11}, 2},
      {{kCentreX, kCentreY + 11.01}, std::nullopt},
      {{kCentreX - 5, kCentreY}, 0},           // West and Centre both 5 away: the earlier entry
      {{kCentreX + 6, kCentreY}, 1},           // East is nearer than Centre
      {{-1, kCentreY}, std::nullopt},          // outside the widget
  };
  for (const auto& c : cases) {
    EXPECT_EQ(map->zone_at(c.at), c.hit) << c.at.x << "," << c.at.y;
  }
}

TEST(TimeZoneMap, APickQueuesTheTimeZoneActionOnceAndNeverForTheSelectedZone) {
  auto map = map_of({zone("Europe/Berlin", 52.5, 13.4), zone("Asia/Tokyo", 35.7, 139.7)}, "Europe/Berlin");
  // The cursor starts on the entry whose id is the selected zone.
  EXPECT_EQ(map->cursor(), std::optional<std::size_t>(0));
  map->commit_selection(0);
  EXPECT_FALSE(map->take_control_invocation().has_value()) << "the zone already in force";
  map->commit_selection(7);
  EXPECT_FALSE(map->take_control_invocation().has_value()) << "an index outside the table";

  // Selection and cursor change at once, without waiting for the queued action to be taken.
  map->commit_selection(1);
  EXPECT_EQ(map->selected(), "Asia/Tokyo");
  EXPECT_EQ(map->cursor(), std::optional<std::size_t>(1));
  auto invocation = map->take_control_invocation();
  ASSERT_TRUE(invocation.has_value());
  EXPECT_EQ(invocation->control_id, kMapWidgetId);
  EXPECT_EQ(invocation->action, kAction);
  EXPECT_EQ(std::get<std::string>(invocation->value), "Asia/Tokyo");
  // Taking an invocation removes it, so one pick yields exactly one.
  EXPECT_FALSE(map->take_control_invocation().has_value());
}

TEST(TimeZoneMap, APressOnADotPicksItAndAPressBesideNothing) {
  auto map = map_of({zone("Etc/Zero", 0, 0), zone("Asia/Tokyo", 35.7, 139.7)}, "Asia/Tokyo");
  w::EventContext miss_move, miss_press;
  // (20, 20) is longitude -170, latitude 80, far beyond 11 units from either zone.
  map->handle_event(w::PointerMove{20, 20}, 1.0, miss_move);
  EXPECT_FALSE(miss_move.handled) << "nothing hovered before or after";
  map->handle_event(w::PointerButton{0, true, 20, 20}, 1.0, miss_press);
  EXPECT_FALSE(miss_press.handled);

  // The event comes in device pixels at scale 2.
  w::EventContext move, press;
  // (380, 200) divided by the scale of 2 is (190, 100), exactly on Etc/Zero.
  map->handle_event(w::PointerMove{kCentreX * 2, kCentreY * 2}, 2.0, move);
  EXPECT_TRUE(move.handled);
  EXPECT_EQ(map->hovered(), std::optional<std::size_t>(0));
  EXPECT_EQ(map->tooltip_text(), std::optional<std::string>("Etc/Zero"));
  EXPECT_EQ(map->caption(), "Etc/Zero \u2014 R");
  map->handle_event(w::PointerButton{0, true, kCentreX * 2, kCentreY * 2}, 2.0, press);
  EXPECT_TRUE(press.handled);
  EXPECT_EQ(map->selected(), "Etc/Zero");
  EXPECT_TRUE(map->take_control_invocation().has_value());
}

TEST(TimeZoneMap, ArrowKeysMoveTheCursorOnlyWhileFocusedAndOnlyTowardsAZone) {
  // Berlin, with Paris to the west, Rome to the south-east, Oslo to the north and nothing east.
  auto map = map_of({zone("Europe/Paris", 48.9, 2.3), zone("Europe/Oslo", 59.9, 10.7), zone("Europe/Berlin", 52.5, 13.4),
                     zone("Europe/Rome", 41.9, 12.5)},
                    "Europe/Berlin");
  // Each key gets a fresh context, so the result tells whether that key alone was handled.
  auto key = [&](w::NamedKey k, bool shift = false) {
    w::EventContext ctx;
    map->handle_event(w::Key{k, {}, false, shift, false}, 1.0, ctx);
    return ctx.handled;
  };
  EXPECT_FALSE(key(w::NamedKey::left)) << "not focused";
  EXPECT_EQ(map->cursor(), std::optional<std::size_t>(2));

  map->set_focus(true);
  // An arrow is handled even when the cursor has nowhere to go.
  EXPECT_TRUE(key(w::NamedKey::right));
  EXPECT_EQ(map->cursor(), std::optional<std::size_t>(2)) << "nothing lies east of Berlin";
  // Paris is also south of Berlin, but only 3.6 degrees down and 11.1 to the west; Rome is 10.6
  // down and 0.9 aside, and is the one chosen.
  EXPECT_TRUE(key(w::NamedKey::down));
  EXPECT_EQ(map->cursor(), std::optional<std::size_t>(3));
  EXPECT_TRUE(key(w::NamedKey::up));
  EXPECT_EQ(map->cursor(), std::optional<std::size_t>(2));
  EXPECT_TRUE(key(w::NamedKey::up));
  EXPECT_EQ(map->cursor(), std::optional<std::size_t>(1));
  // From Oslo at 10.7 east, only Paris at 2.3 lies further west, though it is also 11 degrees
  // south.
  EXPECT_TRUE(key(w::NamedKey::left));
  EXPECT_EQ(map->cursor(), std::optional<std::size_t>(0));
  EXPECT_EQ(map->caption(), "Europe/Paris \u2014 R");
  EXPECT_FALSE(key(w::NamedKey::tab));
  EXPECT_FALSE(key(w::NamedKey::enter, true)) << "with a modifier";
  // Moving the cursor queues nothing; only the plain Enter below turns its zone into a pick.
  EXPECT_FALSE(map->take_control_invocation().has_value());

  EXPECT_TRUE(key(w::NamedKey::enter));
  EXPECT_EQ(map->selected(), "Europe/Paris");
  EXPECT_TRUE(map->take_control_invocation().has_value());
}

TEST(TimeZoneMap, WithoutZonesTheMapIsNotFocusableAndIgnoresEverything) {
  auto map = map_of({}, "Europe/Berlin");
  EXPECT_FALSE(map->is_focusable());
  map->move_cursor(1, 0);
  EXPECT_FALSE(map->cursor().has_value());
  // With no cursor there is no zone to activate, so the action is refused.
  EXPECT_FALSE(map->perform_action(w::Action::activate, {}, w::ActionOrigin::test));
  EXPECT_EQ(map->caption(), "Selected: Europe/Berlin");
}

TEST(TimeZoneMap, FocusWithoutASelectedEntryPutsTheCursorOnTheFirstZone) {
  // The selected id is not in the table, so no cursor can be derived from it, and accessibility
  // reports the id itself until focus supplies a cursor.
  auto map = map_of({zone("A/One", 0, 0), zone("A/Two", 0, 50)}, "Europe/Nowhere");
  EXPECT_FALSE(map->cursor().has_value());
  EXPECT_EQ(map->accessibility()->value, std::optional<std::string>("Europe/Nowhere"));
  map->set_focus(true);
  EXPECT_EQ(map->cursor(), std::optional<std::size_t>(0));
  EXPECT_EQ(map->accessibility()->value, std::optional<std::string>("A/One"));
}

TEST(TimeZoneMap, AssistiveActionsApplyTheCursorOrANamedZone) {
  auto map = map_of({zone("A/One", 0, 0), zone("A/Two", 0, 50)}, "A/One");
  // The text is matched against the ids in the table; one that is not there is refused.
  EXPECT_TRUE(map->perform_action(w::Action::set_value, {.text = "A/Two", .number = {}}, w::ActionOrigin::assistive));
  EXPECT_EQ(map->selected(), "A/Two");
  EXPECT_FALSE(map->perform_action(w::Action::set_value, {.text = "Mars/Olympus", .number = {}},
                                   w::ActionOrigin::assistive));
  EXPECT_FALSE(map->perform_action(w::Action::increment, {}, w::ActionOrigin::assistive));
  const auto node = map->accessibility();
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(node->label, std::optional<std::string>("Time-zone map"));
  EXPECT_EQ(node->action_address, std::optional<std::string>("settings.section:time_date#timezone"));
}

TEST(TimeZoneMap, TheWaitingQueueKeepsTheNewestSixtyFourPicks) {
  // The sink is created before the picks so that it is listening when the queue overflows.
  base::log::TestSink sink;
  auto map = map_of({zone("A/One", 0, 0), zone("A/Two", 0, 50)}, "A/One");
  // The first pick is index 1, as A/One is already selected. Alternating keeps each pick different
  // from the current selection; a repeated zone would queue nothing and the count would fall
  // short.
  for (int i = 0; i < 70; ++i) map->commit_selection(static_cast<std::size_t>((i + 1) % 2));
  EXPECT_EQ(map->waiting_invocations(), kMaxWaitingInvocations);
  EXPECT_TRUE(sink.contains("control invocation backlog full; evicting oldest intent"));
  // 70 picks alternate Two, One, ...; the six oldest were dropped, so the first left is the 7th.
  auto first = map->take_control_invocation();
  ASSERT_TRUE(first.has_value());
  // The 7th pick has i = 6, and (6 + 1) % 2 = 1 is A/Two.
  EXPECT_EQ(std::get<std::string>(first->value), "A/Two");
}

TEST(TimeZoneMap, WithoutABoundActionAPickChangesTheMapButQueuesNothing) {
  auto map = map_of({zone("A/One", 0, 0), zone("A/Two", 0, 50)}, "A/One", std::nullopt);
  // The selection moves even though there is no action to carry it further.
  map->commit_selection(1);
  EXPECT_EQ(map->selected(), "A/Two");
  EXPECT_FALSE(map->take_control_invocation().has_value());
}

}  // namespace timezone_map_test
}  // namespace panes::time_date
