// The Agent Models pane inside the real root widget, over the simulated zorv-model-manager from
// the stand-in folder: a request another program sends goes the catalogue, the root's runner, the
// pane and its worker; a person installs the recommended model and stores an API key in the pane.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cairo.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "actions/operation_keys.hpp"
#include "base/programs.hpp"
#include "harness/lock_holder.hpp"
#include "agent_provider_config/config.hpp"
#include "panes/agent_models/agent_models_pane.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/testing/control_table.hpp"
#include "settings_app/testing/root_window.hpp"
#include "pane_support/workers.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "sim_device/device.hpp"
#include "zorv_model_gateway/gateway.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/text.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/progress_bar.hpp"
#include "zorv_ui/action_endpoint/widget_root.hpp"
#include "zorv_ui/text_input/text_input.hpp"

namespace agent_models_window_test {

namespace fs = std::filesystem;
namespace w = zorv_ui::widget;
namespace t = zorv_ui::testing;
namespace am = panes::agent_models;
using settings_app::Pane;
using Window = settings_app::testing::RootWindow;
using Op = records::AgentModelOperation;
using Json = sim_device::Json;

class AgentModelsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulated manager's folder holds nothing else; it serves as the stand-in folder.
    programs::set_standin_folder(fs::path(ZORV_MODEL_MANAGER_BINARY).parent_path());
  }
  void TearDown() override {
    // The pane's worker may still be asking the manager; it ends before the folder goes.
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(15)));
    programs::set_standin_folder(std::nullopt);
  }

  static void change_models(const std::function<void(Json&)>& change) {
    auto device = sim_device::Device::from_env();
    ASSERT_TRUE(device.has_value()) << device.error();
    ASSERT_TRUE(device->update("local_models", [&](Json& section) -> std::expected<void, std::string> {
      change(section);
      return {};
    }));
  }


  // No local model manager (nothing but a save writes the provider file, and the pane keeps its
  // layout) and one hosted provider, "Claude", stored: its id, empty when it could not be stored.
  std::string claude_without_manager() {
    const fs::path none = m_dir / "no-manager";
    fs::create_directories(none);
    std::ofstream(none / "zorv-model-manager") << "#!/bin/sh\nexit 1\n";
    fs::permissions(none / "zorv-model-manager", fs::perms::owner_all);
    programs::set_standin_folder(none);
    agent_provider_config::ProviderConfig config;
    auto claude = agent_provider_config::ProviderProfile::hosted(agent_provider_config::ProviderProtocol::anthropic);
    claude.display_name = "Claude";
    config.profiles.push_back(claude);
    return config.save() ? claude.id : std::string();
  }

  // The pane drawn with what its parts read: the manager, and the provider file with its keys,
  // whose fields the tests type into.
  static am::AgentModelsPane* shown_pane(Window& window) {
    am::AgentModelsPane* pane = nullptr;
    const bool ready = window.until([&] {
      pane = t::find_first<am::AgentModelsPane>(window.root());
      if (pane == nullptr || pane->loading()) return false;
      const auto& providers = pane->part(am::text::kProvidersPart);
      const auto& keys = pane->part(am::text::kKeysPart);
      return providers.read && !providers.reading && keys.read && !keys.reading;
    });
    return ready ? pane : nullptr;
  }

  settings_app::testing::TempHome m_home{"agent-models-e2e"};
  fs::path m_dir = m_home.dir();
};

TEST_F(AgentModelsEndToEnd, AnInstallOfARevisionTheManagerNoLongerOffersFailsAndTheNextRequestIsTaken) {
  change_models([](Json& s) { s["recommendation"]["revision"] = "2026.12.1"; });
  Window window;
  const Op install{Op::Install{"qwen3-8b-instruct", "2026.11.2"}};
  zorv_actions::executor::Operation op;
  op.address = {"settings.agent-model-recommendation:qwen3-8b-instruct", "install"};
  op.request = {std::string(Op::kTypeId), install.serialize()};
  const auto answer = window.start(op);
  ASSERT_TRUE(std::holds_alternative<w::Started>(answer));
  EXPECT_EQ(window.app().selected_pane(), Pane::AgentModels);
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::failed);
  EXPECT_EQ(out->message, "recommended model changed; refresh and try again");

  // The runner is free again: the next request is accepted and performed (once the catalogue has
  // its own first reading of the manager and lists the model).
  const std::string item = "settings.agent-model:llama-3.2-3b-instruct";
  ASSERT_TRUE(window.until([&] { return window.app().resolve_catalogue_resource(nullptr, item).has_value(); }));
  const auto stop = window.invoke_from_outside(item, "stop");
  ASSERT_TRUE(stop.has_value());
  ASSERT_TRUE(std::holds_alternative<w::Started>(*stop));
  const auto stopped = window.outcome();
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(stopped->kind, w::OperationOutcome::Kind::succeeded) << stopped->message;
  EXPECT_EQ(stopped->message, "Stop request accepted by the local model manager");
  const auto models = sim_device::Device::from_env()->section("local_models");
  EXPECT_FALSE(models->at("models")[0]["phase"]["running"].get<bool>());
}

