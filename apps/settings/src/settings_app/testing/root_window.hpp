#pragma once
// The window as the program opens it, for tests of a pane inside the real root widget: the
// runtime's event loop over the headless backend, serving the root as the program's loop does.
// A person's input (a click, typed text, a key) is pushed as pointer and key events and the loop
// delivers what the controls hand over, by the road the window takes. Another program's request
// goes the whole road it takes: catalogue, executor, the root's device-local runner, the pane and
// its backend.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "actions/catalogue.hpp"
#include "actions/preference_writes.hpp"
#include "base/interface_thread.hpp"
#include "pane_support/work_place.hpp"
#include "settings_app/settings_app.hpp"
#include "zorv_actions/executor.hpp"
#include "zorv_ui/action_endpoint/widget_root.hpp"
#include "zorv_ui/app/app.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/focus/input_router.hpp"
#include "zorv_ui/launch/backend.hpp"
#include "zorv_ui/launch/event_loop.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/ui_clock.hpp"
#include "zorv_ui/widget/card.hpp"

namespace settings_app::testing {

inline std::string fmt_rect_move(const std::string& id, const std::array<double, 4>& was, const std::array<double, 4>& now) {
  return id + " (" + std::to_string(was[0]) + "," + std::to_string(was[1]) + ") -> (" + std::to_string(now[0]) + "," +
         std::to_string(now[1]) + ")";
}

class RootWindow {
 public:
  // What a test sets up differently from the window the program opens.
  struct Options {
    SettingsAppServices services{};
    // A pane taller than the window leaves cards below the fold; a click there scrolls first.
    zorv_ui::Size size{1280, 800};
    // The root as a launch descriptor's build makes it, in place of one over `services`.
    std::function<zorv_ui::widget::WidgetBox()> build;
  };

  RootWindow() : RootWindow(Options{}) {}
  explicit RootWindow(SettingsAppServices services) : RootWindow(Options{.services = std::move(services)}) {}
  explicit RootWindow(Options options)
      : m_ui(std::string(kAppId)),
        m_backend(options.size),
        m_writes_on_workers(actions::preference_writes::on_workers()) {
    // As the program runs its loop: a change of a shared file is done on the file's writer, never
    // on the window's thread.
    actions::preference_writes::write_on_workers(true);
    zorv_ui::widget::WidgetBox owned;
    {
      // Built on the window's thread, as the launcher builds it.
      const base::interface_thread::Mark interface;
      if (options.build) {
        owned = options.build();
      } else {
        owned = SettingsApp::create(std::nullopt, std::move(options.services));
      }
    }
    m_app = dynamic_cast<SettingsApp*>(owned.get());
    if (m_app == nullptr) ADD_FAILURE() << "the root window needs the Settings root widget";
    // As the program registers its actions: the preference panes publish and read their values
    // in the application's action document, which the loop hands to the tree on every pass.
    actions::register_settings_action(m_ui.action_registry_mut());
    m_ui.actions_registered = true;
    actions::register_settings_action(m_executor.registry());
    m_ui.on_control_request = [this](const zorv_ui::widget::RequestId& id, const zorv_ui::widget::RouteAnswer& answer) {
      m_request = id;
      m_request_from_control = true;
      m_answer = answer;
      ++m_control_requests;
    };
    m_ui.on_control_outcome = [this](const zorv_ui::widget::RequestId& id,
                                     const zorv_actions::endpoint::FinalOutcome& o) {
      m_control_outcomes[id] = zorv_ui::widget::OperationOutcome{
          .kind = static_cast<zorv_ui::widget::OperationOutcome::Kind>(o.kind), .code = o.code, .message = o.message};
    };
    m_loop = std::make_unique<zorv_ui::launch::EventLoop>(m_ui, std::move(owned), m_backend);
    // Another program reaches the root's catalogue only.
    m_executor.set_resolver([this](std::string_view id) -> std::optional<zorv_actions::resource::Resource> {
      return m_app->resolve_catalogue_resource(nullptr, id);
    });
    m_executor.set_operation_sink([this](const zorv_actions::executor::Operation& op)
                                      -> std::expected<void, zorv_actions::ActionError> {
      m_answer = start(op);
      if (const auto* failed = std::get_if<zorv_ui::widget::Failed>(&*m_answer)) {
        return std::unexpected(zorv_actions::ActionError::failed(failed->message));
      }
      return {};
    });
    pass();
  }
  ~RootWindow() { actions::preference_writes::write_on_workers(m_writes_on_workers); }
  RootWindow(const RootWindow&) = delete;
  RootWindow& operator=(const RootWindow&) = delete;

