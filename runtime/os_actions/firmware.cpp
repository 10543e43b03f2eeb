/*
 * Lists, installs and records device firmware updates through one of two interchangeable services:
 * a simulated one working on the "firmware" section of a simulated device, and one that runs the
 * fwupdmgr client and reads its JSON. The free functions at the end reach the current service
 * through a process-wide slot. Installations also pass through a single runner, which refuses a
 * second one while the first runs. Events go from the service's install through the runner's
 * wrapper, which drops whatever follows the final event, to a channel or to the caller's sink.
 */
#include "os_actions/firmware.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json/depth.hpp"
#include "base/outside_text.hpp"
#include "base/text.hpp"
#include "os_actions/backend_slot.hpp"
#include "sim_device/access.hpp"

namespace os_actions::firmware {
namespace {

using sim_device::Json;

constexpr const char* kSection = "firmware";
// Stands in when the section gives no usable "install_step_ms"; with three steps per device, one
// update then takes about 1.8 seconds.
constexpr std::chrono::milliseconds kDefaultStep{600};
// Steps of one device's simulated installation; the progress moves by a share each.
constexpr std::uint32_t kSimulatedSteps = 3;
constexpr std::size_t kMaxTextChars = 512;
constexpr std::size_t kMaxJsonDepth = 64;

constexpr std::string_view kRequireAc = "require-ac";
constexpr std::string_view kNeedsReboot = "needs-reboot";
constexpr std::string_view kPreconditionAc = "connect AC power";
constexpr std::string_view kPreconditionBattery = "charge the battery to at least {}%";
constexpr std::string_view kInstallingText = "Installing {}";
constexpr std::string_view kInvalidDeviceId = "firmware device id is not valid";

// Allocated once and never freed, so a thread still working while the process exits can go on
// using the slot.
BackendSlot<FirmwareService>& slot() {
  static auto& s = *new BackendSlot<FirmwareService>([] { return std::make_shared<SimulatedFirmware>(); });
  return s;
}

// Whole percent, rounded down: 4 of 6 gives 400 / 6 = 66. The clamp to 100 comes before the
// narrowing cast, and a total of zero gives 0 instead of a division by zero.
std::uint8_t share(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(done * 100 / total, 100));
}

// One line of outside text for display: see `base::outside_text::readable`.
std::string display_text(std::string_view bytes) { return base::outside_text::readable(bytes, base::outside_text::Kind::prose, kMaxTextChars); }

// A missing member, a value that is not a string and a text that is empty after cleaning all come
// back as nullopt, so callers need one fallback for the three cases.
std::optional<std::string> text_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string text = display_text(it->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return text;
}

std::expected<Json, std::string> parse_client_json(std::string_view text) {
  // Measured on the raw text, so output that nests too deeply is refused before a document is
  // built from it.
  if (base::json::nests_deeper_than(text, kMaxJsonDepth)) {
    return std::unexpected(std::string("fwupdmgr output nests too deeply"));
  }
  // The last argument turns parser exceptions off: malformed text yields a discarded value, which
  // the next line tests. A valid array or scalar at the top is refused too, because the readers
  // look members up by key.
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::unexpected(std::string("fwupdmgr output is not valid JSON"));
  return doc;
}

// The "Devices" list, or none when the output has no such list.
const Json* devices_of(const Json& doc) {
  auto it = doc.find("Devices");
  if (it == doc.end() || !it->is_array()) return nullptr;
  // Points into the caller's document, which must outlive the pointer.
  return &*it;
}

// Only element 0 is consulted. The result points into `device`, so it must not be kept beyond the
// parsed document.
const Json* first_release(const Json& device) {
  auto it = device.find("Releases");
  if (it == device.end() || !it->is_array() || it->empty() || !(*it)[0].is_object()) return nullptr;
  return &(*it)[0];
}

bool has_flag(const Json& device, std::string_view flag) {
  auto it = device.find("Flags");
  if (it == device.end() || !it->is_array()) return false;
  // The match is exact, and entries that are not strings are passed over instead of making get_ref
  // throw.
  return std::any_of(it->begin(), it->end(), [&](const Json& f) { return f.is_string() && f.get_ref<const std::string&>() == flag; });
}

// ---- the simulated device's records ----

FirmwareUpdate update_from(const Json& j) {
  // An absent id or name becomes an empty string, while absent versions and an absent note stay
  // nullopt, so a reader can tell them from an empty text.
  FirmwareUpdate u;
  u.device_id = sim_device::member_or<std::string>(j, "device_id", "");
  u.device_name = sim_device::member_or<std::string>(j, "name", "");
  u.preconditions = sim_device::member_or(j, "preconditions", std::vector<std::string>{});
  u.current_version = sim_device::optional_member<std::string>(j, "current_version");
  u.available_version = sim_device::optional_member<std::string>(j, "available_version");
  u.note = sim_device::optional_member<std::string>(j, "note");
  u.restart_required = sim_device::member_or(j, "restart_required", false);
  return u;
}

FirmwareHistoryEntry history_from(const Json& j) {
  FirmwareHistoryEntry h;
  h.device_id = sim_device::member_or<std::string>(j, "device_id", "");
  h.device_name = sim_device::member_or<std::string>(j, "name", "");
  h.status = sim_device::member_or<std::string>(j, "status", "");
  h.previous_version = sim_device::optional_member<std::string>(j, "previous_version");
  h.installed_version = sim_device::optional_member<std::string>(j, "installed_version");
  h.error = sim_device::optional_member<std::string>(j, "error");
  return h;
}

Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Moves one installed update into the history (newest first); refuses when the device no longer
// offers it or the update is set to fail.
std::expected<void, std::string> record_installed(const sim_device::Device& device, const FirmwareUpdate& update) {
  // The search, the removal and the new history entry happen in one update callback on the stored
  // section. The caller's `update` may be older than that section, so it supplies only the id to
  // look for and the name used in the refusal.
  return device.update(kSection, [&](Json& section) -> std::expected<void, std::string> {
    return sim_device::guarded([&]() -> std::expected<void, std::string> {
      Json& offered = section["updates"];
      // operator[] adds a null when the key is missing, so a missing list and one of the wrong
      // type both become an empty array and end in the refusal below.
      if (!offered.is_array()) offered = Json::array();
      auto it = std::find_if(offered.begin(), offered.end(), [&](const Json& j) {
        return sim_device::member_or<std::string>(j, "device_id", "") == update.device_id;
      });
      if (it == offered.end()) {
        return std::unexpected(fmt::format("no firmware update is offered for {}", update.device_name));
      }
      // Tested before the erase, so an update that is set to fail stays in the offered list.
      if (auto failure = sim_device::optional_member<std::string>(*it, "fails_with")) return std::unexpected(*failure);
      // A copy is needed because the erase below invalidates `it`, and the history entry is built
      // from the stored record.
      const FirmwareUpdate stored = update_from(*it);
      // States 4 and 2 become "Restart required" and "Installed", the same wording that
      // parse_fwupd_history gives the real client's entries.
      Json entry = {{"device_id", stored.device_id},
                    {"name", stored.device_name},
                    {"status", std::string(update_state_text(stored.restart_required ? 4 : 2))},
                    {"previous_version", optional_json(stored.current_version)},
                    {"installed_version", optional_json(stored.available_version)},
                    {"error", nullptr}};
      offered.erase(it);
      Json& history = section["history"];
      if (!history.is_array()) history = Json::array();
      history.insert(history.begin(), std::move(entry));
      return {};
    });
  });
}

// ---- the one installation of the process ----

class InstallRunner {
 public:
  // Claims the running mark and has `start_thread` run the body. The mutex stays held during that
  // call, so a starter must not run the body on the calling thread: the body locks the same mutex
  // when it clears the mark.
  std::expected<base::Receiver<InstallEvent>, std::string> start(std::shared_ptr<FirmwareService> service,
                                                                std::vector<FirmwareUpdate> updates,
                                                                const ThreadStarter& start_thread) {
    std::lock_guard lock(m_mutex);
    if (m_running) return std::unexpected(std::string(kInstallAlreadyRunning));
    auto [tx, rx] = base::channel<InstallEvent>();
    // Set under the lock the worker needs to clear it, so even an installation that ends at once
    // cannot clear the mark before this method is done with it.
    m_running = true;
    bool started = false;
    try {
      // The body owns its shared_ptr to the service, the updates and the sending end, so none of
      // them depends on the caller once this returns. An empty starter counts as a failed start.
      started = start_thread && start_thread([this, service = std::move(service), updates = std::move(updates),
                                              tx = std::move(tx)] {
        // The result of send is ignored on purpose: an installation under way goes on even when
        // nobody receives its events any more.
        run(*service, updates, [&tx](InstallEvent event) { (void)tx.send(std::move(event)); });
      });
    } catch (const std::exception&) {
      // A starter that throws, as std::thread does when the system has no thread to give, is
      // treated like one that returns false.
      started = false;
    }
    if (!started) {
      // Without this reset, one failed start would make the process refuse later installations as
      // already in progress.
      m_running = false;
      return std::unexpected(std::string("firmware installation could not start"));
    }
    return std::move(rx);
  }

