// The device panes' changes of accounts, models and system images, each left for another pane
// while its service or its file is held by another actor: Users' role, removal and new account,
// Agent Models' stop of a running model and "Save details" of a provider, Updates' rollback and
// External Accounts' removal. Once the change has ended, the pane shown again draws what it came
// to with its line and no further input, a failure included; a second press made before the
// switch is carried out, or, where the pane takes none while its change runs, is drawn disabled.
// The window is the real root on the simulated device, driven by pointer and key events.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "account_records/journal.hpp"
#include "account_records/transaction.hpp"
#include "accounts/key_custody.hpp"
#include "accounts/paths.hpp"
#include "accounts/records.hpp"
#include "accounts/testing/no_secret_service.hpp"
#include "accounts/vault.hpp"
#include "agent_provider_config/config.hpp"
#include "base/programs.hpp"
#include "base/secret_buffer.hpp"
#include "base/testing/scoped_env.hpp"
#include "os_actions/users.hpp"
#include "pane_support/workers.hpp"
#include "panes/agent_models/agent_models_pane.hpp"
#include "panes/updates/updates_pane.hpp"
#include "panes/users/users_pane.hpp"
#include "settings_app/testing/pane_switch_table.hpp"
#include "settings_app/testing/temp_home.hpp"
#include "sim_device/device.hpp"
#include "zorv_ui/testing/tree.hpp"

namespace pane_switch_accounts_test {

namespace fs = std::filesystem;
namespace t = zorv_ui::testing;
using settings_app::Pane;
using settings_app::testing::Hold;
using settings_app::testing::PaneSwitchRow;
using settings_app::testing::RootWindow;
using settings_app::testing::Shows;
using settings_app::testing::SwitchRun;
using settings_app::testing::drawn_disabled;
using Json = sim_device::Json;
using namespace std::chrono_literals;

// ---- what a row reads of the window, the device and the files ----

// The folder the test's home is (TempHome names it as the configuration folder).
fs::path home() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  return config == nullptr ? fs::path() : fs::path(config);
}

std::string label_of(RootWindow& window, std::string_view control) {
  auto* found = t::find_by_control_id(window.root(), control);
  if (found == nullptr) return {};
  const auto node = found->accessibility();
  return node ? node->label.value_or("") : std::string();
}

bool enabled(RootWindow& window, std::string_view control) {
  auto* found = t::find_by_control_id(window.root(), control);
  return found != nullptr && found->is_enabled();
}

bool drawn_at_all(RootWindow& window, std::string_view control) {
  return t::find_by_control_id(window.root(), control) != nullptr;
}

// A click, then the loop's passes until `next` is drawn, then a click on it: a question and its
// confirm button, as a person answers it.
bool click_then(RootWindow& window, std::string_view first, std::string_view next) {
  return window.click(first) && window.until([&] { return drawn_at_all(window, next); }) && window.click(next);
}

// What a change of the simulated device says while another program holds its file past the
// lock's limit.
constexpr std::string_view kDeviceInUse = "device.json is in use by another program";

std::optional<Json> device_section(std::string_view name) {
  auto device = sim_device::Device::from_env();
  if (!device) return std::nullopt;
  auto section = device->section(name);
  return section ? std::optional<Json>(std::move(*section)) : std::nullopt;
}

