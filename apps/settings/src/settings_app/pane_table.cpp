#include "settings_app/pane_table.hpp"

#include <array>

#include "actions/sound_section.hpp"
#include "actions/users_section.hpp"
#include "panes/audio/audio_pane.hpp"
#include "panes/users/users_pane.hpp"

namespace settings_app {
namespace {

// ---- live items, per pane ----

constexpr std::array<PaneItem, 1> kDefaultAppItems = {{{"settings.default-app:", "settings.default-app-handler"}}};
constexpr std::array<PaneItem, 1> kAccountItems = {{{"settings.account:", "settings.external-account"}}};
constexpr std::array<PaneItem, 1> kNotificationItems = {{{"settings.notification-app:", "settings.notification-app"}}};
constexpr std::array<PaneItem, 5> kSoundItems = {{
    {"settings.audio-output:", "settings.audio-output"},
    {"settings.audio-input:", "settings.audio-input"},
    {"settings.audio-device:", "settings.audio-device"},
    {"settings.audio-playback:", "settings.audio-playback"},
    {"settings.audio-recording:", "settings.audio-recording"},
}};
constexpr std::array<PaneItem, 1> kDisplayItems = {{{"settings.display-output:", "settings.display-output"}}};
constexpr std::array<PaneItem, 1> kInputItems = {{{"settings.input-source:", "settings.input-source"}}};
constexpr std::array<PaneItem, 1> kBluetoothItems = {{{"settings.bluetooth-device:", "settings.bluetooth-device"}}};
constexpr std::array<PaneItem, 2> kPrinterItems = {{
    {"settings.printer:", "settings.printer"},
    {"settings.print-job:", "settings.print-job"},
}};
constexpr std::array<PaneItem, 1> kUserItems = {{{"settings.user:", "settings.user"}}};
constexpr std::array<PaneItem, 1> kMeshItems = {{{"settings.device-mesh-workspace:", "settings.device-mesh-workspace"}}};
constexpr std::array<PaneItem, 3> kAgentModelItems = {{
    {"settings.agent-model-recommendation:", "settings.agent-model-package"},
    {"settings.agent-model:", "settings.agent-model"},
    {"settings.agent-provider:", "settings.agent-provider"},
}};

// ---- sections and loaders ----

actions::Resource sound_section(const actions::SectionContext&) { return actions::sound_section(); }

zorv_ui::widget::WidgetBox load_sound(const PaneCells& cells, std::optional<float>) {
  return panes::audio::load_attached(cells.intent, cells.status);
}

actions::Resource users_section(const actions::SectionContext&) { return actions::users_section(); }

zorv_ui::widget::WidgetBox load_users(const PaneCells& cells, std::optional<float>) {
  return panes::users::load_attached(cells.intent, cells.status);
}

// The table, in the order of the pane enumeration. A pane joins by filling in its own line:
//   - `section`: its catalogue builder (actions/), reading only the SectionContext;
//   - `items`: every item prefix its section publishes, with the item kind (a published item
//     whose prefix is missing here cannot be resolved, and the catalogue test says so);
//   - `load`: a function that loads the pane and attaches the cells it takes part in;
//   - `performs_intents`: true when the runner hands the pane intents and the pane performs them.
// Nothing else lists panes: the catalogue, item resolution and the pane factory read this table.
const std::array<PaneRegistration, kPaneCount> kPanes = {{
    {.pane = Pane::Network},
    {.pane = Pane::Bluetooth, .items = kBluetoothItems},
    {.pane = Pane::DevicesSync, .items = kMeshItems},
    {.pane = Pane::Sound, .section = &sound_section, .items = kSoundItems, .load = &load_sound, .performs_intents = true},
    {.pane = Pane::Displays, .items = kDisplayItems},
    {.pane = Pane::MouseKeyboard, .items = kInputItems},
    {.pane = Pane::KeyboardShortcuts},
    {.pane = Pane::TimeDate},
    {.pane = Pane::Users, .section = &users_section, .items = kUserItems, .load = &load_users, .performs_intents = true},
    {.pane = Pane::Printers, .items = kPrinterItems},
    {.pane = Pane::Power},
    {.pane = Pane::Appearance},
    {.pane = Pane::Accessibility},
    {.pane = Pane::Notifications, .items = kNotificationItems},
    {.pane = Pane::DefaultApps, .items = kDefaultAppItems},
    {.pane = Pane::Storage},
    {.pane = Pane::ExternalAccounts, .items = kAccountItems},
    {.pane = Pane::AgentModels, .items = kAgentModelItems},
    {.pane = Pane::RegionFormats},
    {.pane = Pane::Permissions},
    {.pane = Pane::Updates},
    {.pane = Pane::About},
}};

}  // namespace

std::span<const PaneRegistration, kPaneCount> pane_registrations() { return kPanes; }

const PaneRegistration& registration(Pane pane) { return kPanes[static_cast<std::size_t>(pane)]; }

std::optional<Pane> pane_owning_item(std::string_view resource_id) {
  // Prefixes end in a colon and kinds hold none, so at most one prefix matches an id.
  for (const PaneRegistration& entry : kPanes) {
    for (const PaneItem& item : entry.items) {
      if (resource_id.starts_with(item.prefix)) return entry.pane;
    }
  }
  return std::nullopt;
}

}  // namespace settings_app