  std::expected<void, std::string> run_here(const std::shared_ptr<FirmwareService>& service,
                                            const std::vector<FirmwareUpdate>& updates, const InstallEmit& sink) {
    {
      // The lock covers only the check and the claim. run() takes the same mutex at the final
      // event, so holding it any longer would deadlock this thread.
      std::lock_guard lock(m_mutex);
      if (m_running) return std::unexpected(std::string(kInstallAlreadyRunning));
      m_running = true;
    }
    run(*service, updates, sink);
    return {};
  }

 private:
  // Expects the caller to have set m_running. The first final event clears it, or the end of this
  // method does when the service emitted none.
  void run(FirmwareService& service, const std::vector<FirmwareUpdate>& updates, const InstallEmit& sink) {
    bool ended = false;
    // The mark is cleared before the final event is sent, so whoever reads that event can start
    // the next installation at once.
    const InstallEmit emit = [&](InstallEvent event) {
      // Covers a service that throws after its final event: the failed event from the catch blocks
      // below is dropped, so the sink sees one ending at most.
      if (ended) return;
      if (is_final(event)) {
        ended = true;
        std::lock_guard lock(m_mutex);
        m_running = false;
      }
      // The lock was released with the block above, so a sink that starts the next installation
      // from here does not block on its own thread.
      sink(std::move(event));
    };
    try {
      service.install(updates, emit);
    } catch (const std::exception& e) {
      // Turns an exception into the final event, so the reader learns the reason and the mark is
      // cleared by the usual path.
      emit(InstallFailed{e.what()});
    } catch (...) {
      emit(InstallFailed{"firmware installation failed"});
    }
    if (!ended) {
      // The service ended without a word; a receiver sees the channel close.
      std::lock_guard lock(m_mutex);
      m_running = false;
    }
  }

