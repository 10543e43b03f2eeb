/*
 * Turns the input an event loop takes and the frames it shows into a JSON file. For each event,
 * `took` updates counters, the pointer position and a bounded list of button events, asking
 * `control_at` what lies under the pointer. After a frame, `shown` walks the widget tree for the
 * controls in sight and rewrites the file. Both work on one report, in which counts and button
 * events carry over from frame to frame while focus and controls are replaced. `shown` also stores
 * the UI scale that later `took` calls use, so events before the first frame are converted at 1.
 */
#include "zorv_ui/launch/window_report.hpp"

#include <cmath>
#include <variant>

#include "base/atomic_file.hpp"
#include "base/log.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"

namespace zorv_ui::launch {

namespace json = base::json;

// Binds each member to its key in the JSON text, for writing here and for reading back in the
// tests. A member added to the struct reaches the file only with a line in this table.
constexpr json::Field kControlFields[] = {
    json::field<&ReportedControl::id>("id"),
    json::field<&ReportedControl::option>("option", json::Presence::defaulted),
    json::field<&ReportedControl::rect>("rect"),
    json::field<&ReportedControl::cut>("cut", json::Presence::defaulted),
    json::field<&ReportedControl::disabled>("disabled", json::Presence::defaulted),
    json::field<&ReportedControl::value>("value", json::Presence::defaulted),
};
// The Tag argument only selects the overload for a record type. The descriptor is static, so the
// returned reference stays valid after the call.
const json::RecordDesc& json_desc(json::Tag<ReportedControl>) {
  static constexpr json::RecordDesc desc{"ReportedControl", kControlFields};
  return desc;
}

constexpr json::Field kTakenFields[] = {
    json::field<&TakenInput::moves>("moves"),       json::field<&TakenInput::presses>("presses"),
    json::field<&TakenInput::releases>("releases"), json::field<&TakenInput::keys>("keys"),
    json::field<&TakenInput::key_releases>("key_releases"), json::field<&TakenInput::texts>("texts"),
    json::field<&TakenInput::wheel>("wheel"),
};
const json::RecordDesc& json_desc(json::Tag<TakenInput>) {
  static constexpr json::RecordDesc desc{"TakenInput", kTakenFields};
  return desc;
}

constexpr json::Field kButtonFields[] = {
    json::field<&ReportedButton::serial>("serial"),
    json::field<&ReportedButton::pressed>("pressed"),
    json::field<&ReportedButton::button>("button"),
    json::field<&ReportedButton::at>("at"),
    json::field<&ReportedButton::control>("control", json::Presence::defaulted),
    json::field<&ReportedButton::option>("option", json::Presence::defaulted),
};
const json::RecordDesc& json_desc(json::Tag<ReportedButton>) {
  static constexpr json::RecordDesc desc{"ReportedButton", kButtonFields};
  return desc;
}

constexpr json::Field kReportFields[] = {
    json::field<&WindowReport::frame>("frame"),
    json::field<&WindowReport::serial>("serial"),
    json::field<&WindowReport::taken>("taken"),
    json::field<&WindowReport::pointer>("pointer"),
    json::field<&WindowReport::buttons>("buttons"),
    json::field<&WindowReport::focus>("focus", json::Presence::defaulted),
    json::field<&WindowReport::controls>("controls"),
};
const json::RecordDesc& json_desc(json::Tag<WindowReport>) {
  static constexpr json::RecordDesc desc{"WindowReport", kReportFields};
  return desc;
}

namespace {

// The entry of an open list under `at`, if the point lies on one of its rows in sight.
std::string option_at(const widget::Dropdown& list, Point at) {
  // The list's box is tested before its rows, so a row scrolled out of the box is not hit even
  // where its rectangle contains the point.
  if (!list.model().is_open() || !list.list_rect().contains(at.x, at.y)) return {};
  const auto& options = list.model().options();
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (list.option_rect(i).contains(at.x, at.y)) return options[i];
  }
  return {};
}

// The deepest named widget drawn at `at`: inside its own rectangle and every clip around it.
void deepest_named(widget::Widget& w, Rect clip, Point at, ControlAt& found) {
  // The clip only shrinks on the way down, so a point outside it can hit nothing further down this
  // branch.
  if (!clip.contains(at.x, at.y)) return;
  // Later matches overwrite earlier ones: a child replaces its parent, and of overlapping siblings
  // the last one visited wins. The walk goes on when this rectangle misses the point, since a
  // child may reach beyond it.
  if (const auto id = w.control_id(); id && w.get_rect().contains(at.x, at.y)) found = {*id, {}};
  if (const auto inner = w.child_clip_rect()) clip = clip.clipped_to(*inner);
  for (widget::Widget& child : w.children_mut()) deepest_named(child, clip, at, found);
}

// Every named widget with a part in sight, and the rows of an open list over them.
void collect(widget::Widget& w, Rect clip, double scale, std::vector<ReportedControl>& out,
             std::vector<const widget::Dropdown*>& open_lists) {
  const auto to_window = [scale](Rect r) {
    return std::array<double, 4>{r.x0 * scale, r.y0 * scale, r.x1 * scale, r.y1 * scale};
  };
  if (const auto id = w.control_id()) {
    const Rect whole = w.get_rect();
    // In a window 300 high, a button from y 280 to 320 is listed as 280 to 300 and marked cut; one
    // starting at 310 keeps no area and is left out.
    const Rect seen = whole.clipped_to(clip);
    if (seen.area() > 0) {
      const auto node = w.accessibility();
      out.push_back({*id, {}, to_window(seen), seen != whole, !w.is_enabled(),
                     node ? node->value.value_or("") : std::string()});
    }
  }
  // Open lists are only remembered here, because controls met later in the walk must still come
  // before their rows.
  if (const auto* list = dynamic_cast<const widget::Dropdown*>(&w); list != nullptr && list->model().is_open()) {
    open_lists.push_back(list);
  }
  if (const auto inner = w.child_clip_rect()) clip = clip.clipped_to(*inner);
  for (widget::Widget& child : w.children_mut()) collect(child, clip, scale, out, open_lists);
}

}  // namespace

