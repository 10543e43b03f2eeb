#pragma once
// What the loop tells a test that drives the program's real window, when the test names a file in
// ZORV_UI_WINDOW_REPORT at start. After every frame it shows, the loop rewrites that file with
// what it has taken of the window's input so far and where each named control lies: a test
// waits until the program took its input and drew after it (a picture that holds still says
// neither), clicks a control found by its name in the program's own layout, and hears which
// control its press landed on. Without the variable nothing of this is done.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json/codec.hpp"
#include "zorv_ui/focus/input_router.hpp"
#include "zorv_ui/widget/widget.hpp"

namespace zorv_ui::launch {

inline constexpr const char* kWindowReportVariable = "ZORV_UI_WINDOW_REPORT";

// A named control's part in sight (inside the window and every scroll area around it), in the
// window's own units, as a pointer event gives them: x0, y0, x1, y1.
struct ReportedControl {
  std::string id;
  std::string option;  // an entry of the control's open list, by its text; empty for the control
  std::array<double, 4> rect{};
  bool cut = false;       // part of it lies out of sight
  bool disabled = false;  // it takes no input now
  std::string value;      // what it holds as assistive technology reads it ("on", the entry shown)
};
const base::json::RecordDesc& json_desc(base::json::Tag<ReportedControl>);

// How much input of each kind the loop has handed to the tree since the start.
struct TakenInput {
  std::uint64_t moves = 0;
  std::uint64_t presses = 0;
  std::uint64_t releases = 0;
  std::uint64_t keys = 0;  // key presses, a key held down repeating included
  std::uint64_t key_releases = 0;
  std::uint64_t texts = 0;  // typed characters, as the window system delivers them
  double wheel = 0;         // notches, either way
};
const base::json::RecordDesc& json_desc(base::json::Tag<TakenInput>);

// A press or release of a pointer button, and what lay under it as the loop handed it on.
struct ReportedButton {
  std::uint64_t serial = 0;  // the input's place among all inputs taken, from 1
  bool pressed = true;
  std::uint8_t button = 0;  // 0 primary, 1 middle, 2 secondary
  std::array<double, 2> at{};
  std::string control;  // empty: no named control
  std::string option;
};
const base::json::RecordDesc& json_desc(base::json::Tag<ReportedButton>);

struct WindowReport {
  std::uint64_t frame = 0;   // frames shown, this one included
  std::uint64_t serial = 0;  // inputs taken before this frame was drawn
  TakenInput taken;
  std::array<double, 2> pointer{-1, -1};  // where the last pointer event put it; -1, -1 before any
  std::vector<ReportedButton> buttons;    // the last ones, oldest first
  std::string focus;                    // the focused control; empty when none
  std::vector<ReportedControl> controls;  // in drawing order: one drawn over another comes later
};
const base::json::RecordDesc& json_desc(base::json::Tag<WindowReport>);

// Keeps the report of one window and writes it when a frame was shown.
class WindowReporter {
 public:
  static constexpr std::size_t kKeptButtons = 32;

  explicit WindowReporter(std::filesystem::path file) : m_file(std::move(file)) {}

  // An input the loop is about to hand to the tree (pointer positions in layout units times
  // `pixel_scale`, as the router takes them), with what the person saw then: the tree as last
  // laid out and the router's pointer capture.
  void took(const widget::Event& event, double pixel_scale, widget::Widget& root, const focus::InputRouter& router);
  // A frame was shown: the file is replaced with what holds now. `ui_scale` turns layout units
  // into the window's.
  void shown(widget::Widget& root, Size layout, double ui_scale, const std::optional<std::string>& focus);

  [[nodiscard]] const WindowReport& report() const { return m_report; }

 private:
  std::filesystem::path m_file;
  WindowReport m_report;
  double m_ui_scale = 1.0;
};

// The named control (and entry of an open list) under a point in layout units, as a press there
// would reach it: a widget holding the pointer gets it, else the deepest named widget drawn there.
struct ControlAt {
  std::string control;
  std::string option;
};
ControlAt control_at(widget::Widget& root, const focus::InputRouter& router, Point at);

}  // namespace zorv_ui::launch
