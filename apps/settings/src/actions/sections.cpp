#include "actions/sections.hpp"

#include "actions/accessibility_section.hpp"
#include "actions/appearance_section.hpp"
#include "actions/display_section.hpp"
#include "actions/input_section.hpp"
#include "actions/notifications_section.hpp"
#include "actions/personal_apps_section.hpp"
#include "actions/power_section.hpp"
#include "actions/sound_section.hpp"
#include "actions/time_date_section.hpp"

namespace actions {

Resource bare_section(Pane pane) {
  return Resource(section_id(pane), std::string(section_kind(pane)), std::string(settings_app::title(pane)));
}

Resource build_section(Pane pane, const SectionContext& context) {
  (void)context;
  switch (pane) {
    case Pane::Sound: return sound_section();
    case Pane::Power: return power_section();
    case Pane::Notifications: return notifications_section(context);
    case Pane::DefaultApps: return personal_apps_section(context);
    case Pane::Appearance: return appearance_section(context);
    case Pane::Accessibility: return accessibility_section(context);
    case Pane::Displays: return displays_section();
    case Pane::MouseKeyboard: return mouse_keyboard_section(context.document, context.settings);
    case Pane::TimeDate: return time_date_section();
    // Each pane's section builder joins here as its actions are published, for example
    //   case Pane::Sound: return sound_section(context);
    // Device Privacy & Security and About publish nothing but "open".
    default:
      break;
  }
  return bare_section(pane);
}

}  // namespace actions
