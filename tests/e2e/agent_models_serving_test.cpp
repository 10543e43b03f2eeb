// The Agent Models section as another program sees it: provider requests through the built
// zorv-action, carried out by the serving Settings program on the desktop's provider file and key
// store, and the local models read from the simulated zorv-model-manager in the stand-in folder.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "accounts/paths.hpp"
#include "harness/lock_holder.hpp"
#include "list_watch.hpp"
#include "serving.hpp"
#include "zorv_model_gateway/gateway.hpp"

namespace e2e {
namespace agent_models_serving_test {

using Json = nlohmann::json;
constexpr std::string_view kRunningModel = "llama-3.2-3b-instruct";

// The local model server as the manager reports it: a loopback HTTP listener of the test's own
// that answers "GET /v1/models" with the model's id and records every request it gets.
class ModelServer {
 public:
  ModelServer() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fd, 8) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~ModelServer() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    ::close(m_fd);
  }
  ModelServer(const ModelServer&) = delete;
  ModelServer& operator=(const ModelServer&) = delete;

  [[nodiscard]] int port() const { return m_port; }
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/v1"; }
  [[nodiscard]] std::vector<std::string> requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }

 private:
  void serve() {
    while (!m_stop) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      const std::string request = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
      {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request.substr(0, request.find("\r\n")));
      }
      const std::string body = Json{{"object", "list"}, {"data", {{{"id", kRunningModel}}}}}.dump();
      const std::string answer = request.starts_with("GET /v1/models ")
                                     ? "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body
                                     : std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  int m_fd = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_requests;
};

// The simulated model manager in the home's stand-in folder, as tools/run.sh hands it over, on
// the home's simulated device.
Env model_manager_standin(const SettingsHome& home) {
  const StandInFolder standins(home.dir() / "standins");
  standins.link("zorv-model-manager", ZORV_MODEL_MANAGER_BINARY);
  return home.standins(standins.dir());
}

Env serving_env(const SettingsHome& home) {
  Env env{{"ZORV_UI_BACKEND", "headless"}, {"ZORV_HEADLESS_SERVE", "1"}};
  for (const auto& entry : model_manager_standin(home)) {
    if (entry.first != "ZORV_SIM_DEVICE") env.push_back(entry);
  }
  return home.env_with(env);
}

// The default device's local models, with the running one served by `server`.
Json local_models(const ModelServer& server, std::optional<int> answer_delay_ms = std::nullopt) {
  Json models = {
      {"hardware", {{"fit", "good"}, {"memory_gib", 24}, {"accelerator", "Intel Arc"}, {"reason", "Balanced."}}},
      {"recommendation",
       {{"id", "qwen3-8b-instruct"}, {"name", "Qwen3 8B Instruct"}, {"description", "d"}, {"source", "s"},
        {"revision", "2026.11.2"}, {"license", "Apache-2.0"}, {"license_url", "https://www.apache.org/licenses/"},
        {"download_bytes", 5}, {"installed_bytes", 6}}},
      {"models",
       {{{"package",
          {{"id", kRunningModel}, {"name", "Llama"}, {"description", "d"}, {"source", "s"}, {"revision", "1"},
           {"license", "l"}, {"license_url", "u"}, {"download_bytes", 1}, {"installed_bytes", 2}}},
         {"phase", {{"state", "ready"}, {"running", true}, {"endpoint", {{"url", server.url()}, {"model_id", kRunningModel}}}}}},
        {{"package",
          {{"id", "pixtral-12b"}, {"name", "Pixtral"}, {"description", "d"}, {"source", "s"}, {"revision", "4"},
           {"license", "l"}, {"license_url", "u"}, {"download_bytes", 1}, {"installed_bytes", 2}}},
         {"phase", {{"state", "error"}, {"message", "interrupted"}}}}}},
      {"endpoint_url", server.url()},
  };
  if (answer_delay_ms) models["answer_delay_ms"] = *answer_delay_ms;
  return models;
}