TEST_F(AgentModelsEndToEnd, APersonInstallsTheRecommendedModelAndWatchesItArrive) {
  change_models([](Json& s) { s["accelerator_setup"]["status"] = {{"state", "active"}}; });
  Window window;
  window.app().select_pane(Pane::AgentModels);
  ASSERT_NE(shown_pane(window), nullptr);
  ASSERT_TRUE(window.until([&] { return window.shows("Set up on this device"); }));

  ASSERT_TRUE(window.click("agent-models-setup-local"));
  ASSERT_TRUE(window.until([&] { return window.shows("Pinned revision"); }));
  EXPECT_TRUE(window.shows("2026.11.2"));
  EXPECT_TRUE(window.shows("By continuing, you accept the model license at https://www.apache.org/licenses/LICENSE-2.0."));

  ASSERT_TRUE(window.click("agent-models-confirm-install"));
  // The bar advances over the refreshes until the model is ready.
  std::vector<double> seen;
  const bool arrived = window.until([&] {
    for (auto* bar : t::find_by_type(window.root(), "ProgressBar")) {
      const double value = dynamic_cast<w::ProgressBar*>(bar)->value();
      if (seen.empty() || seen.back() != value) seen.push_back(value);
    }
    return window.shows("Installed and verified.");
  });
  ASSERT_TRUE(arrived);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0.0);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_FALSE(window.shows("Pinned revision"));
  const auto models = sim_device::Device::from_env()->section("local_models");
  EXPECT_EQ(models->at("models").back()["package"]["id"], "qwen3-8b-instruct");
}

TEST_F(AgentModelsEndToEnd, ATypedKeyIsStoredAndTheButtonThenOffersToReplaceIt) {
  agent_provider_config::ProviderConfig config;
  auto claude = agent_provider_config::ProviderProfile::hosted(agent_provider_config::ProviderProtocol::anthropic);
  config.profiles.push_back(claude);
  ASSERT_TRUE(config.save());
  Window window;
  window.app().select_pane(Pane::AgentModels);
  ASSERT_NE(shown_pane(window), nullptr);
  const std::string id = claude.id;
  ASSERT_TRUE(window.type("agent-models-api-key-" + id, "sk-ant-e2e-0001"));
  ASSERT_TRUE(window.click("agent-models-set-api-key-" + id));
  ASSERT_TRUE(window.until([&] { return window.shows("API key saved in the Zorv vault."); }));
  // The pane asks the key store again on its worker once the job reported.
  ASSERT_TRUE(window.until([&] { return window.shows("API key is stored in the Zorv vault."); }));
  auto* button = dynamic_cast<w::Button*>(t::find_by_control_id(window.root(), "agent-models-set-api-key-" + id));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->label(), "Replace key");
  EXPECT_TRUE(window.shows("API key is stored in the Zorv vault."));
  EXPECT_TRUE(zorv_model_gateway::secret_configured(id));

  // A name typed and saved is stored, and the provider's row shows it.
  ASSERT_TRUE(window.type("agent-models-label-" + id, " Work"));
  ASSERT_TRUE(window.click("agent-models-save-provider-" + id));
  ASSERT_TRUE(window.until([&] { return window.shows("Provider details saved."); }));
  const std::string saved = agent_provider_config::ProviderConfig::load().find(id)->display_name;
  EXPECT_NE(saved.find("Work"), std::string::npos) << saved;
  // The pane reads the file again once the save has ended.
  EXPECT_TRUE(window.until([&] { return window.shows(saved); }));

  // The protocol button goes through the catalogue and the application.
  ASSERT_TRUE(window.click("agent-models-protocol-" + id));
  ASSERT_TRUE(window.until([&] { return window.shows("Use Anthropic"); }));
  EXPECT_EQ(agent_provider_config::ProviderConfig::load().find(id)->protocol,
            agent_provider_config::ProviderProtocol::openai_compatible);
}

// A key store that takes its time, as the Secret Service may for up to its limit: the window
// keeps drawing while a key button's change runs, and the outcome arrives once the store answers.
// The store's time is long and a pass may take half of it: a pass that waited for the store would
// take all of it, while a loaded machine running the sanitizer build still stays under half.
TEST_F(AgentModelsEndToEnd, ASlowKeyStoreHoldsNoPassAndItsOutcomeArrivesAfterwards) {
  using namespace std::chrono_literals;
  constexpr auto kChange = 3000ms;
  constexpr auto kLongestPass = kChange / 2;
  agent_provider_config::ProviderConfig config;
  auto claude = agent_provider_config::ProviderProfile::hosted(agent_provider_config::ProviderProtocol::anthropic);
  config.profiles.push_back(claude);
  ASSERT_TRUE(config.save());
  const std::string id = claude.id;

  struct SlowStore {
    std::mutex mutex;
    std::set<std::string, std::less<>> keys;
  };
  auto store = std::make_shared<SlowStore>();
  am::KeyStoreCalls calls{
      .stored = [store](std::string_view profile) -> std::expected<bool, std::string> {
        std::this_thread::sleep_for(200ms);
        std::lock_guard lock(store->mutex);
        return store->keys.contains(profile);
      },
      .save = [store, kChange](std::string_view profile, base::SecretBuffer key) -> std::expected<void, std::string> {
        std::this_thread::sleep_for(kChange);
        key.zero();
        std::lock_guard lock(store->mutex);
        store->keys.emplace(profile);
        return {};
      },
      .remove = [store, kChange](std::string_view profile) -> std::expected<void, std::string> {
        std::this_thread::sleep_for(kChange);
        std::lock_guard lock(store->mutex);
        store->keys.erase(std::string(profile));
        return {};
      },
  };
  settings_app::SettingsAppServices services;
  services.pane_loader = [calls](Pane pane, const settings_app::PaneCells& cells,
                                 std::optional<float>) -> std::optional<settings_app::BuiltPane> {
    if (pane != Pane::AgentModels) return std::nullopt;
    auto built = std::make_unique<am::AgentModelsPane>(am::command_model_service(), am::PaneOptions{.keys = calls});
    built->attach_app_wake_slot(cells.intent);
    built->attach_app_operation_slot(cells.status);
    return settings_app::BuiltPane{std::move(built), true};
  };
  Window window(std::move(services));
  window.app().select_pane(Pane::AgentModels);
  ASSERT_NE(shown_pane(window), nullptr);
  ASSERT_TRUE(window.until([&] { return window.shows("No API key stored."); }));

  struct Step {
    std::string_view button;
    std::string_view under_way;
    std::string_view outcome;
    std::string_view status;
  };
  for (const Step& step : {Step{"agent-models-set-api-key-", "Saving the API key", "API key saved in the Zorv vault.",
                                "API key is stored in the Zorv vault."},
                           Step{"agent-models-remove-api-key-", "Removing the API key",
                                "API key removed from the Zorv vault.", "No API key stored."}}) {
    SCOPED_TRACE(step.button);
    ASSERT_TRUE(window.type("agent-models-api-key-" + id, "sk-ant-slow-0001"));
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_TRUE(window.click(std::string(step.button) + id));
    window.pass();
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, kLongestPass);
    EXPECT_TRUE(window.shows(step.under_way));
    EXPECT_FALSE(window.shows(step.outcome));

    // Every pass while the store works is short, and the outcome comes after the store's time.
    auto last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longest{};
    ASSERT_TRUE(window.until([&] {
      const auto at = std::chrono::steady_clock::now();
      longest = std::max(longest, at - last);
      last = at;
      return window.shows(step.outcome);
    }));
    EXPECT_GE(std::chrono::steady_clock::now() - pressed, kChange);
    EXPECT_LT(longest, kLongestPass);
    // What the row says of the key is the store's answer after the change.
    ASSERT_TRUE(window.until([&] { return window.shows(step.status) && !window.shows(step.under_way); }));
  }
  std::lock_guard lock(store->mutex);
  EXPECT_TRUE(store->keys.empty());
}

