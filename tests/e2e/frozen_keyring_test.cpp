// A Secret Service that stops answering (the keyring daemon stopped with SIGSTOP on a private
// session bus) holds up neither the window nor other programs: a provider request that rebuilds
// Agent Models, opening External Accounts, and the root's account check and removal keep `list`
// and `search` answering within a second, and another pane is drawn within a second.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "harness/peer_guard.hpp"
#include "accounts/records.hpp"
#include "accounts/testing/keyring_fixture.hpp"
#include "accounts/vault.hpp"
#include "list_watch.hpp"
#include "serving.hpp"
#include "zorv_model_gateway/gateway.hpp"

namespace e2e {
namespace frozen_keyring_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr std::string_view kAccount = "webdav-work";

class FrozenKeyring : public ServingTest {
 protected:
  void SetUp() override {
    auto started = accounts::testing::Keyring::start();
    ZORV_REQUIRE_PEER(started, started.error());
    keyring = std::move(*started);
    fs::create_directories(frames);
    write_account();
    serve({{"ZORV_HEADLESS_FRAMES", frames.string()}});
  }
  void TearDown() override {
    settings.reset();
    keyring.reset();
  }

  [[nodiscard]] fs::path root() const { return home.dir() / "config" / "zorv"; }

  // A WebDAV account whose password the vault keeps under a key held by the Secret Service.
  void write_account() {
    accounts::AccountStore store;
    store.upsert({.id = std::string(kAccount),
                  .type_id = "webdav",
                  .display_name = "Work files",
                  .config = {R"({"base_url":"https://localhost:1/","username":"carol"})"}});
    ASSERT_TRUE(store.save_in(root()));
    auto vault = accounts::SecretVault::open_in(root());
    ASSERT_FALSE(vault.uses_local_key()) << "the vault key must be held by the test's Secret Service";
    vault.put(kAccount, accounts::AccountSecret{.password = base::SecretBuffer("s3cret")});
    ASSERT_TRUE(vault.try_save());
  }

  // Two hosted providers, each with its key stored.
  std::vector<std::string> add_providers() {
    std::vector<std::string> ids;
    for (int i = 0; i < 2; ++i) {
      const auto added = home.action({"invoke", "settings.section:agent_models", "add-anthropic"});
      EXPECT_EQ(added.status, 0) << added.out;
    }
    const Json config = read_json(root() / "agent-providers.json");
    for (const auto& p : config.value("profiles", Json::array())) {
      if (p.value("kind", "") == "hosted") ids.push_back(p.value("id", ""));
    }
    for (const auto& id : ids) {
      EXPECT_TRUE(zorv_model_gateway::KeyStore::open_in(root()).set_api_key(id, base::SecretBuffer("sk-test")));
    }
    return ids;
  }

  // How long the program took to answer `args` (the client's own start aside).
  long timed_ms(const std::vector<std::string>& args) {
    const auto overhead = home.client_overhead();
    const auto started = Clock::now();
    const auto out = home.action(args);
    EXPECT_EQ(out.status, 0) << out.out;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started - overhead).count();
  }

  // Opens `section` and says how long until a new frame was drawn (the client's own start aside).
  long open_drawn_ms(const std::string& section) {
    const auto overhead = home.client_overhead();
    const std::size_t before = frames_in(frames);
    const auto started = Clock::now();
    const auto out = home.action({"invoke", section, "open"});
    EXPECT_EQ(out.status, 0) << out.out;
    EXPECT_TRUE(eventually([&] { return frames_in(frames) > before; }, std::chrono::seconds(10))) << section;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started - overhead).count();
  }

  std::unique_ptr<accounts::testing::Keyring> keyring;
  fs::path frames = home.dir() / "frames";
};

TEST_F(FrozenKeyring, ProviderRequestAndAccountsPaneNeverWaitForTheKeyStore) {
  const auto ids = add_providers();
  ASSERT_EQ(ids.size(), 2u);
  (void)open_drawn_ms("settings.section:agent_models");
  keyring->freeze();

  ListWatch watch(home);
  // The request rebuilds the pane, which shows each provider's key as the last answer had it.
  const auto disabled = home.action({"invoke", "settings.agent-provider:" + ids[0], "disable"});
  EXPECT_EQ(disabled.status, 0) << disabled.out;
  EXPECT_LT(timed_ms({"search", "sound"}), 1000);
  EXPECT_LT(open_drawn_ms("settings.section:external_accounts"), 1000);
  EXPECT_LT(timed_ms({"search", "sound"}), 1000);
  EXPECT_LT(open_drawn_ms("settings.section:sound"), 1000);
  watch.stop();
  EXPECT_GT(watch.answers(), 0);
  EXPECT_LT(watch.slowest_ms(), 1000);
}

TEST_F(FrozenKeyring, AccountCheckAndRemovalAreAnsweredWhenTheirWorkEnds) {
  keyring->freeze();
  const std::string item = "settings.account:" + std::string(kAccount);
  ListWatch watch(home);
  auto checked = std::async(std::launch::async, [&] { return home.action({"invoke", item, "test"}); });
  EXPECT_LT(timed_ms({"search", "sound"}), 1000);
  EXPECT_LT(open_drawn_ms("settings.section:sound"), 1000);
  const Finished check = checked.get();
  // The check cannot read the secret while the key store is frozen, or cannot reach the server:
  // either way it fails, and says so.
  EXPECT_NE(check.out.find("failed"), std::string::npos) << check.out;

  auto removed = std::async(std::launch::async, [&] { return home.action({"invoke", item, "remove", "--confirm"}); });
  EXPECT_LT(timed_ms({"search", "sound"}), 1000);
  EXPECT_LT(open_drawn_ms("settings.section:network"), 1000);
  const Finished removal = removed.get();
  watch.stop();
  EXPECT_LT(watch.slowest_ms(), 1000);
  const auto store = accounts::AccountStore::load_in(root());
  ASSERT_TRUE(store);
  // Exactly what the outcome says happened.
  if (removal.out.find("succeeded") != std::string::npos) {
    EXPECT_FALSE(store->get(kAccount)) << removal.out;
  } else {
    EXPECT_NE(removal.out.find("failed"), std::string::npos) << removal.out;
  }
}

}  // namespace frozen_keyring_test
}  // namespace e2e