Json read_json(const std::filesystem::path& path) {
  std::ifstream in(path);
  return Json::parse(in, nullptr, false);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

int exit_code(const Finished& run) {
  return run.status && WIFEXITED(*run.status) ? WEXITSTATUS(*run.status) : -1;
}

// The section as `zorv-action list --json` hands it out.
Json listed_section(const SettingsHome& home) {
  const auto run = home.action({"list", "--json", "settings.section:agent_models"});
  std::stringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const Json answer = Json::parse(line, nullptr, false);
    if (answer.is_object() && answer.contains("resources") && !answer["resources"].empty()) return answer["resources"][0];
  }
  return Json();
}

// The profiles a person added: the pane keeps the local model's own profile beside them.
Json added_profiles(const Json& config) {
  Json out = Json::array();
  for (const auto& p : config.value("profiles", Json::array())) {
    if (p.value("kind", "") != "local") out.push_back(p);
  }
  return out;
}

std::vector<std::string> action_ids(const Json& resource) {
  std::vector<std::string> ids;
  for (const auto& a : resource.value("actions", Json::array())) ids.push_back(a.value("id", ""));
  return ids;
}

const Json* child(const Json& section, const std::string& id) {
  const auto children = section.is_object() ? section.find("children") : section.end();
  if (children == section.end() || !children->is_array()) return nullptr;
  for (const auto& c : *children) {
    if (c.value("id", "") == id) return &c;
  }
  return nullptr;
}

class ServingAgentModels : public ServingTest {
 protected:
  void SetUp() override {
    ASSERT_GT(server.port(), 0);
    std::ofstream(home.device()) << Json{{"local_models", local_models(server)}}.dump();
    serve(model_manager_standin(home));
  }

  [[nodiscard]] std::filesystem::path config_file() const {
    return home.dir() / "config" / "zorv" / "agent-providers.json";
  }

  ModelServer server;
};

TEST_F(ServingAgentModels, ProviderRequestsChangeTheStoredConfiguration) {
  const auto added = home.action({"invoke", "settings.section:agent_models", "add-anthropic"});
  ASSERT_EQ(exit_code(added), 0) << added.out;
  Json config = read_json(config_file());
  ASSERT_EQ(added_profiles(config).size(), 1U) << config.dump();
  const Json profile = added_profiles(config)[0];
  EXPECT_EQ(profile["kind"], "hosted");
  EXPECT_EQ(profile["protocol"], "anthropic");
  EXPECT_EQ(profile["enabled"], true);
  const std::string id = profile["id"];
  const std::string item = "settings.agent-provider:" + id;

  const auto switched = home.action({"invoke", item, "set-protocol"});
  ASSERT_EQ(exit_code(switched), 0) << switched.out;
  EXPECT_EQ(added_profiles(read_json(config_file()))[0]["protocol"], "openai-compatible");

  // A key must never reach a remote host in the clear: refused, and the file stays as it was.
  // (The pane may write the local model's own profile beside them at any reading of the manager,
  // so the profiles a person added are compared.)
  const Json before = added_profiles(read_json(config_file()));
  const auto insecure =
      home.action({"invoke", item, "set-details", "label=Work", "endpoint=http://llm.example.org/v1"});
  EXPECT_EQ(exit_code(insecure), 1) << insecure.out;
  EXPECT_NE(insecure.out.find("provider endpoint must be an https address"), std::string::npos) << insecure.out;
  EXPECT_EQ(added_profiles(read_json(config_file())), before);

  // The model is a text: a model id typed as digits arrives as that text, not as a number.
  const auto detailed = home.action(
      {"invoke", item, "set-details", "label=X", "endpoint=https://api.example.test/v1", "model=7"});
  ASSERT_EQ(exit_code(detailed), 0) << detailed.out;
  const Json detailed_profile = added_profiles(read_json(config_file()))[0];
  EXPECT_EQ(detailed_profile["selected_model"], "7") << detailed_profile.dump();
  EXPECT_EQ(detailed_profile["display_name"], "X") << detailed_profile.dump();

  ASSERT_TRUE(zorv_model_gateway::KeyStore::open_in(home.dir() / "config" / "zorv")
                  .set_api_key(id, base::SecretBuffer("sk-e2e-secret")));
  const auto unconfirmed = home.action({"invoke", item, "remove"});
  EXPECT_EQ(exit_code(unconfirmed), 1) << unconfirmed.out;
  EXPECT_EQ(added_profiles(read_json(config_file())).size(), 1U);
  const auto removed = home.action({"invoke", item, "remove", "--confirm"});
  ASSERT_EQ(exit_code(removed), 0) << removed.out;
  EXPECT_TRUE(added_profiles(read_json(config_file())).empty());
  EXPECT_EQ(zorv_model_gateway::KeyStore::open_in(home.dir() / "config" / "zorv").secret_configured(id), false);

  EXPECT_TRUE(server.requests().empty()) << server.requests().front();
}

