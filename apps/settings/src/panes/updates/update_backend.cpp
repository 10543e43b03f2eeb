/*
 * Runs the system's update tools through an UpdateHost and turns their output into typed readings,
 * or into a Change that is either success or a text saying what failed. The free functions do the
 * work on a host passed to them; SystemUpdateBackend and SystemReboot hold a shared host and
 * forward to them. Commands pass through run_command, which words the case where a program could
 * not be run, while a program that ran and failed is worded by its caller. The parsers take plain
 * text and never touch the host. Firmware and clock readings come from os_actions instead.
 */
#include "panes/updates/update_backend.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/outside_text.hpp"
#include "base/json/depth.hpp"
#include "base/text.hpp"
#include "lib/key_value.hpp"
#include "os_actions/clock.hpp"
#include "os_actions/command_error.hpp"
#include "os_actions/time.hpp"

namespace panes::updates {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kFailureChars = 512;
constexpr std::size_t kJournalChars = 220;
// In bytes, where the two limits above count characters. Those cut the text, but a link over this
// limit is passed over whole, since a shortened link would lead somewhere else.
constexpr std::size_t kMaxLinkBytes = 512;
// Deeper documents are not `bootc status` output; refusing them keeps the recursive search and
// the parser off the end of the stack.
constexpr std::size_t kMaxJsonDepth = 128;
// journalctl prints this line in place of entries when a unit has none, so it must not be shown as
// history.
constexpr std::string_view kNoEntries = "-- No entries --";
// In order of preference: within one object the first of these keys with a usable link wins.
constexpr std::array<std::string_view, 5> kLinkKeys = {
    "org.opencontainers.image.documentation", "org.opencontainers.image.url", "org.opencontainers.image.source",
    "documentation", "releaseNotes"};

// Ties together the three names of one schedule: what the user picks, the action that sets it, and
// the value found in the policy afterwards.
struct ScheduleChoice {
  std::string_view label;
  std::string_view action;
  std::string_view policy_value;
};
// The system schedule has no policy value of its own. It is what schedule_of falls back to when no
// other row matches.
constexpr std::array<ScheduleChoice, 3> kSchedules = {{
    {kScheduleSystem, "schedule-system", ""},
    {kScheduleDaily, "schedule-daily", "daily"},
    {kScheduleWeekly, "schedule-weekly", "weekly"},
}};
// The action becomes part of a unit name, so apply_update_policy accepts these words and nothing
// else. A new schedule needs an entry both here and in kSchedules.
constexpr std::array<std::string_view, 5> kPolicyActions = {"schedule-system", "schedule-daily", "schedule-weekly",
                                                            "metered-allow", "metered-avoid"};

// Bytes that are not valid UTF-8 are replaced rather than refused, so one bad byte does not lose
// the whole output.
std::string stdout_text(const bounded_command::Output& out) { return base::text::decode_utf8_lossy(out.stdout_bytes); }

// Success, the cleaned standard error, or the operation's own fallback when that is empty.
Change changing(const CommandResult& result, std::optional<std::string> fallback) {
  if (!result) return std::unexpected(result.error());
  if (result->status.success()) return {};
  std::string failure = command_failure_text(result->stderr_bytes);
  // When no fallback is given the error text can be empty. The Change is still a failure, so
  // callers must test the Change and not the text.
  if (failure.empty() && fallback) failure = std::move(*fallback);
  return std::unexpected(std::move(failure));
}

// The depth is checked before parsing, because the parser's result is what the recursive search
// later walks. Exceptions are switched off, so malformed text gives a discarded value and then
// none.
std::optional<Json> parse_json(std::string_view text) {
  if (base::json::nests_deeper_than(text, kMaxJsonDepth)) return std::nullopt;
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

// The value at the path of object members, or none when a member is missing or a step is not an
// object.
const Json* at_path(const Json& root, std::initializer_list<const char*> path) {
  // The result points into `root` and is good only while that document lives.
  const Json* at = &root;
  for (const char* key : path) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

// A number, null or object at the path counts as missing; nothing is converted to text.
std::optional<std::string> string_at(const Json& root, std::initializer_list<const char*> path) {
  const Json* value = at_path(root, path);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The entry `status.<name>` of `bootc status`, when present and not null.
const Json* status_entry(const Json& doc, const char* name) {
  const Json* entry = at_path(doc, {"status", name});
  if (entry == nullptr || entry->is_null()) return nullptr;
  return entry;
}

bool is_short_https(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.starts_with("https://") && text.size() <= kMaxLinkBytes;
}

// A timer's trimmed `systemctl is-enabled` answer, whatever its exit status.
std::optional<std::string> enabled_state(UpdateHost& host, std::string_view unit) {
  auto out = run_command(host, Program::systemctl, {"is-enabled", std::string(unit)}, kReadTimeout);
  if (!out) return std::nullopt;
  return std::string(base::text::trim(stdout_text(*out)));
}

// systemctl's exit status for "no such unit".
constexpr int kSystemctlNoSuchUnit = 4;

// One word as systemctl names a unit file's state ("static", "masked", "not-found", …), not a
// message of its own.
bool names_unit_state(std::string_view text) {
  // "not-found" passes, while "Failed to connect" is refused at its capital F. The empty case is
  // tested separately because all_of is true for an empty range.
  return !text.empty() && std::ranges::all_of(text, [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

// "enabled-runtime" is enabled until the next boot and counts as enabled here. A state that could
// not be read counts as not enabled.
bool is_enabled_text(const std::optional<std::string>& state) {
  return state && (*state == "enabled" || *state == "enabled-runtime");
}

// Gives the raw result, so read_update_status can report why it failed while bootc_status_text
// reduces each failure to none.
CommandResult bootc_status(UpdateHost& host) {
  return run_command(host, Program::bootc, {"status", "--format", "json"}, kReadTimeout);
}

// `bootc status` output when it ran and succeeded.
std::optional<std::string> bootc_status_text(UpdateHost& host) {
  auto out = bootc_status(host);
  if (!out || !out->status.success()) return std::nullopt;
  return stdout_text(*out);
}

}  // namespace

const std::vector<std::string>& schedule_labels() {
  // Never destroyed: a worker may still use it while the program's static objects go at exit.
  static const auto& labels = *new std::vector<std::string>{
      std::string(kScheduleSystem), std::string(kScheduleDaily), std::string(kScheduleWeekly)};
  return labels;
}

// Only a program that could not be run is an error here. One that ran and exited with failure
// comes back as a value, so callers have to check its status themselves.
CommandResult run_command(UpdateHost& host, Program program, const std::vector<std::string>& args,
                          std::chrono::seconds timeout) {
  auto out = host.run(program, args, timeout);
  if (!out) return std::unexpected(fmt::format("{} command failed: {}", program_name(program), out.error()));
  return out;
}

std::string command_failure_text(std::string_view stderr_bytes) {
  // Line by line as a person reads it (terminal codes dropped whole, a progress meter's last
  // state, tabs as blanks), the line breaks kept.
  std::string kept;
  std::string_view rest = stderr_bytes;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    // Without a further line break `end` is npos and substr takes all that is left, so a last line
    // with no break is kept.
    std::string line(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    std::replace(line.begin(), line.end(), '\t', ' ');
    const std::string shown = base::outside_text::readable(line);
    // Skipping lines with nothing to show, and adding a break only between kept ones, leaves no
    // empty lines in the message.
    if (shown.empty()) continue;
    if (!kept.empty()) kept.push_back('\n');
    kept += shown;
  }
  // Cut first and trimmed after, so a cut that lands just behind a blank or a line break leaves
  // none at the end.
  return std::string(base::text::trim(base::text::truncate_chars(kept, kFailureChars)));
}

// A key given twice keeps its last value.
UpdatePolicy parse_update_policy(std::string_view text) {
  UpdatePolicy policy;
  util::KeyValueLines lines(text);
  while (auto kv = lines.next()) policy[kv->first] = kv->second;
  return policy;
}

// Three outcomes: a failed read is an error, a host with no policy text gives an empty policy, and
// any other text is parsed. The empty policy then reads as the system schedule with metered
// downloads not allowed.
PolicyReading read_update_policy(UpdateHost& host) {
  auto text = host.read_policy();
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return UpdatePolicy{};
  return parse_update_policy(**text);
}

// "daily" and "weekly" give their labels. A missing, empty or unknown value gives the system
// schedule, so this always returns a label from the table.
std::string schedule_of(const UpdatePolicy& policy) {
  auto it = policy.find("schedule");
  if (it != policy.end()) {
    for (const auto& choice : kSchedules) {
      if (!choice.policy_value.empty() && it->second == choice.policy_value) return std::string(choice.label);
    }
  }
  return std::string(kScheduleSystem);
}

// Only the exact word "allow" permits it; a missing key or any other value means no.
bool metered_allowed(const UpdatePolicy& policy) {
  auto it = policy.find("metered");
  return it != policy.end() && it->second == "allow";
}

Change apply_update_policy(UpdateHost& host, std::string_view action) {
  // Checked before the unit name is built, so an unknown action starts nothing.
  if (std::find(kPolicyActions.begin(), kPolicyActions.end(), action) == kPolicyActions.end()) {
    return std::unexpected(std::string(kInvalidPolicyAction));
  }
  // "schedule-daily" gives "zorv-update-policy@schedule-daily.service": the action travels as the
  // instance name of a template unit.
  const std::string unit = fmt::format("zorv-update-policy@{}.service", action);
  // With --wait systemctl returns only after the unit has finished, so the exit status tells how
  // the change itself went.
  return changing(run_command(host, Program::systemctl, {"start", "--wait", unit}, kChangeTimeout),
                  fmt::format("{} failed", unit));
}

// "disabled" is off, and a state that is neither on nor off, such as "static" or "masked", is
// unknown. An error is left for a systemctl that could not be run or that answered with something
// other than a state.
TimerReading read_auto_update_timer(UpdateHost& host) {
  auto out = run_command(host, Program::systemctl, {"is-enabled", std::string(kAutoUpdateTimer)}, kReadTimeout);
  if (!out) return std::unexpected(std::move(out.error()));
  // An own copy, since the decoded output is a temporary that ends with this statement.
  const std::string state(base::text::trim(stdout_text(*out)));
  if (state == "enabled" || state == "enabled-runtime") return TimerState::on;
  if (state == "disabled") return TimerState::off;
  // systemctl exits with failure for every state but the enabled ones, so a state it named is the
  // answer whatever the status; so is its status for a unit that is not installed.
  if (names_unit_state(state) || out->status.code == kSystemctlNoSuchUnit) return TimerState::unknown;
  return std::unexpected(fmt::format("systemctl is-enabled {} failed: {}", kAutoUpdateTimer,
                                     os_actions::command_error_text(program_path(Program::systemctl),
                                                                    bounded_command::Result(std::move(*out)))));
}

// None means nothing is staged or the text could not be parsed. Once a staged entry is present
// there is always a result: without a usable name in it the fallback text is returned, so the
// update is not lost from view.
std::optional<std::string> parse_staged_image(std::string_view json) {
  const auto doc = parse_json(json);
  if (!doc) return std::nullopt;
  const Json* staged = status_entry(*doc, "staged");
  if (staged == nullptr) return std::nullopt;
  if (auto version = string_at(*staged, {"version"})) return version;
  if (auto image = string_at(*staged, {"image", "image", "image"})) return image;
  return std::string(kStagedFallback);
}

// Prefers the image reference over the version, the reverse of parse_staged_image. An entry with
// neither still gives the fallback text, because a rollback target does exist.
std::optional<std::string> parse_rollback_image(std::string_view json) {
  const auto doc = parse_json(json);
  if (!doc) return std::nullopt;
  const Json* rollback = status_entry(*doc, "rollback");
  if (rollback == nullptr) return std::nullopt;
  if (auto image = string_at(*rollback, {"image", "image", "image"})) return image;
  if (auto version = string_at(*rollback, {"image", "version"})) return version;
  return std::string(kRollbackImageFallback);
}

// Searches depth first, trying an object's own link keys before going into its members. A usable
// `documentation` at the top therefore wins over a preferred key nested deeper. The recursion has
// no limit of its own and relies on parse_json having refused deep documents.
std::optional<std::string> image_links(const Json& value) {
  if (value.is_object()) {
    for (const std::string_view key : kLinkKeys) {
      auto it = value.find(std::string(key));
      // A link that is too long or not https does not end the search; the next key is tried.
      if (it != value.end() && is_short_https(*it)) return it->get<std::string>();
    }
    // ordered_json keeps members in document order, so the first match in the text is returned. A
    // plain string member yields none, which keeps links under other keys out.
    for (const auto& [key, member] : value.items()) {
      if (auto found = image_links(member)) return found;
    }
    return std::nullopt;
  }
  if (value.is_array()) {
    for (const auto& element : value) {
      if (auto found = image_links(element)) return found;
    }
  }
  return std::nullopt;
}

std::optional<std::string> release_notes_link(std::string_view json) {
  const auto doc = parse_json(json);
  if (!doc) return std::nullopt;
  return image_links(*doc);
}

std::vector<std::string> journal_tail(std::string_view text) {
  std::vector<std::string> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view raw = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    // Control characters are dropped before the cut, so they do not use up any of the 220
    // characters.
    std::string line = base::text::truncate_chars(base::text::drop_control(raw), kJournalChars);
    if (base::text::is_blank(line) || line.find(kNoEntries) != std::string::npos) continue;
    lines.push_back(std::move(line));
  }
  return lines;
}

// The two facts are independent and each pairing has its own text. With protection false and a
// rollback of "42.1" the answer is "Fallback available (42.1); automatic confirmation not
// reported".
std::string rollback_protection_text(bool protected_boot, const std::optional<std::string>& rollback) {
  if (protected_boot && rollback) return fmt::format("Protected · fallback available: {}", *rollback);
  if (protected_boot) return "Boot confirmation active · no previous image retained yet";
  if (rollback) return fmt::format("Fallback available ({}); automatic confirmation not reported", *rollback);
  return "Rollback protection state is not reported";
}

// An empty reading means bootc answered and has no previous image; failing to get an answer is an
// error. The pane can then tell "none" from "not known".
RollbackReading read_update_status(UpdateHost& host) {
  auto out = bootc_status(host);
  if (!out) return std::unexpected(out.error());
  if (!out->status.success()) {
    return std::unexpected(fmt::format(
        "bootc status failed: {}",
        os_actions::command_error_text(program_path(Program::bootc), bounded_command::Result(std::move(*out)))));
  }
  std::string text = stdout_text(*out);
  // parse_rollback_image gives none both for unreadable text and for an absent rollback, so the
  // text is parsed once here first to keep the two apart.
  if (!parse_json(text)) return std::unexpected(std::string("bootc status answered what is not JSON"));
  return parse_rollback_image(text);
}

// Has no failure result: an unreadable file leaves the default name, and a failed `bootc status`
// leaves `staged` unset, just as when nothing is staged.
OsReleaseStatus read_os_release(UpdateHost& host, const std::filesystem::path& os_release) {
  OsReleaseStatus status;
  std::optional<std::string> name;
  if (std::ifstream in(os_release, std::ios::binary); in) {
    std::ostringstream text;
    text << in.rdbuf();
    name = util::pretty_name(text.str());
  }
  status.pretty_name = name.value_or(std::string(kDefaultOsName));
  if (auto text = bootc_status_text(host)) status.staged = parse_staged_image(*text);
  return status;
}

// The links, the journal and the timer are read independently, so a failure in one leaves only its
// own field without news. The rollback image is passed in by the caller and not read again here.
UpdateServiceStatus probe_update_service_status(UpdateHost& host, const std::optional<std::string>& rollback) {
  UpdateServiceStatus status;
  if (auto text = bootc_status_text(host)) status.release_notes_link = release_notes_link(*text);
  // At most the last six entries are asked for; journal_tail may leave fewer.
  auto journal = run_command(host, Program::journalctl,
                             {"-u", std::string(kUpdateServiceUnit), "-n", "6", "--output=short-iso", "--no-pager"},
                             kReadTimeout);
  if (journal && journal->status.success()) status.journal_lines = journal_tail(stdout_text(*journal));
  const bool protected_boot = is_enabled_text(enabled_state(host, kRollbackConfirmTimer));
  status.rollback_protection = rollback_protection_text(protected_boot, rollback);
  return status;
}

// A source without an answer counts as empty text. With only the date known the format leaves a
// blank at the end, which trim removes; with neither known the result is empty.
std::string current_timestamp_text(const TextSource& date, const TextSource& clock) {
  const std::string d = date().value_or(std::string());
  const std::string c = clock().value_or(std::string());
  return std::string(base::text::trim(fmt::format("{} {}", d, c)));
}

std::string current_timestamp_text(const ZoneSource& device_zone, const ZonedTextSource& date,
                                   const ZonedTextSource& clock) {
  // The zone is asked for once and used for both parts, so date and clock cannot come from
  // different zones. UTC stands in when the zone is not known.
  const std::string zone = device_zone().value_or(std::string("UTC"));
  return current_timestamp_text([&] { return date(zone); }, [&] { return clock(zone); });
}

std::string current_timestamp_text() {
  // In the device's own zone, as the Time & Date pane shows its clock.
  return current_timestamp_text(
      []() -> std::optional<std::string> {
        auto status = os_actions::time::get_time_sync_status();
        // A failed status only loses the zone; the timestamp is still made, in UTC.
        if (!status) return std::nullopt;
        return std::move(status->time_zone);
      },
      [](std::string_view zone) { return os_actions::time::now_date(zone); },
      [](std::string_view zone) { return os_actions::time::now_clock(zone, true); });
}

// The metadata is refreshed before the updates are listed, so the list is built from fresh data.
// The first failing step ends the reading with its error, and a partial inventory is never
// returned.
std::expected<FirmwareInventory, std::string> firmware_inventory() {
  if (auto refreshed = os_actions::firmware::refresh_firmware_metadata(); !refreshed) {
    return std::unexpected(refreshed.error());
  }
  auto updates = os_actions::firmware::get_firmware_updates();
  if (!updates) return std::unexpected(updates.error());
  auto history = os_actions::firmware::get_firmware_history();
  if (!history) return std::unexpected(history.error());
  return FirmwareInventory{std::move(*updates), std::move(*history)};
}

// ---- the backend ----

SystemUpdateBackend::SystemUpdateBackend(std::shared_ptr<UpdateHost> host) : m_host(std::move(host)) {}

// The `updates::` is needed: inside the class the plain name finds this method and hides the free
// function. The same holds for the other forwarding methods.
TimerReading SystemUpdateBackend::read_auto_update_timer() const { return updates::read_auto_update_timer(*m_host); }

// --now also starts or stops the timer at once. Without it the switch would only change what
// happens at the next boot.
Change SystemUpdateBackend::set_auto_update_timer(bool enabled) const {
  const std::string verb = enabled ? "enable" : "disable";
  return changing(run_command(*m_host, Program::systemctl, {verb, "--now", std::string(kAutoUpdateTimer)}, kChangeTimeout),
                  fmt::format("systemctl {} {} failed", verb, kAutoUpdateTimer));
}

RollbackReading SystemUpdateBackend::read_update_status() const { return updates::read_update_status(*m_host); }

// The work is done by the unit, and this waits for it to finish. The method itself asks for no
// restart; that is SystemReboot's part.
Change SystemUpdateBackend::run_deployment_rollback() const {
  return changing(run_command(*m_host, Program::systemctl, {"start", "--wait", std::string(kDeploymentRollbackUnit)},
                              kRollbackTimeout),
                  std::string(kRollbackFallback));
}

// The optional always holds a label here, since schedule_of has an answer for every policy. Only a
// failed read of the policy gives an error.
std::expected<std::optional<std::string>, std::string> SystemUpdateBackend::parse_schedule() const {
  auto policy = read_update_policy(*m_host);
  if (!policy) return std::unexpected(std::move(policy.error()));
  return schedule_of(*policy);
}

// The label has to match a table entry exactly. An unknown one is refused without running a
// command.
Change SystemUpdateBackend::set_update_schedule(std::string_view label) const {
  for (const auto& choice : kSchedules) {
    if (choice.label == label) return apply_update_policy(*m_host, choice.action);
  }
  return std::unexpected(std::string(kUnknownSchedule));
}

// As with the schedule, the optional is always filled: a policy that says nothing about metered
// networks reads as false, not as unavailable.
std::expected<std::optional<bool>, std::string> SystemUpdateBackend::read_metered_policy() const {
  auto policy = read_update_policy(*m_host);
  if (!policy) return std::unexpected(std::move(policy.error()));
  return metered_allowed(*policy);
}

Change SystemUpdateBackend::set_metered_policy(bool allow) const {
  return apply_update_policy(*m_host, allow ? "metered-allow" : "metered-avoid");
}

// Waits for the update unit to finish, so the caller is held for up to kUpdateTimeout and should
// not be the thread that draws.
Change SystemUpdateBackend::run_deployment_update() const {
  return changing(run_command(*m_host, Program::systemctl, {"start", "--wait", std::string(kDeploymentUpdateUnit)},
                              kUpdateTimeout),
                  std::string(kUpdateFallback));
}

// Does not go through `m_host`, so replacing the host does not replace the firmware readings.
std::expected<FirmwareInventory, std::string> SystemUpdateBackend::firmware_inventory() const {
  return updates::firmware_inventory();
}

SystemReboot::SystemReboot(std::shared_ptr<UpdateHost> host) : m_host(std::move(host)) {}

// Success means systemctl took the request, so the program may still run for a while after this
// returns. No fallback is given, so a failure with nothing on standard error has an empty text.
Change SystemReboot::restart() const {
  return changing(run_command(*m_host, Program::systemctl, {"reboot"}, kChangeTimeout), std::nullopt);
}

}  // namespace panes::updates
