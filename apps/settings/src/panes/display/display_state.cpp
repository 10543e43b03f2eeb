// Loading the Displays pane: the backlight probe, the outputs of the hardware snapshot, the display
// preferences and the configured layout; the watch and the one-second check of the snapshot file,
// and the application's cells.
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

// The work place's watch of the hardware snapshot.
constexpr std::string_view kSnapshotWatch = "display.snapshot";


std::expected<void, std::string> update_on_disk(const DisplaySources::PrefsChange& change) {
  auto saved = settings_app::update_local_settings([&](settings_app::LocalSettings& s) -> std::expected<void, std::string> {
    change(s.display);
    return {};
  });
  if (!saved) return std::unexpected(saved.error().text());
  return {};
}

std::pair<float, bool> probe_system() {
  // A backlight that cannot be read counts as half way.
  const float level = os_actions::display::get_brightness().value_or(kUnknownBrightness);
  return {level, os_actions::display::has_ambient_light_sensor()};
}

// Without a backlight there is no level to read; the sensor is the kernel's all the same.
std::pair<float, bool> probe_sensor() {
  return {kUnknownBrightness, os_actions::display::SysfsDisplay().has_ambient_light_sensor()};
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

std::optional<std::filesystem::file_time_type> snapshot_time_of(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  std::error_code ec;
  auto time = std::filesystem::last_write_time(*path, ec);
  if (ec) return std::nullopt;
  return time;
}

DisplayPane::DisplayPane(DisplaySources sources)
    : m_sources(std::move(sources)),
      m_doc(control_doc::new_document()),
      m_status(local_state::new_status()),
      m_intent(local_state::new_intent()) {
  // The transaction in force when the pane is built is already seen: only a step taken after it
  // reloads the working layout and drops what is staged. A pane rebuilt by a pane switch or a
  // finished request would otherwise take an old transaction's end for news on the very pass
  // that stages its first edit, and drop that edit.
  // A layout an earlier instance staged is kept with the step it last saw, which a trial ending
  // since is told from.
  m_transaction = DisplayTransaction::look();
  if (m_transaction && !m_staged) {
    m_last_transaction_id = m_transaction->id;
    m_last_transaction_state = static_cast<std::uint8_t>(m_transaction->state);
  }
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

  start_probe();
  // What a failed save puts back is read afresh here.
  m_kept.unsaved.clear();

  m_outputs = outputs_from(m_sources.snapshot ? m_sources.snapshot() : std::nullopt);
  settings_app::LocalSettings settings = m_sources.settings ? m_sources.settings() : settings_app::LocalSettings{};
  m_prefs = settings.display;
  m_working = DisplayConfig::load();
  m_last_snapshot_check = std::chrono::steady_clock::now();
  const auto snapshot_path = m_sources.snapshot_path ? m_sources.snapshot_path() : std::nullopt;
  // Watched before its time is read: a change between the two is seen by the watch.
  if (snapshot_path) {
    // What the pane draws from the file: its outputs, the layout and the trial. Compared with
    // its keys sorted: another program may write the same in another order.
    // The place watches it for the run: a monitor plugged in while another pane is shown is told
    // to the next instance, which reads the outputs afresh anyway.
    (void)work().watch(std::string(kSnapshotWatch), *snapshot_path, [device = sim_device::Device(*snapshot_path)] {
      auto displays = device.section("displays");
      return displays ? nlohmann::json::parse(displays->dump()).dump() : std::string();
    });
  }
  m_snapshot_time = snapshot_time_of(snapshot_path);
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

void DisplayPane::start_probe() {
  m_probing = true;
  using Answer = std::expected<std::pair<float, bool>, std::string>;
  work().reading<DisplayPane>([probe = m_sources.probe]() -> Answer { return probe(); },
                              [](Answer answer, settings_app::WorkPlace::Mark mark, DisplayPane& pane, Doc& doc) {
                                pane.take_probe(answer, mark, doc);
                              });
}

void DisplayPane::take_probe(const std::expected<std::pair<float, bool>, std::string>& answer,
                             settings_app::WorkPlace::Mark mark, Doc& doc) {
  m_probing = false;
  if (!answer) base::log::warn("display probe failed", {.op = "display_probe", .error = answer.error()});
  const auto [level, sensor] = answer.value_or(std::make_pair(kUnknownBrightness, false));
  m_probed_brightness = level;
  m_sensor = sensor;
  // A level read while a brightness change ran, or before one ended, may predate it: the level
  // that change set stands.
  const bool current = !m_kept.brightness || work().ledger().judge(mark) == settings_app::ChangeLedger::Verdict::apply;
  if (current && !brightness_pending()) {
    m_kept.brightness = level;
    (void)doc.put(control_doc::ROOT, std::string(control::kBrightness), static_cast<double>(level));
  }
  request_rebuild();
}

void DisplayPane::check_snapshot() {
  // The watch says at once that the file may have changed; the file's time, looked at once a
  // second on the passes there are, covers a change the watch cannot see.
  const bool told = work().take_watched(kSnapshotWatch);
  const auto now = std::chrono::steady_clock::now();
  if (!told && now - m_last_snapshot_check < kSnapshotCheckInterval) return;
  m_last_snapshot_check = now;
  auto time = snapshot_time_of(m_sources.snapshot_path ? m_sources.snapshot_path() : std::nullopt);
  if (!told && time == m_snapshot_time) return;
  m_snapshot_time = time;
  reload_outputs();
}

DisplayConfig with_every_output(DisplayConfig layout, const std::vector<DisplayOutput>& outputs) {
  // The controls show an output the layout lacks with the default for its place; the layout the
  // edits start from must hold the same, or the next request would stage that difference.
  for (std::size_t i = 0; i < outputs.size(); ++i) layout.outputs.try_emplace(outputs[i].connector(), default_output_config(i));
  return layout;
}

void DisplayPane::reload_outputs() {
  auto outputs = outputs_from(m_sources.snapshot ? m_sources.snapshot() : std::nullopt);
  auto working = with_every_output(DisplayConfig::load(), outputs);
  // The file is shared with every other simulated service: a write that changed neither the
  // outputs nor the layout changes nothing drawn.
  if (outputs == m_outputs && working == m_working) return;
  m_outputs = std::move(outputs);
  m_working = std::move(working);
  m_controls_dirty = true;
  request_rebuild();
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
