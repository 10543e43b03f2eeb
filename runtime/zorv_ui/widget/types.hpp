#pragma once
// Values that travel through the widget interface: deadlines, operation requests and their
// answers, accessibility nodes, action bindings, control invocations and input events.
#include <any>
#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorv_ui/geometry.hpp"
#include "zorv_ui/theme/theme.hpp"

namespace zorv_ui::widget {

// A point in monotonic time; ordered by seconds, then nanoseconds.
struct Deadline {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;

  static Deadline from(std::chrono::steady_clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    return {ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000)};
  }
  static Deadline after(std::chrono::nanoseconds delay) { return from(std::chrono::steady_clock::now() + delay); }
  [[nodiscard]] std::chrono::steady_clock::time_point time_point() const {
    return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos));
  }
  friend auto operator<=>(const Deadline&, const Deadline&) = default;
};

// ---- Operation requests -------------------------------------------------------------------

using RequestId = std::array<std::uint8_t, 16>;

inline constexpr std::uint8_t kModeEffect = 1;
inline constexpr std::uint8_t kModeInterface = 2;

// What the runtime knows about who asked; passed along unchanged by every default.
struct OperationContext {
  std::string origin;                     // "local" for the own interface, else the caller's address
  std::optional<std::uint32_t> peer_uid;  // the calling user, when the request came from outside
  // The catalogue action the request was made from (resource id, action id), when it came through
  // one: a refusal can then be drawn beside the control bound to that action.
  std::string action_resource;
  std::string action_id;
};

// A request without its identifier: what validation and invocation look at.
struct OperationBody {
  std::uint8_t mode = 0;
  std::string kind;
  std::string payload;  // JSON bytes
  OperationContext context;
};

struct OperationRequest {
  RequestId id{};
  OperationBody body;
};

struct FollowUp {
  std::string kind;
  std::string payload;
  friend bool operator==(const FollowUp&, const FollowUp&) = default;
};

// What a handling widget reports: follow-up items and one optional item.
struct HandledOutcome {
  std::vector<FollowUp> follow_ups;
  std::optional<FollowUp> item;
  friend bool operator==(const HandledOutcome&, const HandledOutcome&) = default;
};

struct NotHandled {
  friend bool operator==(const NotHandled&, const NotHandled&) = default;
};
struct Failed {
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};
struct Started {
  friend bool operator==(const Started&, const Started&) = default;
};
struct Handled {
  HandledOutcome outcome;
  friend bool operator==(const Handled&, const Handled&) = default;
};

// The four answers of routing.
using RouteAnswer = std::variant<NotHandled, Failed, Started, Handled>;
// Invocation never starts long-running work of its own.
using InvokeAnswer = std::variant<NotHandled, Failed, Handled>;

struct Verdict {
  std::string message;
  friend bool operator==(const Verdict&, const Verdict&) = default;
};
struct Accepted {
  friend bool operator==(const Accepted&, const Accepted&) = default;
};
struct NotMine {
  friend bool operator==(const NotMine&, const NotMine&) = default;
};
using ValidationAnswer = std::variant<Verdict, Accepted, NotMine>;

// The final report on a started request.
struct OperationOutcome {
  enum class Kind : std::uint8_t { succeeded, failed, cancelled };
  Kind kind = Kind::succeeded;
  std::string code;  // failed only, snake_case
  std::string message;
  friend bool operator==(const OperationOutcome&, const OperationOutcome&) = default;
};

// ---- Actions, accessibility, bindings -----------------------------------------------------

// Semantic actions that assistive technology and the action host perform on a widget.
enum class Action : std::uint8_t {
  activate,  // the plain activation: click, Enter, "press"
  focus,
  blur,
  increment,
  decrement,
  set_value,  // carries a text or number in ActionData
  scroll_into_view,
  show_menu,
};

struct ActionData {
  std::optional<std::string> text;
  std::optional<double> number;
};

// Who performs an action; widgets that treat keyboard and pointer alike ignore it.
enum class ActionOrigin : std::uint8_t { pointer, keyboard, assistive, action_host, test };

// An action of the action catalogue a control is bound to: resource id and action id.
struct BoundAction {
  std::string resource;
  std::string action;
  std::string title;
  friend bool operator==(const BoundAction&, const BoundAction&) = default;
};

// Which bound actions are currently unavailable; refreshed by the action host.
struct ActionAvailability {
  std::vector<BoundAction> unavailable;
  [[nodiscard]] bool is_available(const BoundAction& a) const {
    for (const auto& u : unavailable) {
      if (u.resource == a.resource && u.action == a.action) return false;
    }
    return true;
  }
};

