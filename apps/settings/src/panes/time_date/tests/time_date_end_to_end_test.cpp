// The Time & Date pane inside the real root widget: a request another program sends and a flip of
// the pane's own toggle each travel the catalogue, the executor and the root's device-local runner,
// change the simulated device or the local settings, and come back as the pane reading its state
// again in place.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <filesystem>
#include <unistd.h>

#include "actions/operation_keys.hpp"
#include "os_actions/clock.hpp"
#include "os_actions/time.hpp"
#include "panes/time_date/time_date_pane.hpp"
#include "panes/time_date/timezone_map.hpp"
#include "records/locale.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/control_table.hpp"
#include "settings_app/testing/root_window.hpp"
#include "pane_support/workers.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/scrollable.hpp"
#include "zorv_ui/widget/toggle.hpp"
#include "zorv_ui/widget/ui_clock.hpp"
#include "harness/peer_guard.hpp"

namespace time_date_end_to_end_test {

namespace fs = std::filesystem;
namespace w = zorv_ui::widget;
namespace control = panes::time_date::control;
using settings_app::Pane;

using Window = settings_app::testing::RootWindow;

constexpr const char* kSection = "settings.section:time_date";

// Passes until the Time & Date pane shown has read the time service on its worker (when it opened,
// or again after a change) and no change of it is under way.
bool settle(Window& window) {
  return window.until([&] {
    const auto panes = zorv_ui::testing::find_by_type(window.root(), "TimeDatePane");
    const auto* pane = panes.empty() ? nullptr : dynamic_cast<const panes::time_date::TimeDatePane*>(panes.front());
    return pane != nullptr && !pane->is_loading() && !pane->is_reloading() && !pane->is_applying();
  });
}

panes::time_date::TimeZoneMap* shown_map(Window& window) {
  return dynamic_cast<panes::time_date::TimeZoneMap*>(
      zorv_ui::testing::find_by_control_id(window.root(), panes::time_date::kMapWidgetId));
}

class TimeDateEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ZORV_REQUIRE_PEER(os_actions::time::list_timezones(), "the tzdata package is not installed (no zone tables)");
  }
  void TearDown() override {
    // A request opens the pane, whose worker may still be reading the device when a test ends; it
    // ends before the folder and the program's services go.
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
  }
  settings_app::testing::TempHome m_home{"time-date-e2e"};
  fs::path m_dir = m_home.dir();
};

TEST_F(TimeDateEndToEnd, OutsideRequestChangesTheZoneAndThePaneShowsIt) {
  Window window;
  const auto answer = window.invoke_from_outside(kSection, "timezone", {{"choice", "Asia/Tokyo"}});
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<w::Started>(*answer));
  EXPECT_EQ(window.app().selected_pane(), Pane::TimeDate);
  ASSERT_TRUE(window.app().running_key().has_value());
  EXPECT_TRUE(window.app().status_cell().get().is_running(*window.app().running_key()))
      << "the change is made on a worker; the request shows running until it answers";
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  EXPECT_EQ(out->message, "time zone updated");
  EXPECT_FALSE(window.app().running());

  auto status = os_actions::time::get_time_sync_status();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->time_zone, std::optional<std::string>("Asia/Tokyo"));
  // The pane is built afresh after the outcome and reads the new state; its clock reads Tokyo's
  // time (read on both sides of the build, in case a minute turns meanwhile).
  const auto before = os_actions::time::now_clock("Asia/Tokyo", true);
  ASSERT_TRUE(settle(window));
  const auto after = os_actions::time::now_clock("Asia/Tokyo", true);
  ASSERT_TRUE(before.has_value() && after.has_value());
  EXPECT_TRUE(zorv_ui::testing::contains_text(window.root(), *before) ||
              zorv_ui::testing::contains_text(window.root(), *after))
      << *after;
  auto* map = shown_map(window);
  ASSERT_NE(map, nullptr) << "the Time & Date pane is shown";
  EXPECT_EQ(map->selected(), "Asia/Tokyo") << "the pane was built again from the new state";
  auto* selector = zorv_ui::testing::find_by_control_id(window.root(), "time.timezone");
  ASSERT_NE(selector, nullptr);
  EXPECT_EQ(selector->accessibility()->value, "Asia/Tokyo");
}

// A device on "UTC", a zone of no country that no zone table names, shows it in the selector
// when a person opens the pane.
TEST_F(TimeDateEndToEnd, APaneOnUtcShowsItInTheSelector) {
  ASSERT_TRUE(os_actions::time::set_timezone("UTC"));
  Window window;
  ASSERT_TRUE(window.click("Time & Date"));
  ASSERT_TRUE(settle(window));
  EXPECT_EQ(window.app().selected_pane(), Pane::TimeDate);
  auto* selector = zorv_ui::testing::find_by_control_id(window.root(), "time.timezone");
  ASSERT_NE(selector, nullptr);
  EXPECT_EQ(selector->accessibility()->value, "UTC");
}

