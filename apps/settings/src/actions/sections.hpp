#pragma once
// The content of each pane's section, by the builder of the pane's registration (pane_table). A
// pane without a builder of its own publishes the bare section (its id, kind and title);
// `section_resource` then puts "open" in front of whatever the builder made.
#include "actions/catalogue.hpp"

namespace actions {

// What a section builder may read: the runtime's document, the local settings (the stored ones
// for the catalogue, the defaults for binders) and the accounts snapshot.
struct SectionContext {
  const collab_doc::Document* document = nullptr;
  const settings_app::LocalSettings& settings;
  AccountsSnapshot accounts;
};

// The section resource of a pane, without "open".
[[nodiscard]] Resource bare_section(Pane pane);
[[nodiscard]] Resource build_section(Pane pane, const SectionContext& context);

}  // namespace actions
