// The Agent Models pane's view: the intro, the manager's state (or why it cannot be read), the
// accelerator set-up, the recommendation with its licence, one card per local model, and the
// providers. Every button writes its control in the pane's document; the controller acts on it.
#include <utility>

#include <fmt/format.h>

#include "panes/agent_models/agent_models_section.hpp"
#include "lib/control_doc.hpp"
#include "lib/ui_builders.hpp"
#include "panes/agent_models/agent_models_pane.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/progress_bar.hpp"
#include "zorv_ui/widget/stack.hpp"

namespace panes::agent_models {

namespace {

namespace w = zorv_ui::widget;
using records::AcceleratorSetupState;
using records::HardwareFit;

constexpr std::string_view kIntroTitle = "Private by design";
constexpr std::string_view kIntroText =
    "Models configured here supply inference only. They do not grant an agent access to a workspace, app, file, "
    "message, or device.";
constexpr std::string_view kUnavailableTitle = "Local model service unavailable";
constexpr std::string_view kUnavailableText =
    "Install or start zorv-model-manager to inspect hardware, install models, or manage local model lifecycle. "
    "Existing hosted providers remain available below.";
constexpr std::string_view kServiceTitle = "Local model service";

// Takes a view and copies it into an owned string, so the widget does not depend on the caller's
// text staying alive. The card headers and the progress labels both go through here, which keeps
// their size and style the same.
w::WidgetBox status_text(std::string_view status) {
  return ui::styled_text(std::string(status), ui::kTextSmall, ui::TextStyle::body);
}

// The rows are moved into a stack that becomes the card's body, so a caller's list is spent after
// this call. Push everything, the outcome slot included, before calling it.
w::WidgetBox card(std::string_view title, std::string_view status, ui::WidgetList rows) {
  return ui::card(std::string(title), status_text(status), ui::stack(std::move(rows)));
}

// The line a card keeps for what was asked of it, whether it says something or not: "Checking…",
// a refusal or a question appears there without moving a control.
w::WidgetBox card_slot(const std::shared_ptr<settings_app::OutcomeSlots>& outcomes, std::string slot,
                       std::vector<std::string> controls) {
  // The id is built while the slot name is still whole, because the next line moves the name away.
  // A slot named "x" gives the id "agent-models-status-x", so distinct slot names are what keep
  // these ids distinct.
  std::string id = "agent-models-status-" + slot;
  return settings_app::outcome_slot(outcomes, std::move(slot), std::move(controls), std::move(id));
}

// For cards with no status on their title line: the service messages, the empty model list and the
// lines about reading the providers.
w::WidgetBox plain(std::string_view title, ui::WidgetList rows) {
  return ui::card_plain(std::string(title), ui::stack(std::move(rows)));
}

// Takes ownership of the buttons and moves each one into the row in the order given, so the order
// of the caller's pushes is the order on screen. The spacer goes in last, after the buttons.
w::WidgetBox button_row(ui::WidgetList buttons) {
  auto row = std::make_unique<w::Row>();
  row->gap_horizontal = 8.0F;
  for (auto& b : buttons) row->push(std::move(b));
  row->push(std::make_unique<w::Spacer>());
  return row;
}

// A bar with its label; without a fraction the bar sweeps.
w::WidgetBox progress(std::string label, std::optional<double> fraction, bool determinate) {
  // A missing fraction becomes 0.0, so the bar has a valid value even when there is nothing to
  // measure.
  auto bar = std::make_unique<w::ProgressBar>(fraction.value_or(0.0));
  // Movement is decided by the determinate flag, not by whether a fraction was passed. A caller
  // that passes true with an empty fraction gets a still bar at 0.0.
  bar->set_animated(!determinate);
  ui::WidgetList parts;
  parts.push_back(status_text(label));
  parts.push_back(std::move(bar));
  return ui::column_with_gap(ui::kSmallStackGap, std::move(parts));
}

std::string whole_gib(std::uint16_t gib) { return fmt::format("{} GiB", gib); }

}  // namespace

// Shared by the cards for buttons that act. It takes two names: the widget id, which the outcome
// slots list, and the control id, under which the press is recorded. Two buttons may share a
// control as long as their widget ids differ.
w::WidgetBox AgentModelsPane::button(std::string id, std::string label, std::string control_id, bool enabled) {
  // The control id is the button's document key: the shared input road records a press in the
  // pane's document, where the next pass takes it.
  auto b = std::make_unique<w::Button>(std::move(id), std::move(label), std::move(control_id));
  b->set_enabled(enabled);
  return b;
}

// Call this only when the snapshot holds an accelerator set-up, as build_view checks first. The
// optional is dereferenced here without another test.
w::WidgetBox AgentModelsPane::accelerator_card() {
  const auto& setup = *m_snapshot.accelerator_setup;
  ui::WidgetList rows;
  rows.push_back(ui::info_row("Signed hardware match", setup.boot_pack_id));
  // The lambda is compiled once for each state the variant can hold, so the branches use if
  // constexpr and each reads only the members its own state has. The final else takes every state
  // not named above it, so a new state lands there and must have a message or the build fails.
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, AcceleratorSetupState::Available>) {
          rows.push_back(ui::text(
              "Zorv found a signed accelerator stack matched to this device. Setup stages a new immutable system "
              "image; it does not install a driver into the running system."));
          ui::WidgetList buttons;
          // The retry button in the last branch writes this same control, so both presses arrive
          // under one key and only the widget ids tell the two buttons apart.
          buttons.push_back(button("agent-models-accelerator-setup", "Set up accelerator",
                                         std::string(control::kAccelerator)));
          rows.push_back(button_row(std::move(buttons)));
        } else if constexpr (std::is_same_v<V, AcceleratorSetupState::Queued>) {
          // Neither this state nor staging reports a measure, so both pass no fraction and a false
          // flag, which gives the sweeping bar.
          rows.push_back(progress("Preparing accelerator support", std::nullopt, false));
          rows.push_back(ui::text(
              "The request is queued. You can leave Settings while Zorv verifies and stages the signed system image."));
        } else if constexpr (std::is_same_v<V, AcceleratorSetupState::Staging>) {
          rows.push_back(progress("Staging accelerator support", std::nullopt, false));
          rows.push_back(ui::text("Zorv is building the next boot deployment. The current desktop keeps running normally."));
        } else if constexpr (std::is_same_v<V, AcceleratorSetupState::RestartRequired>) {
          rows.push_back(ui::text(
              "Accelerator support is ready for the next boot. Restart from the system power menu when convenient; "
              "Zorv will verify the booted deployment before calling it active."));
        } else if constexpr (std::is_same_v<V, AcceleratorSetupState::Active>) {
          rows.push_back(ui::text("The signed accelerator stack is active and local model setup can use it."));
        } else {
          rows.push_back(ui::text(v.message));
          rows.push_back(ui::text(
              "Nothing was installed into the running system. Retry rechecks this device against the signed hardware "
              "policy."));
          ui::WidgetList buttons;
          buttons.push_back(button("agent-models-accelerator-retry", "Retry accelerator setup",
                                         std::string(control::kAccelerator)));
          rows.push_back(button_row(std::move(buttons)));
        }
      },
      setup.status.value);
  // Both button ids are listed though a single build draws at most one of them. The slot itself is
  // added in every state, so the card keeps its line when the buttons go away.
  rows.push_back(card_slot(outcomes(), std::string(slot::kAccelerator),
                           {"agent-models-accelerator-setup", "agent-models-accelerator-retry"}));
  return card("Accelerator support", accelerator_status_label(setup.status), std::move(rows));
}

