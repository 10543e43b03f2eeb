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

// A settings document that exists but cannot be read holds values the pane does not know: the
// reading fails rather than show defaults as if they were stored. A missing one holds defaults.
std::expected<PrefsReading, std::string> read_preferences(const std::function<settings_app::LocalSettings()>& settings,
                                                          const std::function<TextAssistance()>& assistance) {
  PrefsReading reading;
  if (settings) {
    settings_app::LocalSettings local = settings();
    if (local.load_failure) return std::unexpected(local.load_failure->text());
    reading.input = std::move(local.input);
  }
  normalise_input_prefs(reading.input);
  if (assistance) reading.text = assistance();
  return reading;
}

}  // namespace

TextAssistance load_text_assistance() {
  TextAssistance out;
  const auto section = settings_store::load_section(kTextAssistanceSection);
  if (!section || !section->is_object()) return out;
  out.check_spelling = flag_or_on(*section, kCheckSpelling);
  out.auto_correct = flag_or_on(*section, kAutoCorrect);
  return out;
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
  sources.text_assistance = &panes::mouse_keyboard::load_text_assistance;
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
      [settings = m_sources.settings, assistance = m_sources.text_assistance] {
        return read_preferences(settings, assistance);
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
