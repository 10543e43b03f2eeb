/*
 * Checks how a provider configuration and a reading of the local models become the Resource tree
 * of the agent models section. Each test builds its inputs with the small factories below, passes
 * them to agent_models_section_from, then looks up children and actions by id and compares the
 * encoded JSON payloads. The reading is a std::expected, so a test can pass a snapshot or an error
 * in its place. Action ids are compared as ordered lists, so a reordered command fails a test just
 * as a missing one does.
 */
#include "panes/agent_models/agent_models_section.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace agent_models_section_test {

using actions::agent_models_section_from;
using actions::Resource;
using agent_provider_config::ProviderConfig;
using agent_provider_config::ProviderKind;
using agent_provider_config::ProviderProfile;
using agent_provider_config::ProviderProtocol;
using records::AcceleratorSetupState;
using records::HardwareFit;
using records::LocalModelPhase;
using records::LocalModelSnapshot;
using Snapshot = std::expected<LocalModelSnapshot, std::string>;

std::vector<std::string> action_ids(const Resource& r) {
  std::vector<std::string> ids;
  for (const auto& a : r.actions) ids.push_back(a.id);
  return ids;
}

// Gives the first action with this id, or nullptr if there is none. The pointer refers into
// r.actions, so it is valid only while that Resource lives and its actions are not changed.
const zorv_actions::resource::ActionSpec* action(const Resource& r, std::string_view id) {
  for (const auto& a : r.actions) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

std::string payload(const Resource& r, std::string_view id) {
  const auto* a = action(r, id);
  return a != nullptr ? a->encode(zorv_actions::ActionArgs(nlohmann::json::object())).payload : "<none>";
}

// The result points into section.children, so the section must outlive it. Only direct children
// are searched.
const Resource* child(const Resource& section, std::string_view id) {
  for (const auto& c : section.children) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// Name and revision are derived from the id, so expected values can be written by hand: "qwen"
// gives "qwen name" and "rev-qwen".
records::LocalModelPackage package(std::string id) {
  records::LocalModelPackage p;
  p.id = id;
  p.name = id + " name";
  p.revision = "rev-" + id;
  return p;
}

// Every snapshot made here recommends "qwen" and has a good fit. Tests that depend on another fit
// or on an accelerator state change those fields afterwards.
LocalModelSnapshot snapshot_with(std::vector<records::InstalledLocalModel> models = {}) {
  LocalModelSnapshot s;
  s.hardware.fit = HardwareFit::good;
  s.recommendation = package("qwen");
  s.models = std::move(models);
  return s;
}

// The label is not set here, so a test that checks a title sees the one that comes with the
// protocol's defaults.
ProviderProfile hosted(std::string id, ProviderProtocol protocol, bool enabled,
                       std::optional<std::string> model = std::nullopt) {
  ProviderProfile p = ProviderProfile::hosted(protocol);
  p.id = std::move(id);
  p.enabled = enabled;
  p.selected_model = std::move(model);
  return p;
}

TEST(AgentModelsSection, PublishesAtMost256ProvidersAndNeverTheLocalOne) {
  ProviderConfig config;
  config.profiles.push_back(ProviderProfile::local_vllm());
  // With the local profile in front there are 258 profiles. If the local one used up a place in
  // the limit of 256, the last child would be p254; the checks below expect p0 to p255, with p256
  // dropped.
  for (int i = 0; i < 257; ++i) config.profiles.push_back(hosted("p" + std::to_string(i), ProviderProtocol::anthropic, true));
  const Resource section = agent_models_section_from(config, std::unexpected(std::string("no manager")));
  EXPECT_EQ(section.id, "settings.section:agent_models");
  EXPECT_EQ(section.kind, "settings.agent-models");
  EXPECT_EQ(section.children.size(), 256U);
  EXPECT_EQ(section.children.front().id, "settings.agent-provider:p0");
  EXPECT_EQ(section.children.back().id, "settings.agent-provider:p255");
  // Without a snapshot: the two add commands and the providers only.
  EXPECT_EQ(action_ids(section), (std::vector<std::string>{"add-anthropic", "add-openai-compatible"}));
  EXPECT_EQ(payload(section, "add-openai-compatible"), R"({"Add":{"protocol":"openai-compatible"}})");
}

// The protocol switch offers the protocol the profile does not use, so pressing it changes something.
TEST(AgentModelsSection, ProviderItemsOfferTheOtherProtocolAndTheirOwnSwitches) {
  ProviderConfig config;
  config.profiles.push_back(hosted("claude", ProviderProtocol::anthropic, true));
  config.profiles.push_back(hosted("box", ProviderProtocol::openai_compatible, false, "llama"));
  // Applies to "box" alone, the profile pushed last; "claude" keeps the kind that
  // ProviderProfile::hosted gave it.
  config.profiles.back().kind = ProviderKind::private_network;
  const Resource section = agent_models_section_from(config, snapshot_with());

  const Resource* claude = child(section, "settings.agent-provider:claude");
  ASSERT_NE(claude, nullptr);
  EXPECT_EQ(claude->kind, "settings.agent-provider");
  EXPECT_EQ(claude->title, "Anthropic");
  EXPECT_EQ(action_ids(*claude), (std::vector<std::string>{"set-protocol", "disable", "remove", "set-details"}));
  EXPECT_EQ(action(*claude, "set-protocol")->title, "Use openai-compatible protocol");
  EXPECT_EQ(payload(*claude, "set-protocol"), R"({"SetProtocol":{"id":"claude","protocol":"openai-compatible"}})");
  EXPECT_EQ(payload(*claude, "disable"), R"({"SetEnabled":{"id":"claude","enabled":false}})");
  EXPECT_TRUE(action(*claude, "remove")->is_destructive);
  const auto* details = action(*claude, "set-details");
  ASSERT_EQ(details->params.size(), 3U);
  // The model argument is left out on purpose: the action declares three parameters, and an
  // omitted one is encoded as null instead of being dropped from the payload.
  EXPECT_EQ(details->encode(zorv_actions::ActionArgs({{"label", "Work"}, {"endpoint", "https://x.example"}})).payload,
            R"({"SetDetails":{"id":"claude","label":"Work","endpoint":"https://x.example","model":null}})");
  ASSERT_TRUE(details->contract);
  EXPECT_EQ(details->contract->tags, (std::vector<std::string>{"device-local", "agent-provider"}));

  const Resource* box = child(section, "settings.agent-provider:box");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(action_ids(*box), (std::vector<std::string>{"set-protocol", "enable", "remove", "set-details", "set-default"}));
  EXPECT_EQ(payload(*box, "set-protocol"), R"({"SetProtocol":{"id":"box","protocol":"anthropic"}})");
  EXPECT_EQ(payload(*box, "set-default"), R"({"SetDefault":{"id":"box"}})");

  // No provider id means an action of the section itself; an id selects the provider whose action
  // is meant.
  EXPECT_TRUE(actions::bind_agent_provider_action(section, std::nullopt, "add-anthropic"));
  EXPECT_TRUE(actions::bind_agent_provider_action(section, std::string_view("claude"), "disable"));
  // "claude" is enabled and so offers only "disable". Binding must refuse a command that is not
  // currently offered, even for a known provider.
  EXPECT_FALSE(actions::bind_agent_provider_action(section, std::string_view("claude"), "enable"));
  EXPECT_FALSE(actions::bind_agent_provider_action(section, std::string_view("nobody"), "remove"));
}

TEST(AgentModelsSection, EachPhaseOffersItsLifecycleCommands) {
  using PhaseValue = decltype(LocalModelPhase::value);
  struct Case {
    std::string name;
    PhaseValue phase;
    std::vector<std::string> actions;
  };
  const std::vector<Case> cases = {
      {"downloading", LocalModelPhase::Downloading{1, 2}, {}},
      {"installing", LocalModelPhase::Installing{std::nullopt, "x"}, {}},
      {"running", LocalModelPhase::Ready{true, std::nullopt}, {"stop", "remove"}},
      {"idle", LocalModelPhase::Ready{false, std::nullopt}, {"start", "remove"}},
      {"failed", LocalModelPhase::Error{"x"}, {"retry", "remove"}},
  };
  std::vector<records::InstalledLocalModel> models;
  // The case name doubles as the model id, which is how the loop below finds each model's child
  // again.
  for (const Case& c : cases) models.push_back({package(c.name), LocalModelPhase{c.phase}});
  const Resource section = agent_models_section_from(ProviderConfig{}, snapshot_with(models));
  for (const Case& c : cases) {
    const Resource* item = child(section, "settings.agent-model:" + c.name);
    ASSERT_NE(item, nullptr) << c.name;
    EXPECT_EQ(item->kind, "settings.agent-model");
    EXPECT_EQ(item->title, c.name + " name");
    EXPECT_EQ(action_ids(*item), c.actions) << c.name;
    // The downloading and installing cases offer no "remove", so these checks are skipped for
    // them; the list comparison above already proves its absence.
    if (const auto* remove = action(*item, "remove")) {
      EXPECT_TRUE(remove->is_destructive);
      EXPECT_EQ(remove->contract->tags.back(), "destructive");
    }
  }
  const Resource* failed = child(section, "settings.agent-model:failed");
  // Retry carries the revision as well as the id, while start needs the id alone.
  EXPECT_EQ(payload(*failed, "retry"), R"({"Retry":{"id":"failed","revision":"rev-failed"}})");
  EXPECT_EQ(payload(*child(section, "settings.agent-model:idle"), "start"), R"({"Start":{"id":"idle"}})");
}

TEST(AgentModelsSection, InstallAndAcceleratorSetUpFollowTheFitAndTheSetUpState) {
  using State = decltype(AcceleratorSetupState::value);
  struct Setup {
    std::string name;
    std::optional<State> state;
    bool allows_install;
    bool offers_staging;
  };
  const std::vector<Setup> setups = {
      {"none", std::nullopt, true, false},
      {"available", AcceleratorSetupState::Available{}, false, true},
      {"queued", AcceleratorSetupState::Queued{}, false, false},
      {"staging", AcceleratorSetupState::Staging{}, false, false},
      {"restart", AcceleratorSetupState::RestartRequired{}, false, false},
      {"active", AcceleratorSetupState::Active{}, true, false},
      {"error", AcceleratorSetupState::Error{"x"}, false, true},
  };
  // Three fits times seven set-up states give 21 sections, so an effect of one input on the
  // other's action would show up.
  for (const HardwareFit fit : {HardwareFit::excellent, HardwareFit::tight, HardwareFit::unsupported}) {
    for (const Setup& setup : setups) {
      LocalModelSnapshot s = snapshot_with();
      s.hardware.fit = fit;
      // The "none" case leaves accelerator_setup unset, which is different from any of the set-up
      // states and does not block an install.
      if (setup.state) s.accelerator_setup = records::AcceleratorSetup{"pack", AcceleratorSetupState{*setup.state}};
      const Resource section = agent_models_section_from(ProviderConfig{}, s);
      const Resource* recommended = child(section, "settings.agent-model-recommendation:qwen");
      // The recommendation stays listed even when it cannot be installed; only its action goes
      // away.
      ASSERT_NE(recommended, nullptr) << setup.name;
      EXPECT_EQ(recommended->kind, "settings.agent-model-package");
      // Both conditions must hold: a tight fit with "active" offers install, while an unsupported
      // fit with "active", or a tight fit with "queued", does not.
      const bool install = fit != HardwareFit::unsupported && setup.allows_install;
      EXPECT_EQ(action(*recommended, "install") != nullptr, install) << setup.name << " fit " << int(fit);
      // Staging depends on the set-up state alone, so "available" and "error" offer it even when
      // the fit is unsupported.
      EXPECT_EQ(action(section, "stage-accelerator") != nullptr, setup.offers_staging) << setup.name;
      if (install) {
        EXPECT_EQ(payload(*recommended, "install"), R"({"Install":{"id":"qwen","revision":"rev-qwen"}})");
      }
    }
  }
}

}  // namespace agent_models_section_test