// A provider file that does not parse (a trailing comma left by a hand edit) was never read, so the
// listings say so naming the file instead of listing no provider. It is never replaced by another
// program's request: the add is refused naming the file, the file stays byte for byte and nothing
// is put aside. Once mended, the providers it holds are listed and the same add goes on.
class SpoiledProviderFile : public ServingAgentModels {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(config_file().parent_path());
    std::ofstream(config_file()) << kSpoiled;
    ASSERT_GT(server.port(), 0);
    std::ofstream(home.device()) << Json{{"local_models", local_models(server)}}.dump();
    serve(model_manager_standin(home), std::nullopt, "settings.section:agent_models");
  }
  static constexpr std::string_view kMended =
      R"({"profiles":[{"id":"mine","display_name":"Mine","endpoint":"https://api.example.test/v1","models":[],)"
      R"("protocol":"anthropic","enabled":true,"kind":"hosted"}],"default_provider":"mine"})";
  static constexpr std::string_view kSpoiled =
      R"({"profiles":[{"id":"mine","display_name":"Mine","endpoint":"https://api.example.test/v1","models":[],)"
      R"("protocol":"anthropic","enabled":true,"kind":"hosted",}],"default_provider":"mine"})";
};

TEST_F(SpoiledProviderFile, AnAddIsRefusedNamingTheFileAndNothingIsSetAside) {
  constexpr std::string_view kSaid = "Providers could not be read: agent-providers.json: ";
  for (const std::vector<std::string>& listing :
       {std::vector<std::string>{"list", "settings.section:agent_models"}, std::vector<std::string>{"list"}}) {
    const auto listed = home.action(listing);
    ASSERT_EQ(exit_code(listed), 0) << listed.out;
    EXPECT_NE(listed.out.find(kSaid), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("settings.agent-provider:mine"), std::string::npos) << listed.out;
  }

  const auto refused = home.action({"invoke", "settings.section:agent_models", "add-anthropic"});
  EXPECT_EQ(exit_code(refused), 1) << refused.out;
  const auto said = lines_of(refused.out);
  ASSERT_EQ(said.size(), 2U) << refused.out;
  EXPECT_TRUE(said[1].starts_with("failed: provider settings were not saved: the stored providers could not be read: "
                                  "agent-providers.json: "))
      << refused.out;
  EXPECT_TRUE(said[1].ends_with("; the file was left as it is")) << refused.out;
  EXPECT_EQ(read_text(config_file()), kSpoiled);
  for (const auto& entry : std::filesystem::directory_iterator(config_file().parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("agent-providers.json.invalid-")) << entry.path();
  }

  std::ofstream(config_file(), std::ios::trunc) << kMended;
  ASSERT_TRUE(eventually([&] { return child(listed_section(home), "settings.agent-provider:mine") != nullptr; }))
      << listed_section(home).dump();
  EXPECT_EQ(listed_section(home).dump().find(kSaid), std::string::npos) << listed_section(home).dump();
  const auto added = home.action({"invoke", "settings.section:agent_models", "add-anthropic"});
  ASSERT_EQ(exit_code(added), 0) << added.out;
  const Json config = read_json(config_file());
  ASSERT_EQ(added_profiles(config).size(), 2U) << config.dump();
  EXPECT_EQ(added_profiles(config)[0]["id"], "mine");
  EXPECT_EQ(config["default_provider"], "mine");
}

