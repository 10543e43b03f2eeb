// Loading the Displays pane: its parts (the displays of the device with their layout and
// transaction, the backlight probe, the display preferences), the watch of the device's file, and
// the application's cells.
#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "os_actions/display.hpp"
#include "os_actions/sysfs_display.hpp"
#include "pane_support/backend_choice.hpp"
#include "pane_support/file_writers.hpp"
#include "panes/display/display_labels.hpp"
#include "panes/display/display_pane.hpp"
#include "sim_device/device.hpp"

namespace panes::display {
namespace {



std::expected<void, std::string> update_on_disk(const DisplaySources::PrefsChange& change) {
  auto saved = settings_app::update_local_settings([&](settings_app::LocalSettings& s) -> std::expected<void, std::string> {
    change(s.display);
    return {};
  });
  if (!saved) return std::unexpected(saved.error().text());
  return {};
}

std::expected<std::pair<float, bool>, std::string> probe_system() {
  auto level = os_actions::display::get_brightness();
  if (!level) return std::unexpected(std::move(level.error()));
  return std::make_pair(*level, os_actions::display::has_ambient_light_sensor());
}

// Without a backlight there is no level to read; the sensor is the kernel's all the same.
std::expected<std::pair<float, bool>, std::string> probe_sensor() {
  return std::make_pair(kUnknownBrightness, os_actions::display::SysfsDisplay().has_ambient_light_sensor());
}

}  // namespace

std::vector<DisplayOutput> outputs_from(const std::optional<settings_store::hardware::DisplayHardwareSnapshot>& snapshot) {
  std::vector<DisplayOutput> out;
  if (!snapshot) return out;
  for (const auto& o : snapshot->outputs) out.push_back(DisplayOutput{display_name_of(o), o});
  std::stable_sort(out.begin(), out.end(), [](const DisplayOutput& a, const DisplayOutput& b) {
    if (a.hw.leading != b.hw.leading) return a.hw.leading;
    return a.display_name < b.display_name;
  });
  return out;
}

OutputConfig default_output_config(std::size_t index) {
  OutputConfig c;
  c.enabled = true;
  c.primary = index == 0;
  c.x = static_cast<std::int32_t>(std::min<std::size_t>(index, 1'000'000) * 1920);
  return c;
}

std::expected<DisplayReading, std::string> read_displays() {
  using namespace settings_store::hardware;
  auto device = sim_device::Device::from_env();
  // No device: there are no displays to read.
  if (!device) return DisplayReading{};
  if (auto section = device->section("displays"); !section) return std::unexpected(std::move(section.error()));
  auto snapshot = DisplayHardwareSnapshot::load_from(*device);
  if (!snapshot) return std::unexpected(fmt::format("{}: the displays do not parse", device->path().filename().string()));
  DisplayReading reading;
  reading.outputs = outputs_from(snapshot);
  reading.layout = with_every_output(DisplayConfig::load_from(*device), reading.outputs);
  reading.transaction = DisplayTransaction::look_from(*device);
  return reading;
}

DisplayPane::DisplayPane(DisplaySources sources)
    : m_sources(std::move(sources)),
      m_doc(control_doc::new_document()),
      m_status(local_state::new_status()),
      m_intent(local_state::new_intent()) {
  if (!m_sources.dispatcher) m_sources.dispatcher = std::make_shared<os_actions::RealDispatcher>();
  if (!m_sources.update_prefs) m_sources.update_prefs = &update_on_disk;
  if (!m_sources.saves) {
    // One at a time and in the order asked, with every other change of settings.json.
    m_sources.saves = [](std::function<void()> job) {
      return settings_app::file_writers::queue(settings_app::file_writers::SharedFile::settings, std::move(job));
    };
  }
  // The backlight is a part of its own: without it only the brightness row goes.
  if (!m_sources.no_backlight) {
    if (const auto* part = settings_app::backend_choice::find_part(settings_app::Pane::Displays, "brightness")) {
      m_no_backlight = settings_app::backend_choice::part_unavailable(*part);
    }
  } else {
    m_no_backlight = m_sources.no_backlight();
  }
  if (!m_sources.probe) m_sources.probe = m_no_backlight ? &probe_sensor : &probe_system;
  // What a failed save puts back is read afresh here.
  m_kept.unsaved.clear();

  // The device's file is watched before it is read: a change between the two is seen by the watch.
  // What the pane draws from it: its outputs, the layout and the trial, compared with their keys
  // sorted, since another program may write the same in another order. The place watches it for
  // the run: a monitor plugged in while another pane is shown is told to the next instance, which
  // reads the displays afresh anyway.
  if (const auto snapshot_path = m_sources.snapshot_path ? m_sources.snapshot_path() : std::nullopt) {
    (void)work().watch(std::string(kSnapshotWatch), *snapshot_path, [device = sim_device::Device(*snapshot_path)] {
      auto displays = device.section("displays");
      return displays ? nlohmann::json::parse(displays->dump()).dump() : std::string();
    });
  }
  using settings_app::PartSpec;
  add_part<DisplayPane>(
      PartSpec{.id = std::string(kDisplaysPart), .what = "The displays"},
      [displays = m_sources.displays] { return displays(); },
      [](DisplayReading reading, DisplayPane& pane, Doc& doc) { pane.take_displays(std::move(reading), doc); });
  add_part<DisplayPane>(
      PartSpec{.id = std::string(kBacklightPart), .what = "The backlight"}, [probe = m_sources.probe] { return probe(); },
      [](std::pair<float, bool> answer, DisplayPane& pane, Doc& doc) { pane.take_probe(answer, doc); });
  add_part<DisplayPane>(
      PartSpec{.id = std::string(kPreferencesPart), .what = "The display preferences"},
      [settings = m_sources.settings]() -> std::expected<settings_app::DisplayPrefs, std::string> {
        if (!settings) return settings_app::DisplayPrefs{};
        const settings_app::LocalSettings read = settings();
        // A document that does not parse holds no preference: the defaults stand, and the first
        // save writes the value asked. One that cannot be read at all is not read.
        if (read.load_failure) return std::unexpected(read.load_failure->text());
        return read.display;
      },
      [](settings_app::DisplayPrefs prefs, DisplayPane& pane, Doc&) { pane.take_preferences(prefs); });
}

DisplayPane::~DisplayPane() = default;

void DisplayPane::attach_app_wake_slot(settings_app::IntentCell cell) {
  m_intent = std::move(cell);
  m_intent_attached = true;
}

void DisplayPane::attach_app_operation_slot(settings_app::StatusCell cell) {
  // The work place answers the requests marked in the application's cell, with or without an
  // instance.
  work().publish_into(cell);
  m_status = std::move(cell);
  m_status_attached = true;
}

OutputConfig DisplayPane::output_config(std::size_t index) const {
  if (index < m_outputs.size()) {
    auto it = m_working.outputs.find(m_outputs[index].connector());
    if (it != m_working.outputs.end()) return it->second;
  }
  return default_output_config(index);
}

bool DisplayPane::reading() const {
  const auto ids = parts().ids();
  return std::ranges::any_of(ids, [&](const std::string& id) { return part(id).reading; });
}

void DisplayPane::take_probe(std::pair<float, bool> answer, Doc& doc) {
  const auto [level, sensor] = answer;
  m_probed_brightness = level;
  m_sensor = sensor;
  // The pane base takes a reading only when no brightness change ran or ended since it began;
  // one still waiting keeps the level it asked.
  if (!brightness_pending()) {
    m_kept.brightness = level;
    (void)doc.put(control_doc::ROOT, std::string(control::kBrightness), static_cast<double>(level));
  }
  request_rebuild();
}

void DisplayPane::take_displays(DisplayReading reading, Doc& doc) {
  // The transaction in force when the pane first reads it is already seen: only a step taken after
  // it reloads the working layout and drops what is staged. A pane rebuilt by a pane switch or a
  // finished request would otherwise take an old transaction's end for news on the very pass that
  // stages its first edit, and drop that edit. A layout an earlier instance staged is kept with
  // the step it last saw, which a trial ending since is told from.
  if (!part(kDisplaysPart).read && reading.transaction && !m_staged) {
    m_last_transaction_id = reading.transaction->id;
    m_last_transaction_state = static_cast<std::uint8_t>(reading.transaction->state);
  }
  // The file is shared with every other simulated service: a write that changed neither the
  // outputs nor the layout changes nothing drawn.
  if (reading.outputs != m_outputs || reading.layout != m_working || !part(kDisplaysPart).read) {
    m_outputs = std::move(reading.outputs);
    m_working = reading.layout;
    m_controls_dirty = true;
    request_rebuild();
  }
  follow_transaction(doc, std::move(reading.transaction), m_working);
}

void DisplayPane::take_preferences(const settings_app::DisplayPrefs& prefs) {
  m_prefs = prefs;
  m_controls_dirty = true;
  request_rebuild();
}

DisplayConfig with_every_output(DisplayConfig layout, const std::vector<DisplayOutput>& outputs) {
  // The controls show an output the layout lacks with the default for its place; the layout the
  // edits start from must hold the same, or the next request would stage that difference.
  for (std::size_t i = 0; i < outputs.size(); ++i) layout.outputs.try_emplace(outputs[i].connector(), default_output_config(i));
  return layout;
}

std::unique_ptr<DisplayPane> load_state_with(DisplaySources sources) {
  return std::make_unique<DisplayPane>(std::move(sources));
}

std::unique_ptr<DisplayPane> load_state() { return load_state_with(DisplaySources{}); }

std::unique_ptr<DisplayPane> attach_app_wake_slot(std::unique_ptr<DisplayPane> pane, settings_app::IntentCell intent) {
  if (pane) pane->attach_app_wake_slot(std::move(intent));
  return pane;
}

std::unique_ptr<DisplayPane> attach_app_operation_slot(std::unique_ptr<DisplayPane> pane, settings_app::StatusCell status) {
  if (pane) pane->attach_app_operation_slot(std::move(status));
  return pane;
}

std::unique_ptr<DisplayPane> load_attached(settings_app::IntentCell intent, settings_app::StatusCell status) {
  return attach_app_operation_slot(attach_app_wake_slot(load_state(), std::move(intent)), std::move(status));
}

}  // namespace panes::display
