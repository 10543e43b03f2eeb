// The input widgets driven the way the window drives them: laid out in a column, events
// through the input router.
#include <gtest/gtest.h>

#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/focus/input_router.hpp"
#include "zorv_ui/slider/slider.hpp"
#include "zorv_ui/text_input/text_input.hpp"
#include "zorv_ui/widget/scrollable.hpp"
#include "zorv_ui/widget/stack.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace zorv_ui::widget {
namespace input_widgets_test {

// A column of four controls with the router and renderer a window would use. The three state
// handles are shared with the field, the slider and the dropdown, so a test can read what a
// control wrote, or write a value for the control to pick up, without going through the widget.
// The toggle has no handle and is asked directly.
struct Form {
  draw::FrameRenderer frame;
  theme::Theme theme = theme::Theme::dark();
  focus::InputRouter router;
  Column root;
  local_state::LocalStateHandle<std::string> search = local_state::LocalStateHandle<std::string>::create("");
  local_state::LocalStateHandle<double> volume = local_state::LocalStateHandle<double>::create(0.5);
  local_state::LocalStateHandle<std::string> theme_name = local_state::LocalStateHandle<std::string>::create("Dark");
  // Non-owning: `root` owns the widgets once they are pushed, so each pointer is taken from its
  // box before the box is moved away.
  TextInput* field;
  Slider* slider;
  Dropdown* dropdown;
  Toggle* toggle;