// The device's file lock taken here as another program takes it, on an opening of the lock file
// of its own, and kept until the object goes. A thread of the test may wait for it: no process is
// forked, so none inherits the opening a change of the program holds at that moment.
class DeviceFileLock {
 public:
  DeviceFileLock() {
    const auto path = sim_device::state_path_from_env();
    if (!path) return;
    m_fd = ::open((fs::path(*path) += ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~DeviceFileLock() {
    if (m_fd >= 0) ::close(m_fd);
  }
  DeviceFileLock(const DeviceFileLock&) = delete;
  DeviceFileLock& operator=(const DeviceFileLock&) = delete;
  [[nodiscard]] bool holding() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

// A simulated service answering three seconds late (`key` of its device section: a delay its
// calls wait, or one of the steps of a change), as one that waits for a password prompt may.
// `locked`: another program holds the device's file meanwhile (from the start, or once
// `lock_when` holds: once the change has made a first step of its own), so the change, once
// answered, fails at the file lock's limit. The delay goes with the holder; a call already
// waiting keeps it.
class ServiceLate {
 public:
  ServiceLate(std::string section, std::string key, bool locked, std::function<bool()> lock_when)
      : m_section(std::move(section)), m_key(std::move(key)) {
    m_taken = set_delay(3000);
    if (locked && !lock_when) {
      // Only the change pressed now answers late: the readings after it (the pane shown again
      // reads every account's state) are answered at once, within the window's patience. The
      // delay goes before the lock is taken, as changing the device takes its lock.
      m_locker = std::jthread([this](const std::stop_token& stop) {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        if (woken.wait_for(lock, stop, 1500ms, [] { return false; }) || stop.stop_requested()) return;
        (void)set_delay(0);
        m_lock = std::make_unique<DeviceFileLock>();
      });
    } else if (locked) {
      m_locker = std::jthread([this, lock_when = std::move(lock_when)](const std::stop_token& stop) {
        while (!stop.stop_requested() && !lock_when()) std::this_thread::sleep_for(20ms);
        if (!stop.stop_requested()) m_lock = std::make_unique<DeviceFileLock>();
      });
    }
  }
  ~ServiceLate() {
    if (m_locker.joinable()) {
      m_locker.request_stop();
      m_locker.join();
    }
    m_lock.reset();
    (void)set_delay(0);
  }
  ServiceLate(const ServiceLate&) = delete;
  ServiceLate& operator=(const ServiceLate&) = delete;

  static Hold hold(std::string section, std::string key, bool locked, std::function<bool()> lock_when = {}) {
    return [=]() -> std::shared_ptr<void> {
      auto late = std::make_shared<ServiceLate>(section, key, locked, lock_when);
      return late->m_taken ? late : nullptr;
    };
  }

 private:
  bool set_delay(int ms) const {
    auto device = sim_device::Device::from_env();
    return device && device->update(m_section, [&](Json& section) -> std::expected<void, std::string> {
      section[m_key] = ms;
      return {};
    });
  }
  std::string m_section;
  std::string m_key;
  bool m_taken = false;
  // Set once, by the locker while it runs; read once it has been joined.
  std::unique_ptr<DeviceFileLock> m_lock;
  std::jthread m_locker;
};

// ---- Users ----

bool listed(std::string_view user) {
  const auto db = os_actions::users::account_database();
  return db && os_actions::users::find_passwd_entry(db->passwd, user).has_value();
}

bool in_sudo(std::string_view user) {
  const auto db = os_actions::users::account_database();
  if (!db) return false;
  const auto members = os_actions::users::group_members(db->group, "sudo");
  return std::ranges::find(members, user) != members.end();
}

std::string role_control(std::string_view user) { return std::string(panes::users::control::kRole) + std::string(user); }

// Whether the accounts card lists the user: its row has a role button.
std::function<std::string(RootWindow&)> users_row_of(std::string user) {
  return [user](RootWindow& window) {
    return drawn_at_all(window, role_control(user)) ? user + " listed" : user + " not listed";
  };
}

// Text typed into a field as a keyboard sends it: a click puts the caret there, then one
// character at a time, each with the loop's pass.
bool type_keys(RootWindow& window, std::string_view field, std::string_view text) {
  if (!window.click(field)) return false;
  window.type_text(text);
  return true;
}

constexpr std::string_view kNewUser = "dana";

bool fill_and_create(RootWindow& window) {
  namespace control = panes::users::control;
  if (!window.click(control::kAdd)) return false;
  if (!window.until([&] { return drawn_at_all(window, control::kUserName); })) return false;
  return type_keys(window, control::kFullName, "Dana Scully") && type_keys(window, control::kUserName, kNewUser) &&
         type_keys(window, control::kPassword, "correct horse battery") && window.click("settings.users.save");
}

// ---- Agent Models ----

namespace am = panes::agent_models;

// The model manager a row talks to: the simulated manager behind a script that holds a change
// (start, stop, install…) while "held" lies beside it, and refuses it after three seconds while
// "refused" does; its readings are answered at once, so the pane shown again reads the models
// while the change still waits.
fs::path manager_folder() { return home() / "model-manager"; }

std::shared_ptr<void> stand_in_manager() {
  const fs::path folder = manager_folder();
  fs::create_directories(folder);
  const fs::path script = folder / "zorv-model-manager";
  std::ofstream(script) << "#!/bin/sh\n"
                        << "dir='" << folder.string() << "'\n"
                        << "if [ \"$1\" != snapshot ]; then\n"
                        << "  while [ -e \"$dir/held\" ]; do /bin/sleep 0.05; done\n"
                        << "  if [ -e \"$dir/refused\" ]; then\n"
                        << "    /bin/sleep 3\n"
                        << "    echo 'the model manager is busy with another request' >&2\n"
                        << "    exit 1\n"
                        << "  fi\n"
                        << "fi\n"
                        << "exec '" << ZORV_MODEL_MANAGER_BINARY << "' \"$@\"\n";
  fs::permissions(script, fs::perms::owner_all);
  programs::set_standin_folder(folder);
  return std::shared_ptr<void>(nullptr, [](void*) { programs::set_standin_folder(std::nullopt); });
}

// A file beside the manager's script while the hold lasts.
Hold manager_file(std::string name) {
  return [name]() -> std::shared_ptr<void> {
    const fs::path file = manager_folder() / name;
    if (!std::ofstream(file)) return nullptr;
    return std::shared_ptr<void>(new int(0), [file](int* p) {
      delete p;
      std::error_code ec;
      fs::remove(file, ec);
    });
  };
}

std::optional<Json> model(std::string_view id) {
  const auto section = device_section("local_models");
  if (!section) return std::nullopt;
  for (const Json& m : section->at("models")) {
    if (m["package"]["id"] == id) return m;
  }
  return std::nullopt;
}
bool model_running(std::string_view id) {
  const auto m = model(id);
  return m && (*m)["phase"]["state"] == "ready" && (*m)["phase"].value("running", false);
}
bool model_stopped(std::string_view id) {
  const auto m = model(id);
  return m && (*m)["phase"]["state"] == "ready" && !(*m)["phase"].value("running", false);
}

std::string lifecycle(std::string_view action, std::string_view key) {
  return "agent-models-" + std::string(action) + "-agent_models.local." + std::string(key) + "." + std::string(action);
}
constexpr std::string_view kLlama = "llama-3.2-3b-instruct";
// What a stopped model's card says of it.
constexpr std::string_view kStoppedModel = "Start it when you want agents to use it";
constexpr std::string_view kLlamaKey = "llama_3_2_3b_instruct";

// No manager at all for the provider rows: nothing but a save writes the provider file. One
// hosted provider, Claude, is stored.
agent_provider_config::ProviderProfile claude() {
  auto profile = agent_provider_config::ProviderProfile::hosted(agent_provider_config::ProviderProtocol::anthropic);
  profile.display_name = "Claude";
  return profile;
}

std::shared_ptr<void> claude_without_manager() {
  const fs::path none = home() / "no-manager";
  fs::create_directories(none);
  std::ofstream(none / "zorv-model-manager") << "#!/bin/sh\nexit 1\n";
  fs::permissions(none / "zorv-model-manager", fs::perms::owner_all);
  programs::set_standin_folder(none);
  agent_provider_config::ProviderConfig config;
  config.profiles.push_back(claude());
  EXPECT_TRUE(config.save());
  return std::shared_ptr<void>(nullptr, [](void*) { programs::set_standin_folder(std::nullopt); });
}

std::string stored_provider_name() {
  const auto config = agent_provider_config::ProviderConfig::load();
  const auto* profile = config.find(claude().id);
  return profile == nullptr ? std::string("<none>") : profile->display_name;
}

// ---- Updates ----

// The image the machine would boot after a rollback, as the rollback card draws it (in its
// question too).
std::string previous_image(RootWindow& window) {
  for (const std::string& text : t::texts(window.root())) {
    if (text.starts_with("Previous image: ")) return text.substr(16);
    if (text.starts_with("Roll back to ") && text.ends_with('?')) return text.substr(13, text.size() - 14);
  }
  return "none";
}

// The rollbacks the update service has started.
std::uint64_t rollback_starts() {
  const auto section = device_section("updates");
  return section ? section->value("rollback_starts", std::uint64_t{0}) : 0;
}

std::string rollback_image() {
  const auto section = device_section("updates");
  if (!section) return "<unread>";
  const Json status = section->value("bootc_status", Json::object()).value("status", Json::object());
  if (!status.contains("rollback") || status["rollback"].is_null()) return "none";
  return status["rollback"]["image"]["image"].value("image", "?");
}

// ---- External Accounts ----

namespace sa = settings::accounts;

constexpr std::string_view kAccountId = "webdav-x";
constexpr std::string_view kAccountName = "Files X";
constexpr std::string_view kOtherAccountName = "Files Y";

// The vault's key store as a row holds it: while held, a write that asks it for the key waits;
// while refusing, it is refused five seconds later (the listing of the pane shown again waits up
// to the store's lock limit, two seconds, for the write to let go of the store first). Openings of
// the vault are answered at once.
class KeyStoreGate final : public accounts::KeyCustody {
 public:
  enum class Mode : std::uint8_t { answers, held, refuses };
  static constexpr std::string_view kRefusal = "the key store did not answer";

  explicit KeyStoreGate(std::shared_ptr<accounts::KeyCustody> real) : m_real(std::move(real)) {}
  accounts::KeyCustodyKind kind() const override { return m_real->kind(); }
  accounts::KeyLookup load() override { return m_real->load(); }
  std::expected<base::SecretBuffer, std::string> obtain() override {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_mode != Mode::held; });
    if (m_mode == Mode::refuses) {
      lock.unlock();
      std::this_thread::sleep_for(5s);
      return std::unexpected(std::string(kRefusal));
    }
    lock.unlock();
    return m_real->obtain();
  }
  void set(Mode mode) {
    {
      std::lock_guard lock(m_mutex);
      m_mode = mode;
    }
    m_changed.notify_all();
  }

 private:
  std::shared_ptr<accounts::KeyCustody> m_real;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  Mode m_mode = Mode::answers;
};

// The key store of the accounts a row stores; none outside such a row.
std::shared_ptr<KeyStoreGate>& key_store() {
  static std::shared_ptr<KeyStoreGate> gate;
  return gate;
}

// The key store held (or refusing) until the holder goes.
Hold key_store_in(KeyStoreGate::Mode mode) {
  return [mode]() -> std::shared_ptr<void> {
    const std::shared_ptr<KeyStoreGate> gate = key_store();
    if (gate == nullptr) return nullptr;
    gate->set(mode);
    return std::shared_ptr<void>(new int(0), [gate](int* p) {
      delete p;
      gate->set(KeyStoreGate::Mode::answers);
    });
  };
}

// The account root of the test's home, its vault key in the local key file behind the row's key
// store (no Secret Service on a bus where nothing answers), and two file accounts stored.
class TwoAccounts {
 public:
  TwoAccounts()
      : m_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home() / "no-bus").string()),
        m_gate(std::make_shared<KeyStoreGate>(accounts::local_key_custody(accounts::key_dir_in(root())))),
        m_custodies(accounts::KeyCustodies{.secret_service = std::make_shared<accounts::testing::NoSecretService>(), .local = m_gate}) {
    key_store() = m_gate;
    accounts::AccountSyncStatusStore statuses;
    for (const auto& [id, name] : {std::pair{std::string(kAccountId), std::string(kAccountName)},
                                   std::pair{std::string("webdav-y"), std::string(kOtherAccountName)}}) {
      EXPECT_TRUE(sa::save_account(std::nullopt,
                                   {.id = id,
                                    .type_id = "webdav",
                                    .display_name = name,
                                    .config = {R"({"id":")" + id + R"(","label":")" + name +
                                               R"(","base_url":"https://files.example.test/","username":"u"})"}},
                                   accounts::AccountSecret{.password = base::SecretBuffer(std::string("Pa55word"))}));
      statuses.statuses[id] = {.health = accounts::AccountSyncHealth::healthy};
    }
    EXPECT_TRUE(statuses.save_in(root()));
  }
  ~TwoAccounts() { key_store().reset(); }
  TwoAccounts(const TwoAccounts&) = delete;
  TwoAccounts& operator=(const TwoAccounts&) = delete;
  static fs::path root() { return accounts::config_root().value_or(home() / "zorv"); }

 private:
  base::testing::ScopedEnv m_bus;
  std::shared_ptr<KeyStoreGate> m_gate;
  accounts::ScopedKeyCustodies m_custodies;
};