// With no local model manager the pane shows only its unavailable card and the providers, and
// keeps the manager's notice hidden; what the provider jobs say still shows in the providers.
// The manager not answering when the pane opens, then installed: with no input the pane draws what
// it read within 6 s; until then it offers no button over models it never saw.
TEST_F(AgentModelsEndToEnd, AManagerThatAnswersOnlyAfterThePaneOpenedIsDrawnWithNoInput) {
  const fs::path simulated = fs::path(ZORV_MODEL_MANAGER_BINARY).parent_path();
  const fs::path none = m_dir / "no-manager";
  fs::create_directories(none);
  std::ofstream(none / "zorv-model-manager") << "#!/bin/sh\nexit 1\n";
  fs::permissions(none / "zorv-model-manager", fs::perms::owner_all);
  programs::set_standin_folder(none);

  Window window;
  window.set_patience(std::chrono::seconds(8));
  window.app().select_pane(Pane::AgentModels);
  am::AgentModelsPane* pane = shown_pane(window);
  ASSERT_NE(pane, nullptr);
  ASSERT_FALSE(pane->service_available());
  EXPECT_EQ(t::find_by_control_id(window.root(), "agent-models-setup-local"), nullptr)
      << "a set-up button over a manager never read";

  programs::set_standin_folder(simulated);
  const auto installed = std::chrono::steady_clock::now();
  ASSERT_TRUE(window.until([&] { return t::find_by_control_id(window.root(), "agent-models-setup-local") != nullptr; }))
      << "the manager's answer was never drawn";
  EXPECT_LT(std::chrono::steady_clock::now() - installed, std::chrono::seconds(6));
  pane = t::find_first<am::AgentModelsPane>(window.root());
  ASSERT_NE(pane, nullptr);
  EXPECT_TRUE(pane->service_available());
}

TEST_F(AgentModelsEndToEnd, WithoutAManagerTheProviderJobsStillShowWhatTheyDid) {
  // A manager that never answers, in place of the simulated one.
  const fs::path none = m_dir / "no-manager";
  fs::create_directories(none);
  std::ofstream(none / "zorv-model-manager") << "#!/bin/sh\nexit 1\n";
  fs::permissions(none / "zorv-model-manager", fs::perms::owner_all);
  programs::set_standin_folder(none);
  agent_provider_config::ProviderConfig config;
  auto claude = agent_provider_config::ProviderProfile::hosted(agent_provider_config::ProviderProtocol::anthropic);
  config.profiles.push_back(claude);
  ASSERT_TRUE(config.save());
  const std::string id = claude.id;
  const fs::path file = agent_provider_config::config_file().value();
  const auto bytes = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string stored = bytes();

  Window window;
  window.app().select_pane(Pane::AgentModels);
  am::AgentModelsPane* pane = shown_pane(window);
  ASSERT_NE(pane, nullptr);
  ASSERT_FALSE(pane->service_available());
  ASSERT_TRUE(pane->notice().has_value());
  EXPECT_FALSE(window.shows(*pane->notice()));

  const std::string endpoint = "agent-models-url-" + id;
  struct Step {
    const char* typed;  // into the endpoint; none for the key
    const char* button;
    const char* said;
  };
  const Step steps[] = {
      {"http://remote.example.test/v1", "agent-models-save-provider-",
       "Provider details were not saved: provider endpoint must be an https address"},
      {nullptr, "agent-models-set-api-key-", "API key was not saved: API key is empty"},
      {"https://api.example.test/v1", "agent-models-save-provider-", "Provider details saved."},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.said);
    if (step.typed != nullptr) {
      ASSERT_TRUE(window.replace_text(endpoint, step.typed));
    }
    ASSERT_TRUE(window.click(std::string(step.button) + id));
    ASSERT_TRUE(window.until([&] { return window.shows(step.said); }));
    EXPECT_FALSE(window.shows(*pane->notice()));
    if (step.typed != nullptr && std::string_view(step.said).starts_with("Provider details were not")) {
      EXPECT_EQ(bytes(), stored) << "a refused save changes nothing";
    }
  }
  EXPECT_EQ(agent_provider_config::ProviderConfig::load().find(id)->endpoint, "https://api.example.test/v1");
}

