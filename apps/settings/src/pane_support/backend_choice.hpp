#pragma once
// Which backend each system service runs on is chosen at start, by asking the machine's service;
// a service that does not answer may keep that question open for its whole time limit. Each
// choice ends in one of three outcomes: the machine's service, the simulated device (only when one
// is named), or unavailable with the probe's reason. An unavailable service is asked again when
// its pane is opened anew or its Refresh is pressed, and, for a part of a drawn pane, by the pane
// itself while it is shown; nothing switches to invented data meanwhile.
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
#include <vector>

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
  // The accounts daemon, which alone knows and changes automatic login; the accounts themselves
  // are the machine's files (`users`).
  accounts,
};
inline constexpr std::size_t kBackendCount = 13;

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
// The text a pane shows in place of its content when every part of it is unavailable: each
// part's own text, joined; none while any part is usable (the pane is drawn, and each absent part
// says so in its own place).
[[nodiscard]] std::optional<std::string> pane_unavailable(Pane pane);
// Counts the choices made so far; a pane shown while waiting or absent is rebuilt when it moves.
[[nodiscard]] std::uint64_t choices_made();

// The probes that can ask a service again, registered by the shell at start (the panes' own).
struct Probe;
void register_probe(const Probe& probe);
// Asks again, each on a worker of its own, every unavailable service `pane` stands on (its parts'
// included). A part of a pane that is drawn is asked beside it, the part staying as it is until
// its service answers; any other service's choice opens at once, so the pane shows its loading
// state until it closes. False when nothing was asked.
bool probe_again(Pane pane);
// Asks one unavailable service again beside the pane that shows it: the choice stays as it is
// until the probe answers. False when none was asked (the service is not unavailable, a question
// about it already runs, or no probe can ask it).
bool ask_again(Backend backend);
// Whether a question about `backend` runs, opened at start or asked again.
[[nodiscard]] bool being_asked(Backend backend);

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
// Those and the services its parts stand on: a part's service the pane does not wait for is
// drawn as not known until it answers (`PartService`).
[[nodiscard]] std::vector<Backend> services_of(Pane pane);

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
  // The choice reads only this machine's files and asks no service: it is made at once, never
  // held for the window, so what it lists is there from the start.
  bool local = false;
};

// ---- the parts of a pane ----
// A pane is made of parts, each standing on one service, or on none (the preferences the program
// keeps in its own settings file). A service that is absent or does not answer makes only its own
// part unavailable: the part says so with its reason, and only what it publishes is left out of
// its section. The catalogue, the runner and the pane factory read this one table, so a section
// never publishes an action its pane would refuse, and a request is judged by its part. A pane
// with no parts listed stands or falls as one with `backends_of`.

// An action a part publishes: on the section (`on` empty) or on the items whose ids start with
// `on`; `action` empty names the items themselves. `request` is the tag of the request variant
// the action yields, by which the runner finds the part of a request.
struct PartAction {
  std::string_view on;
  std::string_view action;
  std::string_view request;
};

struct Part {
  std::string_view id;
  // How its absence is said: "<what> is not available on this device: <reason>".
  std::string_view what;
  // None: the part stands on no service.
  std::optional<Backend> service;
  // What it publishes; empty: everything of the pane that no other part names.
  std::span<const PartAction> publishes;
};

[[nodiscard]] std::span<const Part> parts_of(Pane pane);
[[nodiscard]] const Part* find_part(Pane pane, std::string_view id);
// The part an action belongs to; `resource_id` is the section's id or an item's, and an empty
// `action_id` asks for the part that publishes the resource itself. None for a pane without parts.
[[nodiscard]] const Part* part_of_action(Pane pane, std::string_view resource_id, std::string_view action_id);
// The part of a request, by the tag of its variant; none for a pane without parts.
[[nodiscard]] const Part* part_of_request(Pane pane, std::string_view variant);
// The tag of the variant a request's payload holds ("SetBrightness"); none when it holds none.
[[nodiscard]] std::optional<std::string> request_variant(std::string_view payload);
// Whether the service a part stands on is still being chosen for the first time.
[[nodiscard]] bool part_waits(const Part& part);
// "<what> is not available on this device: <reason>" while the part's service is unavailable.
[[nodiscard]] std::optional<std::string> part_unavailable(const Part& part);
// What is published and taken of a part: its service chosen and not unavailable.
[[nodiscard]] bool part_usable(const Part& part);

// Logs the backend chosen for a service: `device` names the machine's service, or the simulated
// device; `reason` why the service is unavailable.
void log_chosen(std::string_view subject, std::string_view device);
void log_unavailable(std::string_view subject, std::string_view reason);
// Runs one registered probe's choice where it stands and records it: the machine's service when
// it answers; otherwise the simulated device when one is named, or unavailable with the reason.
void run_choice(const Probe& probe, bool simulated_device);
inline constexpr std::string_view kSimulatedDevice = "simulated device";
// How long a probe's one command may take. Probes run on workers while the pane shows its loading
// state, so the limit only has to be short, not instant: a machine busy starting a session can
// take more than a second to start a service's client, and a service judged absent stays so until
// it is asked again.
inline constexpr std::chrono::seconds kProbeCommandLimit{3};

}  // namespace settings_app::backend_choice
