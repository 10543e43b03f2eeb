// The Users pane inside the real root widget on a simulated device: a request another program
// sends travels the catalogue, the root's runner and the pane's worker, a Remove of the
// signed-in account sent straight to the root is refused by the runner, and an account typed into
// the form as a person would is created on the device.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "actions/operation_keys.hpp"
#include "os_actions/users.hpp"
#include "panes/users/users_pane.hpp"
#include "settings_app/settings_app.hpp"
#include "settings_app/workers.hpp"
#include "sim_device/device.hpp"
#include "zorv_actions/executor.hpp"
#include "zorv_ui/action_endpoint/widget_root.hpp"
#include "zorv_ui/testing/tree.hpp"

namespace {

namespace fs = std::filesystem;
namespace w = zorv_ui::widget;
namespace t = zorv_ui::testing;
using settings_app::Pane;

constexpr auto kPatience = std::chrono::seconds(10);

class Window {
 public:
  Window() {
    auto owned = settings_app::SettingsApp::create();
    m_app = owned.get();
    m_harness = std::make_unique<t::Harness>(std::move(owned));
    m_executor.set_resolver([this](std::string_view id) { return m_app->resolve_catalogue_resource(nullptr, id); });
    m_executor.set_operation_sink(
        [this](const zorv_actions::executor::Operation& op) -> std::expected<void, zorv_actions::ActionError> {
          m_answer = start(op);
          if (const auto* failed = std::get_if<w::Failed>(&*m_answer)) {
            return std::unexpected(zorv_actions::ActionError::failed(failed->message));
          }
          return {};
        });
    pass();
  }

  settings_app::SettingsApp& app() { return *m_app; }
  w::Widget& root() { return m_harness->root(); }
  void pass() {
    m_harness->sync();
    m_harness->layout();
  }
  // Passes until `done` holds; the pane's worker runs meanwhile.
  bool until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < end) {
      pass();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // What the event loop does with what the controls hand over: a button's own handler runs, a
  // control bound to an action invokes it; anything else is dropped, as the window drops it.
  void deliver() {
    while (auto inv = root().take_control_invocation()) {
      if (inv->action) {
        (void)invoke(inv->action->resource, inv->action->action);
      } else if (inv->handler) {
        (*inv->handler)();
      }
    }
  }
  // A person's input followed by the window's next pass.
  void then_pass() {
    deliver();
    pass();
  }

  w::RouteAnswer start(const zorv_actions::executor::Operation& op) {
    ++m_next[0];
    m_request = m_next;
    return m_app->start_resource_operation_with_document(zorv_ui::action_endpoint::operation_request(m_next, op));
  }

  std::optional<w::RouteAnswer> invoke(std::string resource, std::string action) {
    m_answer.reset();
    zorv_actions::context::ActionContext ctx{zorv_actions::context::Caller::in_process(std::string(settings_app::kAppId)),
                                             {}, {}};
    auto invoked = m_executor.invoke(ctx, {std::move(resource), std::move(action)}, zorv_actions::ActionArgs(nlohmann::json::object()),
                                     nullptr);
    if (!invoked && !m_answer) ADD_FAILURE() << invoked.error().to_string();
    return m_answer;
  }

  std::optional<w::OperationOutcome> outcome() {
    std::optional<w::OperationOutcome> out;
    until([&] { return (out = m_app->operation_failure(m_request, false)).has_value(); });
    return out;
  }

 private:
  settings_app::SettingsApp* m_app = nullptr;
  std::unique_ptr<t::Harness> m_harness;
  zorv_actions::executor::Executor m_executor;
  w::RequestId m_next{};
  w::RequestId m_request{};
  std::optional<w::RouteAnswer> m_answer;
};

class UsersEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "users-e2e-XXXXXX").string();
    m_dir = ::mkdtemp(tmpl.data());
    ::setenv("ZORV_SIM_DEVICE", (m_dir / "device.json").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
    ::setenv("ZORV_IDENTITY_DIR", (m_dir / "identities").c_str(), 1);
  }
  void TearDown() override {
    // The pane's worker may still be rereading the device; it must end before the folder and
    // the program's services go.
    EXPECT_TRUE(settings_app::workers::finish_workers(std::chrono::seconds(10)));
    ::unsetenv("ZORV_IDENTITY_DIR");
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  fs::path m_dir;
};