TEST_F(TimeDateEndToEnd, AZoneTheSystemDoesNotListFailsAndChangesNothing) {
  Window window;
  const auto before = os_actions::time::get_time_sync_status();
  ASSERT_TRUE(before.has_value());
  const auto answer = window.invoke_from_outside(kSection, "timezone", {{"choice", "../../etc/passwd"}});
  ASSERT_TRUE(answer.has_value());
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::failed);
  EXPECT_EQ(out->message, "time zone is not available on this device");
  EXPECT_EQ(os_actions::time::get_time_sync_status()->time_zone, before->time_zone);
}

TEST_F(TimeDateEndToEnd, TheHourCycleToggleSavesTheClockFormat) {
  Window window;
  window.app().select_pane(Pane::TimeDate);
  ASSERT_TRUE(settle(window));
  auto* toggle = dynamic_cast<w::Toggle*>(zorv_ui::testing::find_by_control_id(window.root(), "time.h24"));
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->accessibility()->value, "on") << "the clock starts on 24 hours";
  ASSERT_TRUE(window.click("time.h24"));

  const auto answer = window.answer();
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<w::Started>(*answer));
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->message, "clock format updated");
  EXPECT_EQ(settings_app::load_locale().time_format, settings_app::TimeFormat::H12);
  // The pane is built afresh after the outcome and reads the new state.
  ASSERT_TRUE(settle(window));
  EXPECT_TRUE(zorv_ui::testing::contains_text(window.root(), "12-hour"));
}

// A pick on the map travels as the map's bound action, in process, through the runner.
void apply_pick(Window& window, w::Widget& source, const std::string& expected_zone) {
  auto invocation = source.take_control_invocation();
  ASSERT_TRUE(invocation.has_value());
  ASSERT_TRUE(invocation->action.has_value());
  const auto* zone = std::get_if<std::string>(&invocation->value);
  ASSERT_NE(zone, nullptr);
  EXPECT_EQ(*zone, expected_zone);
  const auto answer = window.invoke(zorv_actions::context::Caller::in_process(std::string(settings_app::kAppId)),
                                    kSection, invocation->action->action, {{"choice", *zone}});
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<w::Started>(*answer));
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->message, "time zone updated");
  EXPECT_EQ(os_actions::time::get_time_sync_status()->time_zone, std::optional<std::string>(expected_zone));
  ASSERT_TRUE(settle(window));
}

TEST_F(TimeDateEndToEnd, AClickOnADotAndTheKeyboardOnTheMapChangeTheZone) {
  Window window;
  window.app().select_pane(Pane::TimeDate);
  ASSERT_TRUE(settle(window));
  auto* map = shown_map(window);
  ASSERT_NE(map, nullptr);
  ASSERT_FALSE(map->zones().empty());
  std::optional<std::size_t> tokyo;
  for (std::size_t i = 0; i < map->zones().size(); ++i) {
    if (map->zones()[i].zone == "Asia/Tokyo") tokyo = i;
  }
  ASSERT_TRUE(tokyo.has_value());
  const auto at = map->zone_point(*tokyo);
  ASSERT_EQ(map->zone_at(at), tokyo) << "no other dot lies nearer Tokyo's";
  // The map may lie below the fold of the window; the click goes to the map where its dot is.
  w::EventContext ctx;
  map->handle_event(w::PointerMove{at.x, at.y}, 1.0, ctx);
  map->handle_event(w::PointerButton{0, true, at.x, at.y}, 1.0, ctx);
  EXPECT_TRUE(ctx.handled);
  map->handle_event(w::PointerButton{0, false, at.x, at.y}, 1.0, ctx);
  apply_pick(window, *map, "Asia/Tokyo");
  map = shown_map(window);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->selected(), "Asia/Tokyo") << "the rebuilt pane shows the new zone";

  // The keyboard: focus, one step west, Enter.
  map->set_focus(true);
  for (auto key : {w::NamedKey::left, w::NamedKey::enter}) {
    w::EventContext key_ctx;
    map->handle_event(w::Key{.key = key}, 1.0, key_ctx);
    EXPECT_TRUE(key_ctx.handled);
  }
  ASSERT_TRUE(map->cursor().has_value());
  const std::string west = map->zones()[*map->cursor()].zone;
  EXPECT_NE(west, "Asia/Tokyo");
  apply_pick(window, *map, west);
  EXPECT_EQ(shown_map(window)->selected(), west);
}