bool account_stored(std::string_view id) {
  for (const auto& account : sa::load_account_store(std::nullopt).accounts) {
    if (account.id == id) return true;
  }
  return false;
}

// ---- the table ----

// What a row draws, read from the window (a button's label, an account listed or gone).
using Draws = std::function<std::string(RootWindow&)>;

// The row's checks of what its pane draws, made of `draws` and the row's values and lines: before
// the press, once the change ended (with the first value, the second, or failed: `drawn_failed`
// where the failure leaves drawn another value than the one from before), and, while a change
// waits, `waits` (the pane draws the value asked only once its change has ended).
PaneSwitchRow drawn_by(PaneSwitchRow row, const Draws& draws, const Shows& waits,
                       std::optional<std::string> drawn_failed = std::nullopt) {
  const auto shows = [draws](std::string value, std::string line) -> Shows {
    return [draws, value = std::move(value), line = std::move(line)](RootWindow& window) {
      return draws(window) == value && window.shows(line);
    };
  };
  row.ready = [draws, value = row.drawn_before](RootWindow& window) { return draws(window) == value; };
  row.waiting_first = waits;
  row.waiting_second = waits;
  row.ended_first = shows(row.drawn_first, row.line_first);
  row.ended_second = shows(row.drawn_second, row.line_second);
  row.ended_failed = shows(drawn_failed.value_or(row.drawn_before), row.line_failed);
  return row;
}

