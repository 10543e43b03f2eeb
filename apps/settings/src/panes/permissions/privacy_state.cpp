// The pane's widget: it reads the workspace access record when built, gathers the privacy status
// and the security facts on workers, and builds its content again as each answer arrives.
#include <utility>

#include "os_actions/tool_intent.hpp"
#include "panes/permissions/privacy_pane.hpp"
#include "pane_support/workers.hpp"
#include "settings_store/paths.hpp"

namespace panes::permissions {

namespace w = zorv_ui::widget;

namespace {

// Runs `gather` on a worker and answers the channel its result arrives on; a gathering that
// throws sends `failed` (what nothing could be learnt shows as).
template <class Message, class Gather>
std::optional<base::Receiver<Message>> start(const JobRunner& run_job, Gather gather, Message failed) {
  if (!run_job) return std::nullopt;
  auto [tx, rx] = base::channel<Message>();
  auto job = [tx = std::move(tx), gather = std::move(gather), failed = std::move(failed)]() mutable {
    settings_app::workers::run_one_shot<Message>(tx, gather, [&](const std::string&) { return failed; });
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

}  // namespace

PrivacySources PrivacySources::system() {
  return PrivacySources{
      .state_path = [] { return settings_store::config_path(kStateFile); },
      .status = [] { return os_actions::privacy::get_privacy_status(); },
      .run = &run_status_command,
      .efivars = std::filesystem::path(std::string(kEfivars)),
      .open_access =
          [] {
            // What the tool does is its own; a tool that cannot be opened leaves no message here.
            (void)os_actions::tool_intent::open_tool(os_actions::tool_intent::ToolIntent::workspace_access());
          },
      .run_job = settings_app::worker_runner(),
  };
}

PrivacyView::PrivacyView(PrivacySources sources) : m_sources(std::move(sources)) {
  m_facts.access = read_workspace_access(m_sources.state_path ? m_sources.state_path() : std::nullopt);
  m_status_rx = start<privacy::PrivacyStatus>(m_sources.run_job, [status = m_sources.status] {
    return status ? status() : privacy::PrivacyStatus{};
  }, privacy::PrivacyStatus{});
  if (!m_status_rx) m_facts.status = privacy::PrivacyStatus{};
  m_security_rx = start<SecurityFacts>(m_sources.run_job, [run = m_sources.run, efivars = m_sources.efivars] {
    if (!run) return SecurityFacts{};
    return gather_security_facts(run, efivars);
  }, SecurityFacts{});
  if (!m_security_rx) m_facts.security = SecurityFacts{};
}

void PrivacyView::receive() {
  bool changed = take(m_status_rx, m_facts.status, privacy::PrivacyStatus{});
  changed = take(m_security_rx, m_facts.security, SecurityFacts{}) || changed;
  if (changed) request_rebuild();
}

void PrivacyView::sync(w::SyncContext& ctx) {
  receive();
  sync_view(ctx);
}

w::WidgetBox PrivacyView::build_view() { return privacy_content(m_facts, m_sources.open_access); }

w::WidgetBox build_privacy_view(PrivacySources sources) { return std::make_unique<PrivacyView>(std::move(sources)); }

w::WidgetBox build_privacy_view() { return build_privacy_view(PrivacySources::system()); }

}  // namespace panes::permissions
