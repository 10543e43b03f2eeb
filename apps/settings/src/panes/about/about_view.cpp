// The About pane's view: a header with the host and system names, the workspace identity, the
// backup button, and the system and hardware facts.
#include "lib/control_button.hpp"
#include "lib/ui_builders.hpp"
#include "os_actions/tool_intent.hpp"
#include "pane_support/work_place.hpp"
#include "panes/about/about_pane.hpp"
#include "zorv_ui/icons/icons.hpp"
#include "zorv_ui/widget/button.hpp"
#include "zorv_ui/widget/icon.hpp"
#include "zorv_ui/widget/stack.hpp"

namespace panes::about {

namespace w = zorv_ui::widget;

namespace {

constexpr std::uint8_t kHeaderIcon = 9;  // the Displays pane's icon: a screen stands for the machine
constexpr float kHeaderIconSize = 34.0F;
constexpr float kHeaderTitleSize = 20.0F;
constexpr float kHeaderSubtitleSize = 12.0F;
constexpr float kHeaderGap = 4.0F;
constexpr float kButtonWidth = 236.0F;
constexpr float kButtonHeight = 40.0F;

namespace text {
constexpr std::string_view kIdentityCard = "Workspace identity";
constexpr std::string_view kNotConnected = "Not connected";
constexpr std::string_view kIdentityNote =
    "This is the identity selected for the current workspace. Apps receive its public profile; private signing "
    "material stays outside the sandbox.";
constexpr std::string_view kBackupCard = "Identity backup";
constexpr std::string_view kBackupNote =
    "Create an encrypted portable copy of your identity. Zorv asks for a passphrase, lets you choose where to save "
    "it, and verifies the copy before confirming success.";
}  // namespace text

}  // namespace

void open_identity_backup(settings_app::WorkPlace& place) {
  // The backup itself is the tool's; a tool that cannot be opened leaves no message here. Opening
  // it starts another program (on the simulated device, a change of the device): a task of the
  // pane's work place.
  place.task<settings_app::PaneWidget>(
      [] { return os_actions::tool_intent::open_tool(os_actions::tool_intent::ToolIntent::identity_backup()); },
      [](os_actions::tool_intent::Result, settings_app::PaneWidget&, collab_doc::Document&) {});
}

w::WidgetBox card(std::uint8_t icon_kind, std::string title, std::string subtitle) {
  auto icon = std::make_unique<w::IconWidget>();
  icon->icon = static_cast<zorv_ui::icons::Icon>(icon_kind);
  icon->size = kHeaderIconSize;

  auto names = ui::stack_column();
  names->gap_vertical = kHeaderGap;
  names->push(ui::styled_text(std::move(title), kHeaderTitleSize, ui::TextStyle::label));
  names->push(ui::styled_text(std::move(subtitle), kHeaderSubtitleSize, ui::TextStyle::body));

  auto row = std::make_unique<w::Row>();
  row->gap_horizontal = ui::kStackGap;
  row->fill_width = true;
  row->push(std::move(icon));
  row->push(std::move(names));
  return ui::card_plain(std::string(), std::move(row));
}

w::WidgetBox about_content(const SystemSummary& summary, BackupOpener open_backup, w::WidgetBox identity_unread) {
  ui::WidgetList identity;
  if (identity_unread) {
    identity.push_back(ui::info_row("Person", std::string(settings_app::kNotRead)));
    identity.push_back(ui::info_row("Identity", std::string(settings_app::kNotRead)));
    identity.push_back(std::move(identity_unread));
  } else {
    identity.push_back(ui::info_row("Person", summary.identity_name.value_or(std::string(text::kNotConnected))));
    identity.push_back(ui::info_row("Identity", identity_fingerprint(summary)));
  }
  identity.push_back(ui::text(std::string(text::kIdentityNote)));

  // The button carries its own size, so it keeps it and starts on the card's text edge.
  auto button = std::make_unique<w::Button>(std::string(kBackupButtonId), std::string(kBackupButtonLabel));
  button->with_fixed_size(kButtonWidth, kButtonHeight);
  ui::WidgetList backup;
  backup.push_back(ui::text(std::string(text::kBackupNote)));
  backup.push_back(ui::bind_control_button(std::move(button), [open = std::move(open_backup)] {
    if (open) open();
  }));

  ui::WidgetList system;
  system.push_back(ui::info_row("OS", summary.os));
  system.push_back(ui::info_row("Kernel", summary.kernel));
  system.push_back(ui::info_row("Architecture", summary.architecture));
  system.push_back(ui::info_row("Uptime", summary.uptime));

  ui::WidgetList hardware;
  hardware.push_back(ui::info_row("Processor", summary.processor));
  hardware.push_back(ui::info_row("Memory", summary.memory));

  ui::WidgetList cards;
  cards.push_back(card(kHeaderIcon, summary.hostname, summary.os));
  cards.push_back(ui::card_plain(std::string(text::kIdentityCard), ui::stack(std::move(identity))));
  cards.push_back(ui::card_plain(std::string(text::kBackupCard), ui::stack(std::move(backup))));
  cards.push_back(ui::card_plain("System", ui::stack(std::move(system))));
  cards.push_back(ui::card_plain("Hardware", ui::stack(std::move(hardware))));
  return ui::section_stack(std::move(cards));
}

AboutPane::AboutPane(const SummaryPaths& paths, ReadIdentity read_identity) : m_summary(read_system_summary(paths)) {
  add_part<AboutPane>(
      settings_app::PartSpec{.id = std::string(kIdentityPart), .what = std::string(kIdentityWhat), .service = {}},
      [read = std::move(read_identity)] { return read(); },
      [](WorkspaceIdentity identity, AboutPane& pane, collab_doc::Document&) {
        pane.m_summary.identity_name = std::move(identity.name);
        pane.m_summary.identity_key = identity.key;
      });
}

w::WidgetBox AboutPane::build_view() {
  const bool read = part(kIdentityPart).read;
  // The button's task belongs to the place, which outlives this instance.
  return about_content(m_summary, [place = shared_work()] { open_identity_backup(*place); },
                       read ? nullptr : part_line(kIdentityPart));
}

std::unique_ptr<AboutPane> about_pane() { return std::make_unique<AboutPane>(); }

}  // namespace panes::about
