// The pane's widget: it reads the workspace access record when built, gathers the privacy status
// and the security facts on workers, and builds its content again as each answer arrives.
#include <utility>

#include "os_actions/tool_intent.hpp"
#include "pane_support/backend_choice.hpp"
#include "panes/permissions/privacy_pane.hpp"
#include "pane_support/workers.hpp"
#include "settings_store/paths.hpp"

namespace panes::permissions {

namespace w = zorv_ui::widget;

namespace {

// Runs `gather` on a worker and answers the channel its result arrives on; a gathering that
// throws sends what `failed` makes of its text (what nothing could be learnt shows as).
template <class Message, class Gather, class Failed>
std::optional<base::Receiver<Message>> start(const JobRunner& run_job, Gather gather, Failed failed) {
  if (!run_job) return std::nullopt;
  auto [tx, rx] = base::channel<Message>();
  auto job = [tx = std::move(tx), gather = std::move(gather), failed = std::move(failed)]() mutable {
    settings_app::workers::run_one_shot<Message>(tx, gather, failed);
  };
  if (!run_job(std::move(job))) return std::nullopt;
  return std::move(rx);
}

// Takes the answer when it is there: true once the channel is done with. A worker that ended
// without a word (it could not run the job) counts as `silent`.
template <class Message>
bool take(std::optional<base::Receiver<Message>>& rx, std::optional<Message>& into, const Message& silent) {
  if (!rx) return false;
  auto message = rx->try_recv();
  if (message) {
    into = std::move(*message);
  } else if (message.error() == base::RecvError::disconnected) {
    into = silent;
  } else {
    return false;
  }
  rx.reset();
  return true;
}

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
      .open_access =
          [] {
            // What the tool does is its own; a tool that cannot be opened leaves no message here.
            // Opening it starts another program (on the simulated device, a change of the
            // device): on a worker.
            (void)settings_app::workers::spawn(std::nullopt, [] {
              (void)os_actions::tool_intent::open_tool(os_actions::tool_intent::ToolIntent::workspace_access());
            });
          },
      .run_job = settings_app::worker_runner(),
  };
}

PrivacyView::PrivacyView(PrivacySources sources)
    : m_sources(std::move(sources)), m_microphone(m_sources.reread_after) {
  m_facts.access = read_workspace_access(m_sources.state_path ? m_sources.state_path() : std::nullopt);
  start_status(false);
  m_security_rx = start<SecurityFacts>(m_sources.run_job, [run = m_sources.run, efivars = m_sources.efivars] {
    if (!run) return SecurityFacts{};
    return gather_security_facts(run, efivars);
  }, [](const std::string&) { return SecurityFacts{}; });
  if (!m_security_rx) m_facts.security = SecurityFacts{};
}

void PrivacyView::start_status(bool again) {
  m_microphone.started();
  m_status_rx = start<privacy::PrivacyStatus>(
      m_sources.run_job,
      [status = m_sources.status, ask = m_sources.ask_audio_again, absent = m_sources.audio_absent, again] {
        if (again && ask) ask();
        privacy::PrivacyStatus read = status ? status() : not_gathered("no privacy source");
        // An audio server found absent is the truer reason than "none answers".
        if (read.microphone_unread && absent) {
          if (auto why = absent()) read.microphone_unread = std::move(*why);
        }
        return read;
      },
      [](const std::string& why) { return not_gathered("the reading failed: " + why); });
  if (!m_status_rx) {
    m_facts.status = not_gathered("the reading could not be started");
    m_microphone.ended(false);
    request_rebuild();
  }
}

void PrivacyView::receive() {
  const bool status_came = take(m_status_rx, m_facts.status, not_gathered("the reading stopped unexpectedly"));
  if (status_came) m_microphone.ended(!m_facts.status->microphone_unread);
  const bool security_came = take(m_security_rx, m_facts.security, SecurityFacts{});
  if (status_came || security_came) request_rebuild();
}

void PrivacyView::sync(w::SyncContext& ctx) {
  receive();
  if (m_microphone.start_if_due()) start_status(true);
  sync_view(ctx);
}

std::optional<w::Deadline> PrivacyView::next_wake_deadline() const {
  return settings_app::earlier(PaneWidget::next_wake_deadline(), m_microphone.deadline());
}

w::WidgetBox PrivacyView::build_view() { return privacy_content(m_facts, m_sources.open_access); }

w::WidgetBox build_privacy_view(PrivacySources sources) { return std::make_unique<PrivacyView>(std::move(sources)); }

w::WidgetBox build_privacy_view() { return build_privacy_view(PrivacySources::system()); }

}  // namespace panes::permissions