ControlAt control_at(widget::Widget& root, const focus::InputRouter& router, Point at) {
  // A widget that holds the pointer is named wherever the point is, so a release dragged off a
  // button still names the button. If the holder is no longer in the tree or has no name, the
  // position decides. Only this branch can fill in an option.
  if (const auto& held = router.capture()) {
    if (widget::Widget* w = focus::resolve(root, *held); w != nullptr && w->control_id()) {
      const auto* list = dynamic_cast<const widget::Dropdown*>(w);
      return {*w->control_id(), list != nullptr ? option_at(*list, at) : std::string()};
    }
  }
  ControlAt found;
  const Rect everywhere{-INFINITY, -INFINITY, INFINITY, INFINITY};
  deepest_named(root, everywhere, at, found);
  return found;
}

void WindowReporter::took(const widget::Event& event, double pixel_scale, widget::Widget& root,
                          const focus::InputRouter& router) {
  // Positions are divided by this scale and multiplied by the UI scale: with a pixel scale of 2
  // and a UI scale of 1.5, an x of 300 is 150 in layout units and is reported as 225. A scale of
  // zero or less counts as 1.
  const double s = pixel_scale > 0 ? pixel_scale : 1.0;
  TakenInput& taken = m_report.taken;
  ++m_report.serial;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, widget::PointerMove>) {
          ++taken.moves;
          m_report.pointer = {e.x / s * m_ui_scale, e.y / s * m_ui_scale};
        } else if constexpr (std::is_same_v<E, widget::PointerButton>) {
          ++(e.pressed ? taken.presses : taken.releases);
          const Point at{e.x / s, e.y / s};
          m_report.pointer = {at.x * m_ui_scale, at.y * m_ui_scale};
          // This has to be asked before the tree handles the event: choosing an entry closes its
          // list, and the entry could then no longer be named.
          ControlAt under = control_at(root, router, at);
          m_report.buttons.push_back({.serial = m_report.serial,
                                      .pressed = e.pressed,
                                      .button = e.button,
                                      .at = {at.x * m_ui_scale, at.y * m_ui_scale},
                                      .control = std::move(under.control),
                                      .option = std::move(under.option)});
          // The 33rd button event pushes out the oldest. The serials still tell a reader which
          // events remain.
          if (m_report.buttons.size() > kKeptButtons) m_report.buttons.erase(m_report.buttons.begin());
        } else if constexpr (std::is_same_v<E, widget::Wheel>) {
          // Both directions add up: two notches up and two down make 4, so the total never falls.
          taken.wheel += std::abs(e.dx) + std::abs(e.dy);
        } else if constexpr (std::is_same_v<E, widget::Key>) {
          ++(e.released ? taken.key_releases : taken.keys);
        } else {
          // Whatever is none of the four kinds above is counted as text, so a new kind of event
          // would land here without a compile error.
          ++taken.texts;
        }
      },
      event);
}

void WindowReporter::shown(widget::Widget& root, Size layout, double ui_scale, const std::optional<std::string>& focus) {
  m_ui_scale = ui_scale;
  ++m_report.frame;
  m_report.focus = focus.value_or("");
  m_report.controls.clear();
  std::vector<const widget::Dropdown*> open_lists;
  // The walk starts from the window's own area, unlike `control_at`, whose clip is unbounded at
  // the root.
  collect(root, Rect{0, 0, layout.width, layout.height}, ui_scale, m_report.controls, open_lists);
  // An open list is drawn over everything else.
  for (const widget::Dropdown* list : open_lists) {
    const Rect box = list->list_rect();
    const auto& options = list->model().options();
    for (std::size_t i = 0; i < options.size(); ++i) {
      // Rows are clipped to the list's box, so a long list reports just the entries scrolled into
      // it.
      const Rect seen = list->option_rect(i).clipped_to(box);
      if (seen.area() <= 0) continue;
      m_report.controls.push_back({*list->control_id(), options[i],
                                   {seen.x0 * ui_scale, seen.y0 * ui_scale, seen.x1 * ui_scale, seen.y1 * ui_scale},
                                   seen != list->option_rect(i), false});
    }
  }
  // A failed write is only logged; the report stays in memory, and the next frame writes it in
  // full again.
  if (auto written = atomic_file::write_unflushed(m_file, json::to_text(m_report)); !written) {
    base::log::warn("the window report could not be written", {.op = "window_report", .error = written.error().text()});
  }
}

}  // namespace zorv_ui::launch
