// Loading the Mouse & Keyboard pane, the text-assistance section, and the labels the view shows.
#include <algorithm>
#include <array>
#include <expected>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "records/input_normalise.hpp"
#include "panes/mouse_keyboard/mouse_keyboard_pane.hpp"
#include "settings_store/document_store.hpp"
#include "settings_store/paths.hpp"
#include "settings_store/sections.hpp"

namespace panes::mouse_keyboard {
namespace {

constexpr double kSlowestRepeatHz = 10.0;
constexpr double kRepeatSpanHz = 40.0;

struct ComposeName {
  std::string_view key;
  std::string_view label;
};
constexpr std::array<ComposeName, 5> kComposeNames = {{
    {"ralt", "Right Alt"}, {"menu", "Menu"}, {"caps", "Caps Lock"}, {"rwin", "Right Super"}, {"lwin", "Left Super"}}};
constexpr std::string_view kComposeDisabled = "Disabled";

bool flag_or_on(const settings_store::Document& section, std::string_view key) {
  const auto it = section.find(key);
  return it == section.end() || !it->is_boolean() || it->get<bool>();
}

// The switches a "text_assistance" section holds; none or one that is no object holds both on.
TextAssistance text_assistance_in(const settings_store::Document* section) {
  TextAssistance out;
  if (section == nullptr || !section->is_object()) return out;
  out.check_spelling = flag_or_on(*section, kCheckSpelling);
  out.auto_correct = flag_or_on(*section, kAutoCorrect);
  return out;
}

}  // namespace

TextAssistance load_text_assistance() {
  const auto section = settings_store::load_section(kTextAssistanceSection);
  return text_assistance_in(section ? &*section : nullptr);
}

// The document is read once for both: the input preferences and the switches of one reading come
// from the same text. A document that exists but cannot be read holds values the pane does not
// know: the reading fails rather than show defaults as if they were stored. A missing one holds
// defaults, and text that does not parse is read as the settings record reads it (defaults, which
// the first save replaces, keeping the text aside).
std::expected<PrefsReading, std::string> read_preferences() {
  PrefsReading reading;
  const auto path = settings_store::settings_path();
  std::string text;
  if (path) {
    auto read = settings_store::read_document_text(*path);
    if (read) {
      text = std::move(*read);
    } else if (read.error().kind != settings_store::IoErrorKind::not_found) {
      return std::unexpected(read.error().text());
    }
  }
  reading.input = settings_app::LocalSettings::from_json(text).input;
  if (const auto doc = settings_store::parse_document(text); doc && doc->is_object()) {
    const auto section = doc->find(std::string(kTextAssistanceSection));
    reading.text = text_assistance_in(section == doc->end() ? nullptr : &*section);
  }
  return reading;
}

void save_text_assistance(std::string_view key, bool value) {
  settings_store::Document object = settings_store::Document::object();
  object[std::string(key)] = value;
  if (auto saved = settings_store::update_section(kTextAssistanceSection, object); !saved) {
    base::log::warn("failed to persist text-assistance prefs",
                    {.op = "text_assistance_save", .error = saved.error().text()});
  }
}

LoadSources LoadSources::real() {
  LoadSources sources;
  sources.save_text_assistance = &panes::mouse_keyboard::save_text_assistance;
  return sources;
}

KeyRepeatView key_repeat_view(const settings_app::InputPrefs& prefs) {
  if (!prefs.key_repeat_delay_ms || !prefs.key_repeat_rate_hz) return {prefs.key_repeat, "Faster repeat starts sooner"};
  const double rate = *prefs.key_repeat_rate_hz;
  const double level = std::min(std::max(rate - kSlowestRepeatHz, 0.0) / kRepeatSpanHz, 1.0);
  if (*prefs.key_repeat_rate_hz == 0) return {level, "Repeat is off \u2014 move the slider to turn it on"};
  return {level, fmt::format("{} keys per second \u00b7 starts after {} ms", *prefs.key_repeat_rate_hz,
                             *prefs.key_repeat_delay_ms)};
}

std::string compose_label(const std::optional<std::string>& compose_key) {
  if (compose_key) {
    for (const auto& c : kComposeNames) {
      if (c.key == *compose_key) return std::string(c.label);
    }
  }
  return std::string(kComposeDisabled);
}

std::string source_label(const std::vector<KeyboardLayoutOption>& layouts, std::string_view source) {
  for (const auto& option : layouts) {
    if (option.source.to_string() == source) return option.label;
  }
  return std::string(source);
}

MouseKeyboardPane::MouseKeyboardPane(LoadSources sources)
    : m_sources(std::move(sources)), m_doc(control_doc::new_document()), m_status(local_state::new_status()) {
  // The settings document is read on a worker, as are the rules files: the interface thread never
  // waits for either.
  add_part<MouseKeyboardPane>(
      settings_app::PartSpec{.id = std::string(kPrefsPart), .what = std::string(kPrefsWhat), .service = {}},
      [read = m_sources.preferences] {
        auto reading = read();
        if (reading) normalise_input_prefs(reading->input);
        return reading;
      },
      [](PrefsReading reading, MouseKeyboardPane& pane, collab_doc::Document& doc) {
        pane.take_prefs(std::move(reading), doc);
      });
  add_part<MouseKeyboardPane>(
      settings_app::PartSpec{.id = std::string(kLayoutsPart), .what = std::string(kLayoutsWhat), .service = {}},
      [read = m_sources.layouts]() -> std::expected<std::vector<KeyboardLayoutOption>, std::string> {
        return read ? read() : builtin_layouts();
      },
      [](std::vector<KeyboardLayoutOption> layouts, MouseKeyboardPane& pane, collab_doc::Document& doc) {
        pane.take_layouts(std::move(layouts), doc);
      });
  set_commits_on_handled(true);
}

void MouseKeyboardPane::take_layouts(std::vector<KeyboardLayoutOption> layouts, collab_doc::Document& doc) {
  m_layouts = std::move(layouts);
  // The active source's list shows labels: its value is written again in their words, once there
  // is a value to write.
  if (prefs_read()) publish_controls(doc);
  request_rebuild();
}

std::unique_ptr<MouseKeyboardPane> load_state(LoadSources sources) {
  return std::make_unique<MouseKeyboardPane>(std::move(sources));
}

std::unique_ptr<MouseKeyboardPane> attach_app_operation_slot(std::unique_ptr<MouseKeyboardPane> pane,
                                                             settings_app::StatusCell status) {
  pane->attach_status_cell(std::move(status));
  return pane;
}

}  // namespace panes::mouse_keyboard
