// A small windowed program for the window tests: a search field, a switch, a slider and a
// dropdown in a real SDL window. It reports on stdout, one line each, where its controls are
// once the first frame is drawn ("ready ..."), and every change of their values, so a test that
// drives the window from outside can tell what the program saw. A worker thread publishes into
// a cell shortly after the first frame ("woken" once the loop picked it up).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "zorv_ui/dropdown/dropdown.hpp"
#include "zorv_ui/launch/launch.hpp"
#include "zorv_ui/platform_sdl/sdl_backend.hpp"
#include "zorv_ui/slider/slider.hpp"
#include "zorv_ui/text_input/text_input.hpp"
#include "zorv_ui/widget/stack.hpp"
#include "zorv_ui/widget/text.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace {

using namespace zorv_ui;
using namespace zorv_ui::widget;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string rect_text(const Rect& r) { return fmt::format("{:.0f} {:.0f} {:.0f} {:.0f}", r.x0, r.y0, r.x1, r.y1); }

class SampleRoot final : public Column {
 public:
  SampleRoot() {
    padding = Padding{24, 24};
    gap_vertical = 16;
    stretch_children = true;
    fill_width = true;
    auto title = std::make_unique<Text>("Window sample");
    title->set_size(20);
    push(std::move(title));
    auto field = TextInput::from_state(m_search);
    field->with_kind(text_input::InputKind::search).with_id("sample.search").with_placeholder("Search settings");
    m_field = field.get();
    push(std::move(field));
    auto toggle = Toggle::from_state(m_flag);
    toggle->with_id("sample.toggle");
    m_toggle = toggle.get();
    push(std::move(toggle));
    auto slider = Slider::from_state(m_level);
    slider->with_id("sample.slider");
    m_slider = slider.get();
    push(std::move(slider));
    auto dropdown = Dropdown::from_state({"Dark", "Light", "High Contrast"}, m_choice);
    dropdown->with_id("sample.dropdown");
    push(std::move(dropdown));
  }
  ~SampleRoot() override {
    if (m_worker.joinable()) m_worker.join();
  }
  SampleRoot(const SampleRoot&) = delete;
  SampleRoot& operator=(const SampleRoot&) = delete;

  void sync(SyncContext& ctx) override {
    Column::sync(ctx);
    report("toggle", m_flag.get() ? "on" : "off", m_last_flag);
    report("search", m_search.get(), m_last_search);
    report("dropdown", m_choice.get(), m_last_choice);
    report("slider", fmt::format("{:.2f}", m_level.get()), m_last_level);
    if (m_ticker.get() && !m_woken) {
      m_woken = true;
      say("woken");
    }
  }

  void draw(const draw::DrawArgs& args) override {
    Column::draw(args);
    if (m_ready) return;
    m_ready = true;
    say(fmt::format("ready search {} toggle {} slider {}", rect_text(m_field->get_rect()),
                    rect_text(m_toggle->get_rect()), rect_text(m_slider->get_rect())));
    // Another thread publishes; the cell's wake-up must bring the sleeping loop round.
    m_worker = std::thread([cell = m_ticker] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      cell.set(true);
    });
  }

 private:
  static void report(const char* what, const std::string& now, std::string& last) {
    if (now == last) return;
    last = now;
    say(fmt::format("{} {}", what, now));
  }

  local_state::LocalStateHandle<std::string> m_search = local_state::LocalStateHandle<std::string>::create("");
  local_state::LocalStateHandle<bool> m_flag = local_state::new_flag(0);
  local_state::LocalStateHandle<double> m_level = local_state::LocalStateHandle<double>::create(0.5);
  local_state::LocalStateHandle<std::string> m_choice = local_state::LocalStateHandle<std::string>::create("Dark");
  local_state::LocalStateHandle<bool> m_ticker = local_state::new_flag(0);
  TextInput* m_field = nullptr;
  Toggle* m_toggle = nullptr;
  Slider* m_slider = nullptr;
  std::string m_last_flag;
  std::string m_last_search = "\x01";
  std::string m_last_choice;
  std::string m_last_level;
  bool m_ready = false;
  bool m_woken = false;
  std::thread m_worker;
};

}  // namespace

int main() {
  auto backend = platform_sdl::open_default_window("zorv-ui-sample", {640, 480});
  if (!backend) {
    std::fprintf(stderr, "no window: %s\n", backend.error().c_str());
    return 2;
  }
  launch::LaunchDescriptor d;
  d.app_id = "zorv-ui-sample";
  d.build = [] { return std::make_unique<SampleRoot>(); };
  const int status = launch::run_with_backend(d, **backend);
  say("quit");
  return status;
}
