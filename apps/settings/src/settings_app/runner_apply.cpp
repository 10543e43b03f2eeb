// The changes the runner carries out itself: input preferences, keyboard sources and time & date.
#include <algorithm>
#include <optional>

#include "os_actions/time.hpp"
#include "pane_support/file_writers.hpp"
#include "records/input_normalise.hpp"
#include "records/local_settings.hpp"
#include "records/locale.hpp"
#include "settings_app/runner_steps.hpp"

namespace settings_app::runner_steps {
namespace {

using records::InputOperation;
using records::KeyboardSourceOperation;
using records::TimeDateOperation;

// The success message, or the failure message.
using Change = std::expected<std::string, std::string>;

// Shared by SetActiveSource and Add, which both fail with it when the requested label matches no
// layout that the system lists now.
constexpr std::string_view kLayoutGone = "keyboard input source is no longer installed";
constexpr std::string_view kMaxSources = "the maximum number of keyboard input sources is already active";
// Only Add tests this limit: a list of three grows to four, and a list of four or more is refused.
// A longer stored list is not cut down by this check.
constexpr std::size_t kMaxActiveSources = 4;

// Requests name a layout by its label, while the preferences store the source's string form, so
// each label is translated here first. When two options share a label, the first one listed wins;
// no match gives nullopt.
std::optional<std::string> source_of_label(const RunnerSystem& system, std::string_view label) {
  for (const auto& option : system.keyboard_layouts()) {
    if (option.label == label) return option.source.to_string();
  }
  return std::nullopt;
}

// Writes the field only once the check has passed, and stores the value the check returned rather
// than the raw request value. On failure the field keeps its old value and the check's own message
// goes back to the caller.
Change set_unit(std::optional<double>& field, double value, std::string_view message) {
  auto checked = panes::mouse_keyboard::check_unit_interval(value);
  if (!checked) return std::unexpected(std::move(checked.error()));
  field = *checked;
  return std::string(message);
}

// Edits the given record in place and returns the message to show. Both sides of Change are
// strings, so a plain returned literal means success and a failure must be wrapped in
// std::unexpected. Each failing branch returns before it assigns anything.
Change change_input(const RunnerSystem& system, InputPrefs& input, const InputOperation& operation) {
  using Op = InputOperation;
  return std::visit(
      [&](const auto& v) -> Change {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Op::SetTouchpadNaturalScroll>) {
          input.touchpad_natural_scroll = v.enabled;
          return "touchpad natural scrolling updated";
        } else if constexpr (std::is_same_v<V, Op::SetMouseNaturalScroll>) {
          input.mouse_natural_scroll = v.enabled;
          return "mouse natural scrolling updated";
        } else if constexpr (std::is_same_v<V, Op::SetTapToClick>) {
          input.tap_to_click = v.enabled;
          return "tap to click updated";
        } else if constexpr (std::is_same_v<V, Op::SetTouchpadPointerSpeed>) {
          return set_unit(input.touchpad_pointer_speed, v.value, "touchpad speed updated");
        } else if constexpr (std::is_same_v<V, Op::SetMousePointerSpeed>) {
          return set_unit(input.mouse_pointer_speed, v.value, "mouse speed updated");
        } else if constexpr (std::is_same_v<V, Op::SetKeyRepeat>) {
          // Does the same check as set_unit, but written out because two more fields have to
          // change together with this one.
          auto checked = panes::mouse_keyboard::check_unit_interval(v.value);
          if (!checked) return std::unexpected(std::move(checked.error()));
          input.key_repeat = *checked;
          // An explicit delay and rate from an earlier setting are dropped, so the normalising
          // step that follows does not find them beside the new value.
          input.key_repeat_delay_ms.reset();
          input.key_repeat_rate_hz.reset();
          return "key repeat updated";
        } else if constexpr (std::is_same_v<V, Op::SetTapDrag>) {
          input.tap_drag = v.enabled;
          return "tap and drag updated";
        } else if constexpr (std::is_same_v<V, Op::SetDisableWhileTyping>) {
          input.disable_while_typing = v.enabled;
          return "disable while typing updated";
        } else if constexpr (std::is_same_v<V, Op::SetMiddleEmulation>) {
          input.middle_emulation = v.enabled;
          return "middle-button emulation updated";
        } else if constexpr (std::is_same_v<V, Op::SetLeftHanded>) {
          input.left_handed = v.enabled;
          return "pointer handedness updated";
        } else if constexpr (std::is_same_v<V, Op::SetTouchpadGestures>) {
          input.touchpad_gestures = v.enabled;
          return "touchpad gestures updated";
        } else if constexpr (std::is_same_v<V, Op::SetAccelerationProfile>) {
          // The match is exact and case-sensitive: the request says "Flat" and the record stores
          // "flat". A request that already says "flat" is refused.
          if (v.profile == "Flat") {
            input.accel_profile = "flat";
          } else if (v.profile == "Adaptive") {
            input.accel_profile = "adaptive";
          } else {
            return std::unexpected(std::string("unsupported acceleration profile"));
          }
          return "pointer acceleration updated";
        } else if constexpr (std::is_same_v<V, Op::SetComposeKey>) {
          struct ComposeChoice {
            std::string_view label;
            // No value means that choosing this label clears the stored compose key.
            std::optional<std::string_view> value;
          };
          // Maps the labels a request may carry to the stored names: "Right Alt" is saved as
          // "ralt", while "Disabled" leaves the preference unset. A label outside this table falls
          // through the loop and is refused.
          constexpr ComposeChoice kChoices[] = {{"Disabled", std::nullopt}, {"Right Alt", "ralt"},
                                                {"Menu", "menu"},           {"Caps Lock", "caps"},
                                                {"Right Super", "rwin"},    {"Left Super", "lwin"}};
          for (const auto& choice : kChoices) {
            if (choice.label != v.key) continue;
            input.compose_key = choice.value ? std::optional<std::string>(*choice.value) : std::nullopt;
            return "compose key updated";
          }
          return std::unexpected(std::string("unsupported compose key"));
        } else {
          // Makes the final branch safe to extend: a new alternative in the variant fails to
          // compile here instead of being treated as SetActiveSource.
          static_assert(std::is_same_v<V, Op::SetActiveSource>);
          auto source = source_of_label(system, v.label);
          if (!source) return std::unexpected(std::string(kLayoutGone));
          // Switching only picks among the sources already in the list. A layout that is installed
          // but not yet added is refused, and the list itself is left as it was.
          if (std::find(input.keyboard_layouts.begin(), input.keyboard_layouts.end(), *source) ==
              input.keyboard_layouts.end()) {
            return std::unexpected(std::string("keyboard input source is not active on this device"));
          }
          input.keyboard_layout = std::move(*source);
          return "active keyboard source updated";
        }
      },
      operation.value);
}

// Changes the list of sources and, for Add and Remove, the active source with it. The indexes come
// from the request, but the list is the one stored at this moment and may have shrunk since, so
// each branch checks its bounds before touching an element.
Change change_sources(const RunnerSystem& system, InputPrefs& input, const KeyboardSourceOperation& operation) {
  using Op = KeyboardSourceOperation;
  auto& list = input.keyboard_layouts;
  return std::visit(
      [&](const auto& v) -> Change {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Op::Add>) {
          auto source = source_of_label(system, v.label);
          if (!source) return std::unexpected(std::string(kLayoutGone));
          // Tested before the limit, so adding a source that is already among four active ones
          // reports the duplicate, not the full list.
          if (std::find(list.begin(), list.end(), *source) != list.end()) {
            return std::unexpected(std::string("keyboard input source is already active"));
          }
          if (list.size() >= kMaxActiveSources) return std::unexpected(std::string(kMaxSources));
          // The added source also becomes the active one. It is copied here first because the next
          // line moves the string into the list.
          input.keyboard_layout = *source;
          list.push_back(std::move(*source));
          return "keyboard input source added";
        } else if constexpr (std::is_same_v<V, Op::MoveUp>) {
          // Refusing index 0 keeps index - 1 within the list. With sources a, b, c, index 2 gives
          // a, c, b; the active source is stored by name, so the swap does not change it.
          if (v.index == 0 || v.index >= list.size()) {
            return std::unexpected(std::string("keyboard input source can no longer move up"));
          }
          std::swap(list[v.index - 1], list[v.index]);
          return "keyboard input source moved up";
        } else if constexpr (std::is_same_v<V, Op::MoveDown>) {
          // The first test also stops a huge index whose + 1 could wrap round to 0 and pass the
          // second test. With three sources, index 1 may move down and index 2 may not.
          if (v.index >= list.size() || v.index + 1 >= list.size()) {
            return std::unexpected(std::string("keyboard input source can no longer move down"));
          }
          std::swap(list[v.index], list[v.index + 1]);
          return "keyboard input source moved down";
        } else {
          static_assert(std::is_same_v<V, Op::Remove>);
          // At least two sources are required, so that one remains after the removal.
          if (list.size() < 2 || v.index >= list.size()) {
            return std::unexpected(std::string("keyboard input source can no longer be removed"));
          }
          const std::size_t index = static_cast<std::size_t>(v.index);
          // Copied before the erase, because the comparison with the active source below still
          // needs the name.
          const std::string removed = list[index];
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
          if (removed == input.keyboard_layout) {
            if (list.empty()) return std::unexpected(std::string("no keyboard source remains active"));
            // The source that slid into the freed position takes over, or the last one if the end
            // was removed. From a, b, c, removing an active b makes c active; removing an active c
            // makes b active. Removing an inactive source leaves the active one alone.
            input.keyboard_layout = index < list.size() ? list[index] : list.back();
          }
          return "keyboard input source removed";
        }
      },
      operation.value);
}

