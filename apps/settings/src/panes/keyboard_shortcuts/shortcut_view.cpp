// What the Keyboard Shortcuts pane shows: the system shortcuts, then Vim navigation and the
// desktop navigation shortcuts, each shortcut in a recorder showing its chord and its default.
#include "lib/ui_builders.hpp"
#include "panes/keyboard_shortcuts/shortcut_catalogue.hpp"
#include "panes/keyboard_shortcuts/shortcut_pane.hpp"
#include "zorv_ui/shortcut_recorder/shortcut_recorder.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace panes::keyboard_shortcuts {

namespace w = zorv_ui::widget;

namespace {
constexpr std::string_view kSystemCard = "System";
constexpr std::string_view kNavigationCard = "Desktop navigation";
constexpr std::string_view kVimLabel = "Vim navigation (H J K L)";
}  // namespace

w::WidgetBox ShortcutPane::build_view() {
  const auto defaults = settings_store::hardware::ShortcutConfig::defaults();
  auto recorder_row = [&](const ShortcutEntry& entry) {
    const auto* chord = defaults.chord(entry.code);
    // The label last accepted through the settings action: the bindings file may be read while
    // that action's save is still on its way, and an earlier reading would draw the old chord.
    const auto accepted = m_labels.find(entry.code);
    auto recorder = std::make_unique<w::ShortcutRecorder>(
        std::string(entry.id), edit_control_id(entry.id),
        accepted != m_labels.end() ? accepted->second : stored_label(entry.code), chord ? chord->display() : "");
    recorder->set_error(refused(entry.code));
    return ui::labelled_row(std::string(entry.label), std::move(recorder));
  };

  ui::WidgetList system;
  ui::WidgetList navigation;
  const settings_app::PartState& file = part(kShortcutsPart);
  // The line says why the bindings file does not read, with its Refresh, or that it is read.
  if (!file.read || file.failure) system.push_back(part_line(kShortcutsPart));
  const settings_app::PartState& controls = part(kControlsPart);
  if (!controls.read || controls.failure) navigation.push_back(part_line(kControlsPart));
  if (!m_vim_seeded) {
    // The switch claims no value before its file was read.
    navigation.push_back(ui::info_row(std::string(kVimLabel), std::string(settings_app::kNotRead)));
  } else {
    auto vim = std::make_unique<w::Toggle>(m_vim_mode);
    vim->with_id(std::string(kVimMode));
    navigation.push_back(ui::labelled_row(std::string(kVimLabel), std::move(vim)));
  }
  if (!file.read) {
    // No chord is drawn, and none recorded, before the file was read.
    system.push_back(ui::text(std::string(settings_app::kNotRead)));
    navigation.push_back(ui::text(std::string(settings_app::kNotRead)));
  } else {
    for (const auto& entry : shortcut_catalogue()) {
      (entry.code < kFirstNavigationCode ? system : navigation).push_back(recorder_row(entry));
    }
  }

  ui::WidgetList cards;
  cards.push_back(ui::card_plain(std::string(kSystemCard), ui::stack(std::move(system))));
  cards.push_back(ui::card_plain(std::string(kNavigationCard), ui::stack(std::move(navigation))));
  return ui::section_stack(std::move(cards));
}

}  // namespace panes::keyboard_shortcuts
