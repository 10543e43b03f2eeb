/*
 * Carries out the Updates pane's commands and policy reads, either against the real programs and
 * policy file or against a simulated device whose state is one JSON section. On the simulated
 * path, run picks a handler by program, the handler matches the whole argument list, and then it
 * answers through read or changes the section through change. Later commands see what earlier ones
 * wrote: an update moves the pending image to staged, which the next bootc status then reports. A
 * mutex-guarded slot holds the host that the program shares.
 */
#include "panes/updates/update_host.hpp"

#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/small_file.hpp"
#include "lib/key_value.hpp"
#include "sim_device/access.hpp"

namespace panes::updates {
namespace {

using sim_device::Json;

constexpr const char* kSection = "updates";
// These unit names repeat constants in update_backend.hpp, which is not included here. Arguments
// are matched by exact text, so a unit renamed in one place and not the other ends in a refusal.
constexpr std::string_view kAutoTimer = "bootc-fetch-apply-updates.timer";
constexpr std::string_view kConfirmTimer = "zorv-rollback-confirm.timer";
constexpr std::string_view kUpdateUnit = "zorv-deployment-update.service";
constexpr std::string_view kRollbackUnit = "zorv-deployment-rollback.service";
constexpr std::string_view kPolicyUnitPrefix = "zorv-update-policy@";
constexpr std::string_view kPolicyUnitSuffix = ".service";
// Must agree with the "6" in the argument list simulated_journalctl accepts, since the count is
// matched as text and not parsed.
constexpr std::size_t kJournalLines = 6;
constexpr std::int64_t kDefaultUpdateDelayMs = 1500;

// The policy actions the simulated policy unit knows, with the key and value each writes.
struct PolicyAction {
  std::string_view action;
  std::string_view key;
  std::string_view value;
};
// The action is the part of the policy unit's name between "@" and ".service". Actions that share
// a key replace one another: schedule-weekly after schedule-daily leaves only schedule=weekly,
// while the metered entry stays as it was.
constexpr std::array<PolicyAction, 5> kHostPolicyActions = {{
    {"schedule-system", "schedule", "system"},
    {"schedule-daily", "schedule", "daily"},
    {"schedule-weekly", "schedule", "weekly"},
    {"metered-allow", "metered", "allow"},
    {"metered-avoid", "metered", "avoid"},
}};

using Args = std::vector<std::string>;

// Stands for a command that ran, whatever its exit code. A simulated command that fails as the
// real one would comes back this way with code 1; the error side of the result is kept for a
// command that could not be answered at all.
bounded_command::Output output(std::string out, int code = 0, std::string err = {}) {
  bounded_command::Output o;
  o.stdout_bytes = std::move(out);
  o.stderr_bytes = std::move(err);
  o.status.code = code;
  return o;
}

// The four-iterator form of std::equal compares lengths too, so a missing or extra argument is no
// match and neither range is read past its end.
bool is(const Args& args, std::initializer_list<std::string_view> words) {
  return std::equal(args.begin(), args.end(), words.begin(), words.end());
}

// systemctl is-enabled prints the state and exits with failure for a unit that is not enabled.
bounded_command::Output is_enabled(const std::string& state) {
  // A timer without an entry in the section is read as "disabled", which gives the text "disabled"
  // with exit code 1. The state is therefore in the standard output even when the status reports
  // failure.
  const bool enabled = state == "enabled" || state == "enabled-runtime" || state == "static" || state == "alias";
  return output(state + "\n", enabled ? 0 : 1);
}

std::string journal_stamp() {
  // Flooring to whole seconds keeps a fraction out of %S. The system clock is formatted as UTC,
  // which is why the offset can be a fixed +00:00.
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}+00:00", std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

void append_journal(Json& section, std::string_view message) {
  Json& journal = section["journal"];
  if (!journal.is_array()) journal = Json::array();
  journal.push_back(fmt::format("{} zorv-laptop bootc[2211]: {}", journal_stamp(), message));
}

std::string policy_text(const std::map<std::string, std::string>& policy) {
  std::string text;
  // The map iterates in key order, so the text comes out sorted by key, one key=value line each.
  for (const auto& [key, value] : policy) text += fmt::format("{}={}\n", key, value);
  return text;
}

// A change whose result is an output; the section is written back whatever the output says.
std::expected<bounded_command::Output, std::string> change(const sim_device::Device& device,
                                                           const std::function<bounded_command::Output(Json&)>& apply) {
  // Declared outside the callback because the update itself can only return success or an error.
  // It is handed on only after the update succeeded, so a failed write is never reported as a
  // finished command.
  bounded_command::Output out;
  auto changed = device.update(kSection, [&](Json& section) -> std::expected<void, std::string> {
    return sim_device::guarded([&]() -> std::expected<void, std::string> {
      out = apply(section);
      return {};
    });
  });
  if (!changed) return std::unexpected(changed.error());
  return out;
}

std::expected<bounded_command::Output, std::string> read(const sim_device::Device& device,
                                                         const std::function<bounded_command::Output(const Json&)>& answer) {
  auto section = device.section(kSection);
  if (!section) return std::unexpected(section.error());
  return sim_device::guarded([&]() -> std::expected<bounded_command::Output, std::string> { return answer(*section); });
}

// A unit that takes as long as the section's `key` says (`fallback` when unset); the device is
// not held meanwhile. Answers the read's failure, else an empty output.
std::expected<bounded_command::Output, std::string> take_time(const sim_device::Device& device, const char* key,
                                                              std::int64_t fallback) {
  std::int64_t ms = fallback;
  auto read_delay = read(device, [&](const Json& s) {
    ms = sim_device::member_or<std::int64_t>(s, key, fallback);
    return output("");
  });
  if (read_delay) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return read_delay;
}

std::expected<bounded_command::Output, std::string> refused() { return std::unexpected(std::string(kSimulatedRefusal)); }

std::expected<bounded_command::Output, std::string> simulated_systemctl(const sim_device::Device& device, const Args& args) {
  if (is(args, {"is-enabled", kAutoTimer})) {
    return read(device, [](const Json& s) { return is_enabled(sim_device::member_or<std::string>(s, "auto_update_timer", "disabled")); });
  }
  if (is(args, {"is-enabled", kConfirmTimer})) {
    return read(device, [](const Json& s) { return is_enabled(sim_device::member_or<std::string>(s, "rollback_confirm_timer", "disabled")); });
  }
  if (is(args, {"enable", "--now", kAutoTimer}) || is(args, {"disable", "--now", kAutoTimer})) {
    const bool enable = args[0] == "enable";
    return change(device, [&](Json& s) {
      s["auto_update_timer"] = enable ? "enabled" : "disabled";
      return output("");
    });
  }
  if (is(args, {"start", "--wait", kUpdateUnit})) {
    // The fetch takes a while, as it would.
    if (auto waited = take_time(device, "update_delay_ms", kDefaultUpdateDelayMs); !waited) return waited;
    // The pending image is looked up inside this change, after the wait, so one that was set or
    // cleared during the wait is seen as it now stands.
    return change(device, [](Json& s) {
      Json pending = s.contains("pending_update") ? s["pending_update"] : Json(nullptr);
      // Nothing pending is a success, not an error: the journal gains a line and any image already
      // staged is left alone.
      if (pending.is_null()) {
        append_journal(s, "No changes in quay.io/zorv/os:stable");
        return output("");
      }
      // Copied out before pending is moved into the status below, because the journal line still
      // needs it. It stays empty when the image carries no version, and the line then names the
      // image reference instead.
      const std::string version = pending.contains("image") && pending["image"].is_object()
                                      ? sim_device::member_or<std::string>(pending["image"], "version", "")
                                      : std::string();
      s["bootc_status"]["status"]["staged"] = std::move(pending);
      // Clearing the entry makes the update happen once: a second start finds null and takes the
      // "No changes" branch.
      s["pending_update"] = nullptr;
      append_journal(s, "Fetching ostree-unverified-registry:quay.io/zorv/os:stable");
      append_journal(s, fmt::format("Queued for next boot: {}", version.empty() ? "quay.io/zorv/os:stable" : version));
      return output("");
    });
  }
  if (is(args, {"start", "--wait", kRollbackUnit})) {
    // Counted as it starts, so that a second start is seen before either has ended.
    auto counted = change(device, [](Json& s) {
      s["rollback_starts"] = sim_device::member_or<std::uint64_t>(s, "rollback_starts", 0) + 1;
      return output("");
    });
    if (!counted) return counted;
    if (auto waited = take_time(device, "rollback_delay_ms", 0); !waited) return waited;
    return change(device, [](Json& s) {
      Json& status = s["bootc_status"]["status"];
      if (!status.contains("rollback") || status["rollback"].is_null()) {
        return output("", 1, "error: No rollback available\n");
      }
      // Swapping keeps both images, so a second rollback undoes the first. With A booted and B as
      // rollback, one start gives B and A with rollbackQueued true; another gives A and B with it
      // false again.
      std::swap(status["booted"], status["rollback"]);
      status["rollbackQueued"] = !sim_device::member_or(status, "rollbackQueued", false);
      return output("");
    });
  }
  if (args.size() == 3 && args[0] == "start" && args[1] == "--wait" && args[2].starts_with(kPolicyUnitPrefix) &&
      args[2].ends_with(kPolicyUnitSuffix)) {
    const std::string_view unit = args[2];
    // For "zorv-update-policy@schedule-daily.service" the sizes are 41 - 19 - 8 = 14, which yields
    // "schedule-daily". The subtraction cannot wrap: the prefix ends in "@", which the suffix does
    // not contain, so the two never overlap in a name that passed both tests. An empty action
    // matches no table entry and is refused.
    const std::string_view action =
        unit.substr(kPolicyUnitPrefix.size(), unit.size() - kPolicyUnitPrefix.size() - kPolicyUnitSuffix.size());
    const auto known = std::find_if(kHostPolicyActions.begin(), kHostPolicyActions.end(),
                                    [&](const PolicyAction& a) { return a.action == action; });
    if (known == kHostPolicyActions.end()) return refused();
    return change(device, [&](Json& s) {
      // The whole text is parsed and rebuilt so that setting one key keeps the others. A key given
      // twice keeps its last value, and whatever the line reader does not return as a pair is
      // dropped.
      std::map<std::string, std::string> policy;
      const std::string current = sim_device::member_or<std::string>(s, "policy", "");
      util::KeyValueLines lines(current);
      while (auto kv = lines.next()) policy[kv->first] = kv->second;
      policy[std::string(known->key)] = std::string(known->value);
      s["policy"] = policy_text(policy);
      return output("");
    });
  }
  if (is(args, {"reboot"})) {
    return change(device, [](Json& s) {
      s["reboots"] = sim_device::member_or<std::uint64_t>(s, "reboots", 0) + 1;
      return output("");
    });
  }
  return refused();
}

std::expected<bounded_command::Output, std::string> simulated_bootc(const sim_device::Device& device, const Args& args) {
  if (!is(args, {"status", "--format", "json"})) return refused();
  return read(device, [](const Json& s) {
    auto it = s.find("bootc_status");
    // A device without a status answers as a failed command with code 1, not as an empty JSON
    // document.
    if (it == s.end() || it->is_null()) return output("", 1, "error: bootc is not managing this system\n");
    return output(it->dump() + "\n");
  });
}

std::expected<bounded_command::Output, std::string> simulated_journalctl(const sim_device::Device& device, const Args& args) {
  if (!is(args, {"-u", "bootc-fetch-apply-updates.service", "-n", "6", "--output=short-iso", "--no-pager"})) {
    return refused();
  }
  return read(device, [](const Json& s) {
    const auto journal = sim_device::member_or(s, "journal", std::vector<std::string>{});
    if (journal.empty()) return output("-- No entries --\n");
    std::string text;
    // Keeps the newest entries in their stored order: with 8 entries, first is 2 and entries 2 to
    // 7 are printed. The comparison guards the unsigned subtraction when there are fewer than six.
    const std::size_t first = journal.size() > kJournalLines ? journal.size() - kJournalLines : 0;
    for (std::size_t i = first; i < journal.size(); ++i) text += journal[i] + "\n";
    return output(std::move(text));
  });
}

// The slot is never destroyed: a worker may still use it while the program's static objects go.
std::mutex& host_mutex() {
  static auto& m = *new std::mutex;
  return m;
}

std::shared_ptr<UpdateHost>& host_slot() {
  static auto& host = *new std::shared_ptr<UpdateHost>;
  return host;
}

}  // namespace

std::string_view program_name(Program program) {
  // Without a default case, a compiler that warns about switches can point out a Program added
  // later but not handled here.
  switch (program) {
    case Program::systemctl: return "systemctl";
    case Program::bootc: return "bootc";
    case Program::journalctl: return "journalctl";
  }
  return "systemctl";
}

std::string_view program_path(Program program) {
  switch (program) {
    case Program::systemctl: return "/usr/bin/systemctl";
    case Program::bootc: return "/usr/bin/bootc";
    case Program::journalctl: return "/usr/bin/journalctl";
  }
  return "/usr/bin/systemctl";
}

SystemUpdateHost::SystemUpdateHost(std::filesystem::path policy_path) : m_policy_path(std::move(policy_path)) {}

std::expected<bounded_command::Output, std::string> SystemUpdateHost::run(Program program, const std::vector<std::string>& args,
                                                                          std::chrono::seconds timeout) {
  auto out = bounded_command::run(program_path(program), args, std::nullopt, kCommandOutputCap, timeout);
  if (!out) return std::unexpected(out.error().text());
  return std::move(*out);
}

// A missing file is an empty optional, meaning the system's defaults apply; any other failure is
// an error with the path and the system's reason, so an unreadable policy is not mistaken for an
// absent one.
PolicyText SystemUpdateHost::read_policy() {
  auto text = base::read_small_file(m_policy_path, kPolicyFileCap);
  if (text) return std::move(*text);
  if (text.error().kind == base::FileReadError::Kind::missing) return std::nullopt;
  return std::unexpected(fmt::format("{}: {}", m_policy_path.string(), std::strerror(text.error().code)));
}

SimulatedUpdateHost::SimulatedUpdateHost(std::optional<sim_device::Device> device) : m_device(std::move(device)) {}

// The time limit is ignored, so a configured delay is waited out in full even when it exceeds the
// caller's limit.
std::expected<bounded_command::Output, std::string> SimulatedUpdateHost::run(Program program, const std::vector<std::string>& args,
                                                                             std::chrono::seconds /*timeout*/) {
  // "answer_delay_ms" stands for a service that hangs; the wait holds no lock on the device.
  sim_device::answer_delay(m_device, kSection);
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  switch (program) {
    case Program::systemctl: return simulated_systemctl(*device, args);
    case Program::bootc: return simulated_bootc(*device, args);
    case Program::journalctl: return simulated_journalctl(*device, args);
  }
  return refused();
}

PolicyText SimulatedUpdateHost::read_policy() {
  auto device = sim_device::device_or_env(m_device);
  if (!device) return std::unexpected(device.error());
  auto section = device->section(kSection);
  if (!section) return std::unexpected(section.error());
  auto it = section->find("policy");
  // An absent or null entry plays the part of a missing policy file, whereas an empty string is a
  // file that is there but holds nothing.
  if (it == section->end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(std::string("the simulated update policy is not text"));
  return it->get<std::string>();
}

// Both paths must be present. The error_code overloads turn a failed lookup into false instead of
// an exception.
bool system_host_available(const std::filesystem::path& bootc, const std::filesystem::path& systemd_run) {
  std::error_code ec;
  return std::filesystem::exists(bootc, ec) && std::filesystem::is_directory(systemd_run, ec);
}

// Creates a simulated host on first use if none was installed. The check and the creation share
// one lock, so threads calling at once receive the same host.
std::shared_ptr<UpdateHost> installed_host() {
  std::lock_guard lock(host_mutex());
  auto& host = host_slot();
  if (!host) host = std::make_shared<SimulatedUpdateHost>();
  return host;
}

// Affects later calls of installed_host only; whoever already holds the previous host keeps it
// alive through its own shared pointer. Installing null empties the slot, and the next
// installed_host call fills it with a new simulated host.
void install_host(std::shared_ptr<UpdateHost> host) {
  std::lock_guard lock(host_mutex());
  host_slot() = std::move(host);
}

}  // namespace panes::updates
