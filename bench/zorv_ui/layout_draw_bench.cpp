// Layout and drawing of a settings-like tree of about 500 widgets in a 1280×800 window: four
// columns of cards, each card a titled stack of setting rows (label, spacer, control) with a
// description, a progress bar and badges now and then.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdlib>

#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/badge.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/card.hpp"
#include "zorv_ui/widget/icon.hpp"
#include "zorv_ui/widget/progress_bar.hpp"
#include "zorv_ui/widget/scrollable.hpp"
#include "zorv_ui/widget/stack.hpp"
#include "zorv_ui/widget/text.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace {

using namespace zorv_ui;
using namespace zorv_ui::widget;

// BM_Draw writes out the same 1280 by 800 for its target surface, so a change of size has to be
// made in both places.
constexpr Size kWindow{1280, 800};

std::unique_ptr<Text> text(std::string s, float size, bool wrap, bool muted) {
  auto t = std::make_unique<Text>(std::move(s));
  t->set_size(size);
  t->set_wrap(wrap);
  t->set_muted(muted);
  return t;
}

// The row number picks the control: of a card's eight rows, 2 and 5 end in a button and the other
// six in a toggle, built with true for rows 0, 4 and 6 and with false for 1, 3 and 7. Card and row
// together make each id, so no two controls in the tree share one.
WidgetBox setting_row(int card, int row) {
  auto r = std::make_unique<Row>();
  r->gap_horizontal = 4;
  r->push(text(fmt::format("Setting {} of card {}", row, card), 13, true, false));
  r->push(std::make_unique<Spacer>());
  if (row % 3 == 2) {
    r->push(std::make_unique<Button>(fmt::format("b.{}.{}", card, row), "Apply"));
  } else {
    auto t = std::make_unique<Toggle>(row % 2 == 0);
    t->with_id(fmt::format("t.{}.{}", card, row));
    r->push(std::move(t));
  }
  return r;
}

WidgetBox make_card(int index) {
  auto content = std::make_unique<Column>();
  content->gap_vertical = 6;
  content->fill_width = true;
  content->stretch_children = true;
  content->push(text("Changes apply at once and are kept for the next sign-in.", 12, true, true));
  for (int row = 0; row < 8; ++row) content->push(setting_row(index, row));
  auto status = std::make_unique<Row>();
  status->gap_horizontal = 6;
  auto icon = std::make_unique<IconWidget>();
  icon->icon = icons::Icon::wifi;
  status->push(std::move(icon));
  status->push(std::make_unique<Badge>("Online", std::uint8_t{0}));
  status->push(std::make_unique<Badge>("Syncing", std::uint8_t{1}));
  content->push(std::move(status));
  // The fraction follows the card number and wraps after ten: card 9 gets 0.9, card 10 starts
  // again at 0 and card 11 gets 0.1.
  content->push(std::make_unique<ProgressBar>(0.1 * (index % 10)));
  content->push(text("Last checked a moment ago", 12, false, true));
  return card::surface(fmt::format("Card {}", index), nullptr, std::move(content));
}

WidgetBox make_tree(std::size_t& count) {
  auto columns = std::make_unique<Row>();
  columns->gap_horizontal = 16;
  columns->padding = Padding{16, 16};
  columns->fill_width = true;
  columns->align_start = true;
  int index = 0;
  for (int c = 0; c < 4; ++c) {
    auto col = std::make_unique<Column>();
    col->gap_vertical = 12;
    col->stretch_children = true;
    // The index runs on from column to column, so the second column holds cards 3 to 5 and the
    // last one 9 to 11; the ids built from it stay distinct.
    for (int k = 0; k < 3; ++k) col->push(make_card(index++));
    columns->push(std::move(col));
  }
  WidgetBox root = Scrollable::with_child(std::move(columns));
  // Counted on the finished tree, so the figure follows any change to the cards; whatever the
  // caller had in count is overwritten.
  count = 0;
  testing::walk(*root, [&](Widget&) { ++count; });
  return root;
}

// Times repeated layouts of one unchanged tree with one renderer; building both stays outside the
// loop.
void BM_Layout(benchmark::State& state) {
  std::size_t count = 0;
  auto root = make_tree(count);
  draw::FrameRenderer frame;
  frame.layout(*root, kWindow);  // warm the text caches as a running window has them
  for (auto _ : state) {
    frame.layout(*root, kWindow);
    // Makes the compiler assume that memory is read and written here, so it cannot drop the stores
    // of a pass whose result nobody uses.
    benchmark::ClobberMemory();
  }
  state.counters["widgets"] = static_cast<double>(count);
}
BENCHMARK(BM_Layout)->Unit(benchmark::kMillisecond);

void BM_Draw(benchmark::State& state) {
  std::size_t count = 0;
  auto root = make_tree(count);
  draw::FrameRenderer frame;
  // Laid out once, before the timing, so the loop below measures drawing alone.
  frame.layout(*root, kWindow);
  draw::Surface target(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 800));
  const auto theme = theme::Theme::dark();
  // An untimed first draw, which also gives the picture that can be saved below.
  frame.draw(*root, target.get(), theme);
  // An empty variable counts as unset. The file is written before the loop, so its cost stays out
  // of the figure.
  if (const char* png = std::getenv("ZORV_BENCH_PNG"); png != nullptr && *png != '\0') {
    (void)draw::write_png(target.get(), png);
  }
  for (auto _ : state) {
    frame.draw(*root, target.get(), theme);
    benchmark::ClobberMemory();
  }
  state.counters["widgets"] = static_cast<double>(count);
}
BENCHMARK(BM_Draw)->Unit(benchmark::kMillisecond);

// A layout with nothing cached: a fresh renderer for every pass (first frame after start).
void BM_LayoutCold(benchmark::State& state) {
  std::size_t count = 0;
  // The tree is shared by all passes; only the renderer is new each time.
  auto root = make_tree(count);
  for (auto _ : state) {
    state.PauseTiming();
    auto frame = std::make_unique<draw::FrameRenderer>();
    state.ResumeTiming();
    frame->layout(*root, kWindow);
    state.PauseTiming();
    // Destroyed while the clock is stopped; left to the end of the loop body, its destructor would
    // run after ResumeTiming and be counted.
    frame.reset();
    state.ResumeTiming();
  }
  state.counters["widgets"] = static_cast<double>(count);
}
// A fixed count, because the library would otherwise choose one from the timed part alone, however
// long the paused work takes.
BENCHMARK(BM_LayoutCold)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