// A person clicks the map on a zone's dot, at the point the map's own projection places it: the
// zone is saved on the device, and the pane built again draws it in the zone list and on the map.
TEST_F(TimeDateEndToEnd, AClickOnTheMapAtAZonesPointSavesItAndTheListDrawsIt) {
  Window window;
  window.app().select_pane(Pane::TimeDate);
  ASSERT_TRUE(settle(window));
  for (const std::string zone : {"Asia/Tokyo", "America/Sao_Paulo"}) {
    SCOPED_TRACE(zone);
    auto* map = shown_map(window);
    ASSERT_NE(map, nullptr);
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < map->zones().size(); ++i) {
      if (map->zones()[i].zone == zone) index = i;
    }
    ASSERT_TRUE(index.has_value()) << "the map lists the zone";
    const zorv_ui::Point at = map->zone_point(*index);
    ASSERT_EQ(map->zone_at(at), index) << "no other dot lies nearer";
    const zorv_ui::Rect r = map->get_rect();
    ASSERT_TRUE(window.click_at(panes::time_date::kMapWidgetId, (at.x - r.x0) / r.width(), (at.y - r.y0) / r.height()));
    const auto out = window.outcome();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
    ASSERT_TRUE(settle(window));
    const auto status = os_actions::time::get_time_sync_status();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->time_zone, std::optional<std::string>(zone));
    window.pass();
    auto* selector = zorv_ui::testing::find_by_control_id(window.root(), "time.timezone");
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->accessibility()->value, zone);
    ASSERT_NE(shown_map(window), nullptr);
    EXPECT_EQ(shown_map(window)->selected(), zone);
  }
}

// Puts a holding time service in place for one test: at its end, whatever it still holds is let go
// before the real service is back, so no worker stays blocked in it.
template <class Held>
struct InstalledUntilEnd {
  explicit InstalledUntilEnd(std::shared_ptr<Held> service) : held(std::move(service)) {
    os_actions::time::install(held);
  }
  ~InstalledUntilEnd() {
    held->release();
    os_actions::time::install(nullptr);
  }
  InstalledUntilEnd(const InstalledUntilEnd&) = delete;
  InstalledUntilEnd& operator=(const InstalledUntilEnd&) = delete;
  std::shared_ptr<Held> held;
};

// A time service whose changes wait until the test lets them through, as timedated does when it
// hangs; readings answer at once.
class HeldTime final : public os_actions::time::TimeService {
 public:
  explicit HeldTime(std::shared_ptr<os_actions::time::TimeService> inner) : m_inner(std::move(inner)) {}
  std::expected<os_actions::time::TimeSyncStatus, std::string> get_time_sync_status() override {
    return m_inner->get_time_sync_status();
  }
  std::expected<bool, std::string> get_ntp() override { return m_inner->get_ntp(); }
  std::expected<void, std::string> set_ntp(bool enabled) override {
    wait();
    return m_inner->set_ntp(enabled);
  }
  std::expected<std::vector<std::string>, std::string> list_timezones() override { return m_inner->list_timezones(); }
  std::expected<void, std::string> set_timezone(std::string_view zone) override {
    wait();
    return m_inner->set_timezone(zone);
  }
  void release() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }

 private:
  void wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_open; });
  }
  std::shared_ptr<os_actions::time::TimeService> m_inner;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;
};

// A time service whose next status reading after `hold_next` is taken, then waits until
// released, as a slow timedated's would; everything else answers at once.
class HeldReading final : public os_actions::time::TimeService {
 public:
  explicit HeldReading(std::shared_ptr<os_actions::time::TimeService> inner) : m_inner(std::move(inner)) {}
  std::expected<os_actions::time::TimeSyncStatus, std::string> get_time_sync_status() override {
    auto status = m_inner->get_time_sync_status();
    ++readings;
    if (hold_next.exchange(false)) {
      std::unique_lock lock(m_mutex);
      held = true;
      m_changed.notify_all();
      m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return !held; });
    }
    return status;
  }
  std::expected<bool, std::string> get_ntp() override { return m_inner->get_ntp(); }
  std::expected<void, std::string> set_ntp(bool enabled) override { return m_inner->set_ntp(enabled); }
  std::expected<std::vector<std::string>, std::string> list_timezones() override { return m_inner->list_timezones(); }
  std::expected<void, std::string> set_timezone(std::string_view zone) override { return m_inner->set_timezone(zone); }
  void release() {
    std::lock_guard lock(m_mutex);
    held = false;
    m_changed.notify_all();
  }
  bool holding() {
    std::lock_guard lock(m_mutex);
    return held;
  }

  std::atomic<bool> hold_next = false;
  std::atomic<int> readings = 0;

 private:
  std::shared_ptr<os_actions::time::TimeService> m_inner;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool held = false;
};

