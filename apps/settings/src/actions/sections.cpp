#include "actions/sections.hpp"

#include "actions/sound_section.hpp"

namespace actions {

Resource bare_section(Pane pane) {
  return Resource(section_id(pane), std::string(section_kind(pane)), std::string(settings_app::title(pane)));
}

Resource build_section(Pane pane, const SectionContext& context) {
  (void)context;
  switch (pane) {
    case Pane::Sound: return sound_section();
    // Each pane's section builder joins here as its actions are published, for example
    //   case Pane::Sound: return sound_section(context);
    // Device Privacy & Security and About publish nothing but "open".
    default:
      break;
  }
  return bare_section(pane);
}

}  // namespace actions
