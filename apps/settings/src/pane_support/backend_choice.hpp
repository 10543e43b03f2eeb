#pragma once
// Which backend each system service runs on is chosen at start, by asking the machine's service;
// a service that does not answer may keep that question open for its whole time limit. Each
// choice ends in one of three outcomes: the machine's service, the simulated device (only when one
// is named), or unavailable with the probe's reason. An unavailable service is asked again when
// its pane is opened anew or its Refresh is pressed; nothing switches to invented data meanwhile.
// Each probe runs on a worker of its own, and this is the one place that knows which choices are
// still open. A pane or section whose service is still being chosen shows its loading state and
// publishes nothing of that service: neither the simulated device's answer nor a mix of both.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pane_support/pane.hpp"

namespace settings_app::backend_choice {

enum class Backend : std::uint8_t {
  audio,
  power,
  network,
  modem,
  bluetooth,
  display,
  time,
  users,
  updates,
  firmware,
  printers,
  // Where the synced-storage requests go (the desktop's service, the simulated one or none).
  storage,
};
inline constexpr std::size_t kBackendCount = 12;

// How a choice ended.
enum class Outcome : std::uint8_t {
  undecided,    // not asked yet, or still being asked
  machine,      // the machine's own service answers
  simulated,    // the named simulated device
  unavailable,  // nothing answers: its pane says so, its requests are refused
};

// What a probe found: the name of the machine's service it installed, or why there is none.
using Found = std::expected<std::string, std::string>;

// What a request for a pane whose service is still being chosen is answered with; nothing was
// changed then.
inline constexpr std::string_view kStillChoosing =
    "the system service is still being looked for; nothing was changed, try again in a moment";
// What a pane whose service is still being chosen shows in place of its content.
inline constexpr std::string_view kLoadingText = "Looking for the system service\u2026";

// What a pane whose service is absent shows, with a Refresh that asks again.
inline constexpr std::string_view kRefreshLabel = "Refresh";

// The name a service is called by in the texts that say it is absent.
[[nodiscard]] std::string_view service_title(Backend backend);

// Records how the choice for `backend` ended; `reason` says why it is unavailable.
void record(Backend backend, Outcome outcome, std::string reason = {});
[[nodiscard]] Outcome outcome_of(Backend backend);
// Why `backend` is unavailable; none while it is usable or undecided.
[[nodiscard]] std::optional<std::string> unavailable_reason(Backend backend);
// "<Service> is not available on this device: <reason>", for an unavailable backend.
[[nodiscard]] std::optional<std::string> unavailable_text(Backend backend);
// The text a pane shows in place of its content, and refuses every request for it with, when
// the service it stands on is unavailable; none when it is usable (a pane that reads more than
// one service shows the absent ones in their own place, and stays).
[[nodiscard]] std::optional<std::string> pane_unavailable(Pane pane);
// Counts the choices made so far; a pane shown while waiting or absent is rebuilt when it moves.
[[nodiscard]] std::uint64_t choices_made();

// The probes that can ask a service again, registered by the shell at start (the panes' own).
struct Probe;
void register_probe(const Probe& probe);
// Asks again, each on a worker of its own, every unavailable service `pane` stands on; their
// choices open at once, so the pane shows its loading state until they close. False when
// nothing was asked.
bool probe_again(Pane pane);

// A folder of stand-in programs, each under the name of the program it stands in for. Taken only
// on a simulated device: a program found there runs from there, and the service it serves is
// chosen as on a machine where that service answers; every other service stays simulated.
inline constexpr std::string_view kStandInVariable = "ZORV_STANDIN_PROGRAMS";

struct StandInInputs {
  bool simulated_device = false;
  std::optional<std::string> folder;  // the variable as set (not empty)
};
struct StandInChoice {
  std::optional<std::filesystem::path> folder;
  std::optional<std::string> refused;  // why a folder that was named was not taken, for the log
};
// The folder is taken only on a simulated device, only as a plain absolute path (no "." or ".."
// parts) of a folder that is there.
[[nodiscard]] StandInChoice choose_standins(const StandInInputs& inputs);

// The program whose stand-in makes `backend` chosen from its service; none for the services no
// stand-in serves.
[[nodiscard]] std::optional<std::string_view> served_by(Backend backend);
// Whether `backend` is chosen by asking its service: always without a simulated device; on one,
// only when the program that serves it runs from the stand-in folder.
[[nodiscard]] bool asks_service(Backend backend, bool simulated_device);

// The services a pane reads; their choice must be made before the pane is built.
[[nodiscard]] std::span<const Backend> backends_of(Pane pane);

// Whether the choice for `backend` is still open.
[[nodiscard]] bool being_chosen(Backend backend);
// Whether any service `pane` reads is still being chosen.
[[nodiscard]] bool pane_waits(Pane pane);
// Waits (on a worker, or before the window exists) until no service of `pane` is being chosen,
// at most `limit`; true when none is.
bool wait_for_pane(Pane pane, std::chrono::milliseconds limit);

// Opens the choice for `backend` until `chosen` closes it. The probes do this; a test holds a
// choice open to see what the program shows meanwhile.
void choosing(Backend backend);
// Closes the choice and runs the listeners (the UI loop's wake).
void chosen(Backend backend);
// Called on the thread that closed a choice, each time one closes; one listener, replaced by the
// next call (an empty function removes it).
void on_chosen(std::function<void()> listener);

// One probe: opens its choice, runs `probe` on a worker of its own (named after `name`), and
// closes the choice when the probe ends, whether it installed a backend, found none or threw.
// A probe that cannot be started runs here instead.
void start_probe(Backend backend, std::string_view name, std::function<void()> probe);

// The same probe for a service the first pane does not read: its choice opens now (a pane or
// request asking meanwhile gets the loading answer, never the simulated device's), but its worker
// and the commands it runs wait for `start_held`, so that they do not compete with the opening
// window.
void hold_probe(Backend backend, std::string_view name, std::function<void()> probe);
// Work that may wait until the window is open (the readings kept for the catalogue); run by
// `start_held` on the calling thread, so it must only start workers.
void hold(std::function<void()> start);
// Starts every held probe and runs every held start, once; later calls find nothing held.
void start_held();

// A pane's probe of one service its backends stand on. The shell starts every pane's probes at
// start, in the order of the services above, one worker each.
struct Probe {
  Backend backend;
  // Names the probe's worker and, in the log, the service chosen.
  std::string_view subject;
  // Runs on the probe's worker: installs the machine's backend when its service answers and says
  // which, or why none can be used. The shell records and logs the outcome.
  Found (*choose)() = nullptr;
  // A probe that records and logs its own choice (`log_chosen`); counted as answered.
  void (*body)() = nullptr;
  // The body makes the simulated device's choice itself, so it runs whether or not the service is
  // asked (`asks_service`); any other body runs only when it is.
  bool chooses_simulated_itself = false;
  // Where the service is not asked: starts the first reading of the simulated device's listing,
  // which the body starts after its choice otherwise.
  void (*simulated_reading)() = nullptr;
};

// Logs the backend chosen for a service: `device` names the machine's service, or the simulated
// device; `reason` why the service is unavailable.
void log_chosen(std::string_view subject, std::string_view device);
void log_unavailable(std::string_view subject, std::string_view reason);
// Runs one registered probe's choice where it stands and records it: the machine's service when
// it answers; otherwise the simulated device when one is named, or unavailable with the reason.
void run_choice(const Probe& probe, bool simulated_device);
inline constexpr std::string_view kSimulatedDevice = "simulated device";

}  // namespace settings_app::backend_choice
