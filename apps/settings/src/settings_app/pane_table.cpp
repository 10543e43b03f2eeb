/*
 * Connects the settings panes to the functions that serve them: a builder for the catalogue
 * section, a loader for the widget and, for some, item prefixes, published rows and a prefetch.
 * Small adapters give the differing pane functions one common signature, so the table can hold
 * their addresses side by side. Section adapters pass on the SectionContext, parts of it or
 * nothing; loaders pass the pane the intent and status cells it takes part in. A pane's loader and
 * its table line have to agree. Other code reaches the table through actions::pane_registrations
 * at the end.
 */
#include "settings_app/pane_table.hpp"
#include "panes/printers/printer_listing.hpp"

#include <array>

#include "panes/accessibility/accessibility_section.hpp"
#include "panes/agent_models/agent_models_section.hpp"
#include "panes/appearance/appearance_section.hpp"
#include "panes/bluetooth/bluetooth_section.hpp"
#include "panes/device_mesh/devices_sync_section.hpp"
#include "panes/display/display_section.hpp"
#include "panes/accounts/external_accounts_section.hpp"
#include "panes/mouse_keyboard/input_section.hpp"
#include "panes/keyboard_shortcuts/keyboard_shortcuts_section.hpp"
#include "panes/network/network_section.hpp"
#include "panes/notifications/notifications_section.hpp"
#include "panes/personal_apps/personal_apps_section.hpp"
#include "panes/power/power_section.hpp"
#include "panes/printers/printers_section.hpp"
#include "panes/region/region_section.hpp"
#include "panes/audio/sound_section.hpp"
#include "panes/storage/storage_section.hpp"
#include "panes/time_date/time_date_section.hpp"
#include "panes/updates/updates_section.hpp"
#include "panes/users/users_section.hpp"
#include "panes/about/about_pane.hpp"
#include "panes/accessibility/accessibility_pane.hpp"
#include "panes/accounts/accounts_pane.hpp"
#include "panes/agent_models/agent_models_pane.hpp"
#include "panes/agent_models/model_service.hpp"
#include "panes/appearance/appearance_pane.hpp"
#include "panes/audio/audio_pane.hpp"
#include "panes/bluetooth/bluetooth_pane.hpp"
#include "panes/device_mesh/device_mesh_pane.hpp"
#include "panes/display/display_pane.hpp"
#include "panes/keyboard_shortcuts/shortcut_pane.hpp"
#include "panes/mouse_keyboard/mouse_keyboard_pane.hpp"
#include "panes/network/network_pane.hpp"
#include "panes/notifications/notifications_pane.hpp"
#include "panes/permissions/privacy_pane.hpp"
#include "panes/personal_apps/personal_apps_pane.hpp"
#include "panes/power/power_pane.hpp"
#include "panes/printers/printers_pane.hpp"
#include "panes/region/region_pane.hpp"
#include "panes/storage/storage_pane.hpp"
#include "panes/time_date/time_date_pane.hpp"
#include "panes/updates/updates_pane.hpp"
#include "panes/users/users_pane.hpp"

