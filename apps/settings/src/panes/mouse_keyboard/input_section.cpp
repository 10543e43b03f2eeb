/*
 * Builds a tree of pointer and keyboard actions and binds a view's controls to it.
 * mouse_keyboard_section_from does the assembly from plain inputs: fixed actions come from the
 * tables at the top, then source actions and child items follow from the configured sources and
 * the layout catalogue. The bind functions near the end get their section through
 * with_binder_section, which prefers the one held on the current thread, then the replaceable
 * process-wide source, then the stored settings. A HeldMouseKeyboardSection therefore has to be
 * alive before the bind calls it is meant to serve.
 */
#include "panes/mouse_keyboard/input_section.hpp"

#include <algorithm>
#include <array>

#include "actions/encoder_bodies.hpp"
#include "actions/item_specs.hpp"
#include "actions/spec_builders.hpp"
#include "lib/control_doc.hpp"
#include "records/keyboard_source_operation.hpp"
#include "records/local_settings.hpp"

namespace actions {
namespace {

using records::InputOperation;
using records::KeyboardSourceOperation;

constexpr std::array<std::string_view, 2> kInputTags = {"device-local", "input"};
constexpr std::array<std::string_view, 2> kSourceTags = {"device-local", "input-source"};

struct SwitchAction {
  std::string_view id;
  std::string_view title;
  body::InputSwitch which;
};
constexpr std::array<SwitchAction, 8> kSwitches = {{
    {"touchpad-natural-scroll", "Set touchpad natural scrolling", body::InputSwitch::touchpad_natural_scroll},
    {"mouse-natural-scroll", "Set mouse natural scrolling", body::InputSwitch::mouse_natural_scroll},
    {"tap-to-click", "Set tap to click", body::InputSwitch::tap_to_click},
    {"tap-drag", "Set tap and drag", body::InputSwitch::tap_drag},
    {"disable-while-typing", "Set disable while typing", body::InputSwitch::disable_while_typing},
    {"middle-emulation", "Set middle-button emulation", body::InputSwitch::middle_emulation},
    {"left-handed", "Set left-handed pointer buttons", body::InputSwitch::left_handed},
    {"touchpad-gestures", "Set touchpad gestures", body::InputSwitch::touchpad_gestures},
}};

struct LevelAction {
  std::string_view id;
  std::string_view title;
  body::InputSpeed which;
};
constexpr std::array<LevelAction, 3> kLevels = {{
    {"touchpad-speed", "Set touchpad speed", body::InputSpeed::touchpad_pointer},
    {"mouse-speed", "Set mouse speed", body::InputSpeed::mouse_pointer},
    {"key-repeat", "Set key-repeat rate", body::InputSpeed::key_repeat},
}};

// The member pointer lets the section loop read each switch's fallback from a TextAssistance
// without a branch per switch; `key` names the document entry that can override it.
struct TextSwitch {
  std::string_view id;
  std::string_view key;
  std::string_view label;
  bool panes::mouse_keyboard::TextAssistance::*stored;
};
constexpr std::array<TextSwitch, 2> kTextSwitches = {{
    {"spell-checking", kCheckSpellingKey, "spell checking while typing",
     &panes::mouse_keyboard::TextAssistance::check_spelling},
    {"auto-correct", kAutoCorrectKey, "automatic spelling correction",
     &panes::mouse_keyboard::TextAssistance::auto_correct},
}};

std::vector<std::string> strings(std::initializer_list<std::string_view> list) {
  return {list.begin(), list.end()};
}

// Gives the action exactly one parameter, shaped by `shape` and limited to `allowed`, which
// toggles and numbers leave empty. `type` has to name the record that `body` produces:
// InputOperation goes with the input bodies, KeyboardSourceOperation with keyboard_source_add.
ActionSpec typed_spec(std::string_view id, std::string_view title, const ParamShape& shape,
                      std::vector<std::string> allowed, std::string_view type, Tags tags, Body body) {
  std::vector<ActionParam> params;
  params.push_back(make_param(shape, std::move(allowed)));
  return input_spec_strings(id, title, shape.input_description, kEffectOperation, type, std::move(params),
                            std::move(body))
      .with_contract(device_local_contract(tags));
}

// Compares the text form of each option, since the preferences hold sources as text. The result
// points into `layouts`, so it is valid only while that vector lives unchanged; null means the
// source is configured but not in the catalogue.
const panes::mouse_keyboard::KeyboardLayoutOption* listed(
    const std::vector<panes::mouse_keyboard::KeyboardLayoutOption>& layouts, std::string_view source) {
  for (const auto& option : layouts) {
    if (option.source.to_string() == source) return &option;
  }
  return nullptr;
}

// The position decides which actions exist. With two sources, index 0 gets move-down and remove
// and index 1 gets move-up and remove; a lone source gets none of the three, so the last one
// cannot be removed from its item. Each operation carries the index as it was at this build, so an
// item built before a reorder still names the old position.
Resource source_item(std::string_view source, std::string title, std::size_t index, std::size_t count) {
  Resource item{input_source_item_id(source), std::string(kInputSourceItem), std::move(title)};
  const auto add = [&](std::string_view id, std::string_view action_title, KeyboardSourceOperation::Value op) {
    // When no spec comes back, the item just lacks that action and the rest of the section is
    // still built.
    if (auto spec = input_source_item_spec(id, action_title, KeyboardSourceOperation{std::move(op)})) {
      item = std::move(item).with_action(std::move(*spec));
    }
  };
  if (index > 0) add("move-up", "Move input source up", KeyboardSourceOperation::MoveUp{index});
  // Adding to `index` instead of subtracting from the unsigned `count` keeps the test right for a
  // count of 0, where count - 1 would wrap around.
  if (index + 1 < count) add("move-down", "Move input source down", KeyboardSourceOperation::MoveDown{index});
  if (count >= 2) add("remove", "Remove input source", KeyboardSourceOperation::Remove{index});
  return item;
}

Resource stored_section() {
  return mouse_keyboard_section(nullptr, settings_app::load_local_settings());
}

MouseKeyboardSectionSource& section_source() {
  static MouseKeyboardSectionSource source = &stored_section;
  return source;
}

Resource read_binder_section() {
  // An empty function passed to set_mouse_keyboard_section_source tests false here, so setting one
  // brings back the stored settings.
  const auto& source = section_source();
  return source ? source() : stored_section();
}

// The section a view binds its controls from while it is built (HeldMouseKeyboardSection).
thread_local const Resource* t_held_section = nullptr;

// Calls `use` with the section held for the view being built, or with one built for this call.
template <class Use>
auto with_binder_section(Use&& use) {
  if (t_held_section != nullptr) return use(*t_held_section);
  // This local section is destroyed on return, so `use` must not hand back a pointer or view into
  // it. Both returns must also deduce the same type, because the function's return type is plain
  // auto.
  const Resource section = read_binder_section();
  return use(section);
}

// An unknown action ends the search at once. Otherwise the parameter name is picked in the order
// choice, label, value; "value" is also what is tried when the spec has neither of the others, and
// bind_named_text then decides whether there is anything to bind.
std::optional<ActionBinding<std::string>> bind_param_from(const Resource& section, std::string_view action_id) {
  const ActionSpec* spec = section.find_action(action_id);
  if (spec == nullptr) return std::nullopt;
  const auto has = [&](std::string_view name) {
    return std::any_of(spec->params.begin(), spec->params.end(), [&](const ActionParam& p) { return p.name == name; });
  };
  std::string member = has("choice") ? "choice" : has("label") ? "label" : "value";
  auto bound = bind_named_text(section, action_id, std::move(member));
  if (!bound) return std::nullopt;
  return std::move(*bound);
}

}  // namespace

std::vector<std::string> configured_sources(const settings_app::InputPrefs& input) {
  // Either way the result has at least one entry, even if that entry is an empty string, so the
  // section always has a source to count.
  if (!input.keyboard_layouts.empty()) return input.keyboard_layouts;
  return {input.keyboard_layout};
}

std::string input_source_item_id(std::string_view source) {
  return std::string(kInputSourceItem) + ":" + std::string(source);
}

ActionSpec input_choice_spec(std::string_view id, std::string_view title, std::vector<std::string> allowed,
                             records::InputOperation (*make)(std::string)) {
  // The default is copied out before `allowed` is moved into the spec below; an empty list gives
  // an empty default.
  std::string first = allowed.empty() ? std::string() : allowed.front();
  return typed_spec(id, title, shape::kInputChoice, std::move(allowed), InputOperation::kTypeId, kInputTags,
                    body::input_text(std::move(first), make));
}

Resource mouse_keyboard_section(const collab_doc::Document* document, const settings_app::LocalSettings& settings) {
  return mouse_keyboard_section_from(document, settings.input, panes::mouse_keyboard::read_xkb_layouts(),
                                     panes::mouse_keyboard::load_text_assistance());
}

Resource mouse_keyboard_section_from(const collab_doc::Document* document, const settings_app::InputPrefs& input,
                                     const std::vector<panes::mouse_keyboard::KeyboardLayoutOption>& layouts,
                                     const panes::mouse_keyboard::TextAssistance& stored_text) {
  Resource section{std::string(kMouseKeyboardSectionId), std::string(kSectionKind), std::string(kMouseKeyboardTitle)};
  // Each step moves the section into with_action and assigns the result back. Dropping that
  // assignment could lose what has been built so far.
  for (const auto& s : kSwitches) {
    section = std::move(section).with_action(typed_spec(s.id, s.title, shape::kInputToggle, {}, InputOperation::kTypeId,
                                                        kInputTags, body::input_switch(s.which)));
  }
  for (const auto& l : kLevels) {
    section = std::move(section).with_action(typed_spec(l.id, l.title, shape::kInputNumber, {}, InputOperation::kTypeId,
                                                        kInputTags, body::input_speed(l.which)));
  }
  section = std::move(section).with_action(input_choice_spec("acceleration-profile", "Set pointer acceleration profile",
                                                             strings({"Adaptive", "Flat"}),
                                                             &body::make_acceleration_profile));
  section = std::move(section).with_action(
      input_choice_spec("compose-key", "Set compose key",
                        strings({"Disabled", "Right Alt", "Menu", "Caps Lock", "Right Super", "Left Super"}),
                        &body::make_compose_key));
  for (const auto& t : kTextSwitches) {
    // The stored value is the starting point and a boolean in the document wins over it: stored
    // true with false in the document shows off, stored true with no boolean there shows on.
    bool on = stored_text.*t.stored;
    if (document != nullptr) {
      on = control_doc::to_optional(control_doc::get_bool(*document, control_doc::ROOT, t.key)).value_or(on);
    }
    section = std::move(section).with_action(setting_toggle_spec(t.id, t.key, on, t.label));
  }

  const auto sources = configured_sources(input);
  std::vector<std::string> active_labels;
  // A source the catalogue does not list has no label to offer, so it is left out of the choices
  // but still gets a child item below. With "us" and an unlisted source configured, the only
  // choice is the label of "us".
  for (const auto& source : sources) {
    if (const auto* option = listed(layouts, source)) active_labels.push_back(option->label);
  }
  if (!active_labels.empty()) {
    section = std::move(section).with_action(input_choice_spec("active-source", "Set active keyboard input source",
                                                               std::move(active_labels), &body::make_active_source));
  }
  std::vector<std::string> available;
  for (const auto& option : layouts) {
    const std::string text = option.source.to_string();
    if (std::find(sources.begin(), sources.end(), text) == sources.end()) available.push_back(option.label);
  }
  // This compares labels byte by byte, while the catalogue is ordered by lower-cased label, so the
  // order can change here. The first label after this sort becomes the default for adding.
  std::sort(available.begin(), available.end());
  // With three sources configured a fourth is still offered; with four the action is absent
  // altogether, as it is when every listed layout is already configured.
  if (!available.empty() && sources.size() < kMaxActiveSources) {
    // Copied in a separate statement because the order in which call arguments are evaluated is
    // unspecified: reading front() inside the call could meet a vector already moved from.
    std::string first = available.front();
    section = std::move(section).with_action(typed_spec("add-source", "Add keyboard input source",
                                                        shape::kInstalledLayout, std::move(available),
                                                        KeyboardSourceOperation::kTypeId, kSourceTags,
                                                        body::keyboard_source_add(std::move(first))));
  }
  // The full count goes to source_item even when the items are capped. With 300 sources, the last
  // item shown has index 255 and still gets move-down, since 256 < 300.
  const std::size_t n = sources.size();
  for (std::size_t i = 0; i < std::min(n, kMaxInputSourceItems); ++i) {
    const auto* option = listed(layouts, sources[i]);
    // A source without a catalogue entry is titled with its own source text.
    section = std::move(section).with_child(source_item(sources[i], option ? option->label : sources[i], i, n));
  }
  return section;
}

void set_mouse_keyboard_section_source(MouseKeyboardSectionSource source) { section_source() = std::move(source); }

// The section lives on the heap, so its address stays fixed for the thread-local pointer. m_outer
// remembers what was held before, which lets holders nest; they must end in reverse order and on
// the thread that created them. Binders on other threads do not see the held section.
HeldMouseKeyboardSection::HeldMouseKeyboardSection(Resource section)
    : m_section(std::make_unique<Resource>(std::move(section))), m_outer(t_held_section) {
  t_held_section = m_section.get();
}

// The destructor body runs before the members are destroyed, so the thread-local pointer is
// switched back before the section it named is freed.
HeldMouseKeyboardSection::~HeldMouseKeyboardSection() { t_held_section = m_outer; }

std::optional<ActionBinding<bool>> bind_mouse_keyboard_action_a(std::string_view action_id) {
  auto bound = with_binder_section([&](const Resource& section) { return bind_toggle(section, action_id); });
  if (!bound) return std::nullopt;
  return std::move(*bound);
}

std::optional<ActionBinding<double>> bind_mouse_keyboard_action_b(std::string_view action_id) {
  auto bound = with_binder_section([&](const Resource& section) { return bind_number(section, action_id); });
  if (!bound) return std::nullopt;
  return std::move(*bound);
}

std::optional<ActionBinding<std::string>> bind_mouse_keyboard_param(std::string_view action_id) {
  return with_binder_section([&](const Resource& section) { return bind_param_from(section, action_id); });
}

// Looks up the item first and the action on that item, because source_item attaches the move and
// remove actions to the children and not to the section. An item that is not found returns before
// bind_unit is reached.
std::optional<UnitBinding> bind_input_source_action(std::string_view item_id, std::string_view action_id) {
  const auto item =
      with_binder_section([&](const Resource& section) { return actions::find_resource(section, item_id); });
  if (!item) return std::nullopt;
  return bind_unit(*item, action_id);
}

}  // namespace actions
