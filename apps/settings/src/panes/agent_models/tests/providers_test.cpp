#include "panes/agent_models/providers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <span>

#include "accounts/paths.hpp"
#include "settings_store/testing/temp_config.hpp"
#include "zorv_model_gateway/gateway.hpp"

namespace providers_test {

namespace fs = std::filesystem;
namespace am = panes::agent_models;
using agent_provider_config::ProviderConfig;
using agent_provider_config::ProviderKind;
using agent_provider_config::ProviderProfile;
using agent_provider_config::ProviderProtocol;
using records::InstalledLocalModel;
using records::LocalModelPhase;
using settings_store::testing::TempConfig;

class Providers : public ::testing::Test {
 protected:
  void SetUp() override {
    ProviderConfig config;
    ProviderProfile claude = ProviderProfile::hosted(ProviderProtocol::anthropic);
    claude.id = "claude";
    claude.models.push_back({.id = "sonnet", .display_name = "Sonnet"});
    claude.selected_model = "sonnet";
    config.profiles.push_back(claude);
    ASSERT_TRUE(config.save());
  }

  [[nodiscard]] static ProviderProfile stored(std::string_view id) {
    const ProviderConfig config = ProviderConfig::load();
    const ProviderProfile* p = config.find(id);
    return p != nullptr ? *p : ProviderProfile{};
  }
  [[nodiscard]] std::string save_details(am::ProviderForm form, std::string id = "claude") const {
    return am::save_provider_job(std::move(id), std::make_shared<am::FormBuffer>(std::move(form)))().message;
  }
  [[nodiscard]] fs::path config_file() const { return *agent_provider_config::config_file(); }

