// The Accessibility pane inside the real root widget: another program switches sticky keys on and
// picks a text size through the catalogue's Accessibility actions; the pane takes both over and
// saves the accessibility and appearance sections. A flip of the pane's own toggle goes out as its
// bound action and is saved the same way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "actions/catalogue.hpp"
#include "lib/control_doc.hpp"
#include "panes/accessibility/accessibility_pane.hpp"
#include "records/local_settings.hpp"
#include "settings_app/settings_app.hpp"
#include "zorv_actions/executor.hpp"
#include "zorv_ui/testing/tree.hpp"
#include "zorv_ui/widget/toggle.hpp"

namespace {

namespace fs = std::filesystem;
namespace w = zorv_ui::widget;
using settings_app::Pane;

// The window as the runtime serves it: an executor that resolves the root's catalogue and holds
// the application's "settings.action" handler, and the document typed actions resolve on, which
// every pass hands the tree.
class Window {
 public:
  Window() {
    auto owned = settings_app::SettingsApp::create();
    m_app = owned.get();
    m_harness = std::make_unique<zorv_ui::testing::Harness>(std::move(owned));
    actions::register_settings_action(m_executor.registry());
    m_executor.set_resolver([this](std::string_view id) { return m_app->resolve_catalogue_resource(nullptr, id); });
    pass();
  }

  settings_app::SettingsApp& app() { return *m_app; }
  w::Widget& root() { return m_harness->root(); }
  collab_doc::Document& document() { return m_document; }

  void pass() {
    w::SyncContext ctx;
    ctx.document = &m_document;
    root().sync(ctx);
    m_harness->layout();
  }

  std::expected<void, std::string> invoke(const zorv_actions::context::Caller& caller, std::string action,
                                          nlohmann::json args) {
    zorv_actions::context::ActionContext ctx{caller, {}, {}};
    auto invoked = m_executor.invoke(ctx, {"settings.section:accessibility", std::move(action)},
                                     zorv_actions::ActionArgs(std::move(args)), &m_document);
    if (!invoked) return std::unexpected(invoked.error().to_string());
    return {};
  }

 private:
  settings_app::SettingsApp* m_app = nullptr;
  std::unique_ptr<zorv_ui::testing::Harness> m_harness;
  zorv_actions::executor::Executor m_executor;
  collab_doc::Document m_document;
};

class AccessibilityEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "a11y-e2e-XXXXXX").string();
    m_dir = ::mkdtemp(tmpl.data());
    ::setenv("ZORV_SIM_DEVICE", (m_dir / "device.json").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  fs::path m_dir;
};

TEST_F(AccessibilityEndToEnd, ValuesSetByAnotherProgramAreTakenOverAndSaved) {
  Window window;
  window.app().select_pane(Pane::Accessibility);
  window.pass();
  ASSERT_FALSE(zorv_ui::testing::find_by_type(window.root(), "AccessibilityPane").empty());

  const auto outside = zorv_actions::context::Caller::external(::geteuid());
  auto sticky = window.invoke(outside, "sticky-keys", {{"value", true}});
  ASSERT_TRUE(sticky.has_value()) << sticky.error();
  auto size = window.invoke(outside, "text-size", {{"choice", "Large"}});
  ASSERT_TRUE(size.has_value()) << size.error();
  window.pass();

  const auto saved = settings_app::load_local_settings();
  EXPECT_TRUE(saved.accessibility.sticky_keys);
  EXPECT_DOUBLE_EQ(saved.appearance.text_scale, 1.15);

  // Another user is refused by the executor and nothing changes.
  auto other = window.invoke(zorv_actions::context::Caller::external(::geteuid() + 1), "slow-keys", {{"value", true}});
  EXPECT_FALSE(other.has_value());
  window.pass();
  EXPECT_FALSE(settings_app::load_local_settings().accessibility.slow_keys);
}

TEST_F(AccessibilityEndToEnd, FlippingTheToggleSavesThePreference) {
  Window window;
  window.app().select_pane(Pane::Accessibility);
  window.pass();
  auto* toggle = dynamic_cast<w::Toggle*>(zorv_ui::testing::find_by_control_id(window.root(), "a11y.visual_alerts"));
  ASSERT_NE(toggle, nullptr);
  toggle->flip();
  auto invocation = window.root().take_control_invocation();
  ASSERT_TRUE(invocation.has_value());
  ASSERT_TRUE(invocation->action.has_value()) << "the toggle is bound to the catalogue's action";
  EXPECT_EQ(invocation->action->resource, "settings.section:accessibility");
  EXPECT_EQ(invocation->action->action, "visual-alerts");
  window.pass();
  EXPECT_TRUE(settings_app::load_local_settings().accessibility.visual_alerts);
}

}  // namespace
