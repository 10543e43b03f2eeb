#include "settings_app/launch.hpp"

#include <fmt/format.h>

#include "collab_doc/document.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <system_error>

#include "actions/catalogue.hpp"
#include "actions/pane_registration.hpp"
#include "base/bounded_command.hpp"
#include "base/environment.hpp"
#include "base/log.hpp"
#include "base/programs.hpp"
#include "panes/device_mesh/mesh_locations.hpp"
#include "pane_support/backend_choice.hpp"
#include "settings_app/settings_app.hpp"
#include "pane_support/workers.hpp"
#include "runtime_fs/storage_service.hpp"
#include "sim_device/device.hpp"
#include "zorv_actions/door.hpp"
#include "zorv_actions/endpoint/protocol.hpp"
#include "zorv_ui/draw/frame.hpp"
#include "zorv_ui/icons/icons.hpp"
#include "zorv_ui/persist/persist.hpp"
#include "zorv_ui/launch/event_loop.hpp"
#include "zorv_ui/theme/theme.hpp"

namespace settings_app {

namespace {

constexpr std::string_view kWindowTitle = "Settings";
// The program's one exit grace: from the request to end (a stop signal, the window closed) until
// the process is gone, whatever work still runs. The requests already waiting take their share
// first (the launcher's), the workers what is left of it less what ending the process itself
// takes: a worker still running then is not waited for.
constexpr std::chrono::milliseconds kExitGrace{3000};
constexpr std::chrono::milliseconds kProcessEnd{200};
// Said when no window can be opened; `tools/run.sh` knows the first words of the line.
constexpr std::string_view kWithoutWindow =
    "set DISPLAY or WAYLAND_DISPLAY, or render every pane with `zorv-settings --headless --render-dir DIR`";
// How long a picture waits for the readings its pane started on workers; a pane whose reading is
// not back by then is drawn in its loading state.
constexpr std::chrono::seconds kWorkerSettle{3};
// How long the first frame waits for the services of the pane it shows to be chosen: a service that
// answers does so well within it, and one that waits out its probe's whole limit is drawn loading.
constexpr std::chrono::milliseconds kFirstPaneChoiceWait{1000};
// How long a picture waits for its pane's choice: longer than any probe's own limit.
constexpr std::chrono::seconds kRenderChoiceWait{40};

void register_actions(zorv_ui::app::App& app) {
  actions::register_settings_action(app.action_registry_mut());
  app.actions_registered = true;
  app.publish_actions = true;
}

std::pair<std::uint32_t, std::uint32_t> default_window_size() { return {kDefaultWindowWidth, kDefaultWindowHeight}; }

bool allow_start() { return true; }

}  // namespace

std::unique_ptr<SettingsApp> build_app(ShellServices services) {
  SettingsAppServices app_services;
  app_services.accounts = std::move(services.accounts);
  app_services.prober = std::move(services.prober);
  app_services.providers = std::move(services.providers);
  app_services.pane_loader = std::move(services.pane_loader);
  return SettingsApp::create(std::nullopt, std::move(app_services));
}

namespace {

// Whether `backend` is read by the pane the window opens on: its probe starts at once, every
// other one once the window is open.
bool first_pane_reads(Pane shown, backend_choice::Backend backend) {
  const auto read = backend_choice::services_of(shown);
  return std::ranges::find(read, backend) != read.end();
}

// Each probe asked for installs the machine's backend when its service answers; without it the
// service is unavailable, or, on a named simulated device, simulated. Every probe is one worker,
// so no service waits for another. On a simulated device a service not asked for stays
// simulated, and the reading of its listing that its probe would have started waits like the
// probe would have.
void start_registered_probe(const backend_choice::Probe& probe, bool simulated_device, Pane shown) {
  backend_choice::register_probe(probe);
  const bool now = probe.local || first_pane_reads(shown, probe.backend);
  if (probe.chooses_simulated_itself || backend_choice::asks_service(probe.backend, simulated_device)) {
    auto body = [probe, simulated_device] { backend_choice::run_choice(probe, simulated_device); };
    if (now) {
      backend_choice::start_probe(probe.backend, probe.subject, body);
    } else {
      backend_choice::hold_probe(probe.backend, probe.subject, body);
    }
    return;
  }
  backend_choice::record(probe.backend, backend_choice::Outcome::simulated);
  backend_choice::log_chosen(probe.subject, backend_choice::kSimulatedDevice);
  if (probe.simulated_reading == nullptr) return;
  if (now) {
    probe.simulated_reading();
  } else {
    backend_choice::hold(probe.simulated_reading);
  }
}

// The probes the panes register, in the order of the services (each service is probed by the one
// pane that owns its backend).
void start_pane_probes(bool simulated_device, Pane shown) {
  for (std::size_t backend = 0; backend < backend_choice::kBackendCount; ++backend) {
    for (const actions::PaneRegistration& entry : actions::pane_registrations()) {
      for (const backend_choice::Probe& probe : entry.probes) {
        if (static_cast<std::size_t>(probe.backend) == backend) start_registered_probe(probe, simulated_device, shown);
      }
    }
  }
}

}  // namespace

void take_standin_programs(bool simulated_device) {
  const auto standins = backend_choice::choose_standins(
      {.simulated_device = simulated_device, .folder = base::environment::non_empty_value(backend_choice::kStandInVariable)});
  if (standins.refused) {
    base::log::warn("stand-in programs not taken",
                    {.op = "choose-backends", .error = *standins.refused, .subject = "stand-in programs"});
  }
  programs::set_standin_folder(standins.folder);
  for (const auto& program : programs::kTable) {
    if (programs::stood_in(program.name)) {
      base::log::info("program runs from the stand-in folder",
                      {.op = "choose-backends", .subject = program.name, .device = programs::path(program.name)});
    }
  }
}

bool choose_program_paths() {
  const bool simulated_device = base::environment::non_empty_value(sim_device::kPathEnv).has_value();
  take_standin_programs(simulated_device);
  const auto mesh = panes::device_mesh::choose_locations_from_environment(simulated_device);
  for (const auto& refused : mesh.refused) {
    base::log::warn("device-mesh location not taken", {.op = "choose-backends", .error = refused, .subject = "device mesh"});
  }
  const bool mesh_stand_ins = mesh.locations.programs != panes::device_mesh::MeshPrograms{};
  backend_choice::log_chosen("device mesh", mesh_stand_ins ? "stand-in programs" : "system programs");
  return simulated_device;
}

void choose_privacy_source(bool simulated_device, const os_actions::privacy::SystemRoots& roots) {
  if (simulated_device) {
    os_actions::privacy::install(nullptr);
    backend_choice::log_chosen("privacy", backend_choice::kSimulatedDevice);
    return;
  }
  // Nothing to probe: the source reads what it can at each reading and says what it cannot.
  os_actions::privacy::install(std::make_shared<os_actions::privacy::SystemPrivacy>(roots));
  backend_choice::log_chosen("privacy", "kernel, /proc and the audio server");
}

void start_choosing_backends(Pane shown) {
  // Every program's path is settled before any probe runs one.
  const bool simulated_device = choose_program_paths();
  // A first start (or one after the device file was removed) has no file yet, and every reading
  // of it is "not read" until it is seeded: the seeding starts now, before any probe reads it, on
  // a thread of its own (it writes the file and may wait for another program's lock).
  if (simulated_device) {
    if (auto device = sim_device::Device::from_env()) device->seed_in_background();
  }
  start_pane_probes(simulated_device, shown);
  choose_privacy_source(simulated_device);
}

zorv_ui::launch::LaunchDescriptor launch_descriptor(ShellServices services, std::optional<Pane> start) {
  zorv_ui::launch::LaunchDescriptor d;
  d.app_id = std::string(kAppId);
  d.title = std::string(kWindowTitle);
  // The first frame shows the pane it opens on as its service answers, unless that service keeps
  // the choice open too long; then the pane shows its loading state until it is made. The wait
  // is the launcher's, so that a close or a stop meanwhile is seen at once.
  d.ready_to_build = [start](std::chrono::milliseconds slice) {
    // The window is open by now: what the first pane does not read starts here.
    backend_choice::start_held();
    return backend_choice::wait_for_pane(start.value_or(sidebar_order().front()), slice);
  };
  d.build_wait = kFirstPaneChoiceWait;
  d.build = [services = std::move(services), start]() -> zorv_ui::widget::WidgetBox {
    // Whatever the first pane does not read starts once the window is open, wait or no wait.
    backend_choice::start_held();
    auto app = build_app(services);
    // Only chosen here: the first layout builds the pane, once.
    if (start) app->select_pane(*start);
    app->watch_saved_look();
    return app;
  };
  const Pane shown = start.value_or(sidebar_order().front());
  // The id the desktop's search hands out for the pane's open action.
  d.second_start_open =
      std::string(zorv_actions::endpoint::kActionResultPrefix) +
      zorv_actions::door::ActionAddress{actions::section_id(shown), std::string(actions::kOpenAction)}.encode();
  d.icon = static_cast<std::uint16_t>(zorv_ui::icons::Icon::settings);
  d.without_window = std::string(kWithoutWindow);
  d.release_outside = &release_outside;
  d.register_actions = &register_actions;
  d.default_window_size = &default_window_size;
  d.allow_start = &allow_start;
  d.persistence = &zorv_ui::persist::open;
  d.flags = {1, 0, 1, 1};
  return d;
}

void release_outside() {
  bounded_command::end_tied_children();
  runtime_fs::storage::end_session_service();
}

bool end_of_run() {
  release_outside();
  // One grace from the moment the run was asked to end: what the requests' grace already waited
  // is not waited again.
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                           zorv_ui::launch::run_ended_at());
  return workers::finish_workers(std::max(kExitGrace - kProcessEnd - spent, std::chrono::milliseconds::zero()));
}