  std::mutex m_mutex;
  // Guarded by m_mutex; true from the claim in start or run_here until the installation ends.
  bool m_running = false;
};

// Made once and never destroyed: the installation's thread belongs to the caller's workers, and
// one still running at exit must find the runner it reports to.
InstallRunner& install_runner() {
  static auto& runner = *new InstallRunner;
  return runner;
}

bounded_command::Result run_fwupd(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  // The client colours its warnings for a terminal; what it writes here is read by a person in a
  // window, so it is asked for plain text (the reader drops any colour it sends regardless).
  return bounded_command::run(kFwupdClient, args, std::nullopt, bounded_command::kDefaultOutputCap, timeout,
                              {{"NO_COLOR", "1"}});
}

// The client's failure as one line: its cleaned standard error, else what it was asked to do.
std::string fwupd_failure(const bounded_command::Output& out, std::string_view verb) {
  std::string text = display_text(out.stderr_bytes);
  if (!text.empty()) return text;
  return fmt::format("fwupdmgr {} failed", verb);
}

// For runs where the runner returned an error in place of an output, so there is no standard error
// to quote as fwupd_failure does.
std::string fwupd_error(const bounded_command::Error& error) { return fmt::format("fwupdmgr command failed: {}", error.text()); }

}  // namespace

// InstallRunner clears its running mark on this answer, so a new kind of closing event has to be
// added here as well.
bool is_final(const InstallEvent& event) {
  return std::holds_alternative<InstallFinished>(event) || std::holds_alternative<InstallFailed>(event);
}

