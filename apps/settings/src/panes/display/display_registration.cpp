/*
 * Fills in the registration record through which the settings app reaches the Displays pane: its
 * section builder, its item prefix, its loader and one backend probe. The probe decides whether a
 * kernel backlight can serve as the display backend and installs it. The section builder and the
 * loader are thin adapters that fit existing functions to the signatures the record expects.
 */
#include "panes/display/display_registration.hpp"

#include <array>
#include <memory>
#include <string_view>

#include "os_actions/sysfs_display.hpp"
#include "pane_support/backend_choice.hpp"
#include "panes/display/display_pane.hpp"
#include "panes/display/display_section.hpp"

namespace panes::display {
namespace {

constexpr std::string_view kDisplaySubject = "display";

// Installing comes after the check, so without a backlight nothing is installed and the caller
// gets the reason as the error value.
settings_app::backend_choice::Found probe_display_service() {
  if (!os_actions::display::first_backlight(os_actions::display::kSysRoot)) {
    return std::unexpected(std::string("the kernel lists no backlight"));
  }
  os_actions::display::install(std::make_shared<os_actions::display::SysfsDisplay>());
  return std::string("kernel backlight");
}

constexpr std::array<settings_app::backend_choice::Probe, 1> kDisplaysProbes = {{
    {.backend = settings_app::backend_choice::Backend::display,
     .subject = kDisplaySubject,
     .choose = &probe_display_service},
}};

constexpr std::array<actions::PaneItem, 1> kDisplaysPaneItems = {{
    {"settings.display-output:", "settings.display-output"},
}};

actions::Resource display_pane_section(const actions::SectionContext&) { return actions::displays_section(); }

zorv_ui::widget::WidgetBox load_display_pane(const settings_app::PaneCells& cells, std::optional<float>) {
  return load_attached(cells.intent, cells.status);
}

}  // namespace

actions::PaneRegistration registration() {
  return {.pane = settings_app::Pane::Displays,
          .section = &display_pane_section,
          .items = kDisplaysPaneItems,
          .load = &load_display_pane,
          .performs_intents = true,
          .probes = kDisplaysProbes};
}

}  // namespace panes::display
