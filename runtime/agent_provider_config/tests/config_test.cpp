#include "agent_provider_config/config.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "settings_store/testing/temp_config.hpp"

namespace config_test {

namespace fs = std::filesystem;
using agent_provider_config::ModelDescriptor;
using agent_provider_config::ProviderConfig;
using agent_provider_config::ProviderKind;
using agent_provider_config::ProviderProfile;
using agent_provider_config::ProviderProtocol;
using settings_store::testing::TempConfig;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

ProviderConfig sample() {
  ProviderConfig c;
  ProviderProfile claude = ProviderProfile::hosted(ProviderProtocol::anthropic);
  claude.models.push_back({.id = "sonnet", .display_name = "Sonnet", .revision = "2026-10"});
  claude.selected_model = "sonnet";
  c.profiles.push_back(claude);
  ProviderProfile local = ProviderProfile::local_vllm();
  local.models.push_back({.id = "qwen", .display_name = "Qwen", .vision = true});
  c.profiles.push_back(local);
  c.default_provider = claude.id;
  return c;
}

std::vector<fs::path> asides_of(const fs::path& path) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    if (entry.path().filename().string().starts_with(path.filename().string() + ".invalid-")) out.push_back(entry.path());
  }
  return out;
}

TEST(ProviderConfigFile, SavedConfigurationReadsBackOwnerOnly) {
  TempConfig config;
  EXPECT_EQ(ProviderConfig::load(), ProviderConfig{});  // nothing stored yet
  ASSERT_TRUE(sample().save());
  const fs::path file = config.root / "zorv" / "agent-providers.json";
  EXPECT_EQ(agent_provider_config::config_file(), file);
  EXPECT_EQ(mode_of(file), 0600U);
  EXPECT_EQ(ProviderConfig::load(), sample());
}

// A file that no longer parses, or cannot be read, may hold profiles someone can still mend: it
// reads as a failure naming the file, and neither a save nor a change replaces it or puts it aside.
TEST(ProviderConfigFile, AFileThatDoesNotReadIsNamedAndNeverReplaced) {
  TempConfig config;
  const fs::path file = config.root / "zorv" / "agent-providers.json";
  const std::string spoiled = R"({"profiles":[{"id":"mine","display_name":)";
  config.write(file, spoiled);
  const auto read = ProviderConfig::read();
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("agent-providers.json: ")) << read.error();
  EXPECT_EQ(ProviderConfig::load(), ProviderConfig{});

  const auto saved = sample().save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "agent-providers.json does not parse; it was left as it is");
  bool changed = false;
  const auto updated = agent_provider_config::update_config([&](ProviderConfig&) { return changed = true; });
  ASSERT_FALSE(updated);
  EXPECT_TRUE(updated.error().starts_with("the stored providers could not be read: agent-providers.json: "))
      << updated.error();
  EXPECT_FALSE(changed) << "the change never sees an empty configuration in place of the file";
  EXPECT_EQ(TempConfig::read(file), spoiled);
  EXPECT_TRUE(asides_of(file).empty());

  fs::remove(file);
  fs::create_directory(file);  // reads fail with something other than "missing"
  EXPECT_FALSE(ProviderConfig::read());
  const auto over_folder = ProviderConfig{}.save();
  ASSERT_FALSE(over_folder);
  EXPECT_NE(over_folder.error().find("agent-providers.json"), std::string::npos) << over_folder.error();
  EXPECT_TRUE(fs::is_directory(file));
}

TEST(ProviderConfigEdits, UpsertReplacesByIdAndRemoveClearsTheDefault) {
  ProviderConfig c = sample();
  const std::string claude = c.profiles[0].id;
  ProviderProfile renamed = c.profiles[0];
  renamed.display_name = "Work";
  c.upsert(renamed);
  ASSERT_EQ(c.profiles.size(), 2U);
  EXPECT_EQ(c.profiles[0].display_name, "Work");
  c.upsert(ProviderProfile::hosted(ProviderProtocol::anthropic, {claude}));
  ASSERT_EQ(c.profiles.size(), 3U);
  EXPECT_NE(c.profiles[2].id, claude);
  c.remove(claude);
  EXPECT_EQ(c.find(claude), nullptr);
  EXPECT_FALSE(c.default_provider);
  EXPECT_TRUE(c.profiles[0].is_local_vllm_candidate());
  EXPECT_FALSE(c.profiles[1].is_local_vllm_candidate());
}

TEST(ProviderConfigEdits, ValidationNamesBlankFieldsUnsafeEndpointsAndAMissingDefault) {
  struct Case {
    std::string name;
    std::string endpoint;
    std::size_t errors;
  };
  const Case cases[] = {
      {"Claude", "https://api.anthropic.com", 0},
      {"Home", "http://127.0.0.1:8000/v1", 0},
      {"  ", "https://api.anthropic.com", 1},
      {"Claude", " ", 1},
      {"Claude", "http://api.example.org/v1", 1},  // a key would travel in the clear
      {"Claude", "https://user:secret@api.example.org", 1},
      {"", "", 2},
  };
  for (const Case& c : cases) {
    ProviderConfig config;
    ProviderProfile p = ProviderProfile::hosted(ProviderProtocol::openai_compatible);
    p.display_name = c.name;
    p.endpoint = c.endpoint;
    config.profiles.push_back(p);
    EXPECT_EQ(config.validation_errors().size(), c.errors) << c.name << " / " << c.endpoint;
  }
  ProviderConfig config = sample();
  config.default_provider = "gone";
  const auto errors = config.validation_errors();
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_NE(errors[0].message.find("gone"), std::string::npos);
}

}  // namespace config_test