// Two writers of the provider file at once: another program's add requests, which the root
// carries out on a worker of its own, each waited for as a program waits for its answer, and the
// local model's profile following the manager's readings on a worker, as the pane's manager
// worker keeps it. Each loads, changes and writes the whole file; neither loses what the other
// wrote.
TEST_F(AgentModelsEndToEnd, AddRequestsWhileTheLocalProfileFollowsTheManagerLoseNothing) {
  constexpr int kAdds = 100;
  // The pane the request opens leaves the local profile to the thread below.
  settings_app::SettingsAppServices services;
  services.pane_loader = [](Pane pane, const settings_app::PaneCells& cells,
                            std::optional<float>) -> std::optional<settings_app::BuiltPane> {
    if (pane != Pane::AgentModels) return std::nullopt;
    auto built = std::make_unique<am::AgentModelsPane>(am::command_model_service());
    built->attach_app_wake_slot(cells.intent);
    built->attach_app_operation_slot(cells.status);
    return settings_app::BuiltPane{std::move(built), true};
  };
  Window window(std::move(services));

  records::InstalledLocalModel started;
  started.package.id = "qwen";
  started.package.name = "Qwen";
  started.package.revision = "r1";
  started.phase.value = records::LocalModelPhase::Ready{true, records::LocalModelEndpoint{"http://127.0.0.1:8123/v1", "qwen"}};
  records::InstalledLocalModel stopped = started;
  stopped.phase.value = records::LocalModelPhase::Ready{false, std::nullopt};

  std::atomic<bool> adding{true};
  bool last_started = false;
  int readings = 0;
  std::thread manager([&] {
    bool now_started = false;
    while (adding.load() || readings < 2) {
      now_started = !now_started;
      (void)am::sync_local_provider({now_started ? started : stopped});
      ++readings;
      // A pause as between two readings, short enough to fall inside many of the adds; the file
      // is free in it, as between a manager's readings, which come at most every refresh interval.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    last_started = now_started;
  });
  int refused = 0;
  for (int i = 0; i < kAdds; ++i) {
    const auto answer = window.invoke_from_outside("settings.section:agent_models", "add-anthropic");
    const auto outcome =
        answer && std::holds_alternative<w::Started>(*answer) ? window.outcome() : std::nullopt;
    if (!outcome || outcome->kind != w::OperationOutcome::Kind::succeeded) {
      ++refused;
      ADD_FAILURE() << "add " << i << ": " << (outcome ? outcome->message : std::string("no outcome"));
    }
  }
  adding = false;
  manager.join();
  EXPECT_EQ(refused, 0);

  const auto config = agent_provider_config::ProviderConfig::load();
  int hosted = 0;
  const agent_provider_config::ProviderProfile* local = nullptr;
  for (const auto& p : config.profiles) {
    if (p.kind == agent_provider_config::ProviderKind::hosted) ++hosted;
    if (p.is_local_vllm_candidate()) local = &p;
  }
  EXPECT_EQ(hosted, kAdds) << "after " << readings << " readings";
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->enabled, last_started);
  EXPECT_EQ(local->endpoint, "http://127.0.0.1:8123/v1");
}

// The label a button of the next frame carries; empty when there is no such button.
std::string label_of(Window& window, std::string_view control_id) {
  auto* button = dynamic_cast<w::Button*>(t::find_by_control_id(window.root(), control_id));
  return button == nullptr ? std::string() : std::string(button->label());
}

// Every button and field of the pane not driven above, as a person uses them in the window
// against the simulated manager: each model's lifecycle, the accelerator set-up, a set-up
// cancelled, and the providers' add, model, default, enable and remove controls. After each,
// what the manager's device or the provider file holds (read fresh) and what the next frame draws.
// About ten seconds: every model step is a run of the manager program and the pane reads it again
// only every refresh interval while work is under way (a retried install takes two readings).
// A double-click on a model's "Remove" only asks: "Confirm remove", drawn in its place, takes no
// press for a moment, and a click on it a second later deletes the model's files.
TEST_F(AgentModelsEndToEnd, ADoubleClickOnRemoveOnlyAsks) {
  const auto listed = [] {
    const auto section = sim_device::Device::from_env()->section("local_models");
    return std::ranges::any_of(section->at("models"), [](const Json& m) { return m["package"]["id"] == "pixtral-12b"; });
  };
  Window window;
  window.app().select_pane(Pane::AgentModels);
  ASSERT_NE(shown_pane(window), nullptr);
  const std::string remove = "agent-models-remove-agent_models.local.pixtral_12b.remove";
  settings_app::testing::expect_double_click_only_asks(
      window, {remove, remove, listed, [&] { return !listed(); },
               "agent-models-cancel-" + am::cancel_removal_control("pixtral_12b")});
}