// Load, change, normalise and save the input section; nothing is written for a failed change.
template <class Operation, class ChangeFn>
RunnerOutcome change_and_save(const RunnerSystem& system, const Operation& operation, bool normalise_first,
                              std::string_view save_failure, ChangeFn change) {
  // The change runs on the record as stored right now, under the document's lock, in its turn
  // among the program's other changes of the document.
  std::optional<std::expected<std::string, std::string>> changed;
  auto saved = file_writers::through(file_writers::SharedFile::settings, [&] {
    return update_local_settings([&](LocalSettings& settings) -> std::expected<void, std::string> {
      // Used for requests that carry positions, so that an index is counted in the normalised
      // list.
      if (normalise_first) panes::mouse_keyboard::normalise_input_prefs(settings.input);
      changed = change(system, settings.input, operation);
      // Returning the error ends the update without a save; the message is kept in `changed` for
      // the result below.
      if (!*changed) return std::unexpected(changed->error());
      panes::mouse_keyboard::normalise_input_prefs(settings.input);
      return {};
    });
  });
  // Tested before `saved`, so a refused change shows its own message without the save-failure
  // prefix. `changed` is still empty if the update failed before it ran the callback, and that
  // case falls to the next test.
  if (changed && !*changed) return {false, std::move(changed->error())};
  if (!saved) return {false, std::string(save_failure) + saved.error().text()};
  return {true, std::move(**changed)};
}

}  // namespace