  TempConfig temp;
};

TEST_F(Providers, SaveDetailsKeepsOrAddsTheSelectedModel) {
  EXPECT_EQ(save_details({"Work", "https://api.anthropic.com/v1", "  "}), "Provider details saved.");
  ProviderProfile p = stored("claude");
  EXPECT_EQ(p.display_name, "Work");
  EXPECT_EQ(p.endpoint, "https://api.anthropic.com/v1");
  EXPECT_EQ(p.selected_model, "sonnet");
  ASSERT_EQ(p.models.size(), 1U);

  EXPECT_EQ(save_details({"Work", "https://api.anthropic.com/v1", "opus-5"}), "Provider details saved.");
  p = stored("claude");
  ASSERT_EQ(p.models.size(), 2U);
  EXPECT_EQ(p.models[1].id, "opus-5");
  EXPECT_EQ(p.models[1].display_name, "opus-5");
  EXPECT_TRUE(p.models[1].tool_use);
  EXPECT_EQ(p.selected_model, "opus-5");

  EXPECT_EQ(save_details({"Work", "https://api.anthropic.com/v1", "sonnet"}), "Provider details saved.");
  EXPECT_EQ(stored("claude").selected_model, "sonnet");
  EXPECT_EQ(stored("claude").models.size(), 2U);

  // Blank fields are saved as typed; the configuration then names them as problems.
  EXPECT_EQ(save_details({" ", "", ""}), "Provider details saved.");
  EXPECT_EQ(stored("claude").display_name, " ");
  EXPECT_EQ(ProviderConfig::load().validation_errors().size(), 2U);
}

TEST_F(Providers, SaveDetailsRefusesWhatItCannotSaveAndWritesNothing) {
  const std::string before = TempConfig::read(config_file());
  EXPECT_EQ(save_details({"Gone", "https://x.example", "m"}, "removed-meanwhile"), "Provider is no longer available.");
  const std::string refused = save_details({"Work", "http://api.example.org/v1", "m"});
  EXPECT_TRUE(refused.starts_with("Provider details were not saved: provider endpoint must be an https address"))
      << refused;
  EXPECT_EQ(TempConfig::read(config_file()), before);
}

bool all_zero(const base::SecretBuffer& buffer) {
  bool zero = true;
  base::SecretBufferTesting::inspect_storage(buffer, [&](std::span<const char> bytes) {
    zero = std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
  });
  return zero;
}

TEST_F(Providers, SaveKeyZeroesTheKeyWhateverTheOutcome) {
  const am::KeyStoreCalls vault = am::vault_key_store();
  base::SecretBuffer key("sk-ant-secret");
  EXPECT_EQ(am::save_api_key("claude", key, vault.save), "API key saved in the Zorv vault.");
  EXPECT_TRUE(key.is_empty());
  EXPECT_TRUE(zorv_model_gateway::secret_configured("claude"));
  EXPECT_EQ(am::ask_stored_keys(vault.stored), (am::StoredKeys{{"claude", true}}));

  // An empty key still goes to the store, which refuses it; the stored key survives.
  base::SecretBuffer empty;
  EXPECT_EQ(am::save_api_key("claude", empty, vault.save), "API key was not saved: API key is empty");
  EXPECT_TRUE(zorv_model_gateway::secret_configured("claude"));

  EXPECT_EQ(am::remove_api_key("claude", vault.remove), "API key removed from the Zorv vault.");
  EXPECT_FALSE(zorv_model_gateway::secret_configured("claude"));
  EXPECT_EQ(am::ask_stored_keys(vault.stored), (am::StoredKeys{{"claude", false}}));
}

TEST_F(Providers, SaveKeyFailureLeavesNothingOfTheKey) {
  ASSERT_TRUE(zorv_model_gateway::set_api_key("claude", base::SecretBuffer("sk-old")));
  fs::remove_all(accounts::key_dir_in(*accounts::config_root()));  // the store no longer opens
  const am::KeyStoreCalls vault = am::vault_key_store();
  base::SecretBuffer key("sk-new");
  const std::string saved = am::save_api_key("claude", key, vault.save);
  EXPECT_TRUE(saved.starts_with("API key was not saved: ")) << saved;
  EXPECT_TRUE(key.is_empty());
  EXPECT_TRUE(all_zero(key));
  const std::string removed = am::remove_api_key("claude", vault.remove);
  EXPECT_TRUE(removed.starts_with("API key was not removed: ")) << removed;
  // A store that cannot be read says no key: the person can always store one.
  EXPECT_EQ(am::ask_stored_keys(vault.stored), (am::StoredKeys{{"claude", false}}));
}

TEST_F(Providers, NoKeyIsStoredForAProfileWhoseEndpointIsInTheClear) {
  ProviderConfig config = ProviderConfig::load();
  config.find("claude")->endpoint = "http://api.example.org";  // edited by hand
  ASSERT_TRUE(config.save());
  bool asked = false;
  const am::KeySave store = [&](std::string_view, base::SecretBuffer) -> std::expected<void, std::string> {
    asked = true;
    return {};
  };
  base::SecretBuffer key("sk-secret");
  EXPECT_TRUE(am::save_api_key("claude", key, store).starts_with("API key was not saved: provider endpoint"));
  EXPECT_FALSE(asked);
  EXPECT_TRUE(key.is_empty());
  EXPECT_TRUE(all_zero(key));
}

TEST(ProviderProtocolNames, OnlyTheTwoNamesParse) {
  EXPECT_EQ(am::parse_provider_protocol("anthropic"), ProviderProtocol::anthropic);
  EXPECT_EQ(am::parse_provider_protocol("openai-compatible"), ProviderProtocol::openai_compatible);
  for (const char* other : {"Anthropic", "openai", "", "anthropic "}) {
    EXPECT_EQ(am::parse_provider_protocol(other), std::unexpected(std::string("unsupported provider protocol")));
  }
}

// ---- the local model's profile ----

using PhaseValue = decltype(LocalModelPhase::value);

InstalledLocalModel model(std::string id, PhaseValue phase) {
  InstalledLocalModel m;
  m.package.id = id;
  m.package.name = id + " name";
  m.package.revision = "r1";
  m.phase.value = std::move(phase);
  return m;
}

InstalledLocalModel running(std::string id, std::string url, std::optional<std::string> served = std::nullopt) {
  const std::string model_id = served.value_or(id);
  return model(std::move(id), LocalModelPhase::Ready{true, records::LocalModelEndpoint{std::move(url), model_id}});
}

const ProviderProfile* local_profile(const ProviderConfig& config) {
  for (const auto& p : config.profiles) {
    if (p.is_local_vllm_candidate()) return &p;
  }
  return nullptr;
}

TEST(LocalProviderSync, OnlyAPlainLoopbackAddressServingThePackageCreatesTheProfile) {
  struct Case {
    std::string url;
    std::optional<std::string> served;
    bool creates;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8000/v1", std::nullopt, true},
      {"http://[::1]:8000", std::nullopt, true},
      {"http://127.0.0.1:", std::nullopt, true},  // what follows the colon is not examined
      {"https://127.0.0.1:8000", std::nullopt, false},
      {"http://localhost:8000", std::nullopt, false},
      {"http://127.0.0.1/v1", std::nullopt, false},
      {"http://127.0.0.2:8000", std::nullopt, false},
      {"http://[0:0:0:0:0:0:0:1]:8000", std::nullopt, false},
      {"HTTP://127.0.0.1:8000", std::nullopt, false},
      {"http://192.168.1.5:8000", std::nullopt, false},
      {"http://127.0.0.1:8000", std::string("another-model"), false},
  };
  for (const Case& c : cases) {
    TempConfig temp;
    EXPECT_EQ(am::sync_local_provider({running("qwen", c.url, c.served)}), c.creates) << c.url;
    const ProviderConfig config = ProviderConfig::load();
    ASSERT_EQ(local_profile(config) != nullptr, c.creates) << c.url;
    if (!c.creates) {
      EXPECT_FALSE(fs::exists(*agent_provider_config::config_file())) << c.url;
    }
  }
}

TEST(LocalProviderSync, FollowsTheRunningModelAndIsDisabledButKeptWhenItStops) {
  TempConfig temp;
  const auto error = model("broken", LocalModelPhase::Error{"x"});
  const auto idle = model("idle", LocalModelPhase::Ready{false, std::nullopt});
  ASSERT_TRUE(am::sync_local_provider({error, idle, running("qwen", "http://127.0.0.1:8123/v1")}));
  ProviderConfig config = ProviderConfig::load();
  const ProviderProfile* p = local_profile(config);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->enabled);
  EXPECT_EQ(p->kind, ProviderKind::local);
  EXPECT_EQ(p->endpoint, "http://127.0.0.1:8123/v1");
  EXPECT_EQ(p->selected_model, "qwen");
  ASSERT_EQ(p->models.size(), 2U);  // the ready ones, in the manager's order
  EXPECT_EQ(p->models[0].id, "idle");
  EXPECT_EQ(p->models[1].display_name, "qwen name");
  EXPECT_EQ(p->models[1].revision, "r1");