// Has three forms: no recommendation yet, the licence question for a pending install, and the
// plain offer to set up. The hardware rows come first in each of them.
w::WidgetBox AgentModelsPane::recommendation_card() {
  const auto& hw = m_snapshot.hardware;
  const auto& rec = m_snapshot.recommendation;
  ui::WidgetList rows;
  rows.push_back(ui::info_row("Hardware fit", std::string(fit_label(hw.fit))));
  rows.push_back(ui::info_row("System memory", whole_gib(hw.memory_gib)));
  rows.push_back(ui::info_row("Accelerator", hw.accelerator));
  // The accelerator's memory and the free storage are optional readings. A missing one drops its
  // row instead of showing 0 GiB, which would read as a measured value.
  if (hw.accelerator_memory_gib) rows.push_back(ui::info_row("Accelerator memory", whole_gib(*hw.accelerator_memory_gib)));
  if (hw.free_storage_gib) rows.push_back(ui::info_row("Storage available", whole_gib(*hw.free_storage_gib)));
  rows.push_back(ui::text(hw.reason));
  ui::WidgetList buttons;
  // Without a recommendation there is no name, size or licence to show, so the card is finished
  // here. Everything after this block dereferences the recommendation freely and relies on this
  // return.
  if (!rec) {
    rows.push_back(ui::info_row("Recommended model", "Waiting for signed model catalog"));
    rows.push_back(ui::text("Setup stays disabled until the local model service reports a verified, immutable model release."));
    // Built directly, not through button(), because it has no control to write: it is disabled and
    // stands where the set-up button would be.
    auto unavailable = std::make_unique<w::Button>("agent-models-setup-unavailable", "Set up unavailable");
    unavailable->set_enabled(false);
    buttons.push_back(std::move(unavailable));
    rows.push_back(button_row(std::move(buttons)));
    // The slot is kept with no buttons to its name, so a message for this card still has a place
    // while no model is recommended.
    rows.push_back(card_slot(outcomes(), std::string(slot::kRecommendation), {}));
    return card("Recommended for this device", "Service unavailable", std::move(rows));
  }
  rows.push_back(ui::info_row("Recommended model", rec->name));
  rows.push_back(ui::text(rec->description));
  // The question is shown only while the pending install names the model recommended now. If the
  // recommendation changes from one id to another in between, the comparison fails and the card
  // returns to the plain offer, so nobody accepts terms for a model that is no longer the one
  // displayed.
  if (m_pending_install == rec->id) {
    rows.push_back(ui::info_row("Download", gib_text(rec->download_bytes)));
    rows.push_back(ui::info_row("Storage after install", gib_text(rec->installed_bytes)));
    rows.push_back(ui::info_row("Source", rec->source));
    rows.push_back(ui::info_row("Pinned revision", rec->revision));
    rows.push_back(ui::info_row("License", rec->license));
    rows.push_back(ui::text(fmt::format("By continuing, you accept the model license at {}. Zorv downloads the pinned "
                                        "snapshot once and keeps inference on this device.",
                                        rec->license_url)));
    // Accepting and cancelling write different controls from the first set-up press, so a single
    // press of "Set up on this device" cannot count as accepting the license.
    buttons.push_back(button("agent-models-confirm-install", "Accept license & download", std::string(control::kConfirm)));
    buttons.push_back(button("agent-models-cancel-install", "Cancel", std::string(control::kCancel)));
  } else {
    // No accelerator set-up in the snapshot counts as ready, since there is nothing to wait for.
    // If there is one, only the active state will do: queued, staging and restart required all
    // give false, and so does a failed set-up.
    const bool accelerator_ready =
        !m_snapshot.accelerator_setup ||
        std::holds_alternative<AcceleratorSetupState::Active>(m_snapshot.accelerator_setup->status.value);
    // Both conditions must hold for the button to be enabled. Unsupported hardware keeps it
    // disabled even with an active accelerator, and supported hardware still waits for a set-up
    // that is under way.
    buttons.push_back(button("agent-models-setup-local", "Set up on this device", std::string(control::kSetup),
                             hw.fit != HardwareFit::unsupported && accelerator_ready));
  }
  rows.push_back(button_row(std::move(buttons)));
  // Lists the buttons of both forms: either the confirm and cancel pair is on screen or the set-up
  // button is, never all three.
  rows.push_back(card_slot(outcomes(), std::string(slot::kRecommendation),
                           {"agent-models-confirm-install", "agent-models-cancel-install", "agent-models-setup-local"}));
  return card("Recommended for this device", fit_label(hw.fit), std::move(rows));
}