// ---- simulated ----

SimulatedFirmware::SimulatedFirmware(std::optional<sim_device::Device> device) : m_device(std::move(device)) {}

std::expected<void, std::string> SimulatedFirmware::refresh_metadata() {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  return device->update(kSection, [](Json& section) -> std::expected<void, std::string> {
    return sim_device::guarded([&]() -> std::expected<void, std::string> {
      // A missing counter reads as 0, so the first refresh stores 1. The offered updates are left
      // as they are.
      section["metadata_refreshes"] = sim_device::member_or<std::uint64_t>(section, "metadata_refreshes", 0) + 1;
      return {};
    });
  });
}

std::expected<std::vector<FirmwareUpdate>, std::string> SimulatedFirmware::updates() {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  auto section = device->section(kSection);
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<std::vector<FirmwareUpdate>, std::string> {
    std::vector<FirmwareUpdate> out;
    for (const auto& j : sim_device::member_or(*section, "updates", Json::array())) out.push_back(update_from(j));
    return out;
  });
}

std::expected<std::vector<FirmwareHistoryEntry>, std::string> SimulatedFirmware::history() {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  auto section = device->section(kSection);
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<std::vector<FirmwareHistoryEntry>, std::string> {
    std::vector<FirmwareHistoryEntry> out;
    for (const auto& j : sim_device::member_or(*section, "history", Json::array())) out.push_back(history_from(j));
    return out;
  });
}

void SimulatedFirmware::install(const std::vector<FirmwareUpdate>& updates, const InstallEmit& emit) {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return emit(InstallFailed{device.error()});
  auto section = device->section(kSection);
  if (!section) return emit(InstallFailed{section.error()});
  // Both a missing value and an error while reading it lead to the default step, so the setting
  // alone cannot make an installation fail.
  const auto step = std::chrono::milliseconds(
      sim_device::guarded([&]() -> std::expected<std::int64_t, std::string> {
        return sim_device::member_or<std::int64_t>(*section, "install_step_ms", kDefaultStep.count());
      }).value_or(kDefaultStep.count()));
  const auto n = static_cast<std::uint32_t>(updates.size());
  emit(InstallPreparing{n});
  bool restart = false;
  for (std::uint32_t k = 0; k < n; ++k) {
    const FirmwareUpdate& update = updates[k];
    for (std::uint32_t s = 0; s < kSimulatedSteps; ++s) {
      // Counts steps over the whole list: with two updates there are 6, and the second step of the
      // second update (k = 1, s = 1) is 4 of 6, or 66. Each event precedes its wait, so the last
      // one here shows 83 and completion is told by the finished event. The 64-bit operands keep
      // the products from wrapping.
      emit(InstallProgress{fmt::format(fmt::runtime(kInstallingText), update.device_name),
                           share(std::uint64_t{k} * kSimulatedSteps + s, std::uint64_t{n} * kSimulatedSteps)});
      // A step of zero or less skips the wait, which lets an installation run through without
      // delay.
      if (step.count() > 0) std::this_thread::sleep_for(step);
    }
    // Recorded device by device: when a later update fails, the earlier ones stay in the history
    // and the remaining ones are not tried.
    if (auto recorded = record_installed(*device, update); !recorded) return emit(InstallFailed{recorded.error()});
    restart = restart || update.restart_required;
  }
  emit(InstallFinished{restart});
}

// ---- fwupd ----

FwupdRunner fwupd_runner() { return &run_fwupd; }

// A runner error and an unsuccessful exit both count as no answer; the device list itself is not
// read.
bool fwupd_answers(const FwupdRunner& run) {
  auto out = run({"get-devices", "--json"}, kFwupdProbeTimeout);
  return out && out->status.success();
}