  // The push order fixes both the tab order and the tree paths the tests spell out: field {0},
  // slider {1}, dropdown {2}, toggle {3}. Inserting a control in between shifts them.
  Form() {
    root.gap_vertical = 12;
    auto f = TextInput::from_state(search);
    f->with_id("settings.search").with_placeholder("Search settings");
    field = f.get();
    root.push(std::move(f));
    auto s = Slider::from_state(volume);
    s->with_id("audio.volume");
    slider = s.get();
    root.push(std::move(s));
    auto d = Dropdown::from_state({"Dark", "Light", "High Contrast"}, theme_name);
    d->with_id("appearance.theme");
    dropdown = d.get();
    root.push(std::move(d));
    auto t = std::make_unique<Toggle>(false);
    t->with_id("a11y.high_contrast");
    toggle = t.get();
    root.push(std::move(t));
    // Layout comes before drawing and before the first event, because the tests aim their clicks
    // by the rectangles it assigns.
    frame.layout(root, {400, 400});
    render();
  }
  // Draws into a surface that is thrown away, then runs the overlay pass with the whole window as
  // its rectangle. Nothing reads these pixels; a test calls this when a later step needs a frame
  // to have been drawn.
  void render() {
    auto surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 400);
    frame.draw(root, surface, theme);
    cairo_t* cr = cairo_create(surface);
    draw::DrawArgs args{.cr = cr, .text = &frame.text(), .theme = &theme};
    root.draw_overlay(args, Rect{0, 0, 400, 400});
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  // A scale of 1.0 lets the tests use layout coordinates from `get_rect` as pointer positions. The
  // router's result is dropped, so a request for a new layout is not followed here; a test that
  // depends on one has to dispatch and lay out itself.
  void send(const Event& e) { router.dispatch(root, e, 1.0); }
  void key(NamedKey k, bool shift = false) {
    send(Key{.key = k, .shift = shift});
    send(Key{.key = k, .released = true, .shift = shift});
  }
  // The move goes first so that the pointer already stands at the point when the button goes down,
  // as it would with a real mouse.
  void click(double x, double y) {
    send(PointerMove{x, y});
    send(PointerButton{.button = 0, .pressed = true, .x = x, .y = y});
    send(PointerButton{.button = 0, .pressed = false, .x = x, .y = y});
  }
  static Point centre(const Widget& w) {
    const Rect r = w.get_rect();
    return {(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
  }
};

TEST(InputWidgets, TabVisitsEveryControlAndTypingReachesTheField) {
  Form f;
  f.key(NamedKey::tab);
  EXPECT_EQ(f.router.focused_id(), "settings.search");
  // Sent to the router with no target: the text arrives in the field only because Tab focused it,
  // and the bound state holds it without a sync.
  f.send(TextEntry{"wifi"});
  EXPECT_EQ(f.search.get(), "wifi");
  std::vector<std::string> order;
  // Starting from the field, three steps reach the other controls and the fourth wraps round to
  // the field. A lost focus is recorded as "-", so it shows up in the compared list.
  for (int i = 0; i < 4; ++i) {
    f.key(NamedKey::tab);
    order.push_back(f.router.focused_id().value_or("-"));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"audio.volume", "appearance.theme", "a11y.high_contrast",
                                             "settings.search"}));
}

TEST(InputWidgets, SliderFollowsADragAndTheKeys) {
  Form f;
  const Rect r = f.slider->get_rect();
  const double y = (r.y0 + r.y1) / 2;
  f.send(PointerMove{r.x0 + 8, y});
  f.send(PointerButton{.pressed = true, .x = r.x0 + 8, .y = y});
  // The slider is the second child of the root, hence the path {1}. The press alone already sets
  // the value: 0.5 falls to 0.0 before any drag.
  EXPECT_EQ(f.router.capture(), (widget::TreePath{1}));
  EXPECT_EQ(f.volume.get(), 0.0);
  // Dragging past the right end, over other controls, keeps moving the slider.
  f.send(PointerMove{r.x1 + 100, y + 60});
  // The pointer is now 100 past the right edge and 60 below the middle, so this needs both the
  // capture, to get the move at all, and a clamp to the top of the range.
  EXPECT_EQ(f.volume.get(), 1.0);
  f.send(PointerButton{.pressed = false, .x = r.x1 + 100, .y = y + 60});
  EXPECT_FALSE(f.router.capture().has_value());
  // Taken after the release, the invocation carries the value the drag ended on, 1.0, and not the
  // 0.0 of the press.
  auto inv = f.slider->take_control_invocation();
  ASSERT_TRUE(inv.has_value());
  EXPECT_EQ(std::get<double>(inv->value), 1.0);
  // The press also moved the focus here, which is why the keys below reach the slider without a
  // Tab.
  EXPECT_EQ(f.router.focused_id(), "audio.volume");
  f.key(NamedKey::left);
  f.key(NamedKey::page_down);
  // Left and Page Down together take 0.11 off the 1.0 left by the drag. The comparison has a
  // tolerance because such decimal steps are not exact in binary floating point.
  EXPECT_NEAR(f.volume.get(), 0.89, 1e-9);
  f.key(NamedKey::home);
  EXPECT_EQ(f.volume.get(), 0.0);
}

TEST(InputWidgets, DropdownOpensChoosesAndClosesByPointer) {
  Form f;
  const Point box = Form::centre(*f.dropdown);
  f.click(box.x, box.y);
  ASSERT_TRUE(f.dropdown->model().is_open());
  // The capture outlives the click that opened the list. That lets the dropdown receive presses
  // outside its own rectangle, both on the list and elsewhere in the window.
  EXPECT_TRUE(f.router.capture().has_value());
  EXPECT_TRUE(f.dropdown->ime_cursor_rect().has_value());
  f.render();
  // Read after a frame has been drawn. Two and a half row heights below the first row's top is the
  // middle of the row with index 2.
  const Rect list = f.dropdown->list_rect();
  // The third option ("High Contrast"), drawn over the toggle below.
  const double y = list.y0 + 4 + 2.5 * Dropdown::kRowHeight;
  f.click(box.x, y);
  EXPECT_FALSE(f.dropdown->model().is_open());
  EXPECT_EQ(f.theme_name.get(), "High Contrast");
  EXPECT_FALSE(f.toggle->value());  // the click did not fall through
  EXPECT_FALSE(f.router.capture().has_value());
  // Opened again, a click elsewhere closes it without a change.
  f.click(box.x, box.y);
  // Near the bottom right corner of the 400 by 400 window, away from the control and its list.
  f.click(390, 390);
  EXPECT_FALSE(f.dropdown->model().is_open());
  EXPECT_EQ(f.theme_name.get(), "High Contrast");
  EXPECT_EQ(f.dropdown->ime_cursor_rect(), std::nullopt);
  EXPECT_FALSE(f.dropdown->wants_pointer_capture());
}

TEST(InputWidgets, DropdownOpensChoosesAndClosesByKeys) {
  Form f;
  // Focuses the dropdown by its path, so that no pointer event plays a part in this test.
  f.router.focus_path(f.root, {2});
  f.key(NamedKey::space);
  ASSERT_TRUE(f.dropdown->model().is_open());
  // The list opens with "Dark", the current value, as the starting point, so one Down leads to
  // "Light" and Enter commits it.
  f.key(NamedKey::down);
  f.key(NamedKey::enter);
  EXPECT_FALSE(f.dropdown->model().is_open());
  EXPECT_EQ(f.theme_name.get(), "Light");
  EXPECT_FALSE(f.router.capture().has_value());
  f.key(NamedKey::down);
  f.key(NamedKey::down);
  // Whatever the two Downs reached, Escape discards it: the state must still hold the value
  // committed before.
  f.key(NamedKey::escape);
  EXPECT_FALSE(f.dropdown->model().is_open());
  EXPECT_EQ(f.theme_name.get(), "Light");
  // Tab while open closes the list and moves on.
  f.key(NamedKey::enter);
  f.key(NamedKey::tab);
  EXPECT_FALSE(f.dropdown->model().is_open());
  EXPECT_EQ(f.router.focused_id(), "a11y.high_contrast");
  // The toggle starts off, so its turning on shows that Tab handed over the keyboard as well as
  // the reported focus.
  f.key(NamedKey::space);
  EXPECT_TRUE(f.toggle->value());
}

TEST(InputWidgets, NothingBeneathAnOpenListShowsThroughIt) {
  Form f;
  const Point box = Form::centre(*f.dropdown);
  f.click(box.x, box.y);
  ASSERT_TRUE(f.dropdown->model().is_open());
  // The list opens over the switch below; the frame is drawn with the switch off, then on.
  const auto frame_pixels = [&] {
    draw::Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 400));
    f.frame.draw(f.root, surface.get(), f.theme);
    // Read after the draw, so the rectangle belongs to the frame whose pixels are copied.
    const Rect list = f.dropdown->list_rect();
    std::vector<std::uint32_t> px;
    const auto* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = static_cast<int>(list.y0); y < static_cast<int>(list.y1); ++y) {
      for (int x = static_cast<int>(list.x0); x < static_cast<int>(list.x1); ++x) {
        // ARGB32 stores a pixel as one native 32-bit word, hence `x * 4`. Rows are stepped by the
        // stride, since cairo may pad them beyond width times four.
        px.push_back(*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4));
      }
    }
    return px;
  };
  const Rect list = f.dropdown->list_rect();
  const Rect toggle = f.toggle->get_rect();
  // Without this overlap the comparison below would pass for the wrong reason, as the toggle would
  // not lie under the copied area.
  ASSERT_TRUE(list.y0 < toggle.y1 && toggle.y0 < list.y1) << "the list does not cover the switch";
  const auto off = frame_pixels();
  // Set directly, because the open list holds the pointer and a click would go to it instead of
  // the toggle.
  f.toggle->set_value(true);
  f.frame.layout(f.root, {400, 400});
  EXPECT_EQ(frame_pixels(), off) << "the switch beneath shows through the open list";
}

