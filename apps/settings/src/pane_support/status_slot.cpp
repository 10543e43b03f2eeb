#include "pane_support/status_slot.hpp"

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
    if (m_tone == StatusTone::error && args.theme != nullptr && m_drawn_with != args.theme->danger) {
      m_drawn_with = args.theme->danger;
      set_color(m_drawn_with);
    }
    w::Text::draw(args);
  }

 private:
  StatusTone m_tone;
  std::optional<zorv_ui::theme::Color> m_drawn_with;
};

zorv_ui::widget::WidgetBox line_widget(const std::optional<StatusLine>& line, std::optional<std::string> id,
                                       float size) {
  // Never wrapped: a second line would push down what follows. An empty text still measures one
  // line, which is what keeps the slot's height.
  auto text = std::make_unique<StatusText>(line ? line->text : std::string(),
                                           line ? line->tone : StatusTone::info);
  text->set_size(size);
  text->set_wrap(false);
  text->set_muted(true);
  text->set_weight(zorv_ui::text_render::Weight::regular);
  text->set_id(std::move(id));
  text->mark_dirty();
  return text;
}

}  // namespace

zorv_ui::widget::WidgetBox status_slot(const std::optional<StatusLine>& line, std::optional<std::string> id) {
  return line_widget(line, std::move(id), ui::kTextSmall);
}

zorv_ui::widget::WidgetBox status_header(const std::optional<StatusLine>& line, std::optional<std::string> id) {
  return line_widget(line, std::move(id), ui::kTextSmall);
}

}  // namespace settings_app
