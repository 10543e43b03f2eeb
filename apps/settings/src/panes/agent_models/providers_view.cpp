// The providers card of the Agent Models pane: one block per hosted or private-network provider
// with its form, protocol, switch, removal, API key and default. Built from the stored
// configuration each time; what is typed lives in the pane's buffers, so a rebuild keeps it.
#include <utility>

#include "actions/agent_models_section.hpp"
#include "lib/control_button.hpp"
#include "lib/ui_builders.hpp"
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

// A button bound to the provider action of the section (on the profile's item when `profile_id`
// is given); shown disabled when the section does not publish that action.
w::WidgetBox provider_action_button(const actions::Resource& section, std::optional<std::string_view> profile_id,
                                    std::string_view action_id, std::string id, std::string label) {
  auto button = std::make_unique<w::Button>(std::move(id), std::move(label));
  if (auto binding = actions::bind_agent_provider_action(section, profile_id, action_id)) {
    button->on_action(w::BoundAction{binding->address.resource_id, binding->address.action_id, binding->spec.title});
  } else {
    button->set_enabled(false);
  }
  return button;
}

w::WidgetBox job_button(std::string id, std::string label, std::function<void()> job) {
  return ui::bind_control_button(std::make_unique<w::Button>(std::move(id), std::move(label)), std::move(job));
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
                 const actions::Resource& section, ProviderBuffers& buffers, const MessageCell& messages,
                 const KeyQuery& key_stored) {
  const std::string& id = p.id;
  rows.push_back(ui::info_row(p.display_label(), std::string(agent_provider_config::kind_text(p.kind))));

  const auto form = buffers.form_for(p);
  rows.push_back(field(form->name, "agent-models-label-" + id, "Provider name"));
  rows.push_back(field(form->endpoint, "agent-models-url-" + id, std::string(kEndpointExample)));
  rows.push_back(field(form->model, "agent-models-model-" + id, "Model ID"));

  const auto other = p.protocol == ProviderProtocol::anthropic ? ProviderProtocol::openai_compatible
                                                                : ProviderProtocol::anthropic;
  ui::WidgetList edit;
  edit.push_back(job_button("agent-models-save-provider-" + id, "Save details", save_provider_job(id, form, messages)));
  edit.push_back(provider_action_button(section, id, "set-protocol", "agent-models-protocol-" + id,
                                        "Use " + std::string(agent_provider_config::protocol_text(other))));
  edit.push_back(provider_action_button(section, id, p.enabled ? "disable" : "enable", "agent-models-enabled-" + id,
                                        p.enabled ? "Disable" : "Enable"));
  edit.push_back(provider_action_button(section, id, "remove", "agent-models-remove-provider-" + id, "Remove provider"));
  rows.push_back(row(std::move(edit), true));
  rows.push_back(ui::info_row("Protocol", std::string(agent_provider_config::protocol_text(p.protocol))));

  // A failed query counts as no key: the person can always store one.
  const auto stored = key_stored(id);
  const bool has_key = stored && *stored;
  auto key_input = TextInput::local();
  key_input->with_external_buffer(buffers.key_for(id))
      .with_id("agent-models-api-key-" + id)
      .with_kind(InputKind::password)
      .with_placeholder("API key (stored in Zorv vault)");
  ui::WidgetList key_row;
  key_row.push_back(std::move(key_input));
  key_row.push_back(job_button("agent-models-set-api-key-" + id, has_key ? "Replace key" : "Save key",
                               save_api_key_job(id, buffers.key_for(id), messages)));
  key_row.push_back(job_button("agent-models-remove-api-key-" + id, "Remove key", remove_api_key_job(id, messages)));
  rows.push_back(row(std::move(key_row), true));
  rows.push_back(ui::text(has_key ? "API key is stored in the Zorv vault." : "No API key stored."));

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
                                     ProviderBuffers& buffers, const MessageCell& messages,
                                     const KeyQuery& key_stored) {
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
    add_profile(rows, config, p, section, buffers, messages, key_stored);
  }
  for (const auto& problem : config.validation_errors()) {
    rows.push_back(ui::text("Provider configuration: " + problem.message));
  }
  return ui::card_plain("Hosted and compatible providers", ui::stack(std::move(rows)));
}

}  // namespace panes::agent_models
