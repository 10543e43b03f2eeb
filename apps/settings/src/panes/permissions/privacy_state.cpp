// The pane's widget: it declares its parts (the camera, the microphone, the security facts and the
// workspace access record), which the pane base reads on its work place, and builds its content
// again as each answer arrives.
#include <atomic>
#include <expected>
#include <memory>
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

using StatusRead = std::expected<privacy::PrivacyStatus, std::string>;

}  // namespace

PrivacySources PrivacySources::system() {
  return PrivacySources{
      .state_path = [] { return settings_store::config_path(kStateFile); },
      .status = [](os_actions::privacy::Side side) { return os_actions::privacy::get_side_status(side); },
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

PrivacyView::PrivacyView(PrivacySources sources) : m_sources(std::move(sources)) {
  using settings_app::PartSpec;
  // The camera's facts come from the kernel whatever the audio server does; the microphone's part
  // reads the audio server's side alone.
  add_part<PrivacyView>(
      PartSpec{.id = std::string(kCameraPart), .what = std::string(kCameraWhat), .service = {}},
      [status = m_sources.status]() -> StatusRead {
        if (!status) return std::unexpected(std::string("no privacy source"));
        return status(privacy::Side::camera);
      },
      [](privacy::PrivacyStatus read, PrivacyView& pane, collab_doc::Document&) { pane.m_facts.camera = std::move(read); });
  // A microphone the audio server did not answer for is not read: neither absent nor unmuted.
  // Asked again, the audio server is asked again first when it was found absent.
  add_part<PrivacyView>(
      PartSpec{.id = std::string(kMicrophonePart), .what = std::string(kMicrophoneWhat), .service = {}},
      [status = m_sources.status, ask = m_sources.ask_audio_again, absent = m_sources.audio_absent,
       asked = std::make_shared<std::atomic<bool>>(false)]() -> StatusRead {
        if (asked->exchange(true) && ask) ask();
        if (!status) return std::unexpected(std::string("no privacy source"));
        privacy::PrivacyStatus read = status(privacy::Side::microphone);
        if (!read.microphone_unread) return read;
        // An audio server found absent is the truer reason than "none answers".
        if (absent) {
          if (auto why = absent()) return std::unexpected(std::move(*why));
        }
        return std::unexpected(std::move(*read.microphone_unread));
      },
      [](privacy::PrivacyStatus read, PrivacyView& pane, collab_doc::Document&) {
        pane.m_facts.microphone = std::move(read);
      });
  // Each fact a command could not answer is drawn "Unavailable": that is what this device tells.
  add_part<PrivacyView>(
      PartSpec{.id = std::string(kSecurityPart), .what = std::string(kSecurityWhat), .service = {}},
      [run = m_sources.run, efivars = m_sources.efivars]() -> std::expected<SecurityFacts, std::string> {
        if (!run) return SecurityFacts{};
        return gather_security_facts(run, efivars);
      },
      [](SecurityFacts facts, PrivacyView& pane, collab_doc::Document&) { pane.m_facts.security = facts; });
  add_part<PrivacyView>(
      PartSpec{.id = std::string(kAccessPart), .what = std::string(kAccessWhat), .service = {}},
      [path = m_sources.state_path] { return load_workspace_access(path ? path() : std::nullopt); },
      [](std::optional<AccessOverview> access, PrivacyView& pane, collab_doc::Document&) {
        pane.m_facts.access = std::move(access);
      });
}

bool PrivacyView::checking() const {
  for (const std::string_view id : {kCameraPart, kMicrophonePart, kSecurityPart, kAccessPart}) {
    if (part(id).reading) return true;
  }
  return false;
}

void PrivacyView::sync(w::SyncContext& ctx) { sync_view(ctx); }

PartShown PrivacyView::shown(std::string_view id) {
  const settings_app::PartState& state = part(id);
  PartShown out{.read = state.read, .failure = state.failure, .line = nullptr};
  if (state.failure) out.line = part_line(id);
  return out;
}

w::WidgetBox PrivacyView::build_view() {
  // Opening the tool starts another program (on the simulated device, a change of the device): a
  // task of the pane's work place.
  PartsShown parts{.camera = shown(kCameraPart),
                   .microphone = shown(kMicrophonePart),
                   .security = shown(kSecurityPart),
                   .access = shown(kAccessPart)};
  return privacy_content(
      m_facts,
      [this] {
    if (!m_sources.open_access) return;
    work().task<PrivacyView>(
        [open = m_sources.open_access]() -> std::expected<void, std::string> {
          open();
          return {};
        },
        [](std::expected<void, std::string>, PrivacyView&, collab_doc::Document&) {});
      },
      std::move(parts));
}

w::WidgetBox build_privacy_view(PrivacySources sources) { return std::make_unique<PrivacyView>(std::move(sources)); }

w::WidgetBox build_privacy_view() { return build_privacy_view(PrivacySources::system()); }

}  // namespace panes::permissions
