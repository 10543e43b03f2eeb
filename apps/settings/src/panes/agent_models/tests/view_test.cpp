// What the Agent Models pane shows, through the pane's own rebuilds: the cards for each state of
// the manager, the set-up button, progress, the removal question and the licence block; then the
// providers card and the typed API keys.
#include <gtest/gtest.h>

#include <algorithm>

#include "panes/agent_models/agent_models_section.hpp"
#include "base/log.hpp"
#include "pane_testing.hpp"
#include "zorv_model_gateway/gateway.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/theme/theme.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/text_input/text_input.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/card.hpp"
#include "zorv_ui/widget/progress_bar.hpp"

namespace agent_models_testing {
namespace view_test {

namespace t = zorv_ui::testing;
namespace w = zorv_ui::widget;
using agent_provider_config::ProviderConfig;
using agent_provider_config::ProviderKind;
using agent_provider_config::ProviderProfile;
using agent_provider_config::ProviderProtocol;
using am::LifecycleAction;
using records::AcceleratorSetupState;

class ViewTest : public PaneTest {
 protected:
  am::AgentModelsPane& show(zorv_ui::Size window = {1280, 800}) {
    auto pane = make_pane();
    m_pane = pane.get();
    m_harness = std::make_unique<t::Harness>(std::move(pane), window);
    frame();
    return *m_pane;
  }
  void frame() {
    m_harness->sync();
    m_harness->layout();
  }
  // A person's click followed by the window's passes.
  void click(std::string_view id) {
    ASSERT_TRUE(t::press(root(), id)) << id;
    while (auto inv = root().take_control_invocation()) {
      if (inv->handler) (*inv->handler)();
    }
    frame();
    frame();
  }
  w::Widget& root() { return m_harness->root(); }
  std::vector<std::string> card_titles() {
    std::vector<std::string> titles;
    for (auto* c : t::find_by_type(root(), "Card")) titles.push_back(dynamic_cast<w::card::Card*>(c)->title());
    return titles;
  }
  w::Button* button(std::string_view id) { return dynamic_cast<w::Button*>(t::find_by_control_id(root(), id)); }
  std::vector<w::ProgressBar*> bars() {
    std::vector<w::ProgressBar*> out;
    for (auto* b : t::find_by_type(root(), "ProgressBar")) out.push_back(dynamic_cast<w::ProgressBar*>(b));
    return out;
  }
  bool shows(std::string_view text) { return t::contains_text(root(), text); }