// The pane's reading began before a zone change ended and lands after it with the zone from
// before: it is not shown, and the pane reads again and shows the zone changed.
TEST_F(TimeDateEndToEnd, AReadingBegunBeforeAZoneChangeEndedDoesNotUndoIt) {
  const auto held = std::make_shared<HeldReading>(os_actions::time::backend());
  const InstalledUntilEnd installed{held};
  const auto zone_before = os_actions::time::get_time_sync_status()->time_zone;
  const std::string zone = zone_before == std::optional<std::string>("Asia/Tokyo") ? "Europe/Paris" : "Asia/Tokyo";

  Window window;
  held->hold_next = true;
  window.app().select_pane(Pane::TimeDate);
  ASSERT_TRUE(window.until([&] { return held->holding(); })) << "the pane reads the time service";

  const auto answer = window.invoke_from_outside(kSection, "timezone", {{"choice", zone}});
  ASSERT_TRUE(answer.has_value());
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  ASSERT_EQ(os_actions::time::get_time_sync_status()->time_zone, std::optional<std::string>(zone));

  const int readings = held->readings;
  held->release();
  EXPECT_TRUE(window.until([&] { return held->readings > readings; })) << "the stale reading is read again";
  ASSERT_TRUE(settle(window));
  for (int i = 0; i < 20; ++i) window.pass();
  auto* map = shown_map(window);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->selected(), zone);
  auto* selector = zorv_ui::testing::find_by_control_id(window.root(), "time.timezone");
  ASSERT_NE(selector, nullptr);
  EXPECT_EQ(selector->accessibility()->value, zone);
}

// While the runner's change waits on the time service the window goes on: the request shows
// running, another pane can be opened without ending it, a cancel cannot withdraw it, and it
// ends with the service's answer.
TEST_F(TimeDateEndToEnd, AChangeWaitingOnTheServiceHoldsUpNeitherTheWindowNorItsOutcome) {
  const auto held = std::make_shared<HeldTime>(os_actions::time::backend());
  const InstalledUntilEnd installed{held};

  Window window;
  const auto answer = window.invoke_from_outside(kSection, "timezone", {{"choice", "Asia/Tokyo"}});
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<w::Started>(*answer));
  ASSERT_TRUE(window.app().running_key().has_value());
  const std::string key = *window.app().running_key();
  ASSERT_TRUE(window.until([&] {
    const auto panes = zorv_ui::testing::find_by_type(window.root(), "TimeDatePane");
    const auto* pane = panes.empty() ? nullptr : dynamic_cast<const panes::time_date::TimeDatePane*>(panes.front());
    return pane != nullptr && pane->is_applying();
  }));
  // The pane says it is checking while the zone is being changed, and offers no second change:
  // its controls, once it has read the time, stay in place drawn disabled. A reading that began
  // before the change ended is not shown, so a pane that has read nothing else yet shows none.
  EXPECT_TRUE(zorv_ui::testing::contains_text(window.root(), panes::time_date::kChecking));
  for (const std::string_view control : {"time.timezone", "time.h24", "time.auto", "time.timezone-map"}) {
    auto* found = zorv_ui::testing::find_by_control_id(window.root(), control);
    if (found != nullptr) {
      EXPECT_FALSE(found->is_enabled()) << control;
    }
  }
  window.app().select_pane(Pane::Power);
  window.pass();
  EXPECT_TRUE(window.app().status_cell().get().is_running(key));
  EXPECT_FALSE(window.poll(false).has_value());
  EXPECT_FALSE(window.poll(true).has_value()) << "a change under way cannot be withdrawn";
  EXPECT_TRUE(window.app().running());

  held->release();
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  EXPECT_EQ(out->message, "time zone updated");
  EXPECT_EQ(os_actions::time::get_time_sync_status()->time_zone, std::optional<std::string>("Asia/Tokyo"));
  EXPECT_FALSE(window.app().running());
}

// A time service whose status readings fail once `failing` is set, as a timedated that stopped
// answering after the pane opened; changes still go through.
class FailingReadings final : public os_actions::time::TimeService {
 public:
  explicit FailingReadings(std::shared_ptr<os_actions::time::TimeService> inner) : m_inner(std::move(inner)) {}
  std::expected<os_actions::time::TimeSyncStatus, std::string> get_time_sync_status() override {
    if (failing) return std::unexpected(std::string("timedatectl did not answer within 5 seconds"));
    return m_inner->get_time_sync_status();
  }
  std::expected<bool, std::string> get_ntp() override { return m_inner->get_ntp(); }
  std::expected<void, std::string> set_ntp(bool enabled) override { return m_inner->set_ntp(enabled); }
  std::expected<std::vector<std::string>, std::string> list_timezones() override { return m_inner->list_timezones(); }
  std::expected<void, std::string> set_timezone(std::string_view zone) override { return m_inner->set_timezone(zone); }
  void release() {}
  std::atomic<bool> failing{false};

 private:
  std::shared_ptr<os_actions::time::TimeService> m_inner;
};