  SettingsApp& app() { return *m_app; }
  zorv_ui::widget::Widget& root() { return m_loop->root(); }
  zorv_ui::launch::EventLoop& loop() { return *m_loop; }
  // The application's action document, which the tree works on.
  collab_doc::Document& document() { return m_ui.action_document(); }
  // The last frame the window presented; null before the first.
  cairo_surface_t* frame() const { return m_backend.last_frame(); }

  // How long `until` and `outcome` wait: a healthy backend answers well within the default; a
  // test against real peers may allow more.
  void set_patience(std::chrono::milliseconds patience) { m_patience = patience; }

  // One pass of the window's loop: whatever arrived is served, then sync, layout and a frame.
  void pass() {
    m_loop->waker().notify();
    (void)m_loop->run_once();
  }

  // Passes until `done` holds; the pane's workers run meanwhile. Between the passes the loop
  // sleeps until woken, as the window's does, and a pass draws only when something is due (a
  // worker's wake-up, a deadline); every quarter second a pass is made regardless. Forcing a
  // frame at each check kept a core busy drawing the whole window while a test waited.
  bool until(const std::function<bool()>& done) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + m_patience;
    auto next_forced = Clock::now();
    for (;;) {
      if (Clock::now() >= next_forced) {
        pass();
        next_forced = Clock::now() + kForcedPassEvery;
      } else {
        (void)m_loop->run_once();
      }
      if (done()) return true;
      const auto now = Clock::now();
      if (now >= end) return false;
      m_backend.wait(m_loop->waker(), std::min({end, next_forced, now + std::chrono::milliseconds(5)}));
    }
  }

  // Passes until the shown pane's work place has had nothing running or waiting to be taken for
  // three passes in a row: a reading that a change's end asks for starts at the pass after it.
  bool until_at_rest() {
    int quiet = 0;
    return until([&] {
      quiet = app().work_place(app().selected_pane()).busy() ? 0 : quiet + 1;
      return quiet >= 3;
    });
  }

  bool shows(std::string_view text) { return zorv_ui::testing::contains_text(root(), text); }