struct Row {
  PaneSwitchRow row;
  // What the row's pane needs before the window opens (a stand-in, stored records); kept until
  // the run ends.
  std::function<std::shared_ptr<void>()> stage;
};

std::vector<Row> rows() {
  namespace users = panes::users;
  const std::string robin_role = role_control("robin");
  const std::string stop = lifecycle("stop", kLlamaKey);
  const std::string provider = claude().id;
  const std::string save_details = "agent-models-save-provider-" + provider;
  const std::string provider_name = "agent-models-label-" + provider;
  const std::string remove_account = "settings.accounts.remove." + std::string(kAccountId);
  // The accounts card says a change runs (the pane shown again says so before it has read the
  // accounts, which the service answers late).
  const Shows users_checking = [](RootWindow& window) { return window.shows(users::kChecking); };
  // The users service answers every call late, its readings too.
  const Hold users_late = ServiceLate::hold("users", "answer_delay_ms", false);
  const Hold users_late_and_locked = ServiceLate::hold("users", "answer_delay_ms", true);
  const std::string device_in_use = "Could not apply that change: " + std::string(kDeviceInUse);
  // The manager's stop answers late. The second press is another model's "Retry", which waits
  // its turn behind the stop. A stop may take the manager ten minutes: the failing run has the
  // manager refuse it after three seconds instead. A call that went through leaves the model's
  // card saying what the model is now, its line (which said "Checking…") empty.
  PaneSwitchRow stop_row = drawn_by(
      {.name = "Agent Models stop",
       .pane = Pane::AgentModels,
       .control = stop,
       .second = {.act = [](RootWindow& window) { return window.click(lifecycle("retry", "pixtral_12b")); }},
       .hold = manager_file("held"),
       .holds_first = [] { return model_stopped(kLlama); },
       .holds_second =
           [] {
             const auto pixtral = model("pixtral-12b");
             return model_stopped(kLlama) && pixtral && (*pixtral)["phase"]["state"] != "error";
           },
       .holds_before = [] { return model_running(kLlama); },
       .drawn_first = "stopped",
       .drawn_second = "stopped",
       .drawn_before = "running",
       .line_first = std::string(kStoppedModel),
       .line_second = std::string(kStoppedModel),
       .line_failed = "Stop failed: ",
       .failing_hold = manager_file("refused")},
      [stop](RootWindow& window) -> std::string {
        if (drawn_at_all(window, lifecycle("start", kLlamaKey))) return "stopped";
        return drawn_at_all(window, stop) ? "running" : "not drawn";
      },
      [](RootWindow& window) { return window.shows(am::text::kChecking); });
  // The second press carried out too: the other model is no longer offered a retry.
  stop_row.ended_second = [first = stop_row.ended_second](RootWindow& window) {
    return first(window) && !drawn_at_all(window, lifecycle("retry", "pixtral_12b"));
  };
  return {
      // A role change takes no second press: while it runs, every button that would start another
      // account change is drawn disabled, its own included (the pane shown again draws none enabled,
      // before and after it has read the accounts).
      {drawn_by({.name = "Users make administrator",
                 .pane = Pane::Users,
                 .control = robin_role,
                 .hold = users_late,
                 .holds_first = [] { return in_sudo("robin"); },
                 .holds_before = [] { return !in_sudo("robin"); },
                 .drawn_first = "Make standard",
                 .drawn_before = "Make administrator",
                 .line_first = "robin is now an administrator.",
                 .line_failed = device_in_use,
                 .failing_hold = users_late_and_locked,
                 .takes_second_press = false,
                 .offers_no_second_press = [robin_role](RootWindow& window) { return !enabled(window, robin_role); }},
                [robin_role](RootWindow& window) { return label_of(window, robin_role); }, users_checking)},
      // Every removal asks first. While it runs, its question is closed and no removal is offered
      // again: the confirm button is nowhere enabled, nor are the account's other buttons.
      {drawn_by({.name = "Users removal",
                 .pane = Pane::Users,
                 .control = std::string(users::control::kRemove) + "sam",
                 .first = {.act =
                               [](RootWindow& window) {
                                 return click_then(window, "settings.users.remove.sam",
                                                   "settings.users.confirm_remove.sam");
                               }},
                 .hold = users_late,
                 .holds_first = [] { return !listed("sam"); },
                 .holds_before = [] { return listed("sam"); },
                 .drawn_first = "sam not listed",
                 .drawn_before = "sam listed",
                 .line_first = "sam was removed.",
                 .line_failed = device_in_use,
                 .failing_hold = users_late_and_locked,
                 .takes_second_press = false,
                 .offers_no_second_press =
                     [](RootWindow& window) {
                       return !enabled(window, "settings.users.confirm_remove.sam") &&
                              !enabled(window, role_control("sam"));
                     }},
                users_row_of("sam"), users_checking)},
      // The form typed key by key. While the account is made, Create is drawn disabled, as is
      // every button that would start another account change (the pane shown again opens no form).
      {drawn_by({.name = "Users new account",
                 .pane = Pane::Users,
                 .control = std::string(users::control::kAdd),
                 .first = {.act = fill_and_create},
                 .hold = users_late,
                 .holds_first = [] { return listed(kNewUser); },
                 .holds_before = [] { return !listed(kNewUser); },
                 .drawn_first = "dana listed",
                 .drawn_before = "dana not listed",
                 .line_first = "dana was created.",
                 .line_failed = device_in_use,
                 .failing_hold = users_late_and_locked,
                 .takes_second_press = false,
                 .offers_no_second_press =
                     [robin_role](RootWindow& window) {
                       return !enabled(window, "settings.users.save") && !enabled(window, robin_role);
                     }},
                users_row_of(std::string(kNewUser)), users_checking)},
      {stop_row, stand_in_manager},
      // While its save runs, "Save details" is drawn disabled: it takes no second press. The form
      // keeps what was typed when the save fails.
      {drawn_by(
           {.name = "Agent Models save details",
            .pane = Pane::AgentModels,
            .control = save_details,
            .first = {.act =
                          [provider_name, save_details](RootWindow& window) {
                            return window.replace_text(provider_name, "Work") && window.click(save_details);
                          }},
            .hold = settings_app::testing::hold_lock_of(&agent_provider_config::config_file),
            .holds_first = [] { return stored_provider_name() == "Work"; },
            .holds_before = [] { return stored_provider_name() == "Claude"; },
            .drawn_first = "Work",
            .drawn_before = "Claude",
            .line_first = "Provider details saved.",
            .line_failed = "Provider details were not saved: agent-providers.json is in use by another program",
            .takes_second_press = false,
            // Shown again, the form may not be drawn until the provider file is read after the save.
            .offers_no_second_press =
                [save_details](RootWindow& window) {
                  auto* button = t::find_by_control_id(window.root(), save_details);
                  return button == nullptr || !button->is_enabled();
                }},
           [provider_name](RootWindow& window) {
             return settings_app::testing::drawn(window, provider_name).value_or("not drawn");
           },
           // The pane shown again reads the provider file as a part of its own: a reading that
           // meets the save waiting is not taken, so until the save ends the form may not be
           // drawn at all; where it is, its button says the save runs.
           [save_details](RootWindow& window) {
             return t::find_by_control_id(window.root(), save_details) == nullptr ||
                    label_of(window, save_details) == am::text::kSavingDetails;
           },
           "Work"),
       claude_without_manager},
      // The rollback asks first; the update service takes three seconds over it (three more, and
      // then the device's file held past its lock's limit, in the failing run). While it runs, its
      // question draws "Rolling back…" in place of the confirm button: there is no second press.
      {drawn_by({.name = "Updates rollback",
                 .pane = Pane::Updates,
                 .control = "settings.updates.rollback",
                 .first = {.act =
                               [](RootWindow& window) {
                                 return click_then(window, "settings.updates.rollback",
                                                   "settings.updates.rollback.confirm");
                               }},
                 .hold = ServiceLate::hold("updates", "rollback_delay_ms", false),
                 .holds_first = [] { return rollback_image() == "quay.io/zorv/os:stable"; },
                 .holds_before = [] { return rollback_image() == "quay.io/zorv/os:42.20261115.0"; },
                 .drawn_first = "quay.io/zorv/os:stable",
                 .drawn_before = "quay.io/zorv/os:42.20261115.0",
                 .line_first = "Done. The previous image is what this machine will boot next.",
                 .line_failed = "Rolling back failed: ",
                 .failing_hold = ServiceLate::hold("updates", "rollback_delay_ms", true,
                                                   [starts = rollback_starts()] { return rollback_starts() > starts; }),
                 .takes_second_press = false,
                 .offers_no_second_press =
                     [](RootWindow& window) {
                       return !drawn_at_all(window, "settings.updates.rollback.confirm") &&
                              window.shows(panes::updates::kRollingBack);
                     }},
                previous_image, [](RootWindow& window) { return window.shows(panes::updates::kRollingBack); })},
      // Every removal asks first; the vault's key store answers it late. While it runs, its
      // question says so with its confirm button drawn disabled; the pane shown again offers none
      // either. The key store may take its whole limit: the failing run has it refuse after five
      // seconds. External Accounts says nothing of a removal that went through: it draws the
      // account gone.
      {drawn_by(
           {.name = "External Accounts removal",
            .pane = Pane::ExternalAccounts,
            .control = "settings.accounts.remove.confirm",
            .first = {.act =
                          [remove_account](RootWindow& window) {
                            return click_then(window, remove_account, "settings.accounts.remove.confirm");
                          }},
            .hold = key_store_in(KeyStoreGate::Mode::held),
            .holds_first = [] { return !account_stored(kAccountId); },
            .holds_before = [] { return account_stored(kAccountId); },
            .drawn_first = "gone",
            .drawn_before = "listed",
            .line_first = "",
            .line_failed = std::string(KeyStoreGate::kRefusal),
            .failing_hold = key_store_in(KeyStoreGate::Mode::refuses),
            .takes_second_press = false,
            .offers_no_second_press =
                [](RootWindow& window) { return !enabled(window, "settings.accounts.remove.confirm"); }},
           [](RootWindow& window) -> std::string {
             if (window.shows(kAccountName)) return "listed";
             return window.shows(kOtherAccountName) ? "gone" : "not read";
           },
           // The pane shown again lists the accounts only once the removal lets go of the store
           // or the store's lock limit passed (its listing waits for that lock too): until then it
           // draws no account, and none can be pressed.
           [](RootWindow& window) {
             return window.shows("Removing\u2026") || !window.shows(kOtherAccountName);
           }),
       [] { return std::make_shared<TwoAccounts>(); }},
  };
}

class PaneSwitchAccounts : public ::testing::TestWithParam<std::tuple<std::size_t, SwitchRun>> {};

TEST_P(PaneSwitchAccounts, AChangeLeftForAnotherPaneIsDrawnWithItsLineOnceItEnds) {
  const auto& [index, run] = GetParam();
  const Row row = rows().at(index);
  settings_app::testing::TempHome home{"pane-switch-device"};
  {
    const std::shared_ptr<void> staged = row.stage ? row.stage() : nullptr;
    settings_app::testing::drive_switch(row.row, run);
    // The pane's workers (a reading the last change asked for) end before what they read goes.
    EXPECT_TRUE(settings_app::workers::finish_workers(15s));
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryAccountsModelsAndImagesChange, PaneSwitchAccounts,
    ::testing::Combine(::testing::Range<std::size_t>(0, rows().size()),
                       ::testing::Values(SwitchRun::changed, SwitchRun::failed, SwitchRun::second_press)),
    [](const ::testing::TestParamInfo<PaneSwitchAccounts::ParamType>& info) {
      return settings_app::testing::test_name(rows().at(std::get<0>(info.param)).row, std::get<1>(info.param));
    });

}  // namespace pane_switch_accounts_test