TEST_F(ServingAgentModels, ListingShowsTheManagersModelsWithTheirActions) {
  // The first listings may come before the first reading of the manager has arrived.
  Json section;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    section = listed_section(home);
    if (child(section, "settings.agent-model:pixtral-12b") != nullptr) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const Json* recommended = child(section, "settings.agent-model-recommendation:qwen3-8b-instruct");
  ASSERT_NE(recommended, nullptr) << section.dump();
  EXPECT_EQ(action_ids(*recommended), std::vector<std::string>{"install"});
  const Json* running = child(section, std::string("settings.agent-model:") + std::string(kRunningModel));
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(action_ids(*running), (std::vector<std::string>{"stop", "remove"}));
  const Json* failed = child(section, "settings.agent-model:pixtral-12b");
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(action_ids(*failed), (std::vector<std::string>{"retry", "remove"}));
  EXPECT_TRUE(server.requests().empty()) << server.requests().front();
}

// The pane is open and has read the manager; a catalogue update then changes the recommended
// revision. An install of the revision the listing now offers is taken at the first try: the
// pane judges it again on a fresh reading instead of refusing it against its own older one.
TEST_F(ServingAgentModels, AnInstallOfTheRevisionOfferedSinceThePaneReadIsTakenAtTheFirstTry) {
  const std::string item = "settings.agent-model-recommendation:qwen3-8b-instruct";
  const auto opened = home.action({"invoke", "settings.section:agent_models", "open"});
  ASSERT_EQ(exit_code(opened), 0) << opened.out;
  const auto listed_as = [&](std::string_view title) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const Json section = listed_section(home);
      const Json* offered = child(section, item);
      if (offered != nullptr && offered->value("title", "") == title) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  ASSERT_TRUE(listed_as("Qwen3 8B Instruct"));
  // The pane's own first reading is in by now; it then sits idle.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // The new revision comes with a new name, so a client sees when the listing offers it.
  // Under the device's lock: each snapshot the manager answers writes its section back.
  home.change_device("local_models", [](sim_device::Json& models) {
    models["recommendation"]["revision"] = "2026.12.0";
    models["recommendation"]["name"] = "Qwen3 8B Instruct (December)";
  });
  // The catalogue reads the manager again for the listing, and the request carries what it lists.
  ASSERT_TRUE(listed_as("Qwen3 8B Instruct (December)"));

  const auto install = home.action({"invoke", item, "install", "--confirm"});
  EXPECT_EQ(exit_code(install), 0) << install.out;
  EXPECT_EQ(lines_of(install.out),
            (std::vector<std::string>{"running", "succeeded: Model installation request accepted by the local model manager"}));
  // What the manager was asked to install is the revision it offers now.
  bool asked = false;
  for (const auto& m : home.device_state()["local_models"].value("models", Json::array())) {
    asked = asked || (m["package"].value("id", "") == "qwen3-8b-instruct" && m["package"].value("revision", "") == "2026.12.0");
  }
  EXPECT_TRUE(asked) << home.device_state()["local_models"].dump();
}

// The first model stands installed but stopped, and the device has an accelerator to set up.
class ServingModelStart : public ServingTest {
 protected:
  void SetUp() override {
    ASSERT_GT(server.port(), 0);
    Json models = local_models(server);
    models["models"][0]["phase"] = {{"state", "ready"}, {"running", false}, {"endpoint", nullptr}};
    models["accelerator_setup"] = {{"boot_pack_id", "intel-arc-xe2-2026.11"}, {"status", {{"state", "available"}}}};
    std::ofstream(home.device()) << Json{{"local_models", models}}.dump();
    serve(model_manager_standin(home));
  }

