#pragma once
// The Mouse & Keyboard section "settings.section:mouse_keyboard": pointer and touchpad switches,
// speeds and key repeat, acceleration and compose key, the two text-assistance switches, the
// active input source, adding a source, and one item per configured source with its reordering
// and removal. Built from the input preferences, the control document and the installed layout
// catalogue, so the choices and items follow what is configured and installed. The binders hand
// the Mouse & Keyboard pane exactly the specifications other programs find.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/published_preferences.hpp"
#include "actions/catalogue.hpp"
#include "panes/mouse_keyboard/layout_catalogue.hpp"
#include "panes/mouse_keyboard/text_assistance.hpp"
#include "records/input_operation.hpp"

namespace actions {

inline constexpr std::string_view kMouseKeyboardSectionId = "settings.section:mouse_keyboard";
inline constexpr std::string_view kMouseKeyboardTitle = "Mouse & Keyboard";
inline constexpr std::string_view kInputSourceItem = "settings.input-source";
// More sources than this get no item.
inline constexpr std::size_t kMaxInputSourceItems = 256;
// With this many sources configured no further one is offered.
inline constexpr std::size_t kMaxActiveSources = 4;

inline constexpr std::string_view kCheckSpellingKey = "text.check_spelling";
inline constexpr std::string_view kAutoCorrectKey = "text.auto_correct";

// The whole section (without "open"); `document` may be null. A text-assistance switch without a
// boolean in the document stands at its stored value. The layout catalogue and the stored
// text-assistance switches are read from the system.
[[nodiscard]] Resource mouse_keyboard_section(const collab_doc::Document* document,
                                              const settings_app::LocalSettings& settings);
// The same over a given catalogue.
[[nodiscard]] Resource mouse_keyboard_section_from(const collab_doc::Document* document,
                                                   const settings_app::InputPrefs& input,
                                                   const std::vector<panes::mouse_keyboard::KeyboardLayoutOption>& layouts,
                                                   const panes::mouse_keyboard::TextAssistance& stored_text = {});

// The configured sources: `keyboard_layouts`, or the single `keyboard_layout` when the list is empty.
[[nodiscard]] std::vector<std::string> configured_sources(const settings_app::InputPrefs& input);
// "settings.input-source:<source>".
[[nodiscard]] std::string input_source_item_id(std::string_view source);

// An input choice over `allowed`: a missing "choice" takes the first allowed label.
[[nodiscard]] ActionSpec input_choice_spec(std::string_view id, std::string_view title,
                                           std::vector<std::string> allowed,
                                           records::InputOperation (*make)(std::string));

// ---- Binders of the Mouse & Keyboard pane ------------------------------------------------
// Each builds the section anew over an empty document and the stored local settings.

[[nodiscard]] std::optional<ActionBinding<bool>> bind_mouse_keyboard_action_a(std::string_view action_id);
[[nodiscard]] std::optional<ActionBinding<double>> bind_mouse_keyboard_action_b(std::string_view action_id);
// The selected text under "choice", "label" or "value", whichever parameter the action has.
[[nodiscard]] std::optional<ActionBinding<std::string>> bind_mouse_keyboard_param(std::string_view action_id);
[[nodiscard]] std::optional<UnitBinding> bind_input_source_action(std::string_view item_id, std::string_view action_id);

// The section the binders read: the stored settings over an empty document. Tests may replace
// it; every binder asks it once per call, unless a view holds one while it binds its controls.
// A view binds a score of controls, and the section lists every keyboard layout of the machine:
// it is built once per view, from what the pane read, so each control binds from the same section
// and building the view reads nothing.
class HeldMouseKeyboardSection {
 public:
  explicit HeldMouseKeyboardSection(Resource section);
  ~HeldMouseKeyboardSection();
  HeldMouseKeyboardSection(const HeldMouseKeyboardSection&) = delete;
  HeldMouseKeyboardSection& operator=(const HeldMouseKeyboardSection&) = delete;

 private:
  std::unique_ptr<Resource> m_section;
  const Resource* m_outer;
};

using MouseKeyboardSectionSource = std::function<Resource()>;
void set_mouse_keyboard_section_source(MouseKeyboardSectionSource source);

// The preferences the pane publishes (its registration's rows): the two text-assistance switches.
[[nodiscard]] std::vector<PublishedRow> text_assistance_published_rows();

}  // namespace actions