TEST_F(UsersEndToEnd, MakingAnAccountAdministratorEndsWithTheAccountInSudo) {
  Window window;
  const auto answer = window.invoke("settings.user:robin", "set-admin");
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(std::holds_alternative<w::Started>(*answer));
  EXPECT_EQ(window.app().selected_pane(), Pane::Users);
  const auto out = window.outcome();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->kind, w::OperationOutcome::Kind::succeeded) << out->message;
  EXPECT_EQ(out->message, "User account updated.");
  EXPECT_NE(os_actions::users::account_database()->group.find("sudo:x:27:sam,robin"), std::string::npos);
}

TEST_F(UsersEndToEnd, RemovingTheSignedInAccountIsRefusedByTheRunner) {
  Window window;
  const records::UserOperation remove{records::UserOperation::Remove{"alex", true}};
  zorv_actions::executor::Operation op;
  op.address = {"settings.section:users", "remove"};
  op.request = {std::string(records::UserOperation::kTypeId), remove.serialize()};
  const auto answer = window.start(op);
  const auto* failed = std::get_if<w::Failed>(&answer);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->message, "user account is no longer available");
  EXPECT_NE(os_actions::users::account_database()->passwd.find("alex:"), std::string::npos);
}

TEST_F(UsersEndToEnd, AnAccountTypedIntoTheFormIsCreatedOnTheDevice) {
  Window window;
  window.app().select_pane(Pane::Users);
  panes::users::UsersPane* pane = nullptr;
  ASSERT_TRUE(window.until([&] {
    pane = t::find_first<panes::users::UsersPane>(window.root());
    return pane != nullptr && !pane->busy() && !pane->accounts().empty();
  }));

  ASSERT_TRUE(t::press(window.root(), panes::users::control::kAdd));
  window.then_pass();
  ASSERT_TRUE(window.until([&] { return t::find_by_control_id(window.root(), panes::users::control::kUserName) != nullptr; }));

  // Each field is typed into and handed over as the window does, one at a time.
  const std::pair<std::string_view, std::string_view> typed[] = {{panes::users::control::kFullName, "Dana Scully"},
                                                                 {panes::users::control::kUserName, "dana"},
                                                                 {panes::users::control::kPassword, "correct horse battery"}};
  for (const auto& [id, text] : typed) {
    auto* field = t::find_by_control_id(window.root(), id);
    ASSERT_NE(field, nullptr) << id;
    EXPECT_TRUE(t::type_into(*field, text)) << id;
    window.then_pass();
  }
  // The form offers no account type: a new account starts as Standard.
  ASSERT_TRUE(t::press(window.root(), "settings.users.save"));
  window.then_pass();

  const auto listed = [&] {
    pane = t::find_first<panes::users::UsersPane>(window.root());
    if (pane == nullptr || pane->busy()) return false;
    return std::ranges::any_of(pane->accounts(), [](const auto& a) { return a.user_name == "dana"; });
  };
  ASSERT_TRUE(window.until(listed)) << (pane ? pane->status_text().value_or("no error shown") : "no pane");
  EXPECT_FALSE(pane->status_text()) << *pane->status_text();
  EXPECT_FALSE(pane->form_open());
  EXPECT_TRUE(pane->password_buffer().is_empty());
  const auto made = std::ranges::find_if(pane->accounts(), [](const auto& a) { return a.user_name == "dana"; });
  EXPECT_EQ(made->display_name, "Dana Scully");
  EXPECT_FALSE(made->administrator);
  const auto database = os_actions::users::account_database();
  ASSERT_TRUE(database.has_value());
  EXPECT_NE(database->passwd.find(":Dana Scully:/home/dana:"), std::string::npos) << database->passwd;
  // The device records that a password was set, never the password.
  const auto sim = sim_device::Device::from_env();
  ASSERT_TRUE(sim.has_value()) << sim.error();
  const auto users = sim->section("users");
  ASSERT_TRUE(users.has_value()) << users.error();
  const auto set = users->value("password_set", std::vector<std::string>{});
  EXPECT_NE(std::ranges::find(set, "dana"), set.end()) << users->dump();
  std::ifstream device_file(m_dir / "device.json");
  const std::string device((std::istreambuf_iterator<char>(device_file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(device.find("correct horse"), std::string::npos);
  EXPECT_TRUE(t::contains_text(window.root(), "dana \u00b7 UID"));

  // Its type is chosen on its row once it is listed.
  ASSERT_TRUE(t::press(window.root(), "settings.users.role.dana"));
  window.then_pass();
  ASSERT_TRUE(window.until([&] {
    const auto db = os_actions::users::account_database();
    return db && db->group.find("sudo:x:27:sam,dana") != std::string::npos;
  }));
}

}  // namespace
