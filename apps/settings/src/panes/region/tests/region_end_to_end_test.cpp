// The Region & Formats pane inside the real root widget: another program picks a currency
// through the catalogue; the pane shows it in the preview and the locale is saved.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "actions/catalogue.hpp"
#include "lib/control_doc.hpp"
#include "panes/region/region_pane.hpp"
#include "records/locale.hpp"
#include "settings_app/settings_app.hpp"
#include "zorv_actions/executor.hpp"
#include "zorv_ui/testing/tree.hpp"

namespace {

namespace fs = std::filesystem;
namespace w = zorv_ui::widget;
using settings_app::Pane;

// The window as the runtime serves it: an executor that resolves the root's catalogue and holds
// the application's "settings.action" handler, and the document every pass hands the tree.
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
  void pass() {
    w::SyncContext ctx;
    ctx.document = &m_document;
    root().sync(ctx);
    m_harness->layout();
  }
  std::expected<void, std::string> invoke_from_outside(std::string resource, std::string action, nlohmann::json args) {
    zorv_actions::context::ActionContext ctx{zorv_actions::context::Caller::external(::geteuid()), {}, {}};
    auto invoked = m_executor.invoke(ctx, {std::move(resource), std::move(action)},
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

class RegionEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "region-e2e-XXXXXX").string();
    m_dir = ::mkdtemp(tmpl.data());
    ::setenv("ZORV_SIM_DEVICE", (m_dir / "device.json").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  fs::path m_dir;
};

TEST_F(RegionEndToEnd, CurrencyFromAnotherProgramIsSavedAndPreviewed) {
  Window window;
  window.app().select_pane(Pane::RegionFormats);
  window.pass();
  ASSERT_FALSE(zorv_ui::testing::find_by_type(window.root(), "RegionPane").empty());
  EXPECT_TRUE(zorv_ui::testing::contains_text(window.root(), "$1,234,567.89"));

  auto invoked = window.invoke_from_outside("settings.section:region_formats", "currency", {{"choice", "EUR"}});
  ASSERT_TRUE(invoked.has_value()) << invoked.error();
  window.pass();
  window.pass();
  EXPECT_EQ(settings_app::load_locale().currency, settings_app::Currency::EUR);
  EXPECT_TRUE(zorv_ui::testing::contains_text(window.root(), "€1,234,567.89"));

  // A label outside the table is refused before it reaches the pane.
  EXPECT_FALSE(window.invoke_from_outside("settings.section:region_formats", "currency", {{"choice", "Euro"}}));
}

}  // namespace