namespace settings_app {
namespace {

// ---- live items, per pane ----

constexpr std::array<PaneItem, 1> kDefaultAppItems = {{{"settings.default-app:", "settings.default-app-handler"}}};
// Prefix and kind are separate strings and need not share a stem: an item id here begins with
// "settings.account:" while its kind is "settings.external-account". Changing one does not change
// the other.
constexpr std::array<PaneItem, 1> kAccountItems = {{{"settings.account:", "settings.external-account"}}};
constexpr std::array<PaneItem, 1> kNotificationItems = {{{"settings.notification-app:", "settings.notification-app"}}};
// One pane may own several item families, each with a prefix and a kind of its own. The array size
// counts the entries, so a sixth line needs the size raised to 6 or the initialiser no longer
// compiles.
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
// Two families, matching the two lists, queues and jobs, that printers_section hands to its
// builder.
constexpr std::array<PaneItem, 2> kPrinterItems = {{
    {"settings.printer:", "settings.printer"},
    {"settings.print-job:", "settings.print-job"},
}};
constexpr std::array<PaneItem, 1> kUserItems = {{{"settings.user:", "settings.user"}}};
// Registered for Pane::DevicesSync, whose pane code lives under the name device_mesh.
constexpr std::array<PaneItem, 1> kMeshItems = {{{"settings.device-mesh-workspace:", "settings.device-mesh-workspace"}}};
// The closing colon keeps these prefixes apart. An id that begins with
// "settings.agent-model-recommendation:" does not begin with "settings.agent-model:", because a
// hyphen stands where the colon would be, so the shorter prefix cannot claim it in whatever order
// the two are tried. Recommendations resolve to the package kind and not to a kind named after
// their prefix.
constexpr std::array<PaneItem, 3> kAgentModelItems = {{
    {"settings.agent-model-recommendation:", "settings.agent-model-package"},
    {"settings.agent-model:", "settings.agent-model"},
    {"settings.agent-provider:", "settings.agent-provider"},
}};

// ---- sections and loaders ----

actions::Resource network_section(const actions::SectionContext&) { return actions::network_section(); }

// The usual shape of a loader for a pane that performs intents: the pane is loaded with both the
// intent and the status cell attached, and its table line sets performs_intents. Keep the two
// together, since the flag says that the pane takes intents and the cell passed here is how they
// reach it. The width is left unnamed because this pane has no use for it.
zorv_ui::widget::WidgetBox load_network(const PaneCells& cells, std::optional<float>) {
  return panes::network::load_attached(cells.intent, cells.status);
}

// The builder takes no arguments, so the adapter drops the context. It is still needed, because
// the table expects a function that accepts a SectionContext.
actions::Resource sound_section(const actions::SectionContext&) { return actions::sound_section(); }
actions::Resource bluetooth_section(const actions::SectionContext&) { return actions::bluetooth_section(); }

zorv_ui::widget::WidgetBox load_bluetooth(const PaneCells& cells, std::optional<float>) {
  return panes::bluetooth::load_attached(cells.intent, cells.status);
}

actions::Resource devices_sync_section(const actions::SectionContext&) { return actions::devices_sync_section(); }

// Passes mesh_intent where the neighbouring loaders pass intent, while the status cell is the same
// one they use. Copying a neighbour's line here would drop the pane's connection to its own intent
// cell.
zorv_ui::widget::WidgetBox load_devices_sync(const PaneCells& cells, std::optional<float>) {
  return panes::device_mesh::load_attached(cells.mesh_intent, cells.status);
}

zorv_ui::widget::WidgetBox load_sound(const PaneCells& cells, std::optional<float>) {
  return panes::audio::load_attached(cells.intent, cells.status);
}

actions::Resource displays_section(const actions::SectionContext&) { return actions::displays_section(); }

zorv_ui::widget::WidgetBox load_displays(const PaneCells& cells, std::optional<float>) {
  return panes::display::load_attached(cells.intent, cells.status);
}

// Hands on only the document and the settings, so the builder's inputs can be read off this call.
// If the builder comes to need another part of the context, it has to be passed here as well.
actions::Resource mouse_keyboard_section(const actions::SectionContext& context) {
  return actions::mouse_keyboard_section(context.document, context.settings);
}

// The state is loaded first and the status cell is then attached to the result. No intent cell is
// passed, which is why the table line for this pane leaves performs_intents out.
zorv_ui::widget::WidgetBox load_mouse_keyboard(const PaneCells& cells, std::optional<float>) {
  return panes::mouse_keyboard::attach_app_operation_slot(panes::mouse_keyboard::load_state(), cells.status);
}

actions::Resource keyboard_shortcuts_section(const actions::SectionContext& context) {
  return actions::keyboard_shortcuts_section(context);
}

// The pane receives its shortcut store through the constructor and no cells at all, so neither
// intents nor status reach it by way of this loader. The concrete pane converts to a WidgetBox on
// return.
zorv_ui::widget::WidgetBox load_keyboard_shortcuts(const PaneCells&, std::optional<float>) {
  return std::make_unique<panes::keyboard_shortcuts::ShortcutPane>(panes::keyboard_shortcuts::ShortcutStore::real());
}

actions::Resource time_date_section(const actions::SectionContext&) { return actions::time_date_section(); }

zorv_ui::widget::WidgetBox load_time_date(const PaneCells& cells, std::optional<float>) {
  // The pointer keeps its concrete pane type until watch_status has been called, and becomes a
  // WidgetBox only on return. Attaching the status cell before the return means that no caller
  // holds a pane without it. This pane takes status but no intents.
  auto pane = panes::time_date::TimeDatePane::create();
  pane->watch_status(cells.status);
  return pane;
}

actions::Resource power_section(const actions::SectionContext&) { return actions::power_section(); }

zorv_ui::widget::WidgetBox load_power(const PaneCells& cells, std::optional<float>) {
  using panes::power::PowerPane;
  // Reads from the inside out: load the pane, attach the intent cell, then attach the status cell.
  // Each call takes the pane from the one before and gives it back, so the outermost result is the
  // pane with both cells; using an inner result alone would lose a cell.
  return PowerPane::with_operation_status_cell(PowerPane::with_operation_intent_cell(PowerPane::load(), cells.intent),
                                               cells.status);
}

actions::Resource appearance_section(const actions::SectionContext& context) {
  return actions::appearance_section(context);
}

// Takes no cells, and neither do the accessibility, notifications and default apps loaders below.
// Their table lines leave performs_intents out and name functions for published rows instead.
zorv_ui::widget::WidgetBox load_appearance(const PaneCells&, std::optional<float>) {
  return panes::appearance::load();
}

actions::Resource accessibility_section(const actions::SectionContext& context) {
  return actions::accessibility_section(context);
}

zorv_ui::widget::WidgetBox load_accessibility(const PaneCells&, std::optional<float>) {
  return panes::accessibility::load();
}

actions::Resource notifications_section(const actions::SectionContext& context) {
  return actions::notifications_section(context);
}

zorv_ui::widget::WidgetBox load_notifications(const PaneCells&, std::optional<float>) {
  return panes::notifications::load_state();
}

// The pane is DefaultApps in the table, but its section builder and its widget both go by the name
// personal_apps.
actions::Resource default_apps_section(const actions::SectionContext& context) {
  return actions::personal_apps_section(context);
}

zorv_ui::widget::WidgetBox load_default_apps(const PaneCells&, std::optional<float>) {
  return panes::personal_apps::load_state();
}

// The catalogue is read on the UI thread: the lists come from the cache a worker keeps.
actions::Resource printers_section(const actions::SectionContext&) {
  // One call supplies both lists, so the queues and the jobs come from the same listing and not
  // from two separate requests. The builder gets them as arguments and does not have to fetch them
  // itself.
  auto listing = printer_listing::listed();
  return actions::printers_section_from(listing.queues, listing.jobs);
}

// Wraps the cache's member function in a free function, because the table's prefetch field takes a
// function without an object. The agent models line needs no such wrapper and registers its
// refresh function directly. Nothing is returned, so a caller cannot learn from this call how the
// refresh went.
void prefetch_printers() { printer_listing::process_cache().refresh(); }

zorv_ui::widget::WidgetBox load_printers(const PaneCells& cells, std::optional<float>) {
  return panes::printers::load_attached(cells.intent, cells.status);
}

actions::Resource users_section(const actions::SectionContext&) { return actions::users_section(); }

zorv_ui::widget::WidgetBox load_users(const PaneCells& cells, std::optional<float>) {
  return panes::users::load_attached(cells.intent, cells.status);
}

actions::Resource storage_section(const actions::SectionContext&) { return actions::storage_section(); }

zorv_ui::widget::WidgetBox load_storage(const PaneCells& cells, std::optional<float>) {
  return panes::storage::load_attached(cells.intent, cells.status);
}

// Only the accounts part of the context is passed on.
actions::Resource external_accounts_section(const actions::SectionContext& context) {
  return actions::external_accounts_section(context.accounts);
}

// Hands over the whole PaneCells, so the pane itself chooses which cells to attach. A cell added
// to that struct therefore reaches this pane without a change here, unlike the loaders that name
// their cells one by one.
zorv_ui::widget::WidgetBox load_external_accounts(const PaneCells& cells, std::optional<float>) {
  return panes::accounts::load_attached(cells);
}

actions::Resource updates_section(const actions::SectionContext&) { return actions::updates_section(); }

zorv_ui::widget::WidgetBox load_updates(const PaneCells& cells, std::optional<float>) {
  using panes::updates::UpdatesPane;
  // Same nesting as in load_power: load, then the intent cell, then the status cell.
  return UpdatesPane::with_operation_status_cell(
      UpdatesPane::with_operation_intent_cell(UpdatesPane::load(), cells.intent), cells.status);
}

// Built again, with its facts read afresh, each time the pane is shown.
zorv_ui::widget::WidgetBox load_permissions(const PaneCells&, std::optional<float>) {
  // This pane has no section builder in its table line, so code that walks the registrations must
  // be ready for an entry without one.
  return panes::permissions::build_privacy_view();
}
actions::Resource agent_models_section(const actions::SectionContext&) { return actions::agent_models_section(); }

zorv_ui::widget::WidgetBox load_agent_models(const PaneCells& cells, std::optional<float>) {
  return panes::agent_models::load_attached(cells.intent, cells.status);
}

actions::Resource region_section(const actions::SectionContext& context) { return actions::region_section(context); }

// The one loader here that uses the content width. The optional is passed on as it came, so an
// absent width is left to the region pane to deal with.
zorv_ui::widget::WidgetBox load_region(const PaneCells&, std::optional<float> content_width) {
  return panes::region::load(content_width);
}

// Needs neither cells nor width. Its table line consists of the pane value and this loader, with
// no section and no items.
zorv_ui::widget::WidgetBox load_about(const PaneCells&, std::optional<float>) { return panes::about::about_pane(); }

// The table, in the order of the pane enumeration. A pane joins by filling in its own line:
//   - `section`: its catalogue builder (actions/), reading only the SectionContext;
//   - `items`: every item prefix its section publishes, with the item kind (a published item
//     whose prefix is missing here cannot be resolved, and the catalogue test says so);
//   - `load`: a function that loads the pane and attaches the cells it takes part in;
//   - `performs_intents`: true when the runner hands the pane intents and the pane performs them.
// Nothing else lists panes: the catalogue, item resolution and the pane factory read this table.
const std::array<PaneRegistration, kPaneCount> kPaneRegistrations = {{
    {.pane = Pane::Network, .section = &network_section, .load = &load_network, .performs_intents = true},
    {.pane = Pane::Bluetooth, .section = &bluetooth_section, .items = kBluetoothItems, .load = &load_bluetooth, .performs_intents = true},
    {.pane = Pane::DevicesSync, .section = &devices_sync_section, .items = kMeshItems, .load = &load_devices_sync, .performs_intents = true},
    {.pane = Pane::Sound, .section = &sound_section, .items = kSoundItems, .load = &load_sound, .performs_intents = true},
    {.pane = Pane::Displays,
     .section = &displays_section,
     .items = kDisplayItems,
     .load = &load_displays,
     .performs_intents = true},
    {.pane = Pane::MouseKeyboard, .section = &mouse_keyboard_section, .items = kInputItems, .load = &load_mouse_keyboard,
     .published = {.fixed = &actions::text_assistance_published_rows}},
    {.pane = Pane::KeyboardShortcuts, .section = &keyboard_shortcuts_section, .load = &load_keyboard_shortcuts,
     .published = {.fixed = &actions::keyboard_shortcuts_published_rows}},
    {.pane = Pane::TimeDate, .section = &time_date_section, .load = &load_time_date},
    {.pane = Pane::Users, .section = &users_section, .items = kUserItems, .load = &load_users, .performs_intents = true},
    {.pane = Pane::Printers, .section = &printers_section, .items = kPrinterItems, .load = &load_printers,
     .performs_intents = true, .prefetch = &prefetch_printers},
    {.pane = Pane::Power, .section = &power_section, .load = &load_power, .performs_intents = true},
    {.pane = Pane::Appearance, .section = &appearance_section, .load = &load_appearance,
     .published = {.fixed = &actions::appearance_published_rows}},
    {.pane = Pane::Accessibility, .section = &accessibility_section, .load = &load_accessibility,
     .published = {.fixed = &actions::accessibility_published_rows}},
    {.pane = Pane::Notifications,
     .section = &notifications_section,
     .items = kNotificationItems,
     .load = &load_notifications,
     .published = {.fixed = &actions::notifications_published_rows, .named = &actions::notification_app_published_row}},
    {.pane = Pane::DefaultApps, .section = &default_apps_section, .items = kDefaultAppItems, .load = &load_default_apps,
     .published = {.named = &actions::default_app_published_row}},
    {.pane = Pane::Storage, .section = &storage_section, .load = &load_storage, .performs_intents = true},
    {.pane = Pane::ExternalAccounts, .section = &external_accounts_section, .items = kAccountItems,
     .load = &load_external_accounts},
    {.pane = Pane::AgentModels, .section = &agent_models_section, .items = kAgentModelItems, .load = &load_agent_models,
     .performs_intents = true, .prefetch = &panes::agent_models::refresh_snapshot_for_actions},
    {.pane = Pane::RegionFormats, .section = &region_section, .load = &load_region,
     .published = {.fixed = &actions::region_published_rows}},
    {.pane = Pane::Permissions, .load = &load_permissions},
    {.pane = Pane::Updates, .section = &updates_section, .load = &load_updates, .performs_intents = true},
    {.pane = Pane::About, .load = &load_about},
}};

}  // namespace

}  // namespace settings_app

// The catalogue reads the shell's table through this one definition.
std::span<const actions::PaneRegistration, settings_app::kPaneCount> actions::pane_registrations() {
  // The array converts to a span of fixed length kPaneCount, so a table of another size would not
  // compile. The span views the static array and copies nothing. The table has internal linkage,
  // which makes this function the way in for other source files.
  return settings_app::kPaneRegistrations;
}
