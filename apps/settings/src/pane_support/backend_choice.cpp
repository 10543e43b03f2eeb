#include "pane_support/backend_choice.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/programs.hpp"
#include "pane_support/workers.hpp"

namespace settings_app::backend_choice {
namespace {

constexpr std::array<Backend, 2> kNetwork = {Backend::network, Backend::modem};
constexpr std::array<Backend, 1> kBluetooth = {Backend::bluetooth};
constexpr std::array<Backend, 1> kSound = {Backend::audio};
constexpr std::array<Backend, 1> kDisplays = {Backend::display};
constexpr std::array<Backend, 1> kTime = {Backend::time};
// The accounts are the machine's files; the accounts daemon only says who signs in automatically,
// and the pane is drawn without waiting for it.
constexpr std::array<Backend, 1> kUsers = {Backend::users};
constexpr std::array<Backend, 1> kPower = {Backend::power};
constexpr std::array<Backend, 1> kStorage = {Backend::storage};
constexpr std::array<Backend, 1> kPrinters = {Backend::printers};
// Who records is read from the audio server: read before it is chosen, the microphone would be
// reported absent and every recording missed.
constexpr std::array<Backend, 1> kPrivacy = {Backend::audio};
// The update check stamps its time in the zone the time service gives.
constexpr std::array<Backend, 3> kUpdates = {Backend::updates, Backend::firmware, Backend::time};

struct Choices {
  std::mutex mutex;
  std::condition_variable closed;
  std::array<int, kBackendCount> open{};
  // Questions asked again beside a drawn pane: they leave the choice as it is until they end.
  std::array<int, kBackendCount> asking{};
  std::array<Outcome, kBackendCount> outcome{};
  std::array<std::string, kBackendCount> reason;
  std::array<std::optional<Probe>, kBackendCount> probes;
  std::uint64_t made = 0;
  std::shared_ptr<const std::function<void()>> listener;
  // What waits for the window: held probes (their choices already open) and held starts.
  std::vector<std::function<void()>> held;
};

// Never destroyed: a probe may still end while the program's static objects go at exit.
Choices& choices() {
  static auto& c = *new Choices();
  return c;
}

bool any_open(const Choices& c, std::span<const Backend> backends) {
  for (const Backend b : backends) {
    if (c.open[static_cast<std::size_t>(b)] > 0) return true;
  }
  return false;
}

}  // namespace

StandInChoice choose_standins(const StandInInputs& inputs) {
  StandInChoice choice;
  if (!inputs.folder) return choice;
  const auto refuse = [&](std::string_view why) {
    choice.refused = std::string(kStandInVariable) + ": " + std::string(why);
    return choice;
  };
  if (!inputs.simulated_device) return refuse("taken only on a simulated device");
  if (!programs::plain_absolute(*inputs.folder)) return refuse("not a plain absolute path");
  std::error_code ec;
  if (!std::filesystem::is_directory(*inputs.folder, ec)) return refuse("not a folder");
  choice.folder = std::filesystem::path(*inputs.folder);
  return choice;
}

std::optional<std::string_view> served_by(Backend backend) {
  switch (backend) {
    case Backend::network: return "nmcli";
    case Backend::modem: return "mmcli";
    case Backend::time: return "timedatectl";
    case Backend::power: return "powerprofilesctl";
    case Backend::audio: return "pw-dump";
    default: break;
  }
  return std::nullopt;
}

bool asks_service(Backend backend, bool simulated_device) {
  if (!simulated_device) return true;
  const auto program = served_by(backend);
  return program && programs::stood_in(*program);
}

std::span<const Backend> backends_of(Pane pane) {
  switch (pane) {
    case Pane::Network: return kNetwork;
    case Pane::Bluetooth: return kBluetooth;
    case Pane::Sound: return kSound;
    case Pane::Displays: return kDisplays;
    case Pane::TimeDate: return kTime;
    case Pane::Users: return kUsers;
    case Pane::Power: return kPower;
    case Pane::Storage: return kStorage;
    case Pane::Updates: return kUpdates;
    case Pane::Printers: return kPrinters;
    case Pane::Permissions: return kPrivacy;
    default: break;
  }
  return {};
}

std::vector<Backend> services_of(Pane pane) {
  std::vector<Backend> out(backends_of(pane).begin(), backends_of(pane).end());
  for (const Part& part : parts_of(pane)) {
    if (part.service && std::ranges::find(out, *part.service) == out.end()) out.push_back(*part.service);
  }
  return out;
}

std::string_view service_title(Backend backend) {
  switch (backend) {
    case Backend::audio: return "Sound";
    case Backend::power: return "The power-profile service";
    case Backend::network: return "Networking";
    case Backend::modem: return "Mobile broadband";
    case Backend::bluetooth: return "Bluetooth";
    case Backend::display: return "Display control";
    case Backend::time: return "The time service";
    case Backend::users: return "The accounts service";
    case Backend::updates: return "The update service";
    case Backend::firmware: return "The firmware service";
    case Backend::printers: return "Printing";
    case Backend::storage: return "The synced-storage service";
    case Backend::accounts: return "The accounts service";
  }
  return "This service";
}

void record(Backend backend, Outcome outcome, std::string reason) {
  auto& c = choices();
  std::lock_guard lock(c.mutex);
  const auto i = static_cast<std::size_t>(backend);
  c.outcome[i] = outcome;
  c.reason[i] = outcome == Outcome::unavailable ? std::move(reason) : std::string();
}

Outcome outcome_of(Backend backend) {
  auto& c = choices();
  std::lock_guard lock(c.mutex);
  return c.outcome[static_cast<std::size_t>(backend)];
}

std::optional<std::string> unavailable_reason(Backend backend) {
  auto& c = choices();
  std::lock_guard lock(c.mutex);
  const auto i = static_cast<std::size_t>(backend);
  if (c.outcome[i] != Outcome::unavailable || c.open[i] > 0) return std::nullopt;
  return c.reason[i];
}

std::optional<std::string> unavailable_text(Backend backend) {
  auto reason = unavailable_reason(backend);
  if (!reason) return std::nullopt;
  std::string text(service_title(backend));
  text += " is not available on this device: ";
  text += reason->empty() ? std::string("it does not answer") : *reason;
  return text;
}

std::optional<std::string> pane_unavailable(Pane pane) {
  const auto parts = parts_of(pane);
  if (parts.empty()) return std::nullopt;
  std::string text;
  for (const Part& part : parts) {
    auto absent = part_unavailable(part);
    if (!absent) return std::nullopt;
    if (!text.empty()) text += "; ";
    text += *absent;
  }
  return text;
}

std::uint64_t choices_made() {
  auto& c = choices();
  std::lock_guard lock(c.mutex);
  return c.made;
}

void register_probe(const Probe& probe) {
  auto& c = choices();
  std::lock_guard lock(c.mutex);
  c.probes[static_cast<std::size_t>(probe.backend)] = probe;
}

bool being_chosen(Backend backend) {
  auto& c = choices();
  std::lock_guard lock(c.mutex);
  return c.open[static_cast<std::size_t>(backend)] > 0;
}

bool pane_waits(Pane pane) {
  auto& c = choices();
  std::lock_guard lock(c.mutex);
  return any_open(c, backends_of(pane));
}

bool wait_for_pane(Pane pane, std::chrono::milliseconds limit) {
  auto& c = choices();
  std::unique_lock lock(c.mutex);
  return c.closed.wait_for(lock, limit, [&] { return !any_open(c, backends_of(pane)); });
}

void choosing(Backend backend) {
  auto& c = choices();
  std::lock_guard lock(c.mutex);
  ++c.open[static_cast<std::size_t>(backend)];
}

namespace {

// Closes a choice opened at start or for a pane unavailable as a whole (`open`), or a question
// asked beside a drawn pane.
void close_choice(Backend backend, bool beside) {
  auto& c = choices();
  std::shared_ptr<const std::function<void()>> listener;
  {
    std::lock_guard lock(c.mutex);
    int& open = (beside ? c.asking : c.open)[static_cast<std::size_t>(backend)];
    if (open > 0) --open;
    ++c.made;
    listener = c.listener;
  }
  c.closed.notify_all();
  if (listener && *listener) (*listener)();
}

}  // namespace

void chosen(Backend backend) { close_choice(backend, false); }

bool being_asked(Backend backend) {
  auto& c = choices();
  std::lock_guard lock(c.mutex);
  const auto i = static_cast<std::size_t>(backend);
  return c.open[i] > 0 || c.asking[i] > 0;
}

void on_chosen(std::function<void()> listener) {
  auto& c = choices();
  std::lock_guard lock(c.mutex);
  c.listener = std::make_shared<const std::function<void()>>(std::move(listener));
}

namespace {

// Runs `probe` on a worker of its own for a choice already open (or a question asked `beside` a
// drawn pane), and closes it when the probe ends.
void spawn_probe(Backend backend, std::string name, std::function<void()> probe, bool beside = false) {
  auto body = [backend, name, probe = std::move(probe), beside] {
    try {
      probe();
    } catch (const std::exception& e) {
      base::log::warn("backend probe failed", {.op = "choose-backends", .error = e.what(), .subject = name});
    } catch (...) {
      base::log::warn("backend probe failed", {.op = "choose-backends", .error = "unknown error", .subject = name});
    }
    close_choice(backend, beside);
  };
  // Probes start before the launcher takes the stop signals for a thread of its own; a probe
  // thread leaves them to that thread, as every later thread does.
  sigset_t stop_signals;
  sigset_t before;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  (void)pthread_sigmask(SIG_BLOCK, &stop_signals, &before);
  auto shared_body = std::make_shared<decltype(body)>(std::move(body));
  const bool started = workers::spawn("probe-" + name, [shared_body] { (*shared_body)(); });
  (void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!started) (*shared_body)();
}

}  // namespace

void start_probe(Backend backend, std::string_view name, std::function<void()> probe) {
  choosing(backend);
  spawn_probe(backend, std::string(name), std::move(probe));
}

void hold_probe(Backend backend, std::string_view name, std::function<void()> probe) {
  choosing(backend);
  hold([backend, name = std::string(name), probe = std::move(probe)]() mutable {
    spawn_probe(backend, std::move(name), std::move(probe));
  });
}

void hold(std::function<void()> start) {
  auto& c = choices();
  std::lock_guard lock(c.mutex);
  c.held.push_back(std::move(start));
}

bool probe_again(Pane pane) {
  // A part of a drawn pane follows its own service, so the pane stays while it is asked; any other
  // service's choice opens, and the pane shows its loading state until it closes.
  const bool drawn = !pane_unavailable(pane).has_value();
  const auto beside = [&](Backend b) {
    return drawn && std::ranges::any_of(parts_of(pane), [b](const Part& part) { return part.service == b; });
  };
  std::vector<std::pair<Probe, bool>> asked;
  {
    auto& c = choices();
    std::lock_guard lock(c.mutex);
    for (const Backend b : services_of(pane)) {
      const auto i = static_cast<std::size_t>(b);
      // One question at a time: a choice still open is answered by the probe already asking.
      if (c.outcome[i] != Outcome::unavailable || c.open[i] > 0 || c.asking[i] > 0 || !c.probes[i]) continue;
      ++(beside(b) ? c.asking : c.open)[i];
      asked.emplace_back(*c.probes[i], beside(b));
    }
  }
  for (const auto& [probe, quiet] : asked) {
    base::log::info("asking again for an unavailable service", {.op = "choose-backends", .subject = probe.subject});
    spawn_probe(probe.backend, std::string(probe.subject), [probe] { run_choice(probe, false); }, quiet);
  }
  return !asked.empty();
}

bool ask_again(Backend backend) {
  std::optional<Probe> probe;
  {
    auto& c = choices();
    std::lock_guard lock(c.mutex);
    const auto i = static_cast<std::size_t>(backend);
    if (c.outcome[i] != Outcome::unavailable || c.open[i] > 0 || c.asking[i] > 0 || !c.probes[i]) return false;
    ++c.asking[i];
    probe = c.probes[i];
  }
  base::log::info("asking again for an unavailable service", {.op = "choose-backends", .subject = probe->subject});
  spawn_probe(backend, std::string(probe->subject), [p = *probe] { run_choice(p, false); }, true);
  return true;
}

void run_choice(const Probe& probe, bool simulated_device) {
  if (probe.choose == nullptr) {
    if (probe.body != nullptr) probe.body();
    record(probe.backend, Outcome::machine);
    return;
  }
  Found found;
  try {
    found = probe.choose();
  } catch (const std::exception& e) {
    found = std::unexpected(std::string(e.what()));
  }
  if (found && *found == kSimulatedDevice) {
    record(probe.backend, Outcome::simulated);
    log_chosen(probe.subject, kSimulatedDevice);
  } else if (found) {
    record(probe.backend, Outcome::machine);
    log_chosen(probe.subject, *found);
  } else if (simulated_device) {
    // On a simulated device only a stand-in is asked; the device serves when it does not answer.
    record(probe.backend, Outcome::simulated);
    base::log::info("os backends chosen",
                    {.op = "choose-backends", .error = found.error(), .subject = probe.subject, .device = kSimulatedDevice});
  } else {
    record(probe.backend, Outcome::unavailable, found.error());
    log_unavailable(probe.subject, found.error());
  }
}

void start_held() {
  auto& c = choices();
  std::vector<std::function<void()>> held;
  {
    std::lock_guard lock(c.mutex);
    held.swap(c.held);
  }
  for (auto& start : held) {
    try {
      start();
    } catch (const std::exception& e) {
      base::log::warn("held start failed", {.op = "choose-backends", .error = e.what()});
    }
  }
}

void log_chosen(std::string_view subject, std::string_view device) {
  base::log::info("os backends chosen", {.op = "choose-backends", .subject = subject, .device = device});
}

void log_unavailable(std::string_view subject, std::string_view reason) {
  base::log::warn("os service unavailable",
                  {.op = "choose-backends", .error = reason, .subject = subject, .device = "unavailable"});
}

}  // namespace settings_app::backend_choice