  am::AgentModelsPane* m_pane = nullptr;
  std::unique_ptr<t::Harness> m_harness;
};

ProviderProfile profile(std::string id, ProviderProtocol protocol, std::optional<std::string> model) {
  ProviderProfile p = ProviderProfile::hosted(protocol);
  p.id = std::move(id);
  if (model) {
    p.models.push_back({.id = *model, .display_name = *model});
    p.selected_model = model;
  }
  return p;
}

std::string remove_button(std::string_view key) {
  const std::string control = am::model_control(key, LifecycleAction::remove);
  return "agent-models-remove-" + control;
}

TEST_F(ViewTest, AnUnavailableManagerShowsOnlyTheIntroTheReasonAndTheProviders) {
  service->reading = std::unexpected(std::string("model service is unavailable: not found"));
  show();
  EXPECT_EQ(card_titles(), (std::vector<std::string>{"Private by design", "Local model service unavailable",
                                                      "Hosted and compatible providers"}));
  // The notice holds the reason, but this state does not show it.
  EXPECT_TRUE(m_pane->notice().has_value());
  EXPECT_FALSE(shows("The local model service is unavailable ("));
}

TEST_F(ViewTest, TheFirstReadingShowsCheckingUntilItIsBack) {
  hold_jobs = true;
  show();
  EXPECT_EQ(card_titles(), (std::vector<std::string>{"Private by design", "Local model service",
                                                      "Hosted and compatible providers"}));
  EXPECT_TRUE(shows(am::text::kChecking));
  run_held();
  frame();
  EXPECT_FALSE(shows(am::text::kChecking));
  EXPECT_TRUE(shows("Recommended for this device"));
}

TEST_F(ViewTest, SetUpIsOfferedOnlyForAFitDeviceWithNoOrAnActiveAccelerator) {
  struct Case {
    records::HardwareFit fit;
    std::optional<decltype(AcceleratorSetupState::value)> accelerator;
    bool enabled;
    const char* status;
  };
  const Case cases[] = {
      {records::HardwareFit::good, std::nullopt, true, nullptr},
      {records::HardwareFit::good, AcceleratorSetupState::Available{}, false, "Ready to set up"},
      {records::HardwareFit::good, AcceleratorSetupState::Staging{}, false, "Staging"},
      {records::HardwareFit::tight, AcceleratorSetupState::Active{}, true, "Active"},
      {records::HardwareFit::unsupported, std::nullopt, false, nullptr},
      {records::HardwareFit::unsupported, AcceleratorSetupState::Active{}, false, "Active"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fit " << static_cast<int>(c.fit) << " status " << (c.status ? c.status : "none"));
    service = std::make_shared<FakeService>();
    auto s = snapshot_with({});
    s.hardware.fit = c.fit;
    if (c.accelerator) s.accelerator_setup = records::AcceleratorSetup{"intel-arc-2026.11", {*c.accelerator}};
    service->reading = s;
    show();
    ASSERT_NE(button("agent-models-setup-local"), nullptr);
    EXPECT_EQ(button("agent-models-setup-local")->is_enabled(), c.enabled);
    EXPECT_EQ(shows("Accelerator support"), c.status != nullptr);
    if (c.status) {
      EXPECT_TRUE(shows(c.status));
    }
    EXPECT_EQ(button("agent-models-accelerator-setup") != nullptr,
              c.accelerator && std::holds_alternative<AcceleratorSetupState::Available>(*c.accelerator));
    // A staging set-up sweeps its bar.
    const bool staging = c.accelerator && std::holds_alternative<AcceleratorSetupState::Staging>(*c.accelerator);
    EXPECT_EQ(bars().size(), staging ? 1U : 0U);
    if (staging) {
      EXPECT_TRUE(bars()[0]->needs_animation_frame());
    }
  }
}

TEST_F(ViewTest, ProgressIsShownAsTheManagerReportsIt) {
  service->reading = snapshot_with({model("empty", downloading(0, 0)), model("half", downloading(1ULL << 30, 2ULL << 30)),
                                    model("sweep", LocalModelPhase::Installing{std::nullopt, "Verifying"}),
                                    model("forty", LocalModelPhase::Installing{40, "Unpacking"})});
  show();
  const auto shown = bars();
  ASSERT_EQ(shown.size(), 4U);
  EXPECT_EQ(shown[0]->value(), 0.0);
  EXPECT_FALSE(shown[0]->needs_animation_frame());
  EXPECT_TRUE(shows("0.0 GiB of 0.0 GiB downloaded \u00b7 safe to leave this page"));
  EXPECT_DOUBLE_EQ(shown[1]->value(), 0.5);
  EXPECT_TRUE(shows("1.0 GiB of 2.0 GiB downloaded \u00b7 safe to leave this page"));
  EXPECT_TRUE(shown[2]->needs_animation_frame());
  EXPECT_DOUBLE_EQ(shown[3]->value(), 0.4);
  EXPECT_FALSE(shown[3]->needs_animation_frame());
  EXPECT_TRUE(shows("Downloading Model half"));
  EXPECT_TRUE(shows("Installing Model forty"));
  // Nothing to press while a model is on its way.
  EXPECT_EQ(button(remove_button("half")), nullptr);
}

TEST_F(ViewTest, ConfirmRemoveFollowsThePendingRemoval) {
  service->reading = snapshot_with({model("a", ready()), model("b", failed())});
  show();
  EXPECT_EQ(button(remove_button("a"))->label(), "Remove\u2026");
  click(remove_button("a"));
  EXPECT_EQ(button(remove_button("a"))->label(), "Confirm remove");
  EXPECT_EQ(button(remove_button("b"))->label(), "Remove\u2026");
  EXPECT_TRUE(shows("Remove Model a? This deletes its 2.0 GiB local snapshot."));
  click(remove_button("b"));
  EXPECT_EQ(button(remove_button("a"))->label(), "Remove\u2026");
  EXPECT_EQ(button(remove_button("b"))->label(), "Confirm remove");
  EXPECT_TRUE(service->changes().empty());
}

TEST_F(ViewTest, TheLicenceBlockShowsOnlyForTheRecommendationThatWasOpened) {
  service->reading = snapshot_with({model("a", ready())});
  show();
  EXPECT_FALSE(shows("Pinned revision"));
  click("agent-models-setup-local");
  EXPECT_TRUE(shows("Pinned revision"));
  EXPECT_TRUE(shows("By continuing, you accept the model license at https://www.apache.org/licenses/LICENSE-2.0. Zorv "
                    "downloads the pinned snapshot once and keeps inference on this device."));
  ASSERT_NE(button("agent-models-confirm-install"), nullptr);
  EXPECT_EQ(button("agent-models-setup-local"), nullptr);

  // The manager now recommends another model: the block goes, and its confirm installs nothing.
  auto changed = snapshot_with({model("a", ready(true))});
  changed.recommendation = package("mistral-7b", "2026.12.1");
  service->after = [&](const std::string&, const std::string&) { service->reading = changed; };
  click(am::model_control("a", LifecycleAction::start).insert(0, "agent-models-start-"));
  EXPECT_FALSE(shows("Pinned revision"));
  ASSERT_NE(button("agent-models-setup-local"), nullptr);
  press(*m_pane, am::control::kConfirm);
  frame();
  EXPECT_EQ(service->changes(), std::vector<std::string>{"start a"});
}

// Everything at once renders; with ZORV_RENDER_DIR set the picture is kept there for a look by eye.
TEST_F(ViewTest, RendersTheWholePaneWithTheLicenceOpen) {
  auto s = snapshot_with({model("llama-3.2-3b", ready(true)), model("mistral-small", downloading(6ULL << 30, 14ULL << 30)),
                          model("pixtral-12b", failed())});
  s.accelerator_setup = records::AcceleratorSetup{"intel-arc-xe2-2026.11", {AcceleratorSetupState::Active{}}};
  service->reading = s;
  ProviderConfig config;
  config.profiles.push_back(profile("anthropic", ProviderProtocol::anthropic, "claude-sonnet"));
  config.profiles.push_back(profile("lab", ProviderProtocol::openai_compatible, std::nullopt));
  config.profiles.back().display_name = "Lab GPU server";
  config.profiles.back().endpoint = "https://gpu.lab.example/v1";
  config.default_provider = "anthropic";
  ASSERT_TRUE(config.save());
  show({1280, 3200});
  click("agent-models-setup-local");
  click(remove_button("pixtral_12b"));
  ASSERT_TRUE(shows("Accept license & download"));
  auto surface = m_harness->render(zorv_ui::theme::Theme::dark());
  ASSERT_TRUE(surface);
  if (const char* dir = std::getenv("ZORV_RENDER_DIR")) {
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(zorv_ui::draw::write_png(surface.get(), (std::filesystem::path(dir) / "agent-models-pane.png").string()));
  }
}

// The key store may not answer for its whole time limit: the pane asks it on its worker, at load
// and when the provider file changed, and every rebuild shows the last answer.
TEST_F(ViewTest, StoredKeysAreAskedOnTheWorkerAndRebuildsShowTheLastAnswer) {
  ProviderConfig config;
  config.profiles.push_back(profile("claude", ProviderProtocol::anthropic, "sonnet"));
  ASSERT_TRUE(config.save());
  int asked = 0;
  key_stored = [&asked](std::string_view) -> std::expected<bool, std::string> {
    ++asked;
    return true;
  };
  hold_jobs = true;
  show();
  // The provider file is a part of the pane, read on its worker before any key is asked for;
  // nothing is said of a key before then.
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(shows("No API key stored."));
  EXPECT_FALSE(shows("API key is stored in the Zorv vault."));
  run_held();
  frame();
  run_held();
  frame();
  frame();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(shows("API key is stored in the Zorv vault."));

  // Another program's provider request changes the file: the pane reads it again on its worker,
  // shows it with the last answer, and asks again on its worker.
  config.profiles[0].enabled = false;
  ASSERT_TRUE(config.save());
  frame();
  frame();
  run_held();
  frame();
  frame();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(shows("API key is stored in the Zorv vault."));
  EXPECT_EQ(button("agent-models-enabled-claude")->label(), "Enable");
  run_held();
  frame();
  EXPECT_EQ(asked, 2);
}

// ---- the providers card ----

class ProvidersView : public ViewTest {
 protected:
  // The card alone, over the stored configuration and the section built from it.
  void show_card(am::StoredKeys stored = {}, std::optional<am::KeyChange> under_way = std::nullopt) {
    const ProviderConfig config = ProviderConfig::load();
    const actions::Resource section = actions::agent_models_section_from(config, std::unexpected(std::string("none")));
    show_card_with(config, section, std::move(stored), std::move(under_way));
  }
  void show_card_with(const ProviderConfig& config, const actions::Resource& section, am::StoredKeys stored = {},
                      std::optional<am::KeyChange> under_way = std::nullopt) {
    const am::KeyCard keys{.stored = std::move(stored), .under_way = std::move(under_way), .presses = presses};
    const am::DetailsCard details{.saving = std::nullopt, .presses = details_presses};
    m_harness = std::make_unique<t::Harness>(am::build_providers_section(config, section, buffers, details, keys, std::make_shared<settings_app::OutcomeSlots>()));
    frame();
  }
  am::ProviderBuffers buffers;
  am::DetailsPressCell details_presses = am::DetailsPressCell::create(std::nullopt);
  am::KeyPressCell presses = am::KeyPressCell::create(std::nullopt);
};

TEST_F(ProvidersView, AnEmptyConfigurationShowsTheIntroAndTheTwoAddButtons) {
  show_card();
  std::vector<std::string> labels;
  for (auto* b : t::find_by_type(root(), "Button")) labels.push_back(dynamic_cast<w::Button*>(b)->label());
  EXPECT_EQ(labels, (std::vector<std::string>{"Add Anthropic", "Add compatible API"}));
  EXPECT_TRUE(shows("Hosted and compatible endpoints are personal to this device."));
  EXPECT_TRUE(t::find_by_type(root(), "TextInput").empty());
  EXPECT_EQ(button("agent-models-add-openai")->bound_action()->action, "add-openai-compatible");
}

TEST_F(ProvidersView, ProfilesShowTheirFormKeyAndDefaultButLocalOnesAreNotListed) {
  ProviderConfig config;
  config.profiles.push_back(profile("claude", ProviderProtocol::anthropic, "sonnet"));
  config.profiles.push_back(profile("lab", ProviderProtocol::openai_compatible, std::nullopt));
  ProviderProfile local = ProviderProfile::local_vllm();
  local.endpoint = "";  // a problem the validation names
  config.profiles.push_back(local);
  config.default_provider = "claude";
  ASSERT_TRUE(config.save());
  show_card();
  EXPECT_NE(t::find_by_control_id(root(), "agent-models-label-claude"), nullptr);
  EXPECT_EQ(t::find_by_control_id(root(), "agent-models-label-" + local.id), nullptr);
  EXPECT_EQ(button("agent-models-default-claude")->label(), "Default for new tasks");
  EXPECT_EQ(button("agent-models-default-lab"), nullptr);
  EXPECT_EQ(button("agent-models-protocol-claude")->label(), "Use OpenAI-compatible");
  EXPECT_EQ(button("agent-models-protocol-lab")->label(), "Use Anthropic");
  EXPECT_EQ(button("agent-models-enabled-claude")->label(), "Disable");
  const auto errors = ProviderConfig::load().validation_errors();
  ASSERT_FALSE(errors.empty());
  for (const auto& e : errors) EXPECT_TRUE(shows("Provider configuration: " + e.message)) << e.message;
}

TEST_F(ProvidersView, TheKeyRowShowsTheLastAnswerOrTheChangeUnderWay) {
  ProviderConfig config;
  config.profiles.push_back(profile("claude", ProviderProtocol::anthropic, "sonnet"));
  config.profiles.push_back(profile("lab", ProviderProtocol::openai_compatible, std::nullopt));
  ASSERT_TRUE(config.save());
  show_card();
  EXPECT_EQ(button("agent-models-set-api-key-claude")->label(), "Save key");
  EXPECT_TRUE(shows("No API key stored."));
  show_card({{"claude", true}});
  EXPECT_EQ(button("agent-models-set-api-key-claude")->label(), "Replace key");
  EXPECT_TRUE(shows("API key is stored in the Zorv vault."));
  EXPECT_EQ(button("agent-models-set-api-key-lab")->label(), "Save key");

  // While one change is under way, its provider says so and every key button waits for it.
  struct Case {
    am::KeyChangeKind kind;
    std::string_view says;
  };
  for (const Case& c : {Case{am::KeyChangeKind::save, "Saving the API key"},
                        Case{am::KeyChangeKind::remove, "Removing the API key"}}) {
    show_card({{"claude", true}}, am::KeyChange{c.kind, "claude"});
    EXPECT_TRUE(shows(c.says)) << c.says;
    EXPECT_FALSE(shows("API key is stored in the Zorv vault.")) << c.says;
    for (const char* id : {"agent-models-set-api-key-claude", "agent-models-remove-api-key-claude",
                           "agent-models-set-api-key-lab", "agent-models-remove-api-key-lab"}) {
      EXPECT_FALSE(button(id)->is_enabled()) << id;
    }
    EXPECT_TRUE(button("agent-models-save-provider-claude")->is_enabled());
  }
}

TEST_F(ProvidersView, ButtonsAreDisabledWhenTheSectionLacksTheirAction) {
  ProviderConfig config;
  config.profiles.push_back(profile("claude", ProviderProtocol::anthropic, "sonnet"));
  ASSERT_TRUE(config.save());
  const actions::Resource empty{"settings.section:agent_models", "settings.agent-models", "Agent Models"};
  show_card_with(config, empty);
  for (const char* id : {"agent-models-add-anthropic", "agent-models-add-openai", "agent-models-protocol-claude",
                         "agent-models-enabled-claude", "agent-models-remove-provider-claude",
                         "agent-models-default-claude"}) {
    ASSERT_NE(button(id), nullptr) << id;
    EXPECT_FALSE(button(id)->is_enabled()) << id;
  }
  // The form's own jobs need no catalogue action.
  EXPECT_TRUE(button("agent-models-save-provider-claude")->is_enabled());
}

TEST_F(ViewTest, ATypedUnsavedNameSurvivesARebuild) {
  ProviderConfig config;
  config.profiles.push_back(profile("claude", ProviderProtocol::anthropic, "sonnet"));
  ASSERT_TRUE(config.save());
  show();
  auto* field = t::find_by_control_id(root(), "agent-models-label-claude");
  ASSERT_NE(field, nullptr);
  ASSERT_TRUE(t::type_into(*field, " Work"));
  frame();
  // Any change the view must show rebuilds the tree: here the removal's question.
  click("agent-models-remove-provider-claude");
  EXPECT_TRUE(shows(std::string(am::text::kRemoveProviderQuestion)));
  auto* rebuilt = dynamic_cast<w::text_input::TextInput*>(t::find_by_control_id(root(), "agent-models-label-claude"));
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_NE(rebuilt, field);
  const std::string shown = rebuilt->model().plain_text().value_or("");
  EXPECT_NE(shown.find("Work"), std::string::npos) << shown;
  EXPECT_EQ(m_pane->buffers().form_for(config.profiles[0])->name.get(), shown);
  EXPECT_EQ(ProviderConfig::load().find("claude")->display_name, config.profiles[0].display_name);
}

// ---- the typed API key ----

bool all_zero(const base::SecretBuffer& buffer) {
  bool zero = true;
  base::SecretBufferTesting::inspect_storage(buffer, [&](std::span<const char> bytes) {
    zero = std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
  });
  return zero;
}

TEST_F(ViewTest, ATypedKeyIsSavedThenZeroedAndNeverShown) {
  constexpr std::string_view kKey = "sk-ant-secret-4242";
  ProviderConfig config;
  ProviderProfile claude = profile("claude", ProviderProtocol::anthropic, "sonnet");
  claude.endpoint = "https://api.anthropic.com/v1";
  config.profiles.push_back(claude);
  ASSERT_TRUE(config.save());
  base::log::TestSink log;
  base::log::set_max_level(base::log::Level::debug);
  show();
  auto* field = t::find_by_control_id(root(), "agent-models-api-key-claude");
  ASSERT_NE(field, nullptr);
  ASSERT_TRUE(t::type_into(*field, kKey));
  frame();
  const base::SecretBuffer typed = m_pane->buffers().key_for("claude");
  EXPECT_EQ(typed.len(), kKey.size());

  // Nowhere to be read: not the control document, the accessibility value, nor a handed-over value.
  EXPECT_EQ(m_pane->document().dump().find(kKey), std::string::npos);
  const auto node = field->accessibility();
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(node->value.value_or("").find(kKey), std::string::npos);
  EXPECT_FALSE(field->get_state().has_value() && field->get_state()->find(kKey) != std::string::npos);

  click("agent-models-set-api-key-claude");
  EXPECT_TRUE(typed.is_empty());
  EXPECT_TRUE(all_zero(typed));
  EXPECT_TRUE(zorv_model_gateway::secret_configured("claude"));
  EXPECT_EQ(m_pane->provider_notice(), "API key saved in the Zorv vault.");
  base::log::set_max_level(base::log::Level::info);
  for (const auto& event : log.events()) {
    std::string all = event.message + event.op + event.error;
    for (const auto& [name, value] : event.extra) all += value;
    EXPECT_EQ(all.find(kKey), std::string::npos) << event.message;
  }
}

// The key store may not answer for its whole time limit: a key button leaves its change to the
// pane's worker, the pane says what is under way meanwhile, and what it then shows of the stored
// keys is the worker's answer.
TEST_F(ViewTest, KeyButtonsWorkOnTheWorkerAndTheAnswerIsShownWhenItIsIn) {
  ProviderConfig config;
  config.profiles.push_back(profile("claude", ProviderProtocol::anthropic, "sonnet"));
  config.profiles.push_back(profile("lab", ProviderProtocol::openai_compatible, std::nullopt));
  ASSERT_TRUE(config.save());
  std::map<std::string, std::string, std::less<>> store;  // profile id -> key
  std::vector<std::string> calls;
  key_stored = [&](std::string_view id) -> std::expected<bool, std::string> {
    if (id == "lab") return std::unexpected(std::string("the collection is locked"));
    return store.contains(id);
  };
  key_save = [&](std::string_view id, base::SecretBuffer key) -> std::expected<void, std::string> {
    calls.push_back("save " + std::string(id));
    store[std::string(id)] = key.with_text([](std::string_view text) { return std::string(text); });
    return {};
  };
  key_remove = [&](std::string_view id) -> std::expected<void, std::string> {
    calls.push_back("remove " + std::string(id));
    if (!store.contains(id)) return std::unexpected(std::string("the Secret Service did not answer"));
    store.erase(std::string(id));
    return {};
  };
  hold_jobs = true;
  show();
  run_held();
  frame();
  frame();
  EXPECT_TRUE(shows("No API key stored."));

  struct Step {
    std::string_view button;
    std::string_view under_way;
    std::string_view outcome;
    std::string_view status;
    std::string_view label;
  };
  const Step steps[] = {
      {"agent-models-set-api-key-claude", "Saving the API key", "API key saved in the Zorv vault.",
       "API key is stored in the Zorv vault.", "Replace key"},
      {"agent-models-remove-api-key-claude", "Removing the API key", "API key removed from the Zorv vault.",
       "No API key stored.", "Save key"},
      {"agent-models-remove-api-key-claude", "Removing the API key",
       "API key was not removed: the Secret Service did not answer", "No API key stored.", "Save key"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.button) + " " + std::string(step.outcome));
    auto* field = t::find_by_control_id(root(), "agent-models-api-key-claude");
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(t::type_into(*field, "sk-ant-0042"));
    frame();
    const std::size_t before = calls.size();
    click(step.button);
    // Nothing was asked of the store on the interface thread; the pane waits for its worker.
    EXPECT_EQ(calls.size(), before);
    EXPECT_TRUE(shows(step.under_way));
    EXPECT_TRUE(m_pane->key_change().has_value());
    for (const char* id : {"agent-models-set-api-key-claude", "agent-models-remove-api-key-lab"}) {
      EXPECT_FALSE(button(id)->is_enabled()) << id;
    }
    run_held();
    frame();
    frame();
    EXPECT_EQ(calls.size(), before + 1);
    EXPECT_FALSE(m_pane->key_change().has_value());
    EXPECT_EQ(m_pane->provider_notice(), step.outcome);
    EXPECT_TRUE(shows(step.outcome));
    EXPECT_TRUE(shows(step.status));
    EXPECT_EQ(button("agent-models-set-api-key-claude")->label(), step.label);
    EXPECT_TRUE(button("agent-models-set-api-key-claude")->is_enabled());
    // A provider whose query failed shows no key: the person can always store one.
    EXPECT_EQ(button("agent-models-set-api-key-lab")->label(), "Save key");
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"save claude", "remove claude", "remove claude"}));
  EXPECT_TRUE(store.empty());
}

TEST_F(ViewTest, DroppingThePaneZeroesAKeyTypedButNotSaved) {
  ProviderConfig config;
  config.profiles.push_back(profile("claude", ProviderProtocol::anthropic, "sonnet"));
  ASSERT_TRUE(config.save());
  show();
  auto* field = t::find_by_control_id(root(), "agent-models-api-key-claude");
  ASSERT_NE(field, nullptr);
  ASSERT_TRUE(t::type_into(*field, "sk-not-saved"));
  const base::SecretBuffer typed = m_pane->buffers().key_for("claude");
  ASSERT_FALSE(typed.is_empty());
  m_harness.reset();
  EXPECT_TRUE(typed.is_empty());
  EXPECT_TRUE(all_zero(typed));
}

}  // namespace view_test
}  // namespace agent_models_testing
