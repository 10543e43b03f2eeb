#pragma once
// How the program starts: the launch descriptor handed to the runtime's launcher, and the
// headless mode that renders every pane to a PNG file when no display is there.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "os_actions/privacy.hpp"
#include "pane_support/account_services.hpp"
#include "panes/agent_models/provider_config.hpp"
#include "settings_app/settings_app.hpp"
#include "zorv_ui/launch/launch.hpp"

namespace settings_app {

inline constexpr std::uint32_t kDefaultWindowWidth = 1280;
inline constexpr std::uint32_t kDefaultWindowHeight = 800;

// The services the window is built with. The defaults stand in until the accounts and model
// layers install their own; the shipped program and its headless rendering both build the
// window through `build_app` from these.
struct ShellServices {
  std::shared_ptr<AccountServices> accounts = default_account_services();
  AccountProberHandle prober = default_account_prober();
  std::shared_ptr<ProviderStore> providers = default_provider_store();
  // Builds a pane's widget in place of the factory's table; tests count or replace panes here.
  PaneLoader pane_loader;
};

// The root widget over the given services.
[[nodiscard]] std::unique_ptr<SettingsApp> build_app(ShellServices services);

// The descriptor: the application id, five empty lists, the build (`build_app` over `services`),
// action-registration and window-size callbacks, a start check that always agrees, the runtime's
// persistence opener and the flag bytes 1, 0, 1, 1.
// Starts the probes that put the real backend in place of the simulated one for each system
// service that answers on this machine (the machine's services only when no simulated device is
// named in ZORV_SIM_DEVICE), one worker each, and returns at once; each probe logs its choice.
// The probes are the ones the panes register, started in the order of the services.
// Only the probes of `shown`, the pane the window opens on, start here; the others are held (their
// choices open) until the descriptor's build, once the window is open.
void start_choosing_backends(Pane shown);
// Takes the folder of stand-in programs named in ZORV_STANDIN_PROGRAMS when the simulated device
// is in use and the name is a plain absolute path of a folder, logs a refusal otherwise, and logs
// each program that then runs from there. start_choosing_backends does this first.
void take_standin_programs(bool simulated_device);
// Settles where every program runs from (the stand-in folder, the device-mesh programs and relay
// configuration) from the environment and logs it; true when a simulated device is named.
// start_choosing_backends does this first; the pane pictures do it too.
bool choose_program_paths();
// Installs the Privacy pane's source and logs it: this machine's kernel, processes and audio
// server under `roots` when no simulated device is named, the named device otherwise.
// start_choosing_backends makes this choice once with the machine's own roots.
void choose_privacy_source(bool simulated_device, const os_actions::privacy::SystemRoots& roots = {});

// The window opens on `start` (the first pane when none); a second start while the program runs
// asks the running one to open that pane instead, through the action endpoint's `open` request.
[[nodiscard]] zorv_ui::launch::LaunchDescriptor launch_descriptor(ShellServices services = {},
                                                                  std::optional<Pane> start = std::nullopt);

// What the program holds outside itself, released: the children tied to it (Bluetooth
// discovery) are ended and the simulated storage service's socket is removed. Part of
// `end_of_run`, and the launcher's `release_outside` when the display goes away.
void release_outside();

// The program's own end, once its run is over: the runtime has stepped down as the instance and
// answered the requests that were waiting. Whatever the program started and still holds is ended
// here, in this one step (`release_outside`), and its workers (each file's writer among them) are
// given their grace. False when one is still blocked after it: the process must then end at
// once, without running the static destructors of what that worker may still use.
[[nodiscard]] bool end_of_run();

// The pane a start names: nothing, or one deep link "settings.section:<pane>". An error names
// an argument that is neither.
[[nodiscard]] std::expected<std::optional<Pane>, std::string> start_pane(std::span<const char* const> args);

// "--headless --render-dir DIR" asks for every pane rendered into DIR; none for anything else.
[[nodiscard]] std::optional<std::filesystem::path> headless_render_dir(std::span<const char* const> args);

// Renders the window once per pane, in sidebar order, as "<NN>-<pane id>.png" in `dir`, and
// prints each path. 0 when every file was written.
int render_all_panes(const std::filesystem::path& dir, ShellServices services = {});

}  // namespace settings_app
