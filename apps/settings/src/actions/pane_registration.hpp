#pragma once
// One registration per pane: its catalogue section, the live items that section publishes, the
// loader that builds its widget for the content area, and whether that widget performs the
// intents the device-local runner hands it. The catalogue, the resolution of item ids and the
// shell's pane factory all read the one table, so a pane cannot publish an item nobody can
// resolve, or be shown without taking the requests the runner writes for it.
//
// The type lives here, with the catalogue that reads it; each pane fills in its own registration
// in its folder, and the shell's table (settings_app/pane_table.cpp) lists each pane's once and
// defines `pane_registrations`.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "actions/published_preferences.hpp"
#include "actions/sections.hpp"
#include "pane_support/backend_choice.hpp"
#include "pane_support/pane.hpp"
#include "pane_support/pane_cells.hpp"
#include "pane_support/work_place.hpp"
#include "zorv_ui/widget/widget.hpp"

namespace actions {

// A live item of a section: its id prefix (the item kind and a colon, as the ids are written)
// and the kind the item resource carries; the two differ for three items. `known_at_once` marks
// items read where they are asked for (a file of the desktop's own), which an unanswered service
// of their section says nothing about.
struct PaneItem {
  std::string_view prefix;
  std::string_view kind;
  bool known_at_once = false;
};

// The pane's section without "open"; `section_resource` puts "open" first.
using SectionBuilder = Resource (*)(const SectionContext& context);
// The pane's widget attached to the application's cells it takes part in. `content_width` is
// the width handed to Region & Formats.
using PaneLoaderFn = zorv_ui::widget::WidgetBox (*)(const settings_app::PaneCells& cells,
                                                    std::optional<float> content_width);

struct PaneRegistration {
  Pane pane;
  // None publishes the bare section, which holds only "open".
  SectionBuilder section = nullptr;
  std::span<const PaneItem> items;
  // None shows the stand-in pane, which performs nothing.
  PaneLoaderFn load = nullptr;
  // The loaded widget takes the intents the runner writes for this pane and publishes their
  // outcomes (through the helpers of operation_state). A pane the runner hands intents to must
  // say so, or every request for it ends failed as unperformable.
  bool performs_intents = false;
  // Carries out an intent the runner wrote for this pane whether or not an instance of the pane
  // exists: starts its change in the pane's work place (`work`), which answers the request under
  // its key in `cells.status`. The root hands it every intent of the pane, so a request needs no
  // pane shown, and a window press that waited its turn does not bring its pane back. None leaves
  // the intents to the shown instance, which the runner brings into view.
  void (*perform)(const settings_app::PaneIntent& intent, settings_app::WorkPlace& work,
                  const settings_app::PaneCells& cells) = nullptr;
  // The probes of the services whose backends this pane owns (a service read by several panes is
  // probed by one of them); the shell starts them all at start, whichever pane is shown.
  std::span<const settings_app::backend_choice::Probe> probes;
  // Starts the first reading of a listing the section serves from its last reading, each on a
  // worker of its own; started once at start, when the window is open.
  void (*prefetch)() = nullptr;
  // For items read on a worker: the name of the service they come from ("the <name> service has
  // not answered yet"), and whether its first reading has come back. Until it has, a request for
  // an item the section does not hold is refused as not answered yet, not as unknown: the item
  // may well be there. None when every item is known at once.
  std::string_view items_service;
  bool (*items_answered)() = nullptr;
  // For a section built from a listing read on a worker: asks that listing again for a request
  // naming an item or an action the last listing did not hold (it may have come since), giving
  // the number of the reading, and whether that reading has ended. The request waits for it
  // before it is judged. None: such a request is judged at once.
  std::uint64_t (*ask_listing)() = nullptr;
  bool (*listing_ended)(std::uint64_t reading) = nullptr;
  // The preferences the pane publishes as keys of the action document: `SetSetting`, the
  // seeding of the pane's keys and the current values of the catalogue read them from here, so
  // the machinery names no pane's labels or files. None publishes no key.
  PublishedRows published;
};

// Every pane once, in the order of the pane enumeration: the shell's table.
[[nodiscard]] std::span<const PaneRegistration, settings_app::kPaneCount> pane_registrations();
[[nodiscard]] const PaneRegistration& registration(Pane pane);

// Whether the pane publishes the preference key (one of its fixed rows' keys, or a key it names).
[[nodiscard]] bool publishes(Pane pane, std::string_view key);

// The pane whose section publishes the item with this id; none when no registered prefix matches.
[[nodiscard]] std::optional<Pane> pane_owning_item(std::string_view resource_id);

}  // namespace actions