TEST_F(AgentModelsEndToEnd, EveryControlActsOnceAndIsDrawnWithWhatItSaved) {
  const auto model = [](std::string_view id) -> std::optional<Json> {
    const auto section = sim_device::Device::from_env()->section("local_models");
    for (const Json& m : section->at("models")) {
      if (m["package"]["id"] == id) return m;
    }
    return std::nullopt;
  };
  const auto running = [&](std::string_view id) {
    const auto m = model(id);
    return m && (*m)["phase"]["state"] == "ready" && (*m)["phase"].value("running", false);
  };
  const auto stopped = [&](std::string_view id) {
    const auto m = model(id);
    return m && (*m)["phase"]["state"] == "ready" && !(*m)["phase"].value("running", false);
  };
  const auto accelerator = [] {
    return sim_device::Device::from_env()->section("local_models")->at("accelerator_setup")["status"]["state"];
  };
  // The hosted profile of `protocol` in the provider file as stored now.
  const auto profile = [](agent_provider_config::ProviderProtocol protocol)
      -> std::optional<agent_provider_config::ProviderProfile> {
    for (const auto& p : agent_provider_config::ProviderConfig::load().profiles) {
      if (p.kind == agent_provider_config::ProviderKind::hosted && p.protocol == protocol) return p;
    }
    return std::nullopt;
  };
  using agent_provider_config::ProviderProtocol;
  using Profile = agent_provider_config::ProviderProfile;
  const auto claude_id = [&] { return profile(ProviderProtocol::anthropic).value_or(Profile{}).id; };
  const auto compatible_id = [&] { return profile(ProviderProtocol::openai_compatible).value_or(Profile{}).id; };
  const auto lifecycle = [](std::string_view action, std::string_view key) {
    return fmt::format("agent-models-{}-agent_models.local.{}.{}", action, key, action);
  };
  const std::string llama = "llama_3_2_3b_instruct";
  const std::string pixtral = "pixtral_12b";

  struct Step {
    std::string_view what;
    std::function<void(Window&)> act;
    std::function<bool()> stored;
    std::function<bool(Window&)> drawn;
  };
  const auto click = [](std::function<std::string()> control) {
    return [control = std::move(control)](Window& win) { ASSERT_TRUE(win.click(control())) << control(); };
  };
  const auto fixed = [](std::string id) { return [id] { return id; }; };
  const Step steps[] = {
      {"set up the accelerator", click(fixed("agent-models-accelerator-setup")),
       [&] { return accelerator() != "available"; },
       [](Window& win) { return t::find_by_control_id(win.root(), "agent-models-accelerator-setup") == nullptr; }},
      {"stop a running model", click(fixed(lifecycle("stop", llama))), [&] { return stopped("llama-3.2-3b-instruct"); },
       [&](Window& win) { return label_of(win, lifecycle("start", llama)) == "Start"; }},
      {"start it again", click(fixed(lifecycle("start", llama))), [&] { return running("llama-3.2-3b-instruct"); },
       [&](Window& win) { return label_of(win, lifecycle("stop", llama)) == "Stop"; }},
      {"retry a failed install", click(fixed(lifecycle("retry", pixtral))), [&] { return stopped("pixtral-12b"); },
       [&](Window& win) { return label_of(win, lifecycle("start", pixtral)) == "Start"; }},
      {"remove asks first", click(fixed(lifecycle("remove", pixtral))), [&] { return model("pixtral-12b").has_value(); },
       [&](Window& win) { return label_of(win, lifecycle("remove", pixtral)) == "Confirm remove"; }},
      {"remove confirmed", click(fixed(lifecycle("remove", pixtral))), [&] { return !model("pixtral-12b"); },
       [&](Window& win) { return label_of(win, lifecycle("start", pixtral)).empty() && !win.shows("Pixtral 12B"); }},
      {"set up on this device, then cancelled",
       [](Window& win) {
         ASSERT_TRUE(win.click("agent-models-setup-local"));
         ASSERT_TRUE(win.until([&] { return win.shows("Pinned revision"); }));
         ASSERT_TRUE(win.click("agent-models-cancel-install"));
       },
       [&] { return !model("qwen3-8b-instruct"); },
       [](Window& win) { return !win.shows("Pinned revision") && !label_of(win, "agent-models-setup-local").empty(); }},
      {"add an Anthropic provider", click(fixed("agent-models-add-anthropic")),
       [&] { return profile(ProviderProtocol::anthropic).has_value(); },
       [&](Window& win) { return !label_of(win, "agent-models-save-provider-" + claude_id()).empty(); }},
      {"add a compatible provider", click(fixed("agent-models-add-openai")),
       [&] { return profile(ProviderProtocol::openai_compatible).has_value(); },
       [&](Window& win) { return !label_of(win, "agent-models-save-provider-" + compatible_id()).empty(); }},
      {"a model typed, then saved",
       [&](Window& win) {
         ASSERT_TRUE(win.type("agent-models-model-" + claude_id(), "claude-e2e-1"));
         ASSERT_TRUE(win.click("agent-models-save-provider-" + claude_id()));
       },
       [&] { return profile(ProviderProtocol::anthropic).value_or(Profile{}).selected_model == "claude-e2e-1"; },
       [&](Window& win) {
         return win.shows("Provider details saved.") && label_of(win, "agent-models-default-" + claude_id()) == "Use by default";
       }},
      {"use it by default", click([&] { return "agent-models-default-" + claude_id(); }),
       [&] { return agent_provider_config::ProviderConfig::load().default_provider == claude_id(); },
       [&](Window& win) { return label_of(win, "agent-models-default-" + claude_id()) == "Default for new tasks"; }},
      {"disable it", click([&] { return "agent-models-enabled-" + claude_id(); }),
       [&] { return !profile(ProviderProtocol::anthropic).value_or(Profile{}).enabled; },
       [&](Window& win) { return label_of(win, "agent-models-enabled-" + claude_id()) == "Enable"; }},
      {"enable it again", click([&] { return "agent-models-enabled-" + claude_id(); }),
       [&] { return profile(ProviderProtocol::anthropic).value_or(Profile{}).enabled; },
       [&](Window& win) { return label_of(win, "agent-models-enabled-" + claude_id()) == "Disable"; }},
  };
  Window window;
  window.app().select_pane(Pane::AgentModels);
  ASSERT_NE(shown_pane(window), nullptr);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act(window);
    EXPECT_TRUE(window.until(step.stored)) << "the stored state never followed";
    EXPECT_TRUE(window.until([&] { return step.drawn(window); })) << "the next frames never drew it";
    if (step.what == "set up the accelerator") {
      // The next boot made it active, as the manager reports on its next reading: only then is a
      // local set-up offered.
      ASSERT_TRUE(window.until([&] { return accelerator() == "restart_required"; }));
      change_models([](Json& s) { s["accelerator_setup"]["status"] = {{"state", "active"}}; });
    }
  }

  // The compatible provider removed: it asks first, as every removal does; its Cancel is the
  // question's first stop. Once confirmed its row goes, the other stays.
  const std::string removed = compatible_id();
  const std::string remove_provider = "agent-models-remove-provider-" + removed;
  settings_app::testing::expect_double_click_only_asks(
      window, {remove_provider, remove_provider, [&] { return profile(ProviderProtocol::openai_compatible).has_value(); },
               [&] { return !profile(ProviderProtocol::openai_compatible).has_value(); },
               "agent-models-keep-provider-" + removed});
  EXPECT_TRUE(window.until([&] { return label_of(window, "agent-models-save-provider-" + removed).empty(); }));
  EXPECT_TRUE(profile(ProviderProtocol::anthropic).has_value());
}