// The control is boxed at 120 wide, far less than the long entry needs, so the list has to outgrow
// its control. The 900 window leaves room for that, and the 200 window forces the list to stop at
// the window's edges.
TEST(InputWidgets, AnOpenListIsAsWideAsItsLongestEntryWithinTheWindow) {
  const std::string long_entry = "Headset Head Unit (HSP/HFP) with Echo Off";  // 41 characters
  struct Case {
    double window;
    bool whole;  // the window has room for the longest entry
  };
  for (const Case c : {Case{900, true}, Case{200, false}}) {
    SCOPED_TRACE(c.window);
    draw::FrameRenderer frame;
    const theme::Theme theme = theme::Theme::dark();
    auto d = std::make_unique<Dropdown>(std::vector<std::string>{"Off", long_entry}, 0);
    Dropdown* dropdown = d.get();
    auto box = Container::with_child(std::move(d));
    box->width = 120;
    box->fixed_width = true;
    Column root;
    root.push(std::move(box));
    const Size window{c.window, 400};
    frame.layout(root, window);
    focus::InputRouter router;
    const Rect control = dropdown->get_rect();
    router.dispatch(root, PointerButton{.button = 0, .pressed = true, .x = control.x0 + 4, .y = control.y0 + 4}, 1.0);
    router.dispatch(root, PointerButton{.button = 0, .pressed = false, .x = control.x0 + 4, .y = control.y0 + 4}, 1.0);
    ASSERT_TRUE(dropdown->model().is_open());
    auto surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(c.window), 400);
    frame.draw(root, surface, theme);  // the overlay pass tells the list where the window ends
    cairo_surface_destroy(surface);
    const Rect list = dropdown->list_rect();
    // The full one-line width of the entry in bold; wrapping is off so that the measurement cannot
    // shrink by breaking the text.
    const double needed =
        frame.text().measure(long_entry, {.size = Dropdown::kTextSize, .weight = text_render::Weight::bold, .wrap = false},
                             std::nullopt)
            .width;
    EXPECT_GE(list.x0, 0);
    EXPECT_LE(list.x1, c.window);
    EXPECT_GE(list.width(), control.width());
    if (c.whole) {
      // The row also needs its padding on the left and the right, so a list exactly as wide as the
      // text would still cut it.
      EXPECT_GE(list.width(), needed + 2 * Dropdown::kPadX) << "the longest entry is cut while there is room";
    } else {
      // With the two edge checks above, a width of 200 in a 200 window means the list runs from 0
      // to 200: it takes all the room there is before anything is cut.
      EXPECT_DOUBLE_EQ(list.width(), c.window);
    }
  }
}

