#include "settings_app/provider_config.hpp"

#include <gtest/gtest.h>

namespace {

using records::AgentProviderOperation;
using settings_app::ProviderConfig;
using settings_app::ProviderProfile;
namespace w = zorv_ui::widget;

class MemoryStore final : public settings_app::ProviderStore {
 public:
  std::expected<ProviderConfig, std::string> load() override { return saved; }
  std::expected<void, std::string> save(const ProviderConfig& config) override {
    if (save_error) return std::unexpected(*save_error);
    saved = config;
    ++saves;
    return {};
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

ProviderConfig two_providers() {
  ProviderConfig c;
  c.profiles.push_back({"claude", "Claude", "https://api.anthropic.com", {"sonnet"}, "sonnet", "anthropic", true});
  c.profiles.push_back({"local", "Local", "http://127.0.0.1:8000/v1", {}, std::nullopt, "openai-compatible", true});
  c.profiles.push_back({"off", "Off", "https://example.org", {"m"}, "m", "openai-compatible", false});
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
  EXPECT_EQ(store.saved.profiles.back().protocol, "anthropic");
  EXPECT_EQ(store.saved.profiles.back().endpoint.rfind("https://", 0), 0U);

  EXPECT_EQ(apply(store, Op::SetProtocol{"local", "anthropic"}), "accepted");
  EXPECT_EQ(store.saved.find("local")->protocol, "anthropic");
  EXPECT_EQ(apply(store, Op::SetEnabled{"off", true}), "accepted");
  EXPECT_TRUE(store.saved.find("off")->enabled);
  EXPECT_EQ(apply(store, Op::SetDefault{"claude"}), "accepted");
  EXPECT_EQ(store.saved.default_provider, "claude");

  EXPECT_EQ(apply(store, Op::SetDetails{"local", " Home box ", "http://localhost:11434", std::string("llama")}),
            "accepted");
  const ProviderProfile& local = *store.saved.find("local");
  EXPECT_EQ(local.label, " Home box ");  // stored untrimmed
  EXPECT_EQ(local.models, std::vector<std::string>{"llama"});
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
      {"https://user:pass@api.example.org", false},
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

}  // namespace