// Another program holds the provider file's lock and is stopped: a click on "Save details" shows
// the save under way at once, and the window keeps drawing and answering searches while it waits;
// once the lock's limit has passed the form keeps what was typed, beside why it was not saved, and
// the file is as it was. Once the holder is gone, "Save details" again saves what was typed.
TEST_F(AgentModelsEndToEnd, SaveDetailsWhileAnotherProgramHoldsTheFileLeavesTheWindowFree) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  const std::string id = claude_without_manager();
  ASSERT_FALSE(id.empty());
  const fs::path file = agent_provider_config::config_file().value();
  const auto bytes = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  Window window;
  window.app().select_pane(Pane::AgentModels);
  ASSERT_NE(shown_pane(window), nullptr);
  const std::string name_field = "agent-models-label-" + id;
  const std::string save = "agent-models-save-provider-" + id;
  const auto shown_name = [&] {
    auto* input = dynamic_cast<w::text_input::TextInput*>(t::find_by_control_id(window.root(), name_field));
    return input == nullptr ? std::string("<no field>") : input->model().plain_text().value_or("");
  };
  ASSERT_TRUE(window.replace_text(name_field, "Work"));
  ASSERT_EQ(shown_name(), "Work");

  fs::path lock = file;
  lock += ".lock";
  std::optional<harness::LockHolder> holder(std::in_place, lock);
  ASSERT_TRUE(holder->holding());
  holder->freeze();
  const std::string stored = bytes();
  // The row's buttons as drawn before: "Saving…" is narrower than "Save details", and a button
  // sliding left under the pointer would take a click aimed at its neighbour.
  const auto row_rects = [&] {
    auto rects = window.control_rects();
    std::erase_if(rects, [&](const auto& entry) { return !entry.first.ends_with(id) || !entry.first.starts_with("agent-models-"); });
    return rects;
  };
  const auto rects_before = row_rects();
  ASSERT_TRUE(rects_before.contains("agent-models-remove-provider-" + id));
  std::vector<std::string> moved_while_saving;
  const auto before_click = Clock::now();
  ASSERT_TRUE(window.click(save));
  const auto clicked = Clock::now();

  // Until the save ends, the button shows it under way, every pass draws a frame and a search is
  // answered at once. A wait for the file would cost the whole limit; the bounds leave room for a
  // loaded machine running the sanitizer build.
  const std::string failure = "Provider details were not saved: agent-providers.json is in use by another program";
  zorv_ui::action_endpoint::WidgetRoot endpoint_root(window.root());
  bool shown_pending = false;
  long slowest_pass_ms = 0;
  long slowest_search_ms = 0;
  int passes = 0;
  while (!window.shows(failure) && Clock::now() - clicked < milliseconds(8000)) {
    if (label_of(window, save) == "Saving\u2026") {
      shown_pending = true;
      for (std::string& m : Window::moved(rects_before, row_rects())) moved_while_saving.push_back(std::move(m));
    }
    auto started = Clock::now();
    window.pass();
    slowest_pass_ms = std::max<long>(slowest_pass_ms, std::chrono::duration_cast<milliseconds>(Clock::now() - started).count());
    started = Clock::now();
    EXPECT_FALSE(endpoint_root.search("sound", 10).empty());
    slowest_search_ms =
        std::max<long>(slowest_search_ms, std::chrono::duration_cast<milliseconds>(Clock::now() - started).count());
    ++passes;
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_TRUE(shown_pending) << "the save was not shown under way";
  EXPECT_EQ(moved_while_saving, std::vector<std::string>{}) << "a button of the row moved while it saved";
  ASSERT_TRUE(window.shows(failure));
  EXPECT_GE(Clock::now() - before_click, milliseconds(2000));
  EXPECT_LT(Clock::now() - clicked, milliseconds(3000));
  EXPECT_GE(passes, 2);
  EXPECT_LT(slowest_pass_ms, 1000) << "a frame waited for the provider file";
  EXPECT_LT(slowest_search_ms, 1000) << "a search waited for the provider file";
  ASSERT_TRUE(window.until([&] { return label_of(window, save) == "Save details"; }));
  EXPECT_EQ(shown_name(), "Work") << "the form lost what was typed";
  EXPECT_EQ(bytes(), stored);

  holder.reset();
  ASSERT_TRUE(window.click(save));
  ASSERT_TRUE(window.until([&] {
    const auto config = agent_provider_config::ProviderConfig::load();
    const auto* profile = config.find(id);
    return profile != nullptr && profile->display_name == "Work";
  })) << "the typed name was not saved the second time";
}