enum class Role : std::uint8_t {
  generic = 0,
  text = 1,
  button = 2,
  toggle = 3,
  slider = 4,
  combo_box = 5,
  text_input = 6,
  progress = 7,
  image = 8,
  group = 9,
  scroll_area = 10,
  badge = 11,
  list_item = 20,
};

struct AccessNode {
  Role role = Role::generic;
  std::optional<std::string> label;
  std::optional<std::string> description;
  std::optional<std::string> value;
  std::optional<std::string> action_address;  // encoded action address the node performs
  std::optional<std::string> string_id;
  std::optional<std::uint64_t> numeric_id;
  std::vector<Action> actions;
  bool focused = false;
  bool enabled = true;
  bool selected = false;
  std::optional<bool> selection_state;
  std::optional<bool> checked;
  std::optional<double> numeric_value;
  Rect bounds;
};

struct ControlActionBinding {
  std::string control_id;
  std::string label;
  std::optional<BoundAction> action;
};

// A press or value change a control hands over for the host to dispatch.
using ControlValue = std::variant<std::monostate, bool, double, std::string>;
struct ControlInvocation {
  std::string control_id;
  std::optional<std::string> document_key;  // where the press is recorded in the pane's document
  std::optional<BoundAction> action;
  ControlValue value;
  std::shared_ptr<const std::function<void()>> handler;  // a control button's own handler
};

struct CommitTarget {
  std::string resource;
  std::string action;
  std::string payload;
};

struct Tooltip {
  Rect rect;
  std::string text;
  friend bool operator==(const Tooltip&, const Tooltip&) = default;
};

struct TextReview {
  std::string text;
  std::size_t caret = 0;
};

// A theme a widget asks the window to use instead of the configured one.
struct ThemeOverride {
  theme::Theme theme;
  float text_scale = 1.0F;
  float ui_scale = 1.0F;
  bool high_contrast = false;
  bool reduce_motion = false;

  // The theme the window draws with: the high-contrast theme in place of the named one when that
  // is asked for, carrying the chosen scales and motion.
  [[nodiscard]] theme::Theme applied() const {
    theme::Theme t = high_contrast ? theme::Theme::high_contrast() : theme;
    t = t.with_ui_scale(ui_scale).with_text_scale(text_scale);
    t.reduced_motion = reduce_motion;
    return t;
  }
};

// Pointer shapes.
using CursorShape = std::uint8_t;
inline constexpr CursorShape kCursorDefault = 0;
inline constexpr CursorShape kCursorPointer = 3;  // a clickable control
inline constexpr CursorShape kCursorText = 8;     // a text entry

// Drawing context around a draw: the clip the parent imposes, if any.
struct PresenceContext {
  std::optional<Rect> clip;
};

// Environment the host hands every widget (first flag: the pointer left the window / focus was
// lost, so transient interaction state must be dropped).
struct InteractionEnvironment {
  bool interaction_reset = false;
  bool touch = false;
};

// ---- Input events -------------------------------------------------------------------------

enum class NamedKey : std::uint8_t {
  none = 0,
  tab = 1,
  escape = 2,
  backspace = 3,
  del = 4,
  left = 5,
  right = 6,
  up = 7,
  down = 8,
  home = 9,
  end = 10,
  page_up = 11,
  page_down = 12,
  shift = 13,
  enter = 14,
  control = 15,
  space = 16,
};

struct PointerMove {
  double x = 0;
  double y = 0;
};
struct PointerButton {
  std::uint8_t button = 0;  // 0 primary, 1 middle, 2 secondary
  bool pressed = true;
  double x = 0;
  double y = 0;
};
struct Wheel {
  double dx = 0;
  double dy = 0;  // positive scrolls the content up (towards its end)
  double x = 0;
  double y = 0;
};
struct Key {
  NamedKey key = NamedKey::none;
  std::string text;      // the character(s) typed, for printable keys
  bool released = false;  // key-up; one stroke activates once, on the press
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool super = false;
  // False when the window system delivered the key with a modifier state the flags above cannot
  // tell whole (a level-three shift, a state it could not read): a chord taken from it would be
  // a different chord from the one pressed.
  bool modifiers_known = true;
};
struct TextEntry {
  std::string text;
};
using Event = std::variant<PointerMove, PointerButton, Wheel, Key, TextEntry>;

// A widget's position in the tree: the child index at every level below the root.
using TreePath = std::vector<std::uint32_t>;

}  // namespace zorv_ui::widget