// Two names for the model are in play. The key goes into the control ids, while the package id is
// matched against the pending removal and names the outcome slot. Swapping them would detach the
// buttons or the message from this model.
w::WidgetBox AgentModelsPane::model_card(const InstalledLocalModel& model, const std::string& key) {
  const auto& pkg = model.package;
  ui::WidgetList rows;
  rows.push_back(ui::info_row("Status", std::string(phase_label(model.phase))));
  rows.push_back(ui::info_row("Storage", gib_text(pkg.installed_bytes)));
  rows.push_back(ui::info_row("License", pkg.license));
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // A download is drawn as determinate whatever phase_progress returns, so with no fraction
        // the bar stands still at zero.
        if constexpr (std::is_same_v<V, LocalModelPhase::Downloading>) {
          rows.push_back(progress("Downloading " + pkg.name, phase_progress(model.phase), true));
          rows.push_back(ui::text(fmt::format("{} of {} downloaded \u00b7 safe to leave this page",
                                              gib_text(v.downloaded_bytes), gib_text(v.total_bytes))));
        } else if constexpr (std::is_same_v<V, LocalModelPhase::Installing>) {
          // The flag follows the percent itself: an install that reports one gets a still bar at
          // that point, and one that reports none gets the sweeping bar.
          rows.push_back(progress("Installing " + pkg.name, phase_progress(model.phase), v.percent.has_value()));
          rows.push_back(ui::text(v.message));
        } else if constexpr (std::is_same_v<V, LocalModelPhase::Ready>) {
          rows.push_back(ui::text(v.running ? "Available to agents through the local Zorv gateway. Workspace "
                                              "permissions still apply to every task."
                                            : "Installed and verified. Start it when you want agents to use it; "
                                              "stopped models consume no accelerator memory."));
        } else {
          // Reached by any phase not named above, so each of those must carry a message.
          rows.push_back(ui::text(v.message));
          rows.push_back(ui::text("Retry resumes verified files where possible. Remove clears this model's local snapshot."));
        }
      },
      model.phase.value);
  const auto actions = offered_actions(model.phase);
  // Declared outside the block because the slot at the end needs it either way. When the phase
  // offers no actions it stays empty and the slot is still added.
  std::vector<std::string> button_ids;
  if (!actions.empty()) {
    ui::WidgetList buttons;
    for (const LifecycleAction action : actions) {
      // The key is part of the control id, so the same action on two models writes two different
      // controls.
      const std::string control_id = model_control(key, action);
      // True for the remove action of the one model whose removal is pending. That model's card
      // then shows Cancel followed by "Confirm remove", while its other actions and the other
      // models' cards keep their usual buttons.
      const bool confirming = action == LifecycleAction::remove && m_pending_removal == pkg.id;
      if (confirming) {
        // The question's first stop removes nothing; like the removal, it takes no press the
        // person made before the question was shown.
        const std::string cancel = cancel_removal_control(key);
        // The id is stored first and then read back through back(). button() takes it by value, so
        // later growth of the vector cannot disturb the widget's copy.
        button_ids.push_back(fmt::format("agent-models-cancel-{}", cancel));
        buttons.push_back(w::press_guarded(button(button_ids.back(), "Cancel", cancel)));
      }
      button_ids.push_back(fmt::format("agent-models-{}-{}", lifecycle_action_id(action), control_id));
      // The confirming button keeps the widget id and control of the plain remove button; only its
      // label and the press guard differ. What a press means therefore depends on whether the
      // removal was already pending.
      auto pressed = button(button_ids.back(),
                            confirming ? "Confirm remove" : std::string(lifecycle_action_label(action)), control_id);
      buttons.push_back(confirming ? w::press_guarded(std::move(pressed)) : std::move(pressed));
    }
    rows.push_back(button_row(std::move(buttons)));
  }
  // The model's own line, under its buttons: what was asked of it, and its removal's question.
  rows.push_back(card_slot(outcomes(), slot::model(pkg.id), std::move(button_ids)));
  return card(pkg.name, phase_label(model.phase), std::move(rows));
}