  // The innermost card that holds the control in the last frame; null when none does. A line
  // drawn beside a control is in the same card as that control.
  const zorv_ui::widget::Card* card_of(std::string_view control_id) {
    std::vector<zorv_ui::widget::Widget*> path;
    if (!path_to(root(), control_id, path)) return nullptr;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      if (const auto* card = dynamic_cast<const zorv_ui::widget::Card*>(*it)) return card;
    }
    return nullptr;
  }
  // Scrolls the control into view as a click would, without pressing it.
  bool bring_into_view(std::string_view control_id) { return reach(control_id).has_value(); }
  // Whether the control lies wholly in sight in the last frame: inside the window and inside
  // every scroll area around it.
  bool in_view(std::string_view control_id) {
    std::vector<zorv_ui::widget::Widget*> path;
    if (!path_to(root(), control_id, path)) return false;
    const zorv_ui::Rect r = path.back()->get_rect();
    const zorv_ui::Size window = m_backend.window_size();
    const double scale = m_loop->ui_scale();
    if (r.x0 < 0 || r.y0 < 0 || r.x1 * scale > window.width || r.y1 * scale > window.height) return false;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      const auto clip = path[i]->child_clip_rect();
      if (clip && (r.y0 < clip->y0 || r.y1 > clip->y1 || r.x0 < clip->x0 || r.x1 > clip->x1)) return false;
    }
    return true;
  }

  // Where each named widget of the window lies after a fresh frame, by its control id: two of
  // these taken before and during some work tell whether anything moved under the pointer.
  using Rects = std::map<std::string, std::array<double, 4>>;
  Rects control_rects() {
    pass();
    Rects out;
    zorv_ui::testing::walk(root(), [&](zorv_ui::widget::Widget& w) {
      if (auto id = w.control_id()) {
        const zorv_ui::Rect r = w.get_rect();
        out.emplace(*id, std::array{r.x0, r.y0, r.x1, r.y1});
      }
    });
    return out;
  }
  // Every widget named in both that lies elsewhere in `during` than in `before`, with both places.
  static std::vector<std::string> moved(const Rects& before, const Rects& during) {
    std::vector<std::string> out;
    for (const auto& [id, was] : before) {
      const auto now = during.find(id);
      if (now == during.end() || now->second == was) continue;
      out.push_back(fmt_rect_move(id, was, now->second));
    }
    return out;
  }

  zorv_ui::draw::Surface render(const zorv_ui::theme::Theme& theme) {
    return m_loop->renderer().render(root(), m_backend.window_size(), theme);
  }

  // Runs an action of the catalogue as `caller` through the executor; its own result, a refusal
  // included. The root's answer, if the request reached it, is then `answer()`.
  std::expected<zorv_actions::executor::Outcome, zorv_actions::ActionError> execute(
      const zorv_actions::context::Caller& caller, std::string resource, std::string action,
      nlohmann::json args = nlohmann::json::object()) {
    m_answer.reset();
    zorv_actions::context::ActionContext ctx{caller, {}, {}};
    auto invoked = m_executor.invoke(ctx, {std::move(resource), std::move(action)},
                                     zorv_actions::ActionArgs(std::move(args)), &m_ui.action_document());
    m_refusal = invoked ? std::nullopt : std::optional<std::string>(invoked.error().message);
    return invoked;
  }
  // Passes until every preference write asked for has ended on its file's writer and been taken
  // in, as the window's loop takes it; false when one is still out after the patience.
  bool until_written() {
    return until([] { return !actions::preference_writes::writing_any(); });
  }
  // The root's answer to the last request (another program's, or one a control started), if it
  // reached the root.
  const std::optional<zorv_ui::widget::RouteAnswer>& answer() const { return m_answer; }
  // Why the executor refused the last request, if it did.
  const std::optional<std::string>& refusal() const { return m_refusal; }

  // Invokes an action of the catalogue as `caller`; the root's answer to the request.
  std::optional<zorv_ui::widget::RouteAnswer> invoke(const zorv_actions::context::Caller& caller, std::string resource,
                                                     std::string action,
                                                     nlohmann::json args = nlohmann::json::object()) {
    return answered(execute(caller, std::move(resource), std::move(action), std::move(args)));
  }
  // As another program of the same user invokes it.
  std::optional<zorv_ui::widget::RouteAnswer> invoke_from_outside(std::string resource, std::string action,
                                                                  nlohmann::json args = nlohmann::json::object()) {
    return invoke(zorv_actions::context::Caller::external(::geteuid()), std::move(resource), std::move(action),
                  std::move(args));
  }
  // As the application itself invokes it.
  std::optional<zorv_ui::widget::RouteAnswer> invoke_in_process(std::string resource, std::string action,
                                                                nlohmann::json args = nlohmann::json::object()) {
    return invoke(zorv_actions::context::Caller::in_process(std::string(kAppId)), std::move(resource),
                  std::move(action), std::move(args));
  }

  // Hands an operation to the root under the next request id, as the endpoint does.
  zorv_ui::widget::RouteAnswer start(const zorv_actions::executor::Operation& op) {
    ++m_next[0];
    m_request = m_next;
    m_request_from_control = false;
    return m_app->start_resource_operation_with_document(zorv_ui::action_endpoint::operation_request(m_next, op));
  }

  // What the runtime collects for the last request now, without a pass; `cancel` as the runtime
  // asks when the caller withdraws it. A request a control started is collected by the loop
  // itself, as in the program; its outcome is then the one the loop collected.
  std::optional<zorv_ui::widget::OperationOutcome> poll(bool cancel = false) {
    if (m_request_from_control) {
      const auto found = m_control_outcomes.find(m_request);
      if (found == m_control_outcomes.end()) return std::nullopt;
      return found->second;
    }
    return m_app->operation_failure(m_request, cancel);
  }
  // The outcome the runtime would collect for the last request, once the passes bring it.
  std::optional<zorv_ui::widget::OperationOutcome> outcome() {
    std::optional<zorv_ui::widget::OperationOutcome> out;
    until([&] { return (out = poll()).has_value(); });
    return out;
  }

  // A person's click on a control: scrolled into view first when it lies outside its scroll
  // area, the pointer moves to the middle of the control as last laid out, is pressed and
  // released there, and the loop delivers what the controls hand over. False when there is no
  // such control or it cannot be brought into view.
  // A destructive confirmation is read before it is pressed: the toolkit's clock moves on by the
  // time its guard asks for first (`double_click` presses without reading).
  bool click(std::string_view control_id) {
    const auto at = reach(control_id);
    if (!at) return false;
    read_if_confirmation(control_id);
    click_point(*at);
    return true;
  }
  // A second click where the pointer already rests on a control, without moving the mouse: the
  // press and release alone, with no motion before them (the window system sends none). False
  // when there is no such control or it cannot be brought into view.
  bool click_without_moving(std::string_view control_id) {
    const auto at = reach(control_id);
    if (!at) return false;
    pointer({zorv_ui::widget::PointerButton{0, true, at->x, at->y}, zorv_ui::widget::PointerButton{0, false, at->x, at->y}});
    return true;
  }
  // The first half of a click: the pointer moves to the middle of the control (scrolled into view
  // first) and the button goes down there, then the loop's pass. Where the press landed, for the
  // `release` that ends it; none when there is no such control or it cannot be brought into view.
  std::optional<zorv_ui::Point> press_down(std::string_view control_id) {
    const auto at = reach(control_id);
    if (!at) return std::nullopt;
    read_if_confirmation(control_id);
    pointer({zorv_ui::widget::PointerMove{at->x, at->y}, zorv_ui::widget::PointerButton{0, true, at->x, at->y}});
    return at;
  }
  // The button held since `press_down` goes up at `at` (layout units), then the loop's pass.
  void release(zorv_ui::Point at) { pointer({zorv_ui::widget::PointerButton{0, false, at.x, at.y}}); }
  // How many requests the window's controls have started.
  [[nodiscard]] std::size_t control_requests() const { return m_control_requests; }
  // A press and release at `at` (layout units), then the loop's pass.
  void click_point(zorv_ui::Point at) {
    pointer({zorv_ui::widget::PointerMove{at.x, at.y}, zorv_ui::widget::PointerButton{0, true, at.x, at.y},
             zorv_ui::widget::PointerButton{0, false, at.x, at.y}});
  }
  // A double-click on a control: two clicks at its middle `gap` apart on the toolkit's clock, the
  // loop passing after each as the window's does. Where the clicks landed; none when there is no
  // such control or it cannot be brought into view.
  std::optional<zorv_ui::Point> double_click(std::string_view control_id, std::chrono::milliseconds gap) {
    const auto at = reach(control_id);
    if (!at) return std::nullopt;
    click_point(*at);
    zorv_ui::widget::ui_clock::advance_for_testing(gap);
    click_point(*at);
    return at;
  }
  // A person's click at a point of a control: as `click`, but the pointer lands at `fx`, `fy` of
  // the control's width and height (0 the left or top edge, 1 the right or bottom one). False when
  // there is no such control or it cannot be brought into view.
  bool click_at(std::string_view control_id, double fx, double fy) {
    if (!reach(control_id)) return false;
    auto* target = zorv_ui::testing::find_by_control_id(root(), control_id);
    if (target == nullptr) return false;
    const zorv_ui::Rect r = target->get_rect();
    const double x = r.x0 + fx * (r.x1 - r.x0);
    const double y = r.y0 + fy * (r.y1 - r.y0);
    read_if_confirmation(control_id);
    pointer({zorv_ui::widget::PointerMove{x, y}, zorv_ui::widget::PointerButton{0, true, x, y},
             zorv_ui::widget::PointerButton{0, false, x, y}});
    return true;
  }
  // A keyboard user's press on a control: Tab moves the focus along the window's focus chain, one
  // stroke at a time, until the control holds it (the chain scrolls it into view), then `key`
  // (Space or Enter) is pressed and released there. False when Tab never reaches the control.
  bool activate_with_key(std::string_view control_id, zorv_ui::widget::NamedKey key) {
    if (!tab_to(control_id)) return false;
    read_if_confirmation(control_id);
    keys({zorv_ui::widget::Key{.key = key}});
    return true;
  }
  // A person's drag on a control: the pointer moves to `from_fraction` of the control's width (at
  // its middle height, once in view), is pressed, makes `moves` even steps to `to_fraction` and is
  // released there. Each event comes on its own, as in the window, so the loop passes (and collects
  // what ended) between them. False when there is no such control or it cannot be brought into view.
  bool drag(std::string_view control_id, double from_fraction, double to_fraction, int moves) {
    const auto start = reach(control_id);
    auto* target = zorv_ui::testing::find_by_control_id(root(), control_id);
    if (!start || target == nullptr) return false;
    const zorv_ui::Rect r = target->get_rect();
    const double y = start->y;
    const auto at = [&](double fraction) { return r.x0 + fraction * (r.x1 - r.x0); };
    pointer({zorv_ui::widget::PointerMove{at(from_fraction), y}});
    pointer({zorv_ui::widget::PointerButton{0, true, at(from_fraction), y}});
    for (int i = 1; i <= moves; ++i) {
      const double fraction = from_fraction + (to_fraction - from_fraction) * i / std::max(moves, 1);
      pointer({zorv_ui::widget::PointerMove{at(fraction), y}});
    }
    pointer({zorv_ui::widget::PointerButton{0, false, at(to_fraction), y}});
    return true;
  }
  // A person's press on a control: a click on it. False when there is no such control, it cannot
  // be brought into view, or it is bound to an action whose request never reached the root (the
  // executor refused it, or the control took no press).
  bool press(std::string_view control_id) {
    auto* found = zorv_ui::testing::find_by_control_id(root(), control_id);
    if (found == nullptr) return false;
    bool bound = false;
    for (const auto& binding : found->control_action_bindings()) bound = bound || binding.action.has_value();
    const std::size_t before = m_control_requests;
    if (!click(control_id)) return false;
    if (!bound) return true;
    return m_control_requests > before && m_answer &&
           !std::holds_alternative<zorv_ui::widget::Failed>(*m_answer) &&
           !std::holds_alternative<zorv_ui::widget::NotHandled>(*m_answer);
  }
  // A person opens a list with a click and clicks `option` in it, first scrolling the list
  // with the wheel until the option is in view. False when there is no such list, it did not
  // open, or it does not offer `option`.
  bool choose(std::string_view control_id, std::string_view option) {
    const auto opened = open_list(control_id, option);
    if (!opened) return false;
    const auto& [list, index] = *opened;
    constexpr int kScrollTries = 400;
    for (int attempt = 0; attempt < kScrollTries; ++attempt) {
      const zorv_ui::Rect box = list->list_rect();
      const zorv_ui::Rect row = list->option_rect(index);
      const double x = (row.x0 + row.x1) / 2;
      const double y = (row.y0 + row.y1) / 2;
      if (y > box.y0 + 4 && y < box.y1 - 4) {
        pointer({zorv_ui::widget::PointerMove{x, y}, zorv_ui::widget::PointerButton{0, true, x, y},
                 zorv_ui::widget::PointerButton{0, false, x, y}});
        return true;
      }
      const double mid = (box.y0 + box.y1) / 2;
      pointer({zorv_ui::widget::PointerMove{x, mid}, zorv_ui::widget::Wheel{0, y < box.y0 ? -1.0 : 1.0, x, mid}});
    }
    return false;
  }
  // The same by keys: a click opens the list, Home and Down move to `option`, Enter takes it.
  bool choose_with_keys(std::string_view control_id, std::string_view option) {
    const auto opened = open_list(control_id, option);
    if (!opened) return false;
    std::vector<zorv_ui::widget::Key> strokes{zorv_ui::widget::Key{.key = zorv_ui::widget::NamedKey::home}};
    for (std::size_t i = 0; i < opened->second; ++i) strokes.push_back({.key = zorv_ui::widget::NamedKey::down});
    strokes.push_back({.key = zorv_ui::widget::NamedKey::enter});
    keys(strokes);
    return true;
  }
  // Keys a person presses with the focus where it is, then the loop's pass.
  void keys(const std::vector<zorv_ui::widget::Key>& strokes) {
    std::vector<zorv_ui::widget::Event> events;
    for (const auto& k : strokes) {
      events.emplace_back(k);
      auto up = k;
      up.released = true;
      up.text.clear();
      events.emplace_back(std::move(up));
    }
    input(std::move(events));
  }
  // Text a person types with the focus where it is (into an open list, say): one character at a
  // time, as a keyboard sends it, each followed by the loop's pass.
  void type_text(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
      std::size_t next = at + 1;
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
      input({zorv_ui::widget::TextEntry{std::string(text.substr(at, next - at))}});
      at = next;
    }
  }
  // The wheel turned `notches` (positive towards the end) with the pointer at `x`, `y` in layout
  // units, then the loop's pass.
  void wheel(double x, double y, double notches) {
    pointer({zorv_ui::widget::PointerMove{x, y}, zorv_ui::widget::Wheel{0, notches, x, y}});
  }
  // Text a person types into a field: a click puts the caret there, End moves it past what the
  // field holds, the text is typed, then the loop's pass. False when the field did not take the
  // focus.
  bool type(std::string_view control_id, std::string_view text) {
    if (!focus_by_click(control_id)) return false;
    input({zorv_ui::widget::Key{.key = zorv_ui::widget::NamedKey::end},
           zorv_ui::widget::TextEntry{std::string(text)}});
    return true;
  }
  // A person selects all the text of a field (Ctrl+A) and types `text` over it, then the loop's
  // pass.
  bool replace_text(std::string_view control_id, std::string_view text) {
    if (!focus_by_click(control_id)) return false;
    input({zorv_ui::widget::Key{.key = zorv_ui::widget::NamedKey::none, .text = "a", .ctrl = true},
           zorv_ui::widget::TextEntry{std::string(text)}});
    return true;
  }

 private:
  void read_if_confirmation(std::string_view control_id) {
    auto* button = dynamic_cast<zorv_ui::widget::Button*>(zorv_ui::testing::find_by_control_id(root(), control_id));
    if (button != nullptr && button->press_guarded()) {
      zorv_ui::widget::ui_clock::advance_for_testing(zorv_ui::widget::PressGuard::kSettle);
    }
  }

  // A refusal that never reached the root is a fault of the test's request, not an answer.
  std::optional<zorv_ui::widget::RouteAnswer> answered(
      const std::expected<zorv_actions::executor::Outcome, zorv_actions::ActionError>& invoked) {
    if (!invoked && !m_answer) ADD_FAILURE() << invoked.error().to_string();
    return m_answer;
  }

  // Input events as the window system hands them over; the loop's next pass delivers them.
  void input(std::vector<zorv_ui::widget::Event> events) {
    for (auto& e : events) m_backend.push(std::move(e));
    (void)m_loop->run_once();
  }
  // The pointer's own road: every pointer gesture (a click, a drag) is a list of events. Gestures
  // are aimed in layout units, where the controls were laid out; the window system hands positions
  // over in window units, which differ once an interface scale is chosen.
  void pointer(std::vector<zorv_ui::widget::Event> events) {
    const double scale = m_loop->ui_scale();
    for (auto& event : events) {
      std::visit(
          [&](auto& e) {
            if constexpr (requires { e.x; e.y; }) {
              e.x *= scale;
              e.y *= scale;
            }
          },
          event);
    }
    input(std::move(events));
  }

  // A click that opens the list `control_id`; the list and where `option` stands in it. Nothing
  // when there is no such list, it did not open, or it does not offer `option`.
  std::optional<std::pair<zorv_ui::widget::dropdown::Dropdown*, std::size_t>> open_list(std::string_view control_id,
                                                                                      std::string_view option) {
    if (!click(control_id)) return std::nullopt;
    auto* list = dynamic_cast<zorv_ui::widget::dropdown::Dropdown*>(zorv_ui::testing::find_by_control_id(root(), control_id));
    if (list == nullptr || !list->model().is_open()) return std::nullopt;
    const auto& options = list->model().options();
    const auto found = std::ranges::find(options, option);
    if (found == options.end()) return std::nullopt;
    return std::pair{list, static_cast<std::size_t>(found - options.begin())};
  }

  bool holds_focus(std::string_view control_id) {
    auto* focused = m_loop->focused();
    return focused != nullptr && focused->control_id() == control_id;
  }

  // Tab strokes until `control_id` holds the focus. The strokes the chain needs from where the
  // focus is come at once, as from a person tapping Tab quickly (one pass of the window, not one
  // frame each); should the chain have changed on the way, one stroke at a time follows, one round
  // of the chain at most, since the focus wraps around at its end.
  bool tab_to(std::string_view control_id) {
    const auto order = zorv_ui::focus::tab_order(root());
    const auto index_of = [&](std::string_view id) -> std::optional<std::size_t> {
      for (std::size_t i = 0; i < order.size(); ++i) {
        auto* w = zorv_ui::focus::resolve(root(), order[i]);
        if (w != nullptr && w->control_id() == id) return i;
      }
      return std::nullopt;
    };
    const auto to = index_of(control_id);
    if (to && !holds_focus(control_id)) {
      auto* focused = m_loop->focused();
      const auto focused_id = focused != nullptr ? focused->control_id() : std::nullopt;
      const auto from = focused_id ? index_of(*focused_id) : std::nullopt;
      const std::size_t strokes = from ? (*to + order.size() - *from) % order.size() : *to + 1;
      keys(std::vector<zorv_ui::widget::Key>(strokes, zorv_ui::widget::Key{.key = zorv_ui::widget::NamedKey::tab}));
    }
    for (std::size_t i = 0; i <= order.size() && !holds_focus(control_id); ++i) {
      keys({zorv_ui::widget::Key{.key = zorv_ui::widget::NamedKey::tab}});
    }
    return holds_focus(control_id);
  }

  bool focus_by_click(std::string_view control_id) {
    if (!click(control_id)) return false;
    auto* focused = m_loop->focused();
    return focused != nullptr && focused->control_id() == control_id;
  }

  // Where a click on the control lands: the middle of its rectangle, once visible. A control
  // below or above the fold of a scroll area is scrolled into view by the wheel over that area,
  // as a person would.
  std::optional<zorv_ui::Point> reach(std::string_view control_id) {
    constexpr int kScrollTries = 8;
    constexpr double kWheelStep = 48;  // what one notch of the wheel moves the content
    for (int attempt = 0; attempt <= kScrollTries; ++attempt) {
      std::vector<zorv_ui::widget::Widget*> path;
      if (!path_to(root(), control_id, path)) return std::nullopt;
      const zorv_ui::Rect r = path.back()->get_rect();
      const zorv_ui::Point mid{(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
      // The innermost clip around the control that hides its middle.
      std::optional<zorv_ui::Rect> hiding;
      for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        if (const auto clip = path[i]->child_clip_rect(); clip && !clip->contains(mid.x, mid.y)) hiding = clip;
      }
      const zorv_ui::Size window = m_backend.window_size();
      if (!hiding) {
        const double scale = m_loop->ui_scale();
        if (mid.x < 0 || mid.y < 0 || mid.x * scale >= window.width || mid.y * scale >= window.height) {
          return std::nullopt;
        }
        return mid;
      }
      if (attempt == kScrollTries) return std::nullopt;
      const double centre_y = (hiding->y0 + hiding->y1) / 2;
      const double notches = std::round((mid.y - centre_y) / kWheelStep);
      if (notches == 0) return std::nullopt;
      const double x = std::clamp(mid.x, hiding->x0 + 1, hiding->x1 - 1);
      pointer({zorv_ui::widget::PointerMove{x, centre_y}, zorv_ui::widget::Wheel{0, notches, x, centre_y}});
    }
    return std::nullopt;
  }

  static bool path_to(zorv_ui::widget::Widget& w, std::string_view control_id,
                      std::vector<zorv_ui::widget::Widget*>& path) {
    path.push_back(&w);
    if (w.control_id() == control_id) return true;
    for (zorv_ui::widget::Widget& c : w.children_mut()) {
      if (path_to(c, control_id, path)) return true;
    }
    path.pop_back();
    return false;
  }

  zorv_ui::app::App m_ui;
  zorv_ui::launch::HeadlessBackend m_backend;
  // Whether writes ran on workers before this window: put back when it goes.
  bool m_writes_on_workers = false;
  SettingsApp* m_app = nullptr;
  std::unique_ptr<zorv_ui::launch::EventLoop> m_loop;
  zorv_actions::executor::Executor m_executor;
  zorv_ui::widget::RequestId m_next{};
  zorv_ui::widget::RequestId m_request{};
  bool m_request_from_control = false;
  std::size_t m_control_requests = 0;
  std::map<zorv_ui::widget::RequestId, zorv_ui::widget::OperationOutcome> m_control_outcomes;
  std::optional<zorv_ui::widget::RouteAnswer> m_answer;
  std::optional<std::string> m_refusal;
  std::chrono::milliseconds m_patience = std::chrono::seconds(10);
  static constexpr std::chrono::milliseconds kForcedPassEvery{250};
};

}  // namespace settings_app::testing