// The list is held to a 120 wide control by two short options. "perf" must appear whole, while for
// "performance-boost" only the tail "boost" is required, so the most recently typed end has to
// stay visible.
TEST(InputWidgets, ANarrowListShowsWhatWasTyped) {
  struct Case {
    std::string typed;
    std::string shown;  // what the drawn line must still contain
  };
  for (const Case& c : {Case{"perf", "perf"}, Case{"performance-boost", "boost"}}) {
    SCOPED_TRACE(c.typed);
    draw::FrameRenderer frame;
    const theme::Theme theme = theme::Theme::dark();
    auto d = std::make_unique<Dropdown>(std::vector<std::string>{"Balanced", "Power saver"}, 0);
    Dropdown* dropdown = d.get();
    auto box = Container::with_child(std::move(d));
    box->width = 120;
    box->fixed_width = true;
    Column root;
    root.push(std::move(box));
    const Size window{400, 400};
    frame.layout(root, window);
    focus::InputRouter router;
    const Rect control = dropdown->get_rect();
    router.dispatch(root, PointerButton{.button = 0, .pressed = true, .x = control.x0 + 4, .y = control.y0 + 4}, 1.0);
    router.dispatch(root, PointerButton{.button = 0, .pressed = false, .x = control.x0 + 4, .y = control.y0 + 4}, 1.0);
    ASSERT_TRUE(dropdown->model().is_open());
    // One event per character, as typing delivers them. Neither option contains the typed text, so
    // the line has to show it even with nothing to match.
    for (const char ch : c.typed) router.dispatch(root, TextEntry{std::string(1, ch)}, 1.0);
    draw::Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 400));
    frame.draw(root, surface.get(), theme);
    // One unit above the box's 120 leaves slack for rounding. A wider list would have room for the
    // text and prove nothing.
    ASSERT_LE(dropdown->list_rect().width(), 121) << "the list is not the narrow one this case is about";
    const std::string drawn = dropdown->search_line_as_drawn(frame.text());
    EXPECT_NE(drawn.find(c.shown), std::string::npos) << drawn;
    // The drawn string is measured in the style the renderer uses for input text; a plain style
    // could give another width than the one on screen.
    const auto style = frame.text().renderer_input_style({.size = Dropdown::kSearchTextSize, .wrap = false});
    const double room = dropdown->search_line_rect().width() - 2 * (Dropdown::kPadX - 4);
    // Finding the tail is not enough, since an unshortened string contains it too. The string
    // handed to the renderer must also fit between the paddings.
    EXPECT_LE(frame.text().measure(drawn, style, std::nullopt).width, room) << "the line is cut: " << drawn;
  }
}

// The eleven gaps of 40 alone add up to 440, more than twice the 200 high window, so the last
// slider cannot be visible without scrolling.
TEST(InputWidgets, TabScrollsTheFocusedControlIntoView) {
  draw::FrameRenderer frame;
  auto column = std::make_unique<Column>();
  column->gap_vertical = 40;
  column->stretch_children = true;
  std::vector<Slider*> sliders;
  for (int i = 0; i < 12; ++i) {
    auto s = std::make_unique<Slider>(0.5);
    s->with_id("slider." + std::to_string(i));
    sliders.push_back(s.get());
    column->push(std::move(s));
  }
  auto scroll = Scrollable::with_child(std::move(column));
  Scrollable* viewport = scroll.get();
  Column root;
  root.push(std::move(scroll));
  const Size window{300, 200};
  frame.layout(root, window);
  focus::InputRouter router;
  for (int i = 0; i < 12; ++i) {
    const auto r = router.dispatch(root, Key{.key = NamedKey::tab}, 1.0);
    // Scrolling changes where the children belong, and their rectangles follow only at the next
    // layout. Skipping this would leave the checks below reading old positions.
    if (r.needs_layout) frame.layout(root, window);
  }
  // The sliders are the stops; the viewport holding them is none of its own.
  ASSERT_EQ(router.focused_id(), "slider.11");
  EXPECT_GT(viewport->offset(), 0);
  const Rect last = sliders[11]->get_rect();
  EXPECT_GE(last.y0, viewport->get_rect().y0);
  EXPECT_LE(last.y1, viewport->get_rect().y1);
}

