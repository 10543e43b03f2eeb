// The providers card of the Agent Models pane: one block per hosted or private-network provider
// with its form, protocol, switch, removal, API key and default. Built from the stored
// configuration each time; what is typed lives in the pane's buffers, so a rebuild keeps it.
#include <utility>

#include "lib/bound_action.hpp"
#include "panes/agent_models/agent_models_section.hpp"
#include "lib/control_button.hpp"
#include "lib/ui_builders.hpp"
#include "pane_support/status_slot.hpp"
#include "panes/agent_models/agent_models_pane.hpp"
#include "zorv_ui/text_input/text_input.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/stack.hpp"

namespace panes::agent_models {

namespace {

namespace w = zorv_ui::widget;
using agent_provider_config::ProviderKind;
using w::text_input::InputKind;
using w::text_input::TextInput;

constexpr float kButtonGap = 8.0F;
constexpr std::string_view kEndpointExample = "https://api.example.com/v1";
constexpr std::string_view kKeyStored = "API key is stored in the Zorv vault.";
constexpr std::string_view kNoKeyStored = "No API key stored.";

// A button bound to the provider action of the section (on the profile's item when `profile_id`
// is given); shown disabled when the section does not publish that action.
w::WidgetBox provider_action_button(const actions::Resource& section, std::optional<std::string_view> profile_id,
                                    std::string_view action_id, std::string id, std::string label) {
  auto button = std::make_unique<w::Button>(std::move(id), std::move(label));
  if (auto binding = actions::bind_agent_provider_action(section, profile_id, action_id)) {
    button->on_action(ui::bound(*binding));
  } else {
    button->set_enabled(false);
  }
  return button;
}

w::WidgetBox field(const TextCell& cell, std::string id, std::string placeholder) {
  auto input = TextInput::from_state(cell);
  input->with_id(std::move(id)).with_placeholder(std::move(placeholder));
  return input;
}

w::WidgetBox row(ui::WidgetList items, bool gaps) {
  auto r = std::make_unique<w::Row>();
  r->gap_horizontal = gaps ? kButtonGap : ui::kRowGap;
  for (auto& item : items) r->push(std::move(item));
  r->push(std::make_unique<w::Spacer>());
  return r;
}

void add_profile(ui::WidgetList& rows, const ProviderConfig& config, const ProviderProfile& p,
                 const actions::Resource& section, ProviderBuffers& buffers, const DetailsCard& details,
                 const KeyCard& keys, const std::shared_ptr<settings_app::OutcomeSlots>& outcomes) {
  const std::string& id = p.id;
  rows.push_back(ui::info_row(p.display_label(), std::string(agent_provider_config::kind_text(p.kind))));

  const auto form = buffers.form_for(p);
  rows.push_back(field(form->name, "agent-models-label-" + id, "Provider name"));
  rows.push_back(field(form->endpoint, "agent-models-url-" + id, std::string(kEndpointExample)));
  rows.push_back(field(form->model, "agent-models-model-" + id, "Model ID"));

  const auto other = p.protocol == ProviderProtocol::anthropic ? ProviderProtocol::openai_compatible
                                                                : ProviderProtocol::anthropic;
  ui::WidgetList edit;
  // The press only leaves the save for the pane, which runs it on its worker.
  const bool saving = details.saving == id;
  // Every button of the row that changes its label keeps the width of its widest one, so a save
  // under way or a switch that changed moves no button under the pointer.
  auto save_button = std::make_unique<w::Button>("agent-models-save-provider-" + id,
                                                 saving ? std::string(text::kSavingDetails) : std::string("Save details"));
  save_button->with_label_room({"Save details", std::string(text::kSavingDetails)});
  auto save = ui::bind_control_button(std::move(save_button),
                                      [presses = details.presses, press = DetailsPress{id, form}] { (void)presses.set(press); });
  save->set_enabled(!details.saving.has_value());
  edit.push_back(std::move(save));
  const auto with_room = [](w::WidgetBox box, std::vector<std::string> labels) {
    if (auto* b = dynamic_cast<w::Button*>(box.get())) b->with_label_room(std::move(labels));
    return box;
  };
  const auto use = [](ProviderProtocol protocol) {
    return "Use " + std::string(agent_provider_config::protocol_text(protocol));
  };
  edit.push_back(with_room(provider_action_button(section, id, "set-protocol", "agent-models-protocol-" + id, use(other)),
                           {use(ProviderProtocol::anthropic), use(ProviderProtocol::openai_compatible)}));
  edit.push_back(with_room(provider_action_button(section, id, p.enabled ? "disable" : "enable",
                                                  "agent-models-enabled-" + id, p.enabled ? "Disable" : "Enable"),
                           {"Disable", "Enable"}));
  const std::string remove_id = "agent-models-remove-provider-" + id;
  if (details.removal_question.get() == id) {
    // The question's first stop removes nothing; both take no press the person made before the
    // question was shown (the second press of a double-click on "Remove provider").
    auto cancel = ui::bind_control_button(std::make_unique<w::Button>("agent-models-keep-provider-" + id, "Cancel"),
                                          [question = details.removal_question] { (void)question.set(std::nullopt); });
    edit.push_back(w::press_guarded(std::move(cancel)));
    edit.push_back(w::press_guarded(provider_action_button(section, id, "remove", remove_id, "Confirm remove")));
  } else {
    // Only a removal the section offers is asked about.
    auto ask = ui::bind_control_button(std::make_unique<w::Button>(remove_id, "Remove provider"),
                                       [question = details.removal_question, id] { (void)question.set(id); });
    ask->set_enabled(actions::bind_agent_provider_action(section, id, "remove").has_value());
    edit.push_back(std::move(ask));
  }
  rows.push_back(row(std::move(edit), true));
  // The provider's last outcome (its details, its key, or a refusal of one of its buttons) lies
  // right under its buttons, on a line kept for it, so it is seen where the press was made and
  // moves nothing when it comes.
  rows.push_back(settings_app::outcome_slot(
      outcomes, slot::provider(id),
      {"agent-models-save-provider-" + id, "agent-models-protocol-" + id, "agent-models-enabled-" + id,
       "agent-models-remove-provider-" + id, "agent-models-set-api-key-" + id, "agent-models-remove-api-key-" + id,
       "agent-models-default-" + id},
      "agent-models-outcome-" + id));
  rows.push_back(ui::info_row("Protocol", std::string(agent_provider_config::protocol_text(p.protocol))));

  // The key store's last answer; a change under way is shown instead, and every key button
  // waits for it.
  const auto stored = keys.stored.find(id);
  const bool has_key = stored != keys.stored.end() && stored->second;
  const bool waiting = keys.under_way.has_value();
  auto key_input = TextInput::local();
  key_input->with_external_buffer(buffers.key_for(id))
      .with_id("agent-models-api-key-" + id)
      .with_kind(InputKind::password)
      .with_placeholder("API key (stored in Zorv vault)");
  auto key_button = [&](std::string button_id, std::string label, KeyChangeKind kind) {
    // The press only leaves the change for the pane: the key store is asked on its worker.
    KeyPress press{KeyChange{kind, id}, kind == KeyChangeKind::save ? buffers.key_for(id) : base::SecretBuffer()};
    auto made = std::make_unique<w::Button>(std::move(button_id), std::move(label));
    if (kind == KeyChangeKind::save) made->with_label_room({"Save key", "Replace key"});
    auto button = ui::bind_control_button(std::move(made), [presses = keys.presses, press] { (void)presses.set(press); });
    button->set_enabled(!waiting);
    return w::WidgetBox(std::move(button));
  };
  ui::WidgetList key_row;
  key_row.push_back(std::move(key_input));
  key_row.push_back(key_button("agent-models-set-api-key-" + id, has_key ? "Replace key" : "Save key",
                               KeyChangeKind::save));
  key_row.push_back(key_button("agent-models-remove-api-key-" + id, "Remove key", KeyChangeKind::remove));
  rows.push_back(row(std::move(key_row), true));
  std::string_view key_status = has_key ? kKeyStored : kNoKeyStored;
  if (waiting && keys.under_way->profile_id == id) {
    key_status = keys.under_way->kind == KeyChangeKind::save ? text::kSavingKey : text::kRemovingKey;
  }
  rows.push_back(ui::text(std::string(key_status)));

  if (p.selected_model) {
    const bool is_default = config.default_provider == id;
    ui::WidgetList default_row;
    default_row.push_back(provider_action_button(section, id, "set-default", "agent-models-default-" + id,
                                                 is_default ? "Default for new tasks" : "Use by default"));
    rows.push_back(row(std::move(default_row), true));
  }
}

}  // namespace

w::WidgetBox build_providers_section(const ProviderConfig& config, const actions::Resource& section,
                                     ProviderBuffers& buffers, const DetailsCard& details, const KeyCard& keys,
                                     std::shared_ptr<settings_app::OutcomeSlots> outcomes) {
  ui::WidgetList rows;
  rows.push_back(ui::text(
      "Hosted and compatible endpoints are personal to this device. Credentials remain references in the system "
      "vault."));
  ui::WidgetList add;
  add.push_back(provider_action_button(section, std::nullopt, "add-anthropic", "agent-models-add-anthropic",
                                       "Add Anthropic"));
  add.push_back(provider_action_button(section, std::nullopt, "add-openai-compatible", "agent-models-add-openai",
                                       "Add compatible API"));
  rows.push_back(row(std::move(add), true));

  for (const ProviderProfile& p : config.profiles) {
    // The local model's profile follows the manager; it is not edited here.
    if (p.kind == ProviderKind::local) continue;
    add_profile(rows, config, p, section, buffers, details, keys, outcomes);
  }
  for (const auto& problem : config.validation_errors()) {
    rows.push_back(ui::text("Provider configuration: " + problem.message));
  }
  // A message of no one provider goes on the card's title line: here rather than in the manager's
  // notice, it is seen even where no local model manager is installed, and it moves nothing.
  return ui::card(std::string(text::kProvidersTitle),
                  settings_app::outcome_header(std::move(outcomes), std::string(slot::kProviders),
                                               {"agent-models-add-anthropic", "agent-models-add-openai"},
                                               "agent-models-providers-status"),
                  ui::stack(std::move(rows)));
}

}  // namespace panes::agent_models