// These requests name the field they set, so the change works on the record as stored and
// normalising happens only afterwards.
RunnerOutcome apply(const RunnerSystem& system, const InputOperation& operation) {
  return change_and_save(system, operation, false, "input preferences were not saved: ", change_input);
}

RunnerOutcome apply(const RunnerSystem& system, const KeyboardSourceOperation& operation) {
  return change_and_save(system, operation, true, "keyboard input sources were not saved: ", change_sources);
}

// May run on a worker, from a job holding copies of the system and the operation, so it reports
// only through its return value. Automatic time and time zone go to the time service, while the
// clock format is saved in the settings document.
RunnerOutcome apply(const RunnerSystem&, const TimeDateOperation& operation) {
  using Op = TimeDateOperation;
  return std::visit(
      [](const auto& v) -> RunnerOutcome {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Op::SetAutomaticTime>) {
          if (auto set = os_actions::time::set_ntp(v.enabled); !set) {
            return {false, "automatic time could not be changed: " + set.error()};
          }
          return {true, "automatic time updated"};
        } else if constexpr (std::is_same_v<V, Op::SetTimezone>) {
          // A zone list that cannot be read counts as empty.
          const auto zones = os_actions::time::list_timezones().value_or(std::vector<std::string>{});
          // Checked before the service is asked to change anything. If the list could not be read,
          // each requested zone is refused with this same message.
          if (std::find(zones.begin(), zones.end(), v.timezone) == zones.end()) {
            return {false, "time zone is not available on this device"};
          }
          if (auto set = os_actions::time::set_timezone(v.timezone); !set) {
            return {false, "time zone could not be changed: " + set.error()};
          }
          return {true, "time zone updated"};
        } else {
          static_assert(std::is_same_v<V, Op::SetHourCycle>);
          const TimeFormat format = v.h24 ? TimeFormat::H24 : TimeFormat::H12;
          // Takes the same settings writer as change_and_save, so this save keeps its turn among
          // the other changes. The callback only assigns a field and cannot refuse, so a failure
          // here comes from the update itself.
          auto saved = file_writers::through(file_writers::SharedFile::settings, [&] {
            return update_locale([&](Locale& locale) { locale.time_format = format; });
          });
          if (!saved) {
            return {false, "clock format was not saved: " + saved.error().text()};
          }
          return {true, "clock format updated"};
        }
      },
      operation.value);
}

}  // namespace settings_app::runner_steps
