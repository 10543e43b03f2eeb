/*
 * Builds one-line status texts, either fixed from a line handed in or bound to a shared
 * OutcomeSlots map. A bound widget copies its slot's line into its own text when built, synced,
 * laid out or posted to, and marks itself dirty only when something changed. A post walks the
 * widget tree to the first slot answering for a control and writes into the map, so the line
 * belongs to the map, not to the widget. Looking a line up can also erase it.
 */
#include "pane_support/status_slot.hpp"

#include <algorithm>

#include "lib/ui_builders.hpp"
#include "zorv_ui/draw/draw_args.hpp"
#include "zorv_ui/widget/text.hpp"

namespace settings_app {

namespace {

namespace w = zorv_ui::widget;

// A one-line text whose colour follows the theme's danger colour when it reports a refusal; the
// colour is taken from the theme it is drawn with, so a theme switch recolours it.
class StatusText : public w::Text {
 public:
  StatusText(std::string text, StatusTone tone) : w::Text(std::move(text)), m_tone(tone) {}

  std::string_view type_name() const override { return "StatusText"; }

  void draw(const zorv_ui::draw::DrawArgs& args) override {
    // An empty m_drawn_with differs from every colour, so the first draw as an error sets the
    // colour; later draws set it again only when the theme's danger colour has changed.
    if (m_tone == StatusTone::error && args.theme != nullptr && m_drawn_with != args.theme->danger) {
      m_drawn_with = args.theme->danger;
      set_color(m_drawn_with);
    }
    w::Text::draw(args);
  }

 protected:
  void show(const std::optional<StatusLine>& line) {
    const StatusTone tone = line ? line->tone : StatusTone::info;
    // One arm is an lvalue and the other a temporary, so this is a copy whose life the reference
    // extends to the end of the call.
    const std::string& wanted = line ? line->text : std::string();
    if (tone != m_tone) {
      m_tone = tone;
      // Without this reset, going error, info, error under one theme would leave the colour
      // cleared, since draw would find the danger colour already noted.
      m_drawn_with.reset();
      set_color(std::nullopt);
      mark_dirty();
    }
    if (wanted != text()) {
      set_text(wanted);
      mark_dirty();
    }
  }

 private:
  StatusTone m_tone;
  std::optional<zorv_ui::theme::Color> m_drawn_with;
};

// A slot of a pane's outcome slots: it reads its line at every pass and again just before the
// layout, so a line whose work ended during the pass is gone from the frame that follows it.
class OutcomeSlotText final : public StatusText {
 public:
  OutcomeSlotText(std::shared_ptr<OutcomeSlots> slots, std::string slot, std::vector<std::string> controls)
      : StatusText(std::string(), StatusTone::info),
        m_slots(std::move(slots)),
        m_slot(std::move(slot)),
        m_controls(std::move(controls)) {
    refresh();
  }

  std::string_view type_name() const override { return "OutcomeSlot"; }

  void sync(w::SyncContext& ctx) override {
    StatusText::sync(ctx);
    refresh();
  }
  zorv_ui::layout::NodeId build_layout(zorv_ui::layout::LayoutContext& ctx) override {
    refresh();
    return StatusText::build_layout(ctx);
  }

  [[nodiscard]] bool answers_for(std::string_view control_id) const {
    return std::ranges::find(m_controls, control_id) != m_controls.end();
  }
  // Goes through put, so the next pressed() removes the line. The refresh shows it without waiting
  // for a pass; if holds already answers false, that refresh erases it again.
  void post(const StatusLine& line, OutcomeSlots::Holds holds) {
    m_slots->put(m_slot, line, std::move(holds));
    refresh();
  }

 private:
  void refresh() { show(m_slots->line(m_slot)); }

