// The pane factory: builds the selected pane from its loader, attaches the application's cells
// it takes part in, and frames it under the content header inside a scrolling area.
#include <algorithm>
#include <functional>

#include "actions/pane_registration.hpp"
#include "actions/preference_writes.hpp"
#include "lib/ui_builders.hpp"
#include "panes/placeholder/loading_pane.hpp"
#include "panes/placeholder/placeholder_pane.hpp"
#include "pane_support/pane_widget.hpp"
#include "pane_support/backend_choice.hpp"
#include "pane_support/work_place.hpp"
#include "settings_app/pane_table.hpp"
#include "settings_app/settings_app.hpp"
#include "zorv_ui/wake/wake.hpp"
#include "zorv_ui/widget/scrollable.hpp"
#include "zorv_ui/widget/stack.hpp"
#include "zorv_ui/widget/text.hpp"

namespace settings_app {

namespace w = zorv_ui::widget;

namespace {

constexpr float kContentGapHorizontal = 24.0F;
constexpr float kContentGapVertical = 16.0F;
constexpr float kContentPadding = 24.0F;
constexpr float kAccountsMaxWidth = 1040.0F;
constexpr float kRegionMaxWidth = 720.0F;
constexpr double kRegionWidthAllowance = 72.0;
// The status line of a pane whose earlier instance's work runs on, when that pane names it no better.

// A container that keeps its content at most `width` wide.
w::WidgetBox at_most(float width, w::WidgetBox content) {
  auto box = w::Container::with_child(std::move(content));
  box->max_width = width;
  return box;
}

// The pane's description line, which is also its status line: it says so when a preference
// change was not saved (the control has gone back to the stored value) or when a control's change
// that has no slot of its own in the pane was refused or ended undone, whichever came last; with
// none of these, what the pane's work place says of the pane as a whole (`kPaneLine`: a save of
// one of its preferences, which may have ended while another pane was shown). It
// takes the place of the description rather than a line of its own, so nothing below it moves
// under the pointer. What it says goes at the person's next press, or once the work it names ends;
// the line reads it again just before the layout, so it is gone from the frame in which that work
// ended.
class DescriptionOrNotice final : public w::Text {
 public:
  // `pane`: only the failed saves of the keys it publishes are its news.
  DescriptionOrNotice(std::string description, std::shared_ptr<OutcomeSlots> notices,
                      std::shared_ptr<OutcomeSlots> place_lines, Pane pane)
      : Text(description),
        m_description(std::move(description)),
        m_notices(std::move(notices)),
        m_place_lines(std::move(place_lines)),
        m_owns([pane](std::string_view key) { return actions::publishes(pane, key); }),
        m_seen_save(serial_of(actions::preference_writes::latest_failure(m_owns))) {}

  void sync(w::SyncContext& ctx) override {
    Text::sync(ctx);
    refresh();
  }
  zorv_ui::layout::NodeId build_layout(zorv_ui::layout::LayoutContext& ctx) override {
    refresh();
    return Text::build_layout(ctx);
  }

 private:
  static std::uint64_t serial_of(const std::optional<actions::preference_writes::Failure>& failure) {
    return failure ? failure->serial : 0;
  }

  void refresh() {
    const auto failure = actions::preference_writes::latest_failure(m_owns);
    // Only news since the pane was shown is said here.
    if (failure && failure->serial > m_seen_save) {
      m_seen_save = failure->serial;
      m_save_text = as_sentence(failure->text);
      m_notices->put(std::string(kPaneLineSlot), StatusLine::error(*m_save_text));
    } else if (m_save_text && !failure) {
      // A later save of that preference went through: a line still saying it failed goes.
      if (const auto shown = m_notices->line(kPaneLineSlot); shown && shown->text == *m_save_text) {
        m_notices->clear(kPaneLineSlot);
      }
      m_save_text.reset();
    }
    auto line = m_notices->line(kPaneLineSlot);
    if (!line) line = m_place_lines->line(kPaneLine);
    const std::string& wanted = line ? line->text : m_description;
    if (wanted != text()) {
      set_text(wanted);
      // One line for the news: a wrapped one could push the controls below it down.
      set_wrap(!line);
      set_muted(!line);
      mark_dirty();
    }
  }

