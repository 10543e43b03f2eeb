#include "panes/agent_models/provider_config.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "accounts/paths.hpp"
#include "settings_store/testing/temp_config.hpp"
#include "zorv_model_gateway/gateway.hpp"

namespace provider_config_test {

using records::AgentProviderOperation;
using settings_app::ProviderConfig;
using settings_app::ProviderProfile;
namespace w = zorv_ui::widget;

class MemoryStore final : public settings_app::ProviderStore {
 public:
  std::expected<bool, std::string> update(const agent_provider_config::ConfigChange& change) override {
    ProviderConfig config = saved;
    if (!change(config)) return false;
    if (save_error) return std::unexpected(*save_error);
    saved = config;
    ++saves;
    return true;
  }
  std::expected<void, std::string> remove_api_key(std::string_view id) override {
    if (key_error) return std::unexpected(*key_error);
    removed_keys.emplace_back(id);
    return {};
  }

  ProviderConfig saved;
  std::optional<std::string> save_error;
  std::optional<std::string> key_error;
  std::vector<std::string> removed_keys;
  int saves = 0;
};

ProviderProfile profile(std::string id, std::string label, std::string endpoint, std::vector<std::string> models,
                        std::optional<std::string> selected, settings_app::ProviderProtocol protocol, bool enabled) {
  ProviderProfile p;
  p.id = std::move(id);
  p.display_name = std::move(label);
  p.endpoint = std::move(endpoint);
  for (auto& m : models) p.models.push_back({.id = m, .display_name = m});
  p.selected_model = std::move(selected);
  p.protocol = protocol;
  p.enabled = enabled;
  return p;
}

std::vector<std::string> model_ids(const ProviderProfile& p) {
  std::vector<std::string> ids;
  for (const auto& m : p.models) ids.push_back(m.id);
  return ids;
}

ProviderConfig two_providers() {
  using settings_app::ProviderProtocol;
  ProviderConfig c;
  c.profiles.push_back(
      profile("claude", "Claude", "https://api.anthropic.com", {"sonnet"}, "sonnet", ProviderProtocol::anthropic, true));
  c.profiles.push_back(profile("local", "Local", "http://127.0.0.1:8000/v1", {}, std::nullopt,
                               ProviderProtocol::openai_compatible, true));
  c.profiles.push_back(
      profile("off", "Off", "https://example.org", {"m"}, "m", ProviderProtocol::openai_compatible, false));
  return c;
}

std::string answer_text(const w::ValidationAnswer& a) {
  if (std::holds_alternative<w::Accepted>(a)) return "accepted";
  if (std::holds_alternative<w::NotMine>(a)) return "not mine";
  return std::get<w::Verdict>(a).message;
}

std::string apply(MemoryStore& store, AgentProviderOperation::Value op) {
  return answer_text(settings_app::apply_provider_operation(store, AgentProviderOperation{std::move(op)}));
}

TEST(ProviderRequests, RefusalsLeaveTheSavedConfigurationAlone) {
  using Op = AgentProviderOperation;
  struct Case {
    Op::Value op;
    std::string verdict;
  };
  const Case cases[] = {
      {Op::Add{"gemini"}, "unsupported provider protocol"},
      {Op::SetProtocol{"nobody", "anthropic"}, "provider is no longer available"},
      {Op::SetProtocol{"claude", "smtp"}, "unsupported provider protocol"},
      {Op::SetEnabled{"nobody", true}, "provider is no longer available"},
      {Op::Remove{"nobody"}, "provider is no longer available"},
      {Op::SetDefault{"local"}, "provider cannot currently be selected as default"},  // no model selected
      {Op::SetDefault{"off"}, "provider cannot currently be selected as default"},    // disabled
      {Op::SetDefault{"nobody"}, "provider cannot currently be selected as default"},
      {Op::SetDetails{"claude", "   ", "https://x.example", std::nullopt}, "provider name and endpoint are required"},
      {Op::SetDetails{"nobody", "Name", " \t", std::nullopt}, "provider name and endpoint are required"},
      {Op::SetDetails{"nobody", "Name", "https://x.example", std::nullopt}, "provider is no longer available"},
  };
  for (const Case& c : cases) {
    MemoryStore store;
    store.saved = two_providers();
    EXPECT_EQ(apply(store, c.op), c.verdict);
    EXPECT_EQ(store.saves, 0);
    EXPECT_EQ(store.saved, two_providers());
    EXPECT_TRUE(store.removed_keys.empty());
  }
}

TEST(ProviderRequests, AcceptedChangesAreSaved) {
  using Op = AgentProviderOperation;
  MemoryStore store;
  store.saved = two_providers();
  EXPECT_EQ(apply(store, Op::Add{"anthropic"}), "accepted");
  ASSERT_EQ(store.saved.profiles.size(), 4U);
  EXPECT_EQ(store.saved.profiles.back().protocol, settings_app::ProviderProtocol::anthropic);
  EXPECT_EQ(store.saved.profiles.back().endpoint.rfind("https://", 0), 0U);

  EXPECT_EQ(apply(store, Op::SetProtocol{"local", "anthropic"}), "accepted");
  EXPECT_EQ(store.saved.find("local")->protocol, settings_app::ProviderProtocol::anthropic);
  EXPECT_EQ(apply(store, Op::SetEnabled{"off", true}), "accepted");
  EXPECT_TRUE(store.saved.find("off")->enabled);
  EXPECT_EQ(apply(store, Op::SetDefault{"claude"}), "accepted");
  EXPECT_EQ(store.saved.default_provider, "claude");

  EXPECT_EQ(apply(store, Op::SetDetails{"local", " Home box ", "http://localhost:11434", std::string("llama")}),
            "accepted");
  const ProviderProfile& local = *store.saved.find("local");
  EXPECT_EQ(local.display_name, " Home box ");  // stored untrimmed
  EXPECT_EQ(model_ids(local), std::vector<std::string>{"llama"});
  EXPECT_EQ(local.selected_model, "llama");
  EXPECT_EQ(apply(store, Op::SetDetails{"local", "Home", "http://localhost:11434", std::string("  ")}), "accepted");
  EXPECT_EQ(store.saved.find("local")->selected_model, "llama");  // a blank model changes nothing
  EXPECT_EQ(store.saved.find("local")->models.size(), 1U);

  EXPECT_EQ(apply(store, Op::Remove{"claude"}), "accepted");
  EXPECT_EQ(store.removed_keys, std::vector<std::string>{"claude"});
  EXPECT_EQ(store.saved.find("claude"), nullptr);
  EXPECT_FALSE(store.saved.default_provider);
}

TEST(ProviderRequests, KeyStoreAndSaveFailuresBecomeVerdicts) {
  using Op = AgentProviderOperation;
  MemoryStore store;
  store.saved = two_providers();
  store.key_error = "vault locked";
  EXPECT_EQ(apply(store, Op::Remove{"claude"}), "provider vault key was not removed: vault locked");
  EXPECT_NE(store.saved.find("claude"), nullptr);
  store.key_error.reset();
  store.save_error = "disk full";
  EXPECT_EQ(apply(store, Op::SetEnabled{"claude", false}), "provider settings were not saved: disk full");
  EXPECT_TRUE(store.saved.find("claude")->enabled);
}

TEST(ProviderEndpoint, KeyGoesOnlyToTlsOrThisDevice) {
  struct Case {
    std::string_view endpoint;
    bool accepted;
  };
  const Case cases[] = {
      {"https://api.anthropic.com", true},
      {"HTTPS://api.example.org:8443/v1?x=1", true},
      {"https://[2001:db8::1]/v1", true},
      {"http://localhost:11434", true},
      {"http://LOCALHOST./v1", true},
      {"http://127.0.0.1:8000/v1", true},
      {"http://127.5.6.7", true},
      {"http://[::1]:8080", true},
      {"http://example.org", false},
      {"http://10.0.0.2:8000", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://localhost.evil.example", false},
      {"http://128.0.0.1", false},
      {"http://127.0.0.256", false},
      {"HTTP://LOCALHOST:11434", true},
      {"https://user:pass@api.example.org", false},
      {"https://@api.example.org", false},
      {"HTTP://api.example.org", false},
      {"https://api.example.org:65536/v1", false},
      {"https://api.example.org/v1\\models", false},
      {"http://attacker@localhost", false},
      {"ftp://files.example.org", false},
      {"api.example.org", false},
      {"https://", false},
      {"https://:443/", false},
      {"https://host:port/", false},
      {" https://api.example.org", false},
      {"https://api.example.org\n", false},
      {"https://evil.example\\@localhost", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!settings_app::endpoint_refusal(c.endpoint).has_value(), c.accepted) << c.endpoint;
  }
}

TEST(ProviderEndpoint, SetDetailsRefusesAnUnsafeEndpointBeforeLookingUpTheProvider) {
  MemoryStore store;
  store.saved = two_providers();
  const std::string verdict =
      apply(store, AgentProviderOperation::SetDetails{"claude", "Claude", "http://api.example.org", std::nullopt});
  EXPECT_NE(verdict.find("https"), std::string::npos) << verdict;
  EXPECT_EQ(store.saved.find("claude")->endpoint, "https://api.anthropic.com");
  EXPECT_EQ(store.saves, 0);
}

// ---- the same requests on the desktop's own configuration file and key store ----

std::string apply_real(AgentProviderOperation::Value op) {
  return answer_text(
      settings_app::apply_provider_operation(*settings_app::default_provider_store(), AgentProviderOperation{std::move(op)}));
}

TEST(ProviderRequestsOnFiles, EveryVariantChangesTheStoredConfiguration) {
  using Op = AgentProviderOperation;
  settings_store::testing::TempConfig temp;
  ASSERT_EQ(apply_real(Op::Add{"anthropic"}), "accepted");
  ASSERT_EQ(apply_real(Op::Add{"openai-compatible"}), "accepted");
  ProviderConfig config = ProviderConfig::load();
  ASSERT_EQ(config.profiles.size(), 2U);
  const std::string a = config.profiles[0].id;
  const std::string o = config.profiles[1].id;
  EXPECT_EQ(config.profiles[0].kind, agent_provider_config::ProviderKind::hosted);
  EXPECT_TRUE(config.profiles[0].enabled);

  EXPECT_EQ(apply_real(Op::SetProtocol{a, "openai-compatible"}), "accepted");
  EXPECT_EQ(apply_real(Op::SetEnabled{o, false}), "accepted");
  EXPECT_EQ(apply_real(Op::SetDefault{a}), "provider cannot currently be selected as default");  // no model yet
  EXPECT_EQ(apply_real(Op::SetDetails{a, "Work", "https://llm.example.org/v1", std::string("big-model")}),
            "accepted");
  EXPECT_EQ(apply_real(Op::SetDefault{a}), "accepted");
  EXPECT_EQ(apply_real(Op::SetDetails{a, "Work", "http://llm.example.org/v1", std::nullopt}).rfind("provider endpoint", 0),
            0U);
  config = ProviderConfig::load();
  EXPECT_EQ(config.find(a)->protocol, settings_app::ProviderProtocol::openai_compatible);
  EXPECT_EQ(config.find(a)->endpoint, "https://llm.example.org/v1");
  EXPECT_EQ(config.find(a)->selected_model, "big-model");
  EXPECT_FALSE(config.find(o)->enabled);
  EXPECT_EQ(config.default_provider, a);

  ASSERT_TRUE(zorv_model_gateway::set_api_key(a, base::SecretBuffer("sk-work")));
  EXPECT_EQ(apply_real(Op::Remove{a}), "accepted");
  config = ProviderConfig::load();
  EXPECT_EQ(config.find(a), nullptr);
  EXPECT_FALSE(config.default_provider);
  EXPECT_FALSE(zorv_model_gateway::secret_configured(a));
  EXPECT_EQ(apply_real(Op::Remove{a}), "provider is no longer available");
}

TEST(ProviderRequestsOnFiles, ARemovalWhoseKeyCannotBeRemovedKeepsTheProfile) {
  using Op = AgentProviderOperation;
  settings_store::testing::TempConfig temp;
  ASSERT_EQ(apply_real(Op::Add{"anthropic"}), "accepted");
  const std::string id = ProviderConfig::load().profiles.at(0).id;
  ASSERT_TRUE(zorv_model_gateway::set_api_key(id, base::SecretBuffer("sk-key")));
  std::filesystem::remove_all(accounts::key_dir_in(*accounts::config_root()));  // the key store no longer opens
  const std::string before = settings_store::testing::TempConfig::read(*agent_provider_config::config_file());
  EXPECT_EQ(apply_real(Op::Remove{id}).rfind("provider vault key was not removed: ", 0), 0U);
  EXPECT_EQ(settings_store::testing::TempConfig::read(*agent_provider_config::config_file()), before);
}

}  // namespace provider_config_test