// The context is left empty, with no document and no host, so the new values can come only from
// the bound state handles.
TEST(InputWidgets, ABoundValueChangedElsewhereShowsAfterSync) {
  Form f;
  f.volume.set(0.25);
  f.theme_name.set("Light");
  SyncContext ctx;
  f.root.sync(ctx);
  EXPECT_EQ(f.slider->value(), 0.25);
  EXPECT_EQ(*f.dropdown->model().chosen_text(), "Light");
  // The accessibility node is checked as well, so that what is announced does not lag behind what
  // is shown.
  EXPECT_EQ(f.dropdown->accessibility()->value, "Light");
}

}  // namespace input_widgets_test
}  // namespace zorv_ui::widget

#include "collab_doc/document.hpp"

namespace zorv_ui::widget {
namespace input_widgets_test {

// Each control starts with a value other than the stored one (0.9 against 0.3, "Dark" against
// "Light", an empty name), so a match proves that the document was read. The name is a Text object
// and the theme a string scalar, the two forms `doc_text` accepts.
TEST(InputWidgets, ControlsPickTheirValuesUpFromTheControlDocument) {
  collab_doc::Document doc;
  ASSERT_TRUE(doc.put(collab_doc::ROOT, "display.brightness", collab_doc::ScalarValue(0.3)).has_value());
  ASSERT_TRUE(doc.put(collab_doc::ROOT, "appearance.theme", collab_doc::ScalarValue("Light")).has_value());
  auto ssid = doc.put_object(collab_doc::ROOT, "network.hotspot.ssid", collab_doc::ObjType::Text);
  ASSERT_TRUE(ssid.has_value());
  ASSERT_TRUE(doc.splice_text(*ssid, 0, 0, "Zorv").has_value());
  // Stored under the password field's own key, so the field staying empty below cannot be put down
  // to a missing entry.
  ASSERT_TRUE(doc.put(collab_doc::ROOT, "users.form.password", collab_doc::ScalarValue("leaked?")).has_value());

  Slider slider(0.9);
  slider.with_document_key("display.brightness");
  Dropdown dropdown({"Dark", "Light"}, 0);
  dropdown.with_document_key("appearance.theme");
  auto name = TextInput::create();
  name->with_on_change_path("network.hotspot.ssid");
  auto password = TextInput::local();
  password->with_kind(text_input::InputKind::password).with_on_change_path("users.form.password");

  SyncContext ctx{&doc, {}};
  slider.sync(ctx);
  dropdown.sync(ctx);
  name->sync(ctx);
  password->sync(ctx);
  EXPECT_EQ(slider.value(), 0.3);
  EXPECT_EQ(*dropdown.model().chosen_text(), "Light");
  EXPECT_EQ(name->get_state(), "Zorv");
  EXPECT_TRUE(password->model().empty());  // a concealed field never reads the document

  // An edit leaves an invocation for the host to write under the same key, and the next sync
  // (before the host wrote it) does not take the field back to the old value.
  name->set_focus(true);
  EventContext ectx;
  name->handle_event(TextEntry{"-5G"}, 1.0, ectx);
  const auto inv = name->take_control_invocation();
  ASSERT_TRUE(inv.has_value());
  EXPECT_EQ(inv->document_key, "network.hotspot.ssid");
  // The typed text is appended to what the sync brought in, so the invocation carries the whole
  // new value and not just the inserted part.
  EXPECT_EQ(std::get<std::string>(inv->value), "Zorv-5G");
  // The document still says "Zorv" here, the same text as at the previous sync, so it must not
  // count as a new value.
  name->sync(ctx);
  EXPECT_EQ(name->get_state(), "Zorv-5G");
  // A value written into the document afterwards shows.
  ASSERT_TRUE(doc.splice_text(*ssid, 0, 4, "Home").has_value());
  // The splice replaced the four characters of "Zorv", so the document differs from what the field
  // last read there. That change wins over the local "Zorv-5G", which was never written.
  name->sync(ctx);
  EXPECT_EQ(name->get_state(), "Home");
}

}  // namespace input_widgets_test
}  // namespace zorv_ui::widget