  std::string m_description;
  std::shared_ptr<OutcomeSlots> m_notices;
  std::shared_ptr<OutcomeSlots> m_place_lines;
  std::function<bool(std::string_view)> m_owns;
  std::uint64_t m_seen_save = 0;
  // The failed save the line was told of, while no later save of it went through.
  std::optional<std::string> m_save_text;
};

}  // namespace

std::optional<float> SettingsApp::region_content_width() const {
  if (!m_shell) return std::nullopt;
  const zorv_ui::Rect area = m_shell->content_rect();
  if (!(area.x1 > area.x0)) return std::nullopt;
  return static_cast<float>(std::max(area.width() - kRegionWidthAllowance, 0.0));
}

// The pane's own widget, by its registration's loader; a pane without one shows a stand-in,
// which performs nothing.
w::WidgetBox SettingsApp::pane_widget(Pane pane, std::optional<float> content_width) {
  // Built before its service is chosen, a pane would read the simulated device, or start a
  // reading that waits on the probe's own time limit; built without its service, it would have
  // nothing to read. Both show a stand-in until a choice is made anew.
  const bool waits = backend_choice::pane_waits(pane);
  std::optional<std::string> absent = waits ? std::nullopt : backend_choice::pane_unavailable(pane);
  m_content_awaits_choice = waits || absent.has_value();
  m_content_absent = absent.has_value();
  // The loop syncs when a choice is made, so the pane comes without waiting for input, and a drawn
  // pane sees a part's service answer.
  backend_choice::on_chosen([wake = zorv_ui::wake::WakeHandle::create()] { wake.wake(); });
  if (m_content_awaits_choice) {
    m_content_performs = false;
    m_content_choices = backend_choice::choices_made();
    if (absent) return panes::placeholder::LoadingPane::unavailable(pane, std::move(*absent));
    return panes::placeholder::LoadingPane::make(pane, std::string(backend_choice::kLoadingText));
  }
  // A pane whose earlier instance's work still runs is built and reads afresh like any other: that
  // work runs on in the pane's work place, which answers its request.
  PaneCells cells{m_intent, m_status, m_mesh_intent, m_account_request, m_prober, m_accounts_root,
                  m_account_check_news};
  if (m_pane_reads_catalogue_accounts) {
    cells.accounts_read = [listing = m_account_reading](const std::vector<AccountRecord>& stored) mutable {
      listing.store(account_listing(stored));
    };
  }
  // Every instance of the pane starts its work in the pane's one place.
  (void)work_place(pane);
  const WorkPlace::Building building(m_places[static_cast<std::size_t>(pane)]);
  if (m_services.pane_loader) {
    if (auto built = m_services.pane_loader(pane, cells, content_width); built && built->widget) {
      m_content_performs = built->performs_intents;
      return std::move(built->widget);
    }
  }
  const PaneRegistration& entry = registration(pane);
  if (entry.load) {
    if (w::WidgetBox widget = entry.load(cells, content_width)) {
      m_content_performs = entry.performs_intents;
      return widget;
    }
  }
  m_content_performs = false;
  return panes::placeholder::PlaceholderPane::make(pane);
}

w::WidgetBox SettingsApp::pane_content() {
  const Pane pane = m_selected;
  m_content_pane = pane;
  const std::optional<float> width = pane == Pane::RegionFormats ? region_content_width() : std::nullopt;
  w::WidgetBox widget = pane_widget(pane, width);

  auto column = ui::stack_column();
  column->gap_horizontal = kContentGapHorizontal;
  column->gap_vertical = kContentGapVertical;
  column->padding = w::Padding{kContentPadding, kContentPadding};
  // What the line said was of the pane it replaces.
  m_notices->clear(kPaneLineSlot);
  auto described =
      std::make_unique<DescriptionOrNotice>(std::string(description(pane)), m_notices, work_place(pane).lines(), pane);
  described->set_size(ui::kTextNormal);
  described->set_wrap(true);
  described->set_muted(true);
  described->set_weight(zorv_ui::text_render::Weight::regular);
  described->mark_dirty();
  column->push(content_header(std::string(title(pane)), std::move(described)));
  column->push(std::move(widget));

  w::WidgetBox framed = std::move(column);
  if (pane == Pane::ExternalAccounts) framed = at_most(kAccountsMaxWidth, std::move(framed));
  if (pane == Pane::RegionFormats) framed = at_most(kRegionMaxWidth, std::move(framed));

  auto scroll = w::Scrollable::with_child(std::move(framed));
  return w::Container::with_child(std::move(scroll));
}

}  // namespace settings_app