// "Save details" clicked while another program holds the provider file's lock (1.5 s), then Sound
// and back: the save ends while the pane is not shown, the file holds the typed name, and the pane
// drawn again shows that name in its field with "Provider details saved." beside it, with no input.
// A second "Save details" keeps it.
TEST_F(AgentModelsEndToEnd, SaveDetailsEndsAndIsDrawnAfterThePersonMovesOnAndBack) {
  using namespace std::chrono_literals;
  const std::string id = claude_without_manager();
  ASSERT_FALSE(id.empty());
  const auto stored_name = [&] {
    const auto stored = agent_provider_config::ProviderConfig::load();
    const auto* profile = stored.find(id);
    return profile == nullptr ? std::string("<none>") : profile->display_name;
  };

  Window window;
  window.app().select_pane(Pane::AgentModels);
  ASSERT_NE(shown_pane(window), nullptr);
  const std::string name_field = "agent-models-label-" + id;
  const std::string save = "agent-models-save-provider-" + id;
  const auto shown_name = [&] {
    auto* input = dynamic_cast<w::text_input::TextInput*>(t::find_by_control_id(window.root(), name_field));
    return input == nullptr ? std::string("<no field>") : input->model().plain_text().value_or("");
  };
  ASSERT_TRUE(window.replace_text(name_field, "Work"));

  fs::path lock = agent_provider_config::config_file().value();
  lock += ".lock";
  harness::LockHolder holder(lock, 1500ms);
  ASSERT_TRUE(holder.holding());
  ASSERT_TRUE(window.click(save));
  ASSERT_TRUE(window.until([&] { return label_of(window, save) == "Saving\u2026"; }));
  window.app().select_pane(Pane::Sound);
  ASSERT_TRUE(window.until([&] { return t::find_first<am::AgentModelsPane>(window.root()) == nullptr; }));
  ASSERT_TRUE(window.until([&] { return stored_name() == "Work"; })) << "the save was lost with its pane";
  ASSERT_TRUE(window.until([&] { return !window.app().work_place(Pane::AgentModels).changing(); }));

  window.app().select_pane(Pane::AgentModels);
  ASSERT_NE(shown_pane(window), nullptr);
  EXPECT_TRUE(window.until([&] { return window.shows("Provider details saved."); }));
  EXPECT_EQ(shown_name(), "Work");
  EXPECT_EQ(label_of(window, save), "Save details");

  ASSERT_TRUE(window.click(save));
  ASSERT_TRUE(window.until([&] { return !shown_pane(window)->details_saving(); }));
  EXPECT_EQ(stored_name(), "Work") << "a second save wrote the old name back";
}

// Three providers, the third below the fold: its refused save is answered under its own buttons,
// in the error look and inside the window, while the other blocks say nothing and no control
// moves; a save that went through reads differently in the same place.
TEST_F(AgentModelsEndToEnd, AProvidersOutcomeIsDrawnInItsOwnBlock) {
  const fs::path none = m_dir / "no-manager";
  fs::create_directories(none);
  std::ofstream(none / "zorv-model-manager") << "#!/bin/sh\nexit 1\n";
  fs::permissions(none / "zorv-model-manager", fs::perms::owner_all);
  programs::set_standin_folder(none);
  agent_provider_config::ProviderConfig config;
  config.profiles.push_back(agent_provider_config::ProviderProfile::hosted(agent_provider_config::ProviderProtocol::anthropic));
  for (int i = 0; i < 2; ++i) {
    std::vector<std::string> taken;
    for (const auto& p : config.profiles) taken.push_back(p.id);
    config.profiles.push_back(agent_provider_config::ProviderProfile::hosted(
        agent_provider_config::ProviderProtocol::openai_compatible, taken));
  }
  ASSERT_TRUE(config.save());
  std::vector<std::string> ids;
  for (const auto& p : agent_provider_config::ProviderConfig::load().profiles) ids.push_back(p.id);
  ASSERT_EQ(ids.size(), 3u);
  const std::string& third = ids[2];

  Window window;
  window.app().select_pane(Pane::AgentModels);
  ASSERT_NE(shown_pane(window), nullptr);
  const auto rect = [&](const std::string& id) {
    auto* found = t::find_by_control_id(window.root(), id);
    return found == nullptr ? zorv_ui::Rect{} : found->get_rect();
  };
  const auto said = [&](const std::string& id) {
    auto* found = dynamic_cast<w::Text*>(t::find_by_control_id(window.root(), "agent-models-outcome-" + id));
    return found == nullptr ? std::string("<no line>") : found->text();
  };
  // How many of the outcome line's pixels are drawn in the theme's danger colour.
  const auto danger_pixels = [&](const std::string& id) {
    const zorv_ui::Rect r = rect("agent-models-outcome-" + id);
    cairo_surface_t* frame = window.frame();
    if (frame == nullptr) return 0;
    cairo_surface_flush(frame);
    const int stride = cairo_image_surface_get_stride(frame);
    const unsigned char* data = cairo_image_surface_get_data(frame);
    const auto danger = window.loop().current_theme().danger;
    int count = 0;
    for (int y = std::max(0, int(r.y0)); y < int(r.y1) && y < cairo_image_surface_get_height(frame); ++y) {
      for (int x = std::max(0, int(r.x0)); x < int(r.x1) && x < cairo_image_surface_get_width(frame); ++x) {
        const auto* px = data + y * stride + x * 4;  // B, G, R, A
        const auto near = [](unsigned char v, float c) { return std::abs(int(v) - int(c * 255)) <= 24; };
        if (near(px[2], danger.r) && near(px[1], danger.g) && near(px[0], danger.b)) ++count;
      }
    }
    return count;
  };

  struct Step {
    const char* typed;
    const char* said;
    bool refused;
  };
  const Step steps[] = {
      {"http://remote.example.test/v1", "Provider details were not saved: ", true},
      {"https://api.example.test/v1", "Provider details saved.", false},
  };
  std::string refusal;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.said);
    ASSERT_TRUE(window.replace_text("agent-models-url-" + third, step.typed));
    const auto before = window.control_rects();
    ASSERT_TRUE(window.click("agent-models-save-provider-" + third));
    ASSERT_TRUE(window.until([&] { return said(third).starts_with(step.said); })) << said(third);
    ASSERT_TRUE(window.until([&] { return !shown_pane(window)->details_saving(); }));
    window.pass();
    EXPECT_EQ(Window::moved(before, window.control_rects()), std::vector<std::string>{});
    const zorv_ui::Rect line = rect("agent-models-outcome-" + third);
    EXPECT_GE(line.y0, rect("agent-models-save-provider-" + third).y1) << "the line is not under the provider's buttons";
    EXPECT_GE(line.y0, 0);
    EXPECT_LE(line.y1, 800) << "the line lies outside the window";
    for (const std::string& other : {ids[0], ids[1]}) EXPECT_EQ(said(other), "") << "another provider's block speaks";
    EXPECT_EQ(danger_pixels(third) > 0, step.refused) << "the refusal is not in the error look, or a save is";
    if (step.refused) refusal = said(third);
  }
  EXPECT_NE(said(third), refusal);
}

