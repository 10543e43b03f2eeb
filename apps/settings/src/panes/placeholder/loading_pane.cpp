#include "panes/placeholder/loading_pane.hpp"

#include "lib/ui_builders.hpp"

namespace panes::placeholder {

zorv_ui::widget::WidgetBox LoadingPane::build_view() { return ui::text(m_text); }

}  // namespace panes::placeholder
