#pragma once
// The Accessibility section "settings.section:accessibility": toggles and choices over the
// "a11y." preference keys, written through "settings.action". The on-screen keyboard toggle and
// the screen-reader toggle, rate and voice exist only while their component is present. The
// choices offer exactly the labels the Accessibility pane shows and reads, so a value another
// program picks is one the pane takes over.
#include <optional>
#include <string_view>

#include "actions/published_preferences.hpp"
#include "actions/sections.hpp"

namespace actions {

inline constexpr std::string_view kAccessibilitySectionId = "settings.section:accessibility";

// The section without "open"; current values from the document, else the saved preferences.
[[nodiscard]] Resource accessibility_section(const SectionContext& context);
[[nodiscard]] Resource accessibility_section(const collab_doc::Document* document,
                                             const settings_app::LocalSettings& settings);

// The published action of one control, from a section built over an empty document and the
// default preferences; none when the section has no such action.
[[nodiscard]] std::optional<ActionBinding<bool>> bind_accessibility_toggle(std::string_view action_id);
[[nodiscard]] std::optional<ActionBinding<std::string>> bind_accessibility_choice(std::string_view action_id);
// The same over a section built once (`accessibility_binding_section`), for a view that binds
// every control: building the section per control made opening the pane slow.
[[nodiscard]] Resource accessibility_binding_section();
[[nodiscard]] std::optional<ActionBinding<bool>> bind_accessibility_toggle(const Resource& section,
                                                                         std::string_view action_id);
[[nodiscard]] std::optional<ActionBinding<std::string>> bind_accessibility_choice(const Resource& section,
                                                                                std::string_view action_id);

// The preferences the pane publishes (its registration's rows).
[[nodiscard]] std::vector<PublishedRow> accessibility_published_rows();

}  // namespace actions