// A reading that fails after a zone change another program asked for: "could not be read" comes
// on the clock card's own line, and no control of the window moves, nor the map.
TEST_F(TimeDateEndToEnd, AFailedReadingIsSaidWithoutMovingAControl) {
  const auto service = std::make_shared<FailingReadings>(os_actions::time::backend());
  const InstalledUntilEnd installed{service};
  Window window;
  window.app().select_pane(Pane::TimeDate);
  ASSERT_TRUE(settle(window));
  const auto before = window.control_rects();
  ASSERT_FALSE(window.shows("could not be read"));

  service->failing = true;
  const auto answer = window.invoke_from_outside(kSection, "timezone", {{"choice", "Europe/Paris"}});
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(window.outcome().has_value());
  ASSERT_TRUE(window.until([&] { return window.shows("Time settings could not be read: "); }));
  ASSERT_TRUE(settle(window));
  EXPECT_EQ(Window::moved(before, window.control_rects()), std::vector<std::string>{});
  EXPECT_EQ(window.card_of("time_date.reading"), window.card_of("time.timezone"));
}

// A reading that failed, then a service that answers: the Refresh beside the failure reads it
// again at once, well before the pane would have asked again by itself, and no control moves
// when the line and its Refresh go.
TEST_F(TimeDateEndToEnd, RefreshBesideAFailedReadingReadsAgainAtOnce) {
  using Clock = std::chrono::steady_clock;
  const auto service = std::make_shared<FailingReadings>(os_actions::time::backend());
  service->failing = true;
  const InstalledUntilEnd installed{service};
  Window window;
  window.app().select_pane(Pane::TimeDate);
  ASSERT_TRUE(window.until([&] { return window.shows("Time settings could not be read: "); }));
  const auto failed_at = Clock::now();
  ASSERT_TRUE(settle(window));
  const auto before = window.control_rects();
  ASSERT_TRUE(before.contains(std::string(panes::time_date::kReadAgainId)));

  service->failing = false;
  ASSERT_TRUE(window.press(panes::time_date::kReadAgainId));
  ASSERT_TRUE(window.until([&] { return !window.shows("could not be read"); }));
  // The pane's own next attempt comes 5 s after the failed one.
  EXPECT_LT(Clock::now() - failed_at, std::chrono::seconds(4)) << "read again by the pane's own rule, not by Refresh";
  ASSERT_TRUE(settle(window));
  EXPECT_EQ(zorv_ui::testing::find_by_control_id(window.root(), panes::time_date::kReadAgainId), nullptr);
  EXPECT_EQ(Window::moved(before, window.control_rects()), std::vector<std::string>{});
}

// The time service does not answer when the pane opens: no zone, map or automatic time is drawn
// as known, and the clock card's line says why with its Refresh. Once the service answers, within
// 6 s and with no input, the pane draws what it read.
TEST_F(TimeDateEndToEnd, ATimeServiceFailingAtTheStartIsDrawnOnceItAnswersWithNoInput) {
  const auto service = std::make_shared<FailingReadings>(os_actions::time::backend());
  service->failing = true;
  const InstalledUntilEnd installed{service};
  Window window;
  window.app().select_pane(Pane::TimeDate);
  ASSERT_TRUE(window.until([&] { return window.shows("Time settings could not be read: "); }));
  const auto find = [&](std::string_view id) { return zorv_ui::testing::find_by_control_id(window.root(), id); };
  EXPECT_NE(find(panes::time_date::kReadAgainId), nullptr);
  EXPECT_EQ(find("time.timezone"), nullptr);
  EXPECT_EQ(find(panes::time_date::kMapWidgetId), nullptr);
  auto* automatic = find("time.auto");
  ASSERT_NE(automatic, nullptr);
  EXPECT_EQ(automatic->accessibility()->value, "unknown");

  // The service comes up a second into the pane's wait, as one started after the program does:
  // the pane's next attempt, due 5 s after the failed one, reads it.
  const auto failed_drawn = std::chrono::steady_clock::now();
  ASSERT_TRUE(window.until([&] { return std::chrono::steady_clock::now() - failed_drawn >= std::chrono::seconds(1); }));
  EXPECT_TRUE(window.shows("Time settings could not be read: "));
  service->failing = false;
  const auto answering = std::chrono::steady_clock::now();
  ASSERT_TRUE(window.until([&] { return find("time.timezone") != nullptr && find(panes::time_date::kMapWidgetId) != nullptr; }));
  EXPECT_LT(std::chrono::steady_clock::now() - answering, std::chrono::seconds(6));
  EXPECT_FALSE(window.shows("could not be read"));
  EXPECT_EQ(find(panes::time_date::kReadAgainId), nullptr);
}