// A stop the manager refuses (the model stopped behind the pane's back, so the pane still shows
// it running): "Checking…" and then the refusal are drawn in that model's card, in sight where
// the button was pressed, and no control of the window moves before, during or after. The
// manager answers late, so the frames during the call are seen.
TEST_F(AgentModelsEndToEnd, ARefusedStopIsDrawnInTheModelsCardAndMovesNothing) {
  Window window;
  window.app().select_pane(Pane::AgentModels);
  am::AgentModelsPane* pane = shown_pane(window);
  ASSERT_NE(pane, nullptr);
  const std::string stop = "agent-models-stop-agent_models.local.llama_3_2_3b_instruct.stop";
  const std::string line = "agent-models-status-" + am::slot::model("llama-3.2-3b-instruct");
  ASSERT_TRUE(window.until([&] { return label_of(window, stop) == "Stop"; }));
  change_models([](Json& s) {
    for (Json& m : s["models"]) {
      if (m["package"]["id"] == "llama-3.2-3b-instruct") m["phase"] = {{"state", "ready"}, {"running", false}};
    }
    s["answer_delay_ms"] = 1500;
  });
  ASSERT_TRUE(window.bring_into_view(stop));
  const auto said = [&] {
    auto* text = dynamic_cast<w::Text*>(t::find_by_control_id(window.root(), line));
    return text == nullptr ? std::string("<no line>") : text->text();
  };
  ASSERT_EQ(said(), "");
  const auto before = window.control_rects();

  ASSERT_TRUE(window.click(stop));
  ASSERT_TRUE(window.until([&] { return said() == am::text::kChecking; })) << said();
  EXPECT_EQ(Window::moved(before, window.control_rects()), std::vector<std::string>{}) << "while the call runs";

  ASSERT_TRUE(window.until([&] { return said().starts_with("Stop failed: "); })) << said();
  window.pass();
  EXPECT_EQ(Window::moved(before, window.control_rects()), std::vector<std::string>{}) << "when the refusal came";
  EXPECT_TRUE(window.in_view(line)) << "the refusal is out of sight";
  ASSERT_NE(window.card_of(line), nullptr);
  EXPECT_EQ(window.card_of(line), window.card_of(stop)) << "the refusal is not in the model's card";
  EXPECT_FALSE(pane->notice()) << "the refusal is the model's, not the manager's";
  EXPECT_FALSE(window.shows("Local model service")) << "a notice card was inserted";
}

}  // namespace agent_models_window_test

namespace agent_models_window_test {

// A removal asked for while an earlier call on the same model runs: the call's end leaves the
// question drawn beside "Confirm remove", so the armed button always says what it deletes.
TEST_F(AgentModelsEndToEnd, TheEndOfAnEarlierCallLeavesTheRemovalQuestion) {
  Window window;
  window.app().select_pane(Pane::AgentModels);
  ASSERT_NE(shown_pane(window), nullptr);
  const std::string stop = "agent-models-stop-agent_models.local.llama_3_2_3b_instruct.stop";
  const std::string start = "agent-models-start-agent_models.local.llama_3_2_3b_instruct.start";
  const std::string remove = "agent-models-remove-agent_models.local.llama_3_2_3b_instruct.remove";
  const std::string line = "agent-models-status-" + am::slot::model("llama-3.2-3b-instruct");
  const auto said = [&] {
    auto* text = dynamic_cast<w::Text*>(t::find_by_control_id(window.root(), line));
    return text == nullptr ? std::string("<no line>") : text->text();
  };
  ASSERT_TRUE(window.until([&] { return label_of(window, stop) == "Stop"; }));
  change_models([](Json& s) { s["answer_delay_ms"] = 1500; });

  ASSERT_TRUE(window.click(stop));
  ASSERT_TRUE(window.until([&] { return said() == am::text::kChecking; })) << said();
  ASSERT_TRUE(window.click(remove));
  ASSERT_TRUE(window.until([&] { return label_of(window, remove) == "Confirm remove"; }));
  const std::string question = said();
  ASSERT_TRUE(question.starts_with("Remove ")) << question;

  ASSERT_TRUE(window.until([&] { return t::find_by_control_id(window.root(), start) != nullptr; }))
      << "the stop did not end";
  for (int i = 0; i < 3; ++i) window.pass();
  EXPECT_EQ(said(), question);
  EXPECT_EQ(label_of(window, remove), "Confirm remove");
}

}  // namespace agent_models_window_test