  std::shared_ptr<OutcomeSlots> m_slots;
  std::string m_slot;
  std::vector<std::string> m_controls;
};

void style_line(StatusText& text, std::optional<std::string> id) {
  // Never wrapped: a second line would push down what follows. An empty text still measures one
  // line, which is what keeps the slot's height.
  text.set_size(ui::kTextSmall);
  text.set_wrap(false);
  text.set_muted(true);
  text.set_weight(zorv_ui::text_render::Weight::regular);
  text.set_id(std::move(id));
  text.mark_dirty();
}

w::WidgetBox line_widget(const std::optional<StatusLine>& line, std::optional<std::string> id) {
  auto text = std::make_unique<StatusText>(line ? line->text : std::string(), line ? line->tone : StatusTone::info);
  style_line(*text, std::move(id));
  return text;
}

w::WidgetBox slot_widget(std::shared_ptr<OutcomeSlots> slots, std::string slot, std::vector<std::string> controls,
                         std::optional<std::string> id) {
  auto text = std::make_unique<OutcomeSlotText>(std::move(slots), std::move(slot), std::move(controls));
  style_line(*text, std::move(id));
  return text;
}

// Searches depth first, parent before children: when two slots answer for one control, the first
// in tree order gets the line.
OutcomeSlotText* find_slot(w::Widget& tree, std::string_view control_id) {
  if (auto* slot = dynamic_cast<OutcomeSlotText*>(&tree); slot != nullptr && slot->answers_for(control_id)) {
    return slot;
  }
  for (w::Widget& child : tree.children_mut()) {
    if (OutcomeSlotText* found = find_slot(child, control_id)) return found;
  }
  return nullptr;
}

}  // namespace

zorv_ui::widget::WidgetBox status_slot(const std::optional<StatusLine>& line, std::optional<std::string> id) {
  return line_widget(line, std::move(id));
}

zorv_ui::widget::WidgetBox status_header(const std::optional<StatusLine>& line, std::optional<std::string> id) {
  return line_widget(line, std::move(id));
}

// ---- outcome slots ----

void OutcomeSlots::put(std::string id, StatusLine line, Holds holds) {
  // Replaces whatever the slot held, its kept flag included, so a put over a kept line can be
  // cleared by a press again.
  m_lines.insert_or_assign(std::move(id), Entry{std::move(line), std::move(holds), false});
}

void OutcomeSlots::keep(std::string id, StatusLine line, Holds holds) {
  m_lines.insert_or_assign(std::move(id), Entry{std::move(line), std::move(holds), true});
}

void OutcomeSlots::clear(std::string_view id) {
  if (const auto it = m_lines.find(id); it != m_lines.end()) m_lines.erase(it);
}

void OutcomeSlots::pressed() {
  // Holds is not asked here, so a put line goes even while its work runs. Call this before putting
  // the press's own outcome, or that outcome is erased too.
  std::erase_if(m_lines, [](const auto& entry) { return !entry.second.kept; });
}

std::optional<StatusLine> OutcomeSlots::line(std::string_view id) {
  const auto it = m_lines.find(id);
  if (it == m_lines.end()) return std::nullopt;
  // Calling an empty std::function throws, so a line without holds is tested for first and simply
  // stays.
  if (it->second.holds && !it->second.holds()) {
    m_lines.erase(it);
    return std::nullopt;
  }
  return it->second.line;
}

zorv_ui::widget::WidgetBox outcome_slot(std::shared_ptr<OutcomeSlots> slots, std::string slot,
                                        std::vector<std::string> controls, std::optional<std::string> id) {
  return slot_widget(std::move(slots), std::move(slot), std::move(controls), std::move(id));
}

zorv_ui::widget::WidgetBox outcome_header(std::shared_ptr<OutcomeSlots> slots, std::string slot,
                                          std::vector<std::string> controls, std::optional<std::string> id) {
  return slot_widget(std::move(slots), std::move(slot), std::move(controls), std::move(id));
}

bool post_to_slot(zorv_ui::widget::Widget& tree, std::string_view control_id, const StatusLine& line,
                  OutcomeSlots::Holds holds) {
  OutcomeSlotText* slot = find_slot(tree, control_id);
  // Nothing is stored in this case; false is the caller's only sign that the line was not shown.
  if (slot == nullptr) return false;
  slot->post(line, std::move(holds));
  return true;
}

std::string as_sentence(std::string_view text) {
  std::string out(text);
  if (out.empty()) return out;
  // Only ASCII a to z is raised; a text opening with a multi-byte UTF-8 letter keeps it. "disk
  // full" becomes "Disk full.", while "Checking…" changes only in nothing but stays whole.
  if (out.front() >= 'a' && out.front() <= 'z') out.front() = static_cast<char>(out.front() - 'a' + 'A');
  const bool ended = out.ends_with('.') || out.ends_with('?') || out.ends_with('!') || out.ends_with("\u2026");
  if (!ended) out.push_back('.');
  return out;
}

}  // namespace settings_app
