/*
 * Drives the event loop on a headless backend and checks when it draws, where input lands and how
 * a run ends. The loop tests build a small widget tree, move it into an EventLoop and keep plain
 * pointers to the widgets they inspect. Events queued on the backend are handled by the next
 * run_once(), whose answer tells whether a frame was drawn. A first pass comes before any widget
 * rectangle is read, since layout happens there. The last two tests go through run_with_backend()
 * with a launch descriptor instead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "zorv_actions/endpoint/client.hpp"

#include "zorv_ui/launch/event_loop.hpp"
#include "zorv_ui/launch/launch.hpp"
#include "zorv_ui/local_state/local_state.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/stack.hpp"
#include "zorv_ui/widget/text.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace zorv_ui::launch {
namespace event_loop_test {

using namespace std::chrono_literals;
using widget::Button;
using widget::Column;

// A leaf that reports a wake-up deadline and counts its syncs.
class Timer : public widget::LeafWidget {
 public:
  // Tests change this between passes; the loop learns of it when it next asks
  // next_wake_deadline().
  std::optional<widget::Deadline> deadline;
  int syncs = 0;
  std::string_view widget_type_name() const override { return "test::Timer"; }
  std::string_view type_name() const override { return "Timer"; }
  layout::NodeId build_layout(layout::LayoutContext& ctx) override {
    m_node = ctx.tree.new_leaf({});
    return m_node;
  }
  void draw(const draw::DrawArgs&) override {}
  void sync(widget::SyncContext&) override { ++syncs; }
  std::optional<widget::Deadline> next_wake_deadline() const override { return deadline; }
};

// What a test keeps after `root` has been moved into the loop. The widget pointers stay valid
// because the move hands over ownership without moving the widgets. The button's handler writes to
// this struct, so it must outlive the loop; the tests declare it first for that reason.
struct Tree {
  widget::WidgetBox root;
  Button* button = nullptr;
  widget::Toggle* toggle = nullptr;
  Timer* timer = nullptr;
  int handler_runs = 0;
};

// Builds a column of text, button, toggle and timer, in that order, which the Tab test relies on.
// With `flag` the toggle is bound to that state, so a test can read the flip from outside; without
// it the toggle starts at false on its own.
std::unique_ptr<Tree> make_tree(std::optional<local_state::LocalStateHandle<bool>> flag = std::nullopt) {
  auto t = std::make_unique<Tree>();
  auto col = std::make_unique<Column>();
  col->gap_vertical = 8;
  col->padding = widget::Padding{10, 10};
  col->push(std::make_unique<widget::Text>("Title"));
  auto button = std::make_unique<Button>("open-tool", "Open tool");
  // Captures the heap address of the Tree, which stays the same when the unique_ptr is returned.
  button->set_handler([tp = t.get()] { ++tp->handler_runs; });
  t->button = button.get();
  col->push(std::move(button));
  auto toggle = flag ? widget::Toggle::from_state(*flag) : std::make_unique<widget::Toggle>(false);
  toggle->with_id("demo.flag");
  t->toggle = toggle.get();
  col->push(std::move(toggle));
  auto timer = std::make_unique<Timer>();
  t->timer = timer.get();
  col->push(std::move(timer));
  t->root = std::move(col);
  return t;
}

struct LoopTest : ::testing::Test {
  app::App app;
  HeadlessBackend backend{{400, 300}};
};

TEST_F(LoopTest, DrawsOnlyWhenSomethingHappenedNotBecauseLeavesAskForRedraw) {
  auto t = make_tree();
  EventLoop loop(app, std::move(t->root), backend);
  EXPECT_TRUE(loop.run_once());   // the first frame
  EXPECT_FALSE(loop.run_once());  // nothing happened since
  // The tree still asks for a redraw although the pass before drew nothing, so that request alone
  // does not bring a frame. The pointer move below does.
  EXPECT_TRUE(loop.root().needs_redraw());
  EXPECT_EQ(backend.frames_presented(), 1U);
  backend.push(widget::PointerMove{1, 1});
  EXPECT_TRUE(loop.run_once());
  EXPECT_EQ(backend.frames_presented(), 2U);
  loop.waker().shut_down();
}

// A leaf that asks the window for a look of its own, as the Appearance pane does.
class Chooser : public widget::LeafWidget {
 public:
  std::optional<widget::ThemeOverride> choice;
  std::string_view widget_type_name() const override { return "test::Chooser"; }
  std::string_view type_name() const override { return "Chooser"; }
  layout::NodeId build_layout(layout::LayoutContext& ctx) override {
    m_node = ctx.tree.new_leaf({});
    return m_node;
  }
  void draw(const draw::DrawArgs&) override {}
  std::optional<widget::ThemeOverride> theme_override() const override { return choice; }
};

TEST_F(LoopTest, TheWindowDrawsWithTheOverrideAndHighContrastReplacesTheNamedTheme) {
  struct Case {
    bool high_contrast;
    std::string drawn;
  };
  // Both cases choose the light theme; the second also asks for high contrast, which must win over
  // the named theme.
  const Case cases[] = {{false, theme::Theme::light().name}, {true, theme::Theme::high_contrast().name}};
  for (const auto& c : cases) {
    auto chooser = std::make_unique<Chooser>();
    // After the theme come the text scale 1.3, the interface scale 1.25, high contrast and reduced
    // motion. The two scales differ so that a mix-up between them would show.
    chooser->choice = widget::ThemeOverride{theme::Theme::light(), 1.3F, 1.25F, c.high_contrast, true};
    auto col = std::make_unique<Column>();
    col->push(std::move(chooser));
    EventLoop loop(app, std::move(col), backend);
    EXPECT_TRUE(loop.run_once());
    EXPECT_EQ(loop.current_theme().name, c.drawn);
    EXPECT_FLOAT_EQ(loop.current_theme().ui_scale, 1.25F);
    EXPECT_FLOAT_EQ(loop.current_theme().text_scale, 1.3F);
    EXPECT_TRUE(loop.current_theme().reduced_motion);
    loop.waker().shut_down();
  }
}

// The interface scale lays the widgets out in a smaller area and draws them larger: a click lands
// on what is drawn under it. A scale out of range leaves the window unscaled.
TEST_F(LoopTest, TheInterfaceScaleEnlargesTheLayoutAndPointerInputFollowsIt) {
  struct Case {
    float asked;
    double applied;
  };
  // The window is 400 wide. At scale 2 the layout must fit into 200, at 1 into 400; 40 is out of
  // range and is treated as 1.
  for (const Case c : {Case{2.0F, 2.0}, Case{1.0F, 1.0}, Case{40.0F, 1.0}}) {
    auto t = make_tree();
    auto chooser = std::make_unique<Chooser>();
    chooser->choice = widget::ThemeOverride{theme::Theme::dark(), 1.0F, c.asked, false, false};
    static_cast<Column&>(*t->root).push(std::move(chooser));
    Button* button = t->button;
    EventLoop loop(app, std::move(t->root), backend);
    EXPECT_TRUE(loop.run_once());
    // The rectangle is in layout units, while pointer events are in window units. At scale 2 a
    // button spanning 10 to 110 has its centre at 60 in the layout, so the click has to go to 120.
    const Rect r = button->get_rect();
    EXPECT_LE(r.x1 * c.applied, 400.0) << c.asked;
    // The button's centre as the window shows it.
    const double x = (r.x0 + r.x1) / 2 * c.applied;
    const double y = (r.y0 + r.y1) / 2 * c.applied;
    backend.push(widget::PointerMove{x, y});
    backend.push(widget::PointerButton{0, true, x, y});
    backend.push(widget::PointerButton{0, false, x, y});
    loop.run_once();
    EXPECT_EQ(t->handler_runs, 1) << c.asked;
    loop.waker().shut_down();
  }
}

TEST_F(LoopTest, ClickOnAControlButtonRunsItsHandlerOnce) {
  auto t = make_tree();
  Button* button = t->button;
  EventLoop loop(app, std::move(t->root), backend);
  loop.run_once();
  const Rect r = button->get_rect();
  const double x = (r.x0 + r.x1) / 2;
  const double y = (r.y0 + r.y1) / 2;
  backend.push(widget::PointerMove{x, y});
  backend.push(widget::PointerButton{0, true, x, y});
  backend.push(widget::PointerButton{0, false, x, y});
  // Move, press and release are all queued before this one pass, which must handle them in order
  // for the click to count.
  loop.run_once();
  EXPECT_EQ(t->handler_runs, 1);
  EXPECT_EQ(backend.cursor(), widget::kCursorPointer);
  loop.waker().shut_down();
}

TEST_F(LoopTest, PressOutsideThenReleaseElsewhereDoesNotActivate) {
  auto t = make_tree();
  Button* button = t->button;
  EventLoop loop(app, std::move(t->root), backend);
  loop.run_once();
  const Rect r = button->get_rect();
  // The press lands inside the button, 2 units from its top left corner, and the release 50 units
  // beyond the opposite corner. A press alone must not run the handler.
  backend.push(widget::PointerMove{r.x0 + 2, r.y0 + 2});
  backend.push(widget::PointerButton{0, true, r.x0 + 2, r.y0 + 2});
  backend.push(widget::PointerMove{r.x1 + 50, r.y1 + 50});
  backend.push(widget::PointerButton{0, false, r.x1 + 50, r.y1 + 50});
  loop.run_once();
  EXPECT_EQ(t->handler_runs, 0);
  loop.waker().shut_down();
}

TEST_F(LoopTest, TabFocusesControlsInTreeOrderAndSpaceFlipsTheToggle) {
  auto flag = local_state::LocalStateHandle<bool>::create(false);
  auto t = make_tree(flag);
  EventLoop loop(app, std::move(t->root), backend);
  loop.run_once();
  backend.push(widget::Key{widget::NamedKey::tab});
  loop.run_once();
  // The text above the button takes no focus, so the first Tab reaches the button and the next one
  // the toggle.
  EXPECT_TRUE(t->button->has_focus());
  backend.push(widget::Key{widget::NamedKey::tab});
  backend.push(widget::Key{widget::NamedKey::space});
  backend.push(widget::Key{widget::NamedKey::space, {}, true});  // the release does not flip again
  loop.run_once();
  EXPECT_FALSE(t->button->has_focus());
  EXPECT_TRUE(t->toggle->has_focus());
  // The flag started at false. One flip gives true, and a second flip on the key's release would
  // have brought it back to false.
  EXPECT_TRUE(flag.get());
  EXPECT_EQ(loop.focused(), t->toggle);
  loop.waker().shut_down();
}

TEST_F(LoopTest, WakeFromAWorkerThreadBringsASyncAndAFrame) {
  auto t = make_tree();
  Timer* timer = t->timer;
  EventLoop loop(app, std::move(t->root), backend);
  loop.run_once();
  // Counted after the first pass, so that the comparison below sees just the syncs the wake
  // brought.
  const int syncs = timer->syncs;
  std::thread worker([] { wake::WakeHandle::create().wake(); });
  // The worker may wake the loop before this wait begins or during it; a wake that comes first
  // must still end the wait.
  loop.wait();
  worker.join();
  EXPECT_TRUE(loop.run_once());
  EXPECT_GT(timer->syncs, syncs);
  loop.waker().shut_down();
}

TEST_F(LoopTest, DueDeadlineBringsAFrameAndAFutureOneDoesNot) {
  auto t = make_tree();
  Timer* timer = t->timer;
  EventLoop loop(app, std::move(t->root), backend);
  timer->deadline = widget::Deadline::after(1h);
  loop.run_once();
  EXPECT_FALSE(loop.run_once());
  // One second in the past, so already due when the loop reads it.
  timer->deadline = widget::Deadline::after(-1s);
  backend.push(widget::PointerMove{0, 0});  // picks up the new deadline
  loop.run_once();
  // No input is queued for this pass; the frame comes from the overdue deadline alone.
  EXPECT_TRUE(loop.run_once());
  loop.waker().shut_down();
}

// A request that came while the run was being stopped (the signal or the window's close seen in
// the middle of a pass) is told the program is ending, never served by a program about to go: a
// start handing over would otherwise take "opened" for an answer and leave no window.
TEST_F(LoopTest, ARequestOnceTheRunIsStoppedIsToldTheProgramEnds) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zorv-ui-loop-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so the path is taken from `tmpl` after the
  // call.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::filesystem::path dir = tmpl;
  const auto socket = dir / "actions.sock";
  std::atomic<bool> arrived{false};
  // The callback runs while this thread is only sleeping and polling, hence on another thread,
  // which is why `arrived` is atomic. It sets the flag and does not run the loop.
  ASSERT_TRUE(app.endpoint().listen(socket, [&] { arrived = true; }).has_value());
  auto t = make_tree();
  EventLoop loop(app, std::move(t->root), backend);
  (void)loop.run_once();

  auto client = zorv_actions::endpoint::EndpointClient::connect(socket);
  ASSERT_TRUE(client.has_value()) << client.error();
  // The call blocks until an answer comes, and the answer comes from passes run by this thread, so
  // the call needs a thread of its own.
  auto answer = std::async(std::launch::async, [&] { return client->call({{"op", "list"}}, 5000ms); });
  // Waits up to 500 times 10 ms, five seconds. No pass runs meanwhile, so the request is still
  // unanswered when the quit is requested.
  for (int i = 0; i < 500 && !arrived; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(arrived) << "the request never reached the program";
  backend.request_quit();
  // Keeps running passes after the quit until the answer is in, pausing up to 10 ms before each,
  // so a reply that needs more than one pass is still found.
  for (int i = 0; i < 500 && answer.wait_for(10ms) != std::future_status::ready; ++i) (void)loop.run_once();
  const auto got = answer.get();
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ((*got)["status"], "failed") << got->dump();
  EXPECT_EQ((*got)["code"], "ending") << got->dump();
  // Stopped before the folder that holds its socket is removed.
  app.endpoint().stop();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST(Launch, HeadlessRunBuildsRegistersDrawsAndEndsWhenIdle) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "zorv_ui_frames";
  std::filesystem::create_directories(dir);
  LaunchDescriptor d;
  d.app_id = "org.zorv.Test";
  bool registered = false;
  d.build = []() -> widget::WidgetBox {
    auto col = std::make_unique<Column>();
    col->push(std::make_unique<widget::Text>("Settings"));
    return col;
  };
  d.register_actions = [&](app::App& a) {
    (void)a.action_registry_mut();
    a.actions_registered = true;
    registered = true;
  };
  d.default_window_size = [] { return std::pair<std::uint32_t, std::uint32_t>{320, 200}; };
  d.persistence = &persist::open;
  d.flags = {1, 0, 1, 1};
  HeadlessBackend backend({320, 200});
  // Lets the run end by itself once nothing is left to do; run_with_backend() returns after that.
  backend.set_quit_when_idle(true);
  // Made on this thread before the run, so that the last check can try to publish to it after the
  // loop has ended.
  auto cell = local_state::LocalStateHandle<int>::create(0);  // a cell of this run's loop
  backend.write_frames_to(dir.string());
  EXPECT_EQ(run_with_backend(d, backend), 0);
  EXPECT_TRUE(registered);
  EXPECT_EQ(backend.frames_presented(), 1U);
  EXPECT_TRUE(std::filesystem::exists(dir / "frame-001.png"));
  // Publications are refused once the loop has ended.
  EXPECT_FALSE(cell.set(1).published);
}

// A fresh descriptor has an empty `build` function, so there is no root widget to run and the
// answer is status 1.
TEST(Launch, DescriptorWithoutBuildCallbackFails) {
  LaunchDescriptor d;
  HeadlessBackend backend({10, 10});
  EXPECT_EQ(run_with_backend(d, backend), 1);
}

}  // namespace zorv_ui::launch

}  // namespace event_loop_test