  // Whether `item` offers start (and remove) within ten seconds: the first listings may come
  // before the first reading of the manager has arrived.
  bool offers_start(const std::string& item) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const Json section = listed_section(home);
      const Json* model = child(section, item);
      if (model != nullptr && action_ids(*model) == std::vector<std::string>{"start", "remove"}) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  ModelServer server;
};

TEST_F(ServingModelStart, StartingAReadyModelRunsItAndTheLocalProfileFollowsItsAddress) {
  const std::string item = std::string("settings.agent-model:") + std::string(kRunningModel);
  ASSERT_TRUE(offers_start(item)) << "the model never offered start";

  const auto started = home.action({"invoke", item, "start"});
  ASSERT_EQ(exit_code(started), 0) << started.out;
  EXPECT_EQ(lines_of(started.out),
            (std::vector<std::string>{"running", "succeeded: Start request accepted by the local model manager"}));
  const Json phase = home.device_state()["local_models"]["models"][0]["phase"];
  EXPECT_EQ(phase["running"], true) << phase.dump();
  EXPECT_EQ(phase["endpoint"]["url"], server.url());

  // The local model's profile now points at the running model; nothing asked the model itself.
  const Json config = read_json(home.dir() / "config" / "zorv" / "agent-providers.json");
  Json local;
  for (const auto& p : config.value("profiles", Json::array())) {
    if (p.value("kind", "") == "local") local = p;
  }
  ASSERT_TRUE(local.is_object()) << config.dump();
  EXPECT_EQ(local["endpoint"], server.url());
  EXPECT_EQ(local["selected_model"], kRunningModel);
  EXPECT_EQ(local["enabled"], true);
  EXPECT_TRUE(server.requests().empty()) << server.requests().front();

  // The runner is free again for the next device-local request.
  const auto staged = home.action({"invoke", "settings.section:agent_models", "stage-accelerator"});
  ASSERT_EQ(exit_code(staged), 0) << staged.out;
  EXPECT_EQ(lines_of(staged.out),
            (std::vector<std::string>{"running",
                                      "succeeded: Accelerator setup request accepted by the local model manager"}));
}