// Builds the whole pane afresh from the current members. The introduction comes first, then the
// manager's part in one of three forms, then the providers, which do not depend on how the
// manager's part turned out.
w::WidgetBox AgentModelsPane::build_view() {
  ui::WidgetList cards;
  {
    ui::WidgetList rows;
    rows.push_back(ui::text(std::string(kIntroText)));
    rows.push_back(ui::info_row("Local inference", "Loopback-only Zorv model gateway"));
    rows.push_back(ui::info_row("Downloads", "Explicit, pinned, and visible here"));
    // What concerns the manager itself, or a request whose card is not shown, on this card's title
    // line: the first card is always there, so nothing moves when it speaks.
    cards.push_back(ui::card(std::string(kIntroTitle),
                             settings_app::outcome_header(outcomes(), std::string(slot::kService), {},
                                                          "agent-models-status-service"),
                             ui::stack(std::move(rows))));
  }

  // The order of these tests matters: while loading, availability is not yet known, so the
  // unavailable text must not appear. The snapshot is read only in the last branch, once the
  // manager has answered.
  if (loading()) {
    ui::WidgetList rows;
    // "Checking…" until the first reading is in; what could not be read, with Refresh, if it failed.
    rows.push_back(part_line(text::kManagerPart));
    cards.push_back(plain(kServiceTitle, std::move(rows)));
  } else if (!m_available) {
    ui::WidgetList rows;
    rows.push_back(ui::text(std::string(kUnavailableText)));
    cards.push_back(plain(kUnavailableTitle, std::move(rows)));
  } else {
    if (m_snapshot.accelerator_setup) cards.push_back(accelerator_card());
    cards.push_back(recommendation_card());
    if (m_snapshot.models.empty()) {
      ui::WidgetList rows;
      rows.push_back(ui::text(
          "No local models are installed. Setup shows the download, storage, source, revision, and license before "
          "anything changes."));
      cards.push_back(plain("Models on this device", std::move(rows)));
    } else {
      // Key i belongs to model i, so the list given to model_keys must be the same one, in the
      // same order, that the loop indexes. The loop runs over the keys and uses their index on the
      // models without a bounds check.
      const auto keys = model_keys(m_snapshot.models);
      for (std::size_t i = 0; i < keys.size(); ++i) cards.push_back(model_card(m_snapshot.models[i], keys[i]));
    }
  }

  // Providers never read are not listed, and no button offers a change over a file not seen.
  if (!part(text::kProvidersPart).read) {
    // Returning from here also skips the bookkeeping below: the drawn change count and the removal
    // question stay as they were until the providers have been read.
    ui::WidgetList rows;
    rows.push_back(part_line(text::kProvidersPart));
    cards.push_back(plain(text::kProvidersTitle, std::move(rows)));
    return ui::section_stack(std::move(cards));
  }
  // The providers' buttons need only the provider actions, which come from the stored file: the
  // section is built without a manager reading, so a rebuild never waits on the manager.
  m_provider_changes_drawn = m_shared->provider_changes_ended;
  const ProviderConfig& config = m_config;
  // The manager's reading is passed as an error holding the "checking" text, which takes the place
  // of a real one and lets the section be built at once.
  const actions::Resource section =
      actions::agent_models_section_from(config, std::unexpected(std::string(text::kChecking)));
  const KeyCard keys{.stored = m_stored_keys, .under_way = m_shared->key_change, .presses = m_key_presses};
  // The predicate says whether a profile with that id is still in the configuration, so a question
  // about a removed provider can be told from a live one. This runs before the details below read
  // m_removal_question; moved after them, they would carry the earlier question.
  take_removal_question([&](std::string_view id) {
    return std::ranges::any_of(config.profiles, [&](const ProviderProfile& p) { return p.id == id; });
  });
  const DetailsCard details{
      .saving = m_shared->details_saving, .presses = m_details_presses, .removal_question = m_removal_question};
  // The text buffers come from the shared state, not from this call, so they outlast the widgets
  // that each rebuild replaces.
  cards.push_back(build_providers_section(config, section, *m_shared->buffers, details, keys, outcomes()));
  // A file read before but not now keeps its providers, and says why beneath them.
  if (part(text::kProvidersPart).failure) {
    // Unlike the early return above, this adds a card after the provider section instead of
    // replacing it. Both use the same title and the same line for the providers part.
    ui::WidgetList rows;
    rows.push_back(part_line(text::kProvidersPart));
    cards.push_back(plain(text::kProvidersTitle, std::move(rows)));
  }
  return ui::section_stack(std::move(cards));
}

}  // namespace panes::agent_models
