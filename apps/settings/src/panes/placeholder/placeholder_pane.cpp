/*
 * Builds the pane's whole view from its text.
 */
#include "panes/placeholder/placeholder_pane.hpp"

#include "lib/ui_builders.hpp"

namespace panes::placeholder {

// m_text owns nothing: its characters must outlive the pane.
zorv_ui::widget::WidgetBox PlaceholderPane::build_view() { return ui::text(std::string(m_text)); }

}  // namespace panes::placeholder
