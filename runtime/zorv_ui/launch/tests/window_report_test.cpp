// The report a window test reads: what the loop took of the input once a frame after it was
// shown, what each press landed on, and where the named controls in sight lie.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/launch/event_loop.hpp"
#include "zorv_ui/launch/window_report.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/scrollable.hpp"
#include "zorv_ui/widget/stack.hpp"
#include "zorv_ui/widget/text.hpp"

namespace zorv_ui::launch {
namespace window_report_test {

namespace fs = std::filesystem;

// The fixture gives each test its own directory, App and 400 by 300 headless window, and checks
// the report through the file on disk, as an outside test would read it.
struct Reported : ::testing::Test {
  Reported() {
    std::string tmpl = (fs::temp_directory_path() / "zorv-report-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in tmpl in place, so dir is taken from tmpl only after the call
    // succeeded; on failure dir stays empty.
    if (::mkdtemp(tmpl.data()) != nullptr) dir = tmpl;
  }
  ~Reported() override {
    // With an error_code, remove_all reports file system errors instead of throwing; an exception
    // leaving a destructor would end the whole test run.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Parses the file afresh on each call, so a report already read does not change with later
  // frames. Text that does not parse fails the test with that text, and a default report lets the
  // remaining checks run.
  [[nodiscard]] WindowReport read() const {
    std::ifstream in(dir / "report.json");
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto report = base::json::from_text<WindowReport>(text);
    EXPECT_TRUE(report.has_value()) << text;
    return report.value_or(WindowReport{});
  }
  [[nodiscard]] static const ReportedControl* find(const WindowReport& r, std::string_view id,
                                                   std::string_view option = {}) {
    // With the default empty option this finds the control itself; an entry of its open list needs
    // the entry's text as well. The result points into r.controls, so the report must outlive it.
    const auto it = std::ranges::find_if(r.controls, [&](const auto& c) { return c.id == id && c.option == option; });
    return it == r.controls.end() ? nullptr : &*it;
  }

  fs::path dir;
  app::App app;
  HeadlessBackend backend{{400, 300}};
};

// A scrolled pane: a button in sight, a second one below the fold.
TEST_F(Reported, APressIsNamedByTheControlUnderItAndOnlyControlsInSightAreListed) {
  auto column = std::make_unique<widget::Column>();
  // The gap alone is taller than the 300 unit window, so the second button starts out of sight
  // however high the first one is.
  column->gap_vertical = 400;
  auto top = std::make_unique<widget::Button>("top", "Top");
  widget::Button* top_button = top.get();
  column->push(std::move(top));
  column->push(std::make_unique<widget::Button>("below", "Below"));
  EventLoop loop(app, widget::Scrollable::with_child(std::move(column)), backend);
  loop.report_to(dir / "report.json");
  loop.run_once();
  WindowReport first = read();
  EXPECT_EQ(first.frame, 1U);
  const ReportedControl* shown = find(first, "top");
  ASSERT_NE(shown, nullptr);
  const Rect r = top_button->get_rect();
  // Layout coordinates equal the reported ones here only at a UI scale of 1, since the report
  // multiplies by that scale.
  EXPECT_EQ(shown->rect, (std::array{r.x0, r.y0, r.x1, r.y1}));
  EXPECT_FALSE(shown->cut);
  EXPECT_EQ(find(first, "below"), nullptr) << "a control below the fold is listed";

  const double x = (r.x0 + r.x1) / 2;
  const double y = (r.y0 + r.y1) / 2;
  // Serials count every input: this pair in the empty corner takes 1 and 2, the move 3, the press
  // on the button 4, its release 5 and the wheel 6. The button list skips the move, so its entry 2
  // carries serial 4.
  backend.push(widget::PointerButton{0, true, 390, 290});
  backend.push(widget::PointerButton{0, false, 390, 290});
  backend.push(widget::PointerMove{x, y});
  backend.push(widget::PointerButton{0, true, x, y});
  backend.push(widget::PointerButton{0, false, x, y});
  // The wheel comes last because scrolling moves the button away from the x and y read from the
  // first frame.
  backend.push(widget::Wheel{0, 3, 200, 150});
  loop.run_once();
  const WindowReport after = read();
  EXPECT_EQ(after.frame, 2U);
  EXPECT_EQ(after.serial, 6U);
  EXPECT_EQ(after.taken.moves, 1U);
  EXPECT_EQ(after.taken.presses, 2U);
  EXPECT_EQ(after.taken.releases, 2U);
  EXPECT_EQ(after.taken.wheel, 3.0);
  ASSERT_EQ(after.buttons.size(), 4U);
  EXPECT_EQ(after.buttons[0].control, "") << "a press beside every control is named";
  EXPECT_EQ(after.buttons[2].serial, 4U);
  EXPECT_EQ(after.buttons[2].control, "top");
  EXPECT_EQ(after.buttons[2].at, (std::array{x, y}));
  EXPECT_EQ(after.buttons[3].control, "top");
  // The wheel event at 200, 150 leaves the reported pointer where the last move or button event
  // put it.
  EXPECT_EQ(after.pointer, (std::array{x, y}));
  EXPECT_EQ(after.focus, "top");
  EXPECT_NE(find(after, "below"), nullptr) << "the wheel brought the second control into sight";
  loop.waker().shut_down();
}

// An open list lies over what is below it: its entries are listed after every control, and a
// press on one is named by the list and the entry.
TEST_F(Reported, AnOpenListsEntriesAreListedAndAPressOnOneNamesIt) {
  auto column = std::make_unique<widget::Column>();
  auto list = std::make_unique<widget::Dropdown>(std::vector<std::string>{"Small", "Larger"}, 0);
  list->with_id("size");
  widget::Dropdown* size = list.get();
  column->push(std::move(list));
  column->push(std::make_unique<widget::Button>("under", "Under"));
  EventLoop loop(app, std::move(column), backend);
  loop.report_to(dir / "report.json");
  // The first frame lays the tree out; the box to press is read only after it.
  loop.run_once();
  const Rect box = size->get_rect();
  backend.push(widget::PointerButton{0, true, box.x0 + 5, box.y0 + 5});
  backend.push(widget::PointerButton{0, false, box.x0 + 5, box.y0 + 5});
  loop.run_once();
  const WindowReport open = read();
  const ReportedControl* larger = find(open, "size", "Larger");
  ASSERT_NE(larger, nullptr) << "the open list's entries are not listed";
  const ReportedControl* face = find(open, "size");
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->value, "Small");
  // Entries follow all controls, even the button pushed after the list, so the last entry of the
  // last open list ends the report.
  EXPECT_EQ(&open.controls.back(), larger);

  const double x = (larger->rect[0] + larger->rect[2]) / 2;
  const double y = (larger->rect[1] + larger->rect[3]) / 2;
  backend.push(widget::PointerButton{0, true, x, y});
  backend.push(widget::PointerButton{0, false, x, y});
  loop.run_once();
  const WindowReport chosen = read();
  ASSERT_GE(chosen.buttons.size(), 2U);
  // Button events pile up over the frames: two from opening the list and two from choosing, so the
  // press that chose is the last but one.
  const ReportedButton& press = chosen.buttons[chosen.buttons.size() - 2];
  EXPECT_TRUE(press.pressed);
  EXPECT_EQ(press.control, "size");
  EXPECT_EQ(press.option, "Larger");
  EXPECT_EQ(find(chosen, "size", "Larger"), nullptr) << "the list stayed open";
  loop.waker().shut_down();
}

}  // namespace window_report_test
}  // namespace zorv_ui::launch