// Another program adds a provider while a model starts, whose new reading rewrites the local
// model's profile: the file keeps both changes.
TEST_F(ServingModelStart, AProviderAddedWhileAModelStartsKeepsBothChanges) {
  const std::string item = std::string("settings.agent-model:") + std::string(kRunningModel);
  ASSERT_TRUE(offers_start(item)) << "the model never offered start";
  Finished added;
  std::thread other([&] { added = home.action({"invoke", "settings.section:agent_models", "add-openai-compatible"}); });
  const auto started = home.action({"invoke", item, "start"});
  other.join();
  ASSERT_EQ(exit_code(started), 0) << started.out;
  ASSERT_EQ(exit_code(added), 0) << added.out;

  // The pane's worker follows the start with a reading that rewrites the local profile.
  Json config;
  Json local;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    config = read_json(home.dir() / "config" / "zorv" / "agent-providers.json");
    for (const auto& p : config.value("profiles", Json::array())) {
      if (p.value("kind", "") == "local") local = p;
    }
    if (local.is_object() && local.value("enabled", false)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(local.is_object()) << config.dump();
  EXPECT_EQ(local["endpoint"], server.url());
  EXPECT_EQ(local["enabled"], true);
  const Json others = added_profiles(config);
  ASSERT_EQ(others.size(), 1U) << config.dump();
  EXPECT_EQ(others[0]["protocol"], "openai-compatible");
}

// Another program holds the provider file's lock and is stopped, as one on a stalled network
// home is: a provider request fails once the lock's limit has passed, naming the file, and leaves
// it as it was, while the action list and search keep answering at once. A holder that lets go
// within the limit only delays the request.
class FrozenProviderLock : public ServingTest {
 protected:
  [[nodiscard]] std::filesystem::path config_file() const {
    return home.dir() / "config" / "zorv" / "agent-providers.json";
  }
  [[nodiscard]] std::filesystem::path lock_file() const {
    std::filesystem::path lock = config_file();
    lock += ".lock";
    return lock;
  }
  // Runs `add-openai-compatible`: the answer, how long the client ran, and what starting a client
  // costs (measured right before), so that the time after the request was sent lies between the
  // first less the second and the first.
  struct TimedAdd {
    Finished answer;
    long ran_ms = 0;
    long start_ms = 0;
  };
  TimedAdd timed_add() const {
    TimedAdd timed;
    timed.start_ms = static_cast<long>(home.client_overhead().count());
    const auto started = std::chrono::steady_clock::now();
    timed.answer = home.action({"invoke", "settings.section:agent_models", "add-openai-compatible"});
    timed.ran_ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    return timed;
  }
};

TEST_F(FrozenProviderLock, ARequestFailsAfterTheLimitAndListAndSearchKeepAnswering) {
  const auto first = home.action({"invoke", "settings.section:agent_models", "add-anthropic"});
  ASSERT_EQ(exit_code(first), 0) << first.out;
  const std::string before = read_text(config_file());
  ASSERT_FALSE(before.empty());
  {
    harness::LockHolder holder(lock_file());
    ASSERT_TRUE(holder.holding());
    holder.freeze();
    ListWatch watch(home, "sound", {"settings.section:agent_models"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const TimedAdd add = timed_add();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    watch.stop();
    EXPECT_EQ(exit_code(add.answer), 1) << add.answer.out;
    EXPECT_EQ(lines_of(add.answer.out),
              (std::vector<std::string>{
                  "running", "failed: provider settings were not saved: agent-providers.json is in use by another program"}));
    EXPECT_GE(add.ran_ms, 2000);
    EXPECT_LT(add.ran_ms - add.start_ms, 3000);
    EXPECT_EQ(read_text(config_file()), before);
    EXPECT_GE(watch.answers(), 2);
    // A wait for the file would cost the whole limit; the bound leaves room for a loaded machine
    // running the sanitizer build.
    EXPECT_LT(watch.slowest_ms(), 1000) << "the section's listing waited for the provider file";
    EXPECT_LT(watch.slowest_search_ms(), 1000) << "a search waited for the provider file";
  }
  {
    harness::LockHolder holder(lock_file(), std::chrono::milliseconds(1000));
    ASSERT_TRUE(holder.holding());
    const auto held_since = std::chrono::steady_clock::now();
    const TimedAdd add = timed_add();
    EXPECT_GE(std::chrono::steady_clock::now() - held_since, std::chrono::milliseconds(950))
        << "the request did not wait for the holder";
    EXPECT_EQ(exit_code(add.answer), 0) << add.answer.out;
    EXPECT_EQ(lines_of(add.answer.out), (std::vector<std::string>{"running", "succeeded: Provider settings saved."}));
    const Json added = added_profiles(read_json(config_file()));
    ASSERT_EQ(added.size(), 2U) << added.dump();
    EXPECT_EQ(added[1]["protocol"], "openai-compatible");
  }
}

// A manager that stops answering (told to wait half a minute before each answer) holds up
// neither the window nor other programs.
TEST(FrozenModelManager, ListKeepsAnsweringWithinASecond) {
  ModelServer server;
  SettingsHome home;
  std::ofstream(home.device()) << Json{{"local_models", local_models(server, 30000)}}.dump();
  Process settings(std::vector<std::string>{ZORV_SETTINGS_BINARY}, serving_env(home));
  ASSERT_TRUE(settings.started());
  ASSERT_TRUE(home.wait_for_socket(settings)) << "the program never opened its action socket";
  auto timed_list = [&](const std::string& resource) {
    const auto overhead = home.client_overhead();
    const auto started = std::chrono::steady_clock::now();
    const auto listed = home.action({"list", resource});
    EXPECT_EQ(exit_code(listed), 0) << listed.out;
    EXPECT_NE(listed.out.find("add-anthropic"), std::string::npos) << listed.out;
    return std::chrono::steady_clock::now() - started - overhead;
  };
  for (int i = 0; i < 3; ++i) {
    EXPECT_LT(timed_list("settings.section:agent_models"), std::chrono::seconds(1)) << "list " << i;
  }
  const auto opened = home.action({"invoke", "settings.section:agent_models", "open"});
  EXPECT_EQ(exit_code(opened), 0) << opened.out;
  EXPECT_LT(timed_list("settings.section:agent_models"), std::chrono::seconds(1));
  const auto added = home.action({"invoke", "settings.section:agent_models", "add-openai-compatible"});
  EXPECT_EQ(exit_code(added), 0) << added.out;
  EXPECT_FALSE(settings.wait_exit(std::chrono::milliseconds(0))) << "the program ended";
}

// A wrapper of the simulated manager put first on PATH: once a "slow" file appears beside it each
// call waits 0.35 s first, and once a "frozen" file appears each call hangs.
constexpr std::string_view kSlowManagerWrapper = R"(#!/bin/sh
here=$(dirname "$0")
[ -e "$here/frozen" ] && exec sleep 60
[ -e "$here/slow" ] && sleep 0.35
exec "$here/manager/zorv-model-manager" "$@"
)";

// Listings take the last snapshot read: a manager that answers slowly, then not at all, costs a
// listing of the section nothing over what it costs against a quick one, the action list and
// search keep answering within a second, and the models stay listed as last read.
TEST(FrozenModelManager, ListingsTakeTheLastSnapshotWhileTheManagerIsSlowThenFrozen) {
  ModelServer server;
  ASSERT_GT(server.port(), 0);
  SettingsHome home;
  std::ofstream(home.device()) << Json{{"local_models", local_models(server)}}.dump();
  const auto bin = home.dir() / "bin";
  std::filesystem::create_directories(bin / "manager");
  std::filesystem::create_symlink(ZORV_MODEL_MANAGER_BINARY, bin / "manager" / "zorv-model-manager");
  std::ofstream(bin / "zorv-model-manager") << kSlowManagerWrapper;
  std::filesystem::permissions(bin / "zorv-model-manager", std::filesystem::perms::owner_all);
  Env env = home.standins(bin);
  env.insert(env.end(), {{"ZORV_UI_BACKEND", "headless"}, {"ZORV_HEADLESS_SERVE", "1"}});
  Process settings(std::vector<std::string>{ZORV_SETTINGS_BINARY}, home.env_with(env));
  ASSERT_TRUE(settings.started());
  ASSERT_TRUE(home.wait_for_socket(settings)) << "the program never opened its action socket";
  const std::string model_item = std::string("settings.agent-model:") + std::string(kRunningModel);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (child(listed_section(home), model_item) == nullptr && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(child(listed_section(home), model_item), nullptr) << "the first snapshot never came";

  const std::vector<std::string> section = {"settings.section:agent_models"};
  long baseline_ms = 0;
  {
    ListWatch quick(home, "model", section);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    quick.stop();
    baseline_ms = quick.median_list_ms();
  }
  for (const char* state : {"slow", "frozen"}) {
    SCOPED_TRACE(state);
    { std::ofstream mark(bin / state); }
    ListWatch watch(home, "model", section);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    watch.stop();
    EXPECT_GT(watch.answers(), 0);
    EXPECT_GT(watch.search_answers(), 0);
    EXPECT_LE(watch.median_list_ms(), baseline_ms + 100) << "a listing waited on the manager";
    EXPECT_LT(watch.slowest_ms(), 1000) << "the action list waited on the manager";
    EXPECT_LT(watch.slowest_search_ms(), 1000) << "a search waited on the manager";
    EXPECT_NE(child(listed_section(home), model_item), nullptr) << "the last snapshot was dropped";
  }
  EXPECT_FALSE(settings.wait_exit(std::chrono::milliseconds(0))) << "the program ended";
}

}  // namespace agent_models_serving_test
}  // namespace e2e