// Scrolled down, a click on the 24-hour switch: the change is made on the runner's worker and
// the pane reads the state again where it was, the content and the sidebar at their offsets,
// the switch and the clock format showing what was saved.
TEST_F(TimeDateEndToEnd, AClickOnTheHourCycleOfAScrolledPaneKeepsTheContentWhereItWas) {
  Window window(Window::Options{.size = {1280, 560}});
  window.app().select_pane(Pane::TimeDate);
  ASSERT_TRUE(settle(window));
  ASSERT_NE(window.app().shell(), nullptr);
  const auto offset_of = [](w::Widget* area) -> double {
    auto* scroll = area == nullptr ? nullptr : zorv_ui::testing::find_first<w::Scrollable>(*area);
    return scroll == nullptr ? -1.0 : scroll->offset();
  };
  const auto wheel = [&](w::Widget* area, double delta) {
    const zorv_ui::Rect r = area->get_rect();
    w::EventContext ctx;
    window.root().handle_event(w::Wheel{0, delta, (r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2}, 1.0, ctx);
    window.pass();
  };
  // Scrolled a little, which keeps the switch in view.
  wheel(window.app().shell()->content(), 1);
  wheel(window.app().shell()->nav(), 3);
  const double scrolled = offset_of(window.app().shell()->content());
  const double sidebar = offset_of(window.app().shell()->nav());
  ASSERT_GT(scrolled, 0.0);
  ASSERT_GT(sidebar, 0.0);
  const auto* h24 = zorv_ui::testing::find_by_control_id(window.root(), "time.h24");
  ASSERT_NE(h24, nullptr);
  const zorv_ui::Rect shown = window.app().shell()->content()->get_rect();
  ASSERT_GE(h24->get_rect().y0, shown.y0) << "the switch was scrolled out of view";

  ASSERT_EQ(settings_app::load_locale().time_format, settings_app::TimeFormat::H24);
  ASSERT_TRUE(window.click("time.h24"));
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->message, "clock format updated");
  EXPECT_EQ(settings_app::load_locale().time_format, settings_app::TimeFormat::H12);
  ASSERT_TRUE(settle(window));
  window.pass();
  EXPECT_DOUBLE_EQ(offset_of(window.app().shell()->content()), scrolled) << "the content jumped";
  EXPECT_DOUBLE_EQ(offset_of(window.app().shell()->nav()), sidebar) << "the sidebar moved";
  auto* toggle = dynamic_cast<w::Toggle*>(zorv_ui::testing::find_by_control_id(window.root(), "time.h24"));
  ASSERT_NE(toggle, nullptr);
  EXPECT_FALSE(toggle->value());
  EXPECT_TRUE(toggle->is_enabled());
  EXPECT_TRUE(zorv_ui::testing::contains_text(window.root(), "12-hour"));
}

// The zone list, a list far taller than the window, as a person uses it: it opens inside the
// window with the zone in force in view, the wheel scrolls it (and nothing under it), and typed
// text moves the highlight to the first zone it finds, where Enter applies only what was found.
// How wide the ink of the open list's search line is in the window's last frame: from the first
// to the last column drawn in a colour other than the list's own.
double search_line_ink(Window& window, const w::Dropdown& list) {
  cairo_surface_t* frame = window.frame();
  if (frame == nullptr) return 0;
  cairo_surface_flush(frame);
  const zorv_ui::Rect line = list.search_line_rect();
  const auto* data = cairo_image_surface_get_data(frame);
  const int stride = cairo_image_surface_get_stride(frame);
  const auto px = [&](int x, int y) { return *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4); };
  const int y0 = static_cast<int>(line.y0) + 2;  // below the rule over the line
  const int y1 = static_cast<int>(line.y1) - 1;
  const std::uint32_t plain = px(static_cast<int>(line.x0) + 1, (y0 + y1) / 2);
  int first = -1;
  int last = -1;
  for (int x = static_cast<int>(line.x0) + 1; x < static_cast<int>(line.x1) - 1; ++x) {
    for (int y = y0; y < y1; ++y) {
      if (px(x, y) == plain) continue;
      if (first < 0) first = x;
      last = x;
      break;
    }
  }
  return first < 0 ? 0 : last - first + 1;
}

