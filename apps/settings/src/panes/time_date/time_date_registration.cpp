/*
 * Gives the shell one record that joins the pane to its catalogue section, its loader and a probe
 * for the time service. When timedatectl answers, the probe installs a timedatectl-backed service
 * for the whole process and reports its name; otherwise it installs nothing and returns the
 * reason.
 */
#include "panes/time_date/time_date_registration.hpp"

#include <array>
#include <chrono>
#include <memory>
#include <string_view>

#include "base/programs.hpp"
#include "os_actions/timedatectl_time.hpp"
#include "pane_support/backend_choice.hpp"
#include "panes/time_date/time_date_pane.hpp"
#include "panes/time_date/time_date_section.hpp"

namespace panes::time_date {
namespace {

constexpr std::string_view kTimeSubject = "time";

settings_app::backend_choice::Found probe_time_service() {
  // The probe's command limit applies to this question only: the object installed below is
  // default-constructed and does not receive it.
  if (!os_actions::time::timedatectl_answers(os_actions::time::TimedatectlTime::system_runner(
          programs::path("timedatectl"), settings_app::backend_choice::kProbeCommandLimit))) {
    return std::unexpected(std::string("timedatectl does not answer with a time zone"));
  }
  os_actions::time::install(std::make_shared<os_actions::time::TimedatectlTime>());
  return std::string("timedatectl");
}

constexpr std::array<settings_app::backend_choice::Probe, 1> kTimeDateProbes = {{
    {.backend = settings_app::backend_choice::Backend::time, .subject = kTimeSubject, .choose = &probe_time_service},
}};

actions::Resource time_date_pane_section(const actions::SectionContext&) { return actions::time_date_section(); }

zorv_ui::widget::WidgetBox load_time_date_pane(const settings_app::PaneCells&, std::optional<float>) {
  return TimeDatePane::create();
}

}  // namespace

actions::PaneRegistration registration() {
  return {.pane = settings_app::Pane::TimeDate,
          .section = &time_date_pane_section,
          .load = &load_time_date_pane,
          .probes = kTimeDateProbes};
}

}  // namespace panes::time_date