  // Nothing changed: nothing written.
  const auto written = fs::last_write_time(*agent_provider_config::config_file());
  const std::string bytes = TempConfig::read(*agent_provider_config::config_file());
  EXPECT_FALSE(am::sync_local_provider({error, idle, running("qwen", "http://127.0.0.1:8123/v1")}));
  EXPECT_EQ(TempConfig::read(*agent_provider_config::config_file()), bytes);
  EXPECT_EQ(fs::last_write_time(*agent_provider_config::config_file()), written);

  // Stopped: disabled, endpoint kept, the selection stays while the model is still listed.
  ASSERT_TRUE(am::sync_local_provider({idle, model("qwen", LocalModelPhase::Ready{false, std::nullopt})}));
  config = ProviderConfig::load();
  p = local_profile(config);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->enabled);
  EXPECT_EQ(p->endpoint, "http://127.0.0.1:8123/v1");
  EXPECT_EQ(p->selected_model, "qwen");

  // Removed: the first listed model is selected.
  ASSERT_TRUE(am::sync_local_provider({idle}));
  EXPECT_EQ(local_profile(ProviderConfig::load())->selected_model, "idle");

  // The manager cannot be reached: no models, no selection, the endpoint stays.
  ASSERT_TRUE(am::sync_local_provider({}));
  config = ProviderConfig::load();
  p = local_profile(config);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->models.empty());
  EXPECT_FALSE(p->selected_model);
  EXPECT_FALSE(p->enabled);
  EXPECT_EQ(p->endpoint, "http://127.0.0.1:8123/v1");
}

// A configuration that failed to load is never saved over: a file that does not parse, or cannot
// be read, stops the change and stays as it is, with nothing put aside.
TEST(LocalProviderSync, AConfigurationThatFailedToLoadIsNotLost) {
  TempConfig temp;
  const fs::path file = *agent_provider_config::config_file();
  temp.write(file, "{\"profiles\": [ {\"id\": \"hand-edited\"");
  EXPECT_FALSE(am::sync_local_provider({running("qwen", "http://127.0.0.1:8000/v1")}));
  EXPECT_EQ(TempConfig::read(file), "{\"profiles\": [ {\"id\": \"hand-edited\"");
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("agent-providers.json.invalid-")) << entry.path();
  }

  fs::remove(file);
  fs::create_directory(file);
  EXPECT_FALSE(am::sync_local_provider({running("qwen", "http://127.0.0.1:8000/v1")}));
  EXPECT_TRUE(fs::is_directory(file));
}

}  // namespace providers_test
