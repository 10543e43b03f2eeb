// The pane's widget: it reads the workspace access record when built, gathers the privacy status
// and the security facts as readings of its work place, and builds its content again as each
// answer arrives.
#include <expected>
#include <string>
#include <utility>

#include "os_actions/tool_intent.hpp"
#include "pane_support/backend_choice.hpp"
#include "panes/permissions/privacy_pane.hpp"
#include "pane_support/work_place.hpp"
#include "settings_store/paths.hpp"

namespace panes::permissions {

namespace w = zorv_ui::widget;

namespace {

// How long a reading waits for the audio server's choice it asked for again: its probe's own
// limit and a margin.
constexpr std::chrono::seconds kAudioChoiceWait{5};

// What a status that could not be gathered at all says of the microphone.
privacy::PrivacyStatus not_gathered(std::string why) {
  privacy::PrivacyStatus status;
  status.microphone_unread = std::move(why);
  return status;
}

}  // namespace

PrivacySources PrivacySources::system() {
  return PrivacySources{
      .state_path = [] { return settings_store::config_path(kStateFile); },
      .status = [] { return os_actions::privacy::get_privacy_status(); },
      .ask_audio_again =
          [] {
            namespace choice = settings_app::backend_choice;
            if (choice::outcome_of(choice::Backend::audio) != choice::Outcome::unavailable) return;
            if (choice::probe_again(settings_app::Pane::Permissions)) {
              (void)choice::wait_for_pane(settings_app::Pane::Permissions, kAudioChoiceWait);
            }
          },
      .audio_absent =
          [] {
            return settings_app::backend_choice::unavailable_reason(settings_app::backend_choice::Backend::audio);
          },
      .run = &run_status_command,
      .efivars = std::filesystem::path(std::string(kEfivars)),
      // What the tool does is its own; a tool that cannot be opened leaves no message here.
      .open_access =
          [] { (void)os_actions::tool_intent::open_tool(os_actions::tool_intent::ToolIntent::workspace_access()); },
  };
}

PrivacyView::PrivacyView(PrivacySources sources)
    : m_sources(std::move(sources)), m_microphone(m_sources.reread_after) {
  m_facts.access = read_workspace_access(m_sources.state_path ? m_sources.state_path() : std::nullopt);
  start_status(false);
  start_security();
}

void PrivacyView::start_status(bool again) {
  m_microphone.started();
  m_status_reading = true;
  using Read = std::expected<privacy::PrivacyStatus, std::string>;
  work().reading<PrivacyView>(
      [status = m_sources.status, ask = m_sources.ask_audio_again, absent = m_sources.audio_absent, again]() -> Read {
        if (again && ask) ask();
        privacy::PrivacyStatus read = status ? status() : not_gathered("no privacy source");
        // An audio server found absent is the truer reason than "none answers".
        if (read.microphone_unread && absent) {
          if (auto why = absent()) read.microphone_unread = std::move(*why);
        }
        return read;
      },
      [](Read read, settings_app::WorkPlace::Mark, PrivacyView& pane, collab_doc::Document&) {
        pane.m_status_reading = false;
        pane.m_facts.status = read ? std::move(*read) : not_gathered("the reading failed: " + read.error());
        pane.m_microphone.ended(!pane.m_facts.status->microphone_unread);
        pane.request_rebuild();
      });
}

void PrivacyView::start_security() {
  m_security_reading = true;
  using Read = std::expected<SecurityFacts, std::string>;
  work().reading<PrivacyView>(
      [run = m_sources.run, efivars = m_sources.efivars]() -> Read {
        if (!run) return SecurityFacts{};
        return gather_security_facts(run, efivars);
      },
      [](Read read, settings_app::WorkPlace::Mark, PrivacyView& pane, collab_doc::Document&) {
        pane.m_security_reading = false;
        // What could not be learnt is drawn as such.
        pane.m_facts.security = read.value_or(SecurityFacts{});
        pane.request_rebuild();
      });
}

void PrivacyView::sync(w::SyncContext& ctx) {
  sync_view(ctx);
  // After the answers this pass took: a microphone left unread is read again once it is due.
  if (m_microphone.start_if_due()) start_status(true);
}

std::optional<w::Deadline> PrivacyView::next_wake_deadline() const {
  return settings_app::earlier(PaneWidget::next_wake_deadline(), m_microphone.deadline());
}

w::WidgetBox PrivacyView::build_view() {
  // Opening the tool starts another program (on the simulated device, a change of the device): a
  // task of the pane's work place.
  return privacy_content(m_facts, [this] {
    if (!m_sources.open_access) return;
    work().task<PrivacyView>(
        [open = m_sources.open_access]() -> std::expected<void, std::string> {
          open();
          return {};
        },
        [](std::expected<void, std::string>, PrivacyView&, collab_doc::Document&) {});
  });
}

w::WidgetBox build_privacy_view(PrivacySources sources) { return std::make_unique<PrivacyView>(std::move(sources)); }

w::WidgetBox build_privacy_view() { return build_privacy_view(PrivacySources::system()); }

}  // namespace panes::permissions