std::expected<std::optional<Pane>, std::string> start_pane(std::span<const char* const> args) {
  if (args.size() <= 1) return std::nullopt;
  const std::string_view link = args[1];
  if (args.size() > 2) return std::unexpected(fmt::format("unexpected argument \"{}\"", args[2]));
  if (auto pane = pane_by_section_id(link)) return pane;
  return std::unexpected(fmt::format("\"{}\" is not the id of a section (settings.section:<pane>)", link));
}

std::optional<std::filesystem::path> headless_render_dir(std::span<const char* const> args) {
  bool headless = false;
  std::optional<std::filesystem::path> dir;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--headless") {
      headless = true;
    } else if (arg == "--render-dir" && i + 1 < args.size()) {
      dir = args[++i];
    } else {
      return std::nullopt;
    }
  }
  if (!headless || !dir || dir->empty()) return std::nullopt;
  return dir;
}

int render_all_panes(const std::filesystem::path& dir, ShellServices services) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "settings: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  const zorv_ui::Size size{static_cast<double>(kDefaultWindowWidth), static_cast<double>(kDefaultWindowHeight)};
  zorv_ui::draw::FrameRenderer renderer;
  auto app = build_app(std::move(services));
  // Stands in for the application's action document, which the panes work on.
  collab_doc::Document document;
  int status = 0;
  std::size_t index = 0;
  for (const Pane pane : sidebar_order()) {
    // Shown as the window shows it at start: the choice made then, asked nothing again.
    app->bring_into_view(pane);
    // As the window does, the pane is drawn once its service is chosen.
    (void)backend_choice::wait_for_pane(pane, kRenderChoiceWait);
    zorv_ui::widget::SyncContext sync;
    sync.document = &document;
    app->sync(sync);
    // A pane's view is in the tree once laid out; panes that read the system on a worker show
    // what it found on the next pass.
    renderer.layout(*app, size);
    (void)workers::finish_workers(kWorkerSettle);
    app->sync(sync);
    // The window's look as the event loop sets it: the Appearance pane's choice while it is shown.
    zorv_ui::theme::Theme theme = zorv_ui::theme::Theme::dark();
    renderer.text().set_text_scale(1.0F);
    if (const auto chosen = zorv_ui::launch::find_theme_override(*app)) {
      theme = chosen->applied();
      renderer.text().set_text_scale(chosen->text_scale);
    }
    renderer.layout(*app, size);
    app->reveal_selected_row();
    const auto frame = renderer.render(*app, size, theme);
    const std::filesystem::path path = dir / fmt::format("{:02}-{}.png", ++index, id(pane));
    if (auto written = zorv_ui::draw::write_png(frame.get(), path.string()); !written) {
      std::fprintf(stderr, "settings: cannot write %s: %s\n", path.c_str(), written.error().c_str());
      status = 1;
      continue;
    }
    std::printf("%s\n", path.c_str());
  }
  std::printf("settings: rendered %zu panes into %s\n", index, dir.c_str());
  return status;
}

}  // namespace settings_app