// Typed one key at a time into the open zone list, as a keyboard sends it: what is found is
// applied with Enter, and a text that finds nothing leaves the zone in force, even where its
// beginning found a zone on the way ("Europe/Ki" finds Europe/Kirov). The open list's frame shows
// what was typed, and whether it found anything.
TEST_F(TimeDateEndToEnd, TheZoneListOpensAtTheZoneInForceScrollsAndFindsWhatIsTyped) {
  constexpr std::string_view kInForce = "Europe/Berlin";
  const auto zone = [] { return os_actions::time::get_time_sync_status().value_or(os_actions::time::TimeSyncStatus{}).time_zone.value_or(""); };
  struct Row {
    std::string typed;
    std::string zone_after;
    std::string line;                   // what the open list's search line says before Enter
    std::string typed_after_pause = {};  // typed once the search's pause has passed
  };
  const Row rows[] = {
      {"Asia/Tok", "Asia/Tokyo", "Search: \u201cAsia/Tok\u201d"},
      {"tokyo", "Asia/Tokyo", "Search: \u201ctokyo\u201d"},
      {"Zzz", std::string(kInForce), "No match for \u201cZzz\u201d"},
      {"Europe/Kiev", std::string(kInForce), "No match for \u201cEurope/Kiev\u201d"},
      {"Asia", std::string(kInForce), "New search: no match for \u201c/Tok\u201d", "/Tok"},
  };
  const zorv_ui::Rect window_rect{0, 0, 1280, 800};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.typed + row.typed_after_pause);
    ASSERT_TRUE(os_actions::time::set_timezone(kInForce));
    Window window;
    window.app().select_pane(Pane::TimeDate);
    ASSERT_TRUE(settle(window));
    ASSERT_TRUE(window.click(control::kTimezone));
    auto* list = dynamic_cast<w::Dropdown*>(zorv_ui::testing::find_by_control_id(window.root(), control::kTimezone));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->model().is_open());
    ASSERT_GT(list->model().options().size(), 100U) << "the zone list is the long one";
    const zorv_ui::Rect popup = list->list_rect();
    EXPECT_TRUE(popup.x0 >= window_rect.x0 && popup.y0 >= window_rect.y0 && popup.x1 <= window_rect.x1 &&
                popup.y1 <= window_rect.y1)
        << "the list leaves the window";
    ASSERT_TRUE(list->model().chosen().has_value());
    const zorv_ui::Rect chosen = list->option_rect(*list->model().chosen());
    EXPECT_TRUE(chosen.y0 >= popup.y0 && chosen.y1 <= list->search_line_rect().y0) << "the zone in force is not in view";
    const double idle_ink = search_line_ink(window, *list);

    window.type_text(row.typed);
    if (!row.typed_after_pause.empty()) {
      w::ui_clock::advance_for_testing(zorv_ui::dropdown::DropdownModel::kSearchPause + std::chrono::milliseconds(100));
      window.type_text(row.typed_after_pause);
    }
    EXPECT_EQ(list->search_line(), row.line);
    EXPECT_EQ(list->list_rect(), popup) << "the search line moved the list";
    // The frame shows the line: its ink is as wide as that text, not as the hint shown before.
    auto& text = window.loop().renderer().text();
    const auto style = text.renderer_input_style({.size = w::Dropdown::kSearchTextSize, .wrap = false});
    const double expected = text.measure(row.line, style, std::nullopt).width;
    const double ink = search_line_ink(window, *list);
    EXPECT_NEAR(ink, expected, 4.0) << "the frame's search line is not the typed text";
    EXPECT_GT(std::abs(ink - idle_ink), 4.0) << "the frame still shows the hint";
    window.keys({w::Key{.key = w::NamedKey::enter}});
    // The pane may have built its view again once the list closed.
    list = dynamic_cast<w::Dropdown*>(zorv_ui::testing::find_by_control_id(window.root(), control::kTimezone));
    EXPECT_TRUE(list == nullptr || !list->model().is_open()) << "Enter left the list open";
    if (row.zone_after != kInForce) {
      const auto out = window.outcome();
      ASSERT_TRUE(out.has_value());
      EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
    } else {
      for (int i = 0; i < 5; ++i) window.pass();
      EXPECT_FALSE(window.app().running()) << "Enter on nothing found started a change";
    }
    EXPECT_EQ(zone(), row.zone_after);
    ASSERT_TRUE(settle(window));
  }

  // The wheel over the open list scrolls the list; the pane under it stays where it was.
  ASSERT_TRUE(os_actions::time::set_timezone(kInForce));
  Window window;
  window.app().select_pane(Pane::TimeDate);
  ASSERT_TRUE(settle(window));
  ASSERT_TRUE(window.click(control::kTimezone));
  auto* list = dynamic_cast<w::Dropdown*>(zorv_ui::testing::find_by_control_id(window.root(), control::kTimezone));
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(list->model().is_open());
  auto* content = zorv_ui::testing::find_first<w::Scrollable>(*window.app().shell()->content());
  ASSERT_NE(content, nullptr);
  const double content_at = content->offset();
  const zorv_ui::Rect popup = list->list_rect();
  const double first_at = list->option_rect(0).y0;
  window.wheel((popup.x0 + popup.x1) / 2, (popup.y0 + popup.y1) / 2, -3);
  EXPECT_GT(list->option_rect(0).y0, first_at) << "the list did not scroll back towards its start";
  const double back_at = list->option_rect(0).y0;
  window.wheel((popup.x0 + popup.x1) / 2, (popup.y0 + popup.y1) / 2, 2);
  EXPECT_LT(list->option_rect(0).y0, back_at) << "the list did not scroll towards its end";
  EXPECT_TRUE(list->model().is_open());
  EXPECT_DOUBLE_EQ(content->offset(), content_at) << "the pane under the list scrolled";
}