bool is_fwupd_device_id(std::string_view id) {
  // The length is tested first, then each character, in either case. A dash is not accepted, so a
  // passing id cannot be read by the client as an option.
  return id.size() == 40 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::string_view update_state_text(std::int64_t state) {
  switch (state) {
    case 1: return "Pending";
    case 2: return "Installed";
    case 3: return "Failed";
    case 4: return "Restart required";
    case 5: return "Failed (transient)";
    // Also the result for 0, which parse_fwupd_history uses when an entry has no integer state.
    default: return "Unknown";
  }
}

std::expected<std::vector<FirmwareUpdate>, std::string> parse_fwupd_updates(std::string_view json) {
  auto doc = parse_client_json(json);
  if (!doc) return std::unexpected(doc.error());
  std::vector<FirmwareUpdate> out;
  const Json* devices = devices_of(*doc);
  // A document without a device list means that there is nothing to offer, not that the call
  // failed.
  if (devices == nullptr) return out;
  for (const Json& device : *devices) {
    if (!device.is_object()) continue;
    const auto id = device.find("DeviceId");
    // Drops this entry alone and reads on. An update without a usable id could not be installed,
    // so it is not listed either.
    if (id == device.end() || !id->is_string() || !is_fwupd_device_id(id->get_ref<const std::string&>())) continue;
    FirmwareUpdate u;
    u.device_id = id->get<std::string>();
    u.device_name = text_member(device, "Name").value_or("Unknown device");
    u.current_version = text_member(device, "Version");
    // The first release is taken as the one on offer. A device without releases is still listed,
    // with no available version and no note.
    if (const Json* release = first_release(device)) {
      u.available_version = text_member(*release, "Version");
      u.note = text_member(*release, "UpdateMessage");
    }
    if (has_flag(device, kRequireAc)) u.preconditions.emplace_back(kPreconditionAc);
    // The unsigned test leaves out negative numbers, fractions and strings before the value is
    // converted.
    if (auto it = device.find("BatteryThreshold"); it != device.end() && it->is_number_unsigned()) {
      const auto threshold = it->get<std::uint64_t>();
      // A threshold of 30 gives "charge the battery to at least 30%"; 0 and values above 100 add
      // no precondition.
      if (threshold > 0 && threshold <= 100) u.preconditions.push_back(fmt::format(fmt::runtime(kPreconditionBattery), threshold));
    }
    u.restart_required = has_flag(device, kNeedsReboot);
    out.push_back(std::move(u));
  }
  return out;
}

std::expected<std::vector<FirmwareHistoryEntry>, std::string> parse_fwupd_history(std::string_view json) {
  auto doc = parse_client_json(json);
  if (!doc) return std::unexpected(doc.error());
  std::vector<FirmwareHistoryEntry> out;
  const Json* devices = devices_of(*doc);
  if (devices == nullptr) return out;
  for (const Json& device : *devices) {
    if (!device.is_object()) continue;
    FirmwareHistoryEntry h;
    // Unlike in parse_fwupd_updates, a device without a valid id is kept, with an empty device_id,
    // since its history can still be shown.
    if (auto id = device.find("DeviceId"); id != device.end() && id->is_string() && is_fwupd_device_id(id->get_ref<const std::string&>())) {
      h.device_id = id->get<std::string>();
    }
    h.device_name = text_member(device, "Name").value_or("Unknown device");
    std::int64_t state = 0;
    if (auto it = device.find("UpdateState"); it != device.end() && it->is_number_integer()) state = it->get<std::int64_t>();
    h.status = std::string(update_state_text(state));
    // The device's own "Version" is the previous version here and the release's the installed one,
    // whereas in parse_fwupd_updates the same two keys fill the current and the available version.
    h.previous_version = text_member(device, "Version");
    if (const Json* release = first_release(device)) h.installed_version = text_member(*release, "Version");
    h.error = text_member(device, "UpdateError");
    out.push_back(std::move(h));
  }
  return out;
}

// An empty runner falls back to the real client, so the methods can call m_run without testing it.
FwupdFirmware::FwupdFirmware(FwupdRunner run) : m_run(run ? std::move(run) : fwupd_runner()) {}

std::expected<void, std::string> FwupdFirmware::refresh_metadata() {
  auto out = m_run({"refresh", "--force"}, kFwupdRefreshTimeout);
  if (!out) return std::unexpected(fwupd_error(out.error()));
  // The exit code is looked at only when no signal ended the client. "Nothing to do" is a success
  // here, as the metadata is already current.
  if (out->status.success() || (out->status.signal == 0 && out->status.code == kFwupdNothingToDo)) return {};
  return std::unexpected(fwupd_failure(*out, "refresh"));
}

std::expected<std::vector<FirmwareUpdate>, std::string> FwupdFirmware::updates() {
  auto out = m_run({"get-updates", "--json"}, kFwupdQueryTimeout);
  if (!out) return std::unexpected(fwupd_error(out.error()));
  // Comes before the success test, because this non-zero status would otherwise be reported as a
  // failure; the output is not parsed.
  if (out->status.signal == 0 && out->status.code == kFwupdNothingToDo) return std::vector<FirmwareUpdate>{};
  if (!out->status.success()) return std::unexpected(fwupd_failure(*out, "get-updates"));
  return parse_fwupd_updates(out->stdout_bytes);
}

std::expected<std::vector<FirmwareHistoryEntry>, std::string> FwupdFirmware::history() {
  auto out = m_run({"get-history", "--json"}, kFwupdQueryTimeout);
  if (!out) return std::unexpected(fwupd_error(out.error()));
  if (out->status.signal == 0 && out->status.code == kFwupdNothingToDo) return std::vector<FirmwareHistoryEntry>{};
  if (!out->status.success()) return std::unexpected(fwupd_failure(*out, "get-history"));
  return parse_fwupd_history(out->stdout_bytes);
}

void FwupdFirmware::install(const std::vector<FirmwareUpdate>& updates, const InstallEmit& emit) {
  // Every id is checked before anything runs, so a bad entry cannot leave half the list flashed.
  if (!std::all_of(updates.begin(), updates.end(), [](const FirmwareUpdate& u) { return is_fwupd_device_id(u.device_id); })) {
    return emit(InstallFailed{std::string(kInvalidDeviceId)});
  }
  const auto n = static_cast<std::uint32_t>(updates.size());
  emit(InstallPreparing{n});
  bool restart = false;
  // One client run per device, so the install timeout applies to each device and not to the whole
  // list. The first failure ends the loop: devices already done stay updated and later ones are
  // not started.
  for (std::uint32_t k = 0; k < n; ++k) {
    const FirmwareUpdate& update = updates[k];
    // The percentage counts finished devices, so three updates show 0, 33 and 66 before the
    // finished event.
    emit(InstallProgress{fmt::format(fmt::runtime(kInstallingText), update.device_name), share(k, n)});
    // The client can ask nobody here, so it is told to assume yes and to leave the restart
    // question out; a needed restart is reported by the finished event instead.
    auto out = m_run({"update", "--assume-yes", "--no-reboot-check", update.device_id}, kFwupdInstallTimeout);
    if (!out) return emit(InstallFailed{fwupd_error(out.error())});
    if (!out->status.success()) return emit(InstallFailed{fwupd_failure(*out, "update")});
    restart = restart || update.restart_required;
  }
  emit(InstallFinished{restart});
}

// ---- the process's service ----

std::shared_ptr<FirmwareService> backend() { return slot().get(); }
// Affects later calls only: an installation under way holds its own shared_ptr to the service it
// began with.
void install(std::shared_ptr<FirmwareService> b) { slot().install(std::move(b)); }

std::expected<void, std::string> refresh_firmware_metadata() { return backend()->refresh_metadata(); }
std::expected<std::vector<FirmwareUpdate>, std::string> get_firmware_updates() { return backend()->updates(); }
std::expected<std::vector<FirmwareHistoryEntry>, std::string> get_firmware_history() { return backend()->history(); }

std::expected<base::Receiver<InstallEvent>, std::string> start_firmware_install(std::vector<FirmwareUpdate> updates,
                                                                               const ThreadStarter& start_thread) {
  // Refused before the runner is asked, so an empty request gets this answer even while another
  // installation is running.
  if (updates.empty()) return std::unexpected(std::string(kNothingToInstall));
  return install_runner().start(backend(), std::move(updates), start_thread);
}

std::expected<void, std::string> install_firmware_here(const std::vector<FirmwareUpdate>& updates,
                                                       const InstallEmit& emit) {
  if (updates.empty()) return std::unexpected(std::string(kNothingToInstall));
  // The shared_ptr returned by backend() lives until run_here returns, which keeps the service
  // alive for the whole installation.
  return install_runner().run_here(backend(), updates, emit);
}

}  // namespace os_actions::firmware