// Every switch and the zone list, as a person uses them in the window on the simulated device:
// what the device or the settings hold afterwards, read fresh, and what the frame draws once the
// pane has read its state again. (The map has its own test above.)
TEST_F(TimeDateEndToEnd, EveryControlActsOnceAndIsDrawnWithWhatItChanged) {
  using settings_app::testing::ControlRow;
  using settings_app::testing::Input;
  namespace control = panes::time_date::control;
  const auto status = [] { return os_actions::time::get_time_sync_status().value_or(os_actions::time::TimeSyncStatus{}); };
  const ControlRow rows[] = {
      {control::kAutomaticTime, Input::click, {}, {}, [&] { return status().automatic_time == false; }, "off"},
      {control::kHourCycle, Input::click, {}, {},
       [] { return settings_app::load_locale().time_format == settings_app::TimeFormat::H12; }, "off"},
      {control::kTimezone, Input::list_by_click, "Asia/Tokyo", {},
       [&] { return status().time_zone == std::optional<std::string>("Asia/Tokyo"); }, "Asia/Tokyo"},
      {control::kTimezone, Input::list_by_keys, "America/Chicago", {},
       [&] { return status().time_zone == std::optional<std::string>("America/Chicago"); }, "America/Chicago"},
      {control::kAutomaticTime, Input::click, {}, {}, [&] { return status().automatic_time == true; }, "on"},
  };
  Window window;
  window.app().select_pane(Pane::TimeDate);
  ASSERT_TRUE(settle(window));
  for (const auto& row : rows) {
    settings_app::testing::drive(window, row);
    // The pane has read its state again and the runner is free before the next row; the control
    // is drawn with what was read.
    ASSERT_TRUE(window.until([&] { return !window.app().running(); }));
    ASSERT_TRUE(settle(window));
    auto* drawn = zorv_ui::testing::find_by_control_id(window.root(), row.control);
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->accessibility()->value.value_or(""), row.drawn) << row.control << " after the reading";
  }
}

// Automatic time switched in the window while the time service holds the change, and the pane
// left for another: the Time & Date pane opened meanwhile knows the change runs (it says it is
// checking and offers no second one), and once it ended it draws what the service holds.
TEST_F(TimeDateEndToEnd, AnAutomaticTimeSwitchLeftForAnotherPaneIsKnownThereAndDrawnOnceItEnds) {
  const auto held = std::make_shared<HeldTime>(os_actions::time::backend());
  const InstalledUntilEnd installed{held};
  const auto automatic = [] { return os_actions::time::get_time_sync_status().value_or(os_actions::time::TimeSyncStatus{}).automatic_time; };
  const std::optional<bool> read = automatic();
  ASSERT_TRUE(read.has_value());
  const bool before = *read;
  Window window;
  const auto shown_pane = [&]() -> const panes::time_date::TimeDatePane* {
    const auto panes = zorv_ui::testing::find_by_type(window.root(), "TimeDatePane");
    return panes.empty() ? nullptr : dynamic_cast<const panes::time_date::TimeDatePane*>(panes.front());
  };
  window.app().select_pane(Pane::TimeDate);
  ASSERT_TRUE(settle(window));
  ASSERT_TRUE(window.click(control::kAutomaticTime));
  ASSERT_TRUE(window.until([&] { return window.app().running(); }));

  ASSERT_TRUE(window.click("Bluetooth"));
  ASSERT_TRUE(window.until([&] { return shown_pane() == nullptr; }));
  ASSERT_TRUE(window.click("Time & Date"));
  ASSERT_TRUE(window.until([&] { return shown_pane() != nullptr && shown_pane()->is_applying(); }))
      << "the pane opened again does not know the change runs";
  EXPECT_TRUE(window.shows(panes::time_date::kChecking));
  if (auto* toggle = zorv_ui::testing::find_by_control_id(window.root(), control::kAutomaticTime)) {
    EXPECT_FALSE(toggle->is_enabled()) << "a second change is offered while the first runs";
  }

  held->release();
  ASSERT_TRUE(window.until([&] { return !window.app().running(); }));
  EXPECT_EQ(automatic(), std::optional<bool>(!before));
  ASSERT_TRUE(settle(window));
  auto* drawn = zorv_ui::testing::find_by_control_id(window.root(), control::kAutomaticTime);
  ASSERT_NE(drawn, nullptr);
  EXPECT_EQ(drawn->accessibility()->value.value_or(""), before ? "off" : "on") << "the change's end was never drawn";
}

}  // namespace time_date_end_to_end_test
