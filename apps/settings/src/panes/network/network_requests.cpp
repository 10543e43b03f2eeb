// The requests the runner hands the Network pane, and the changes of its switches. Each runs in the
// pane's work place, whether or not an instance of the pane is shown: a request is judged on a
// reading its change's worker takes first, never on what an instance read last, and is answered
// with what that change came to. A switch's change asked while one of it runs or waits is kept
// there, the last value asked replacing one still waiting; the switch is drawn at that value until
// it has been carried out.
#include <array>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "actions/operation_keys.hpp"
#include "base/log.hpp"
#include "lib/control_doc.hpp"
#include "panes/network/network_pane.hpp"

namespace panes::network {

using records::NetworkOperation;
using settings_app::ChangeOutcome;
using settings_app::StatusLine;

namespace {

// The switches whose change a request may ask for, as their texts name them.
struct Switch {
  std::string_view label;
  std::string_view control;
  // The running change, as a person reads it.
  std::string_view words;
};

constexpr std::array<Switch, 5> kSwitches = {{
    {"wifi", control::kWifiEnabled, "the Wi-Fi change"},
    {"wired", control::kWiredEnabled, "the wired networking change"},
    {"airplane", control::kAirplane, "the airplane mode change"},
    {"hotspot", control::kHotspot, "the hotspot change"},
    {"mobile", control::kMobile, "the mobile broadband change"},
}};

const Switch& switch_of(std::string_view control) {
  for (const Switch& row : kSwitches) {
    if (row.control == control) return row;
  }
  return kSwitches.front();
}

using RadioFlag = bool os_actions::network::RadioState::*;

RadioFlag radio_flag(std::string_view label) {
  using os_actions::network::RadioState;
  if (label == "airplane") return &RadioState::airplane_mode;
  if (label == "hotspot") return &RadioState::hotspot_enabled;
  return &RadioState::mobile_enabled;
}

// The switch as the service says it is now; the whole failure text when it cannot be read.
std::expected<bool, std::string> read_switch(NetworkService& service, std::string_view label) {
  if (label == "wifi") {
    auto on = service.get_wifi();
    if (!on) return std::unexpected("Could not read Wi-Fi power: " + on.error());
    return *on;
  }
  if (label == "wired") {
    auto wired = service.get_wired();
    if (!wired) return std::unexpected("Could not read wired networking: " + wired.error());
    if (!wired->has_device()) return std::unexpected(std::string(os_actions::network::kNoWiredDevice));
    return wired->enabled;
  }
  auto radio = service.get_radio_state();
  if (!radio) return std::unexpected(fmt::format("Could not read {} state: {}", label, radio.error()));
  return (*radio).*radio_flag(label);
}

std::expected<void, std::string> call_switch(os_actions::Dispatcher& dispatcher, std::string_view label, bool value) {
  if (label == "wifi") return dispatcher.set_wifi(value);
  if (label == "wired") return dispatcher.set_wired(value);
  if (label == "airplane") return dispatcher.set_airplane_mode(value);
  if (label == "hotspot") return dispatcher.set_hotspot(value);
  return dispatcher.set_mobile_broadband(value);
}

std::string switched_text(std::string_view label, bool value) {
  if (label == "wifi") return value ? "Wi-Fi enabled." : "Wi-Fi disabled.";
  if (label == "wired") return value ? "Wired networking enabled." : "Wired networking disabled.";
  return fmt::format("{} {}.", label, value ? "enabled" : "disabled");
}

std::string change_failed_text(std::string_view label, std::string_view error) {
  if (label == "wifi") return fmt::format("Could not change Wi-Fi power: {}", error);
  if (label == "wired") return fmt::format("Could not change wired networking: {}", error);
  return fmt::format("Could not change {} state: {}", label, error);
}

// What a switch's change came to, said where the person looks for it: a window press of a radio
// has no request to answer it, so its failure is said in the pane (the hotspot's in its card); the
// Wi-Fi and wired switches always travel as requests, answered by the runner.
ChangeOutcome switch_outcome(const settings_app::WorkPlace& work, std::string_view label, bool value,
                             const Applied& applied, settings_app::OutcomeSlots& lines) {
  if (applied.done) return {true, switched_text(label, value)};
  if (!applied.tried) return {false, applied.done.error()};
  std::string text = change_failed_text(label, applied.done.error());
  if (label == "wifi" || label == "wired") {
    base::log::warn("network pane dispatch failed",
                    {.op = label == "wifi" ? "set_wifi" : "set_wired", .error = applied.done.error()});
    return {false, std::move(text)};
  }
  base::log::warn("radio action failed", {.op = label, .error = applied.done.error()});
  // Said while the radios, as the pane shown reads them, are not where the change was to take
  // them: a later reading that finds them there (another program switched them) takes it back.
  auto holds = [place = &work, flag = radio_flag(label), value] {
    const auto* shown = dynamic_cast<const NetworkPane*>(place->instance());
    return shown == nullptr || !shown->part(part::kRadios).read || shown->radio().*flag != value;
  };
  if (label == "hotspot") {
    lines.put(std::string(NetworkPane::kHotspotSlot), StatusLine::error(text), std::move(holds));
  } else {
    lines.keep(std::string(kStatusSlot), StatusLine::error(text), std::move(holds));
  }
  return {false, std::move(text)};
}

// Another change of the pane's that runs, in its words; the refresh and diagnostics requests change
// nothing and are left out.
std::optional<std::string> running_change_words(const settings_app::WorkPlace& work) {
  for (const std::string& key : work.ledger().running_keys()) {
    if (key == kRefreshRequestKey || key == kDiagnosticsRequestKey) continue;
    return work.ledger().words_of(key);
  }
  return std::nullopt;
}

// How long a refresh a request asked for waits, in all, for the pane's changes to end before it
// reads.
constexpr std::chrono::minutes kRefreshWaitLimit{2};
constexpr std::chrono::milliseconds kRefreshWaitStep{20};

// The lists, read while no change job of the pane's runs: a change that returned while they were
// read may not show in them, so they are read again. After the wait limit the last reading is
// taken as it is.
struct RequestReading {
  RefreshReading lists;
  std::uint64_t returned = 0;  // the change jobs that had returned when the lists were read
};

RequestReading read_between_changes(NetworkService& service, ChangeJobs& jobs) {
  const auto deadline = std::chrono::steady_clock::now() + kRefreshWaitLimit;
  for (;;) {
    while (jobs.running > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(kRefreshWaitStep);
    const std::uint64_t before = jobs.returned;
    RefreshReading lists = RefreshReading::read(service);
    const std::uint64_t after = jobs.returned;
    const bool quiet = jobs.running == 0 && before == after;
    if (quiet || std::chrono::steady_clock::now() >= deadline) return RequestReading{std::move(lists), after};
  }
}

// "Refreshing networks…" while the request's reading of `key` runs.
void say_reading(settings_app::WorkPlace& work, std::string_view key) {
  work.lines()->keep(std::string(kProgressSlot), StatusLine::info(std::string(kRefreshingText)),
                     [place = &work, key] { return place->running(key); });
}

void refuse(const settings_app::StatusCell& status, const std::string& key, std::string text) {
  (void)local_state::publish_outcome(status, key, false, std::move(text));
}

void perform_refresh(settings_app::WorkPlace& work, const settings_app::StatusCell& status, const std::string& key,
                     const NetworkProviders& providers) {
  // A reading taken while a change runs could show the state from before it, and a refresh that
  // waited for the change would hold the runner for every other pane's request as long as it takes.
  if (const auto running = running_change_words(work)) {
    std::string text = refresh_refused_text(*running);
    work.lines()->keep(std::string(kStatusSlot), StatusLine::info(text),
                       [place = &work] { return !place->ledger().idle(); });
    refuse(status, key, std::move(text));
    return;
  }
  auto jobs = work.kept<NetworkKept>().jobs;
  say_reading(work, kRefreshRequestKey);
  (void)work.change<NetworkPane>(
      std::string(kRefreshRequestKey),
      [service = providers.service, jobs]() -> std::expected<RequestReading, std::string> {
        return read_between_changes(*service, *jobs);
      },
      [place = &work, jobs](std::expected<RequestReading, std::string> read, NetworkPane* pane,
                            collab_doc::Document* doc) -> ChangeOutcome {
        RefreshReading lists = read ? std::move(read->lists) : RefreshReading::failed(read.error());
        const std::optional<std::string> failure = lists.first_failure();
        if (pane != nullptr && doc != nullptr) {
          // A change that returned since the lists were read, or runs, may not show in them: the
          // pane's parts are read again once the changes have ended instead.
          const bool current = read && place->ledger().idle() && jobs->running == 0 && jobs->returned == read->returned;
          pane->take_refresh(*doc, current ? std::optional(std::move(lists)) : std::nullopt);
        }
        if (failure) {
          base::log::warn("network reading failed", {.op = "refresh", .error = *failure});
          return {false, settings_app::unreadable_text(kDetailsWhat, *failure)};
        }
        return {true, "Network list refreshed."};
      },
      "the reading of the network lists");
  (void)work.wait(kRefreshRequestKey, key);
}

void perform_diagnostics(settings_app::WorkPlace& work, const std::string& key, const NetworkProviders& providers) {
  using Report = std::expected<os_actions::network::ConnectionDiagnostics, std::string>;
  say_reading(work, kDiagnosticsRequestKey);
  (void)work.change<NetworkPane>(
      std::string(kDiagnosticsRequestKey), [service = providers.service] { return service->connection_diagnostics(); },
      [lines = work.lines()](Report report, NetworkPane* pane, collab_doc::Document*) -> ChangeOutcome {
        if (!report) {
          std::string text = "Diagnostics unavailable: " + report.error();
          base::log::warn("network diagnostics failed", {.op = "diagnostics", .error = report.error()});
          lines->keep(std::string(kStatusSlot), StatusLine::error(text));
          return {false, std::move(text)};
        }
        if (pane != nullptr) pane->take_diagnostics(std::move(*report));
        return {true, "Network diagnostics completed."};
      },
      "the network diagnostics");
  (void)work.wait(kDiagnosticsRequestKey, key);
}

// The switch a request asks to change, and the value it asks; none for a refresh or diagnostics.
std::optional<std::pair<std::string_view, bool>> switch_asked(const NetworkOperation& operation) {
  using Op = NetworkOperation;
  return std::visit(
      [](const auto& v) -> std::optional<std::pair<std::string_view, bool>> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Op::SetWifiEnabled>) return std::pair{control::kWifiEnabled, v.enabled};
        if constexpr (std::is_same_v<V, Op::SetWiredEnabled>) return std::pair{control::kWiredEnabled, v.enabled};
        if constexpr (std::is_same_v<V, Op::SetAirplaneMode>) return std::pair{control::kAirplane, v.enabled};
        if constexpr (std::is_same_v<V, Op::SetHotspot>) return std::pair{control::kHotspot, v.enabled};
        if constexpr (std::is_same_v<V, Op::SetMobileBroadband>) return std::pair{control::kMobile, v.enabled};
        return std::nullopt;
      },
      operation.value);
}

}  // namespace

void change_switch(settings_app::WorkPlace& work, const NetworkProviders& providers, std::string_view control,
                   bool value, bool judged) {
  const Switch& row = switch_of(control);
  work.kept<NetworkKept>().asked.insert_or_assign(std::string(control), value);
  (void)work.change<NetworkPane>(
      std::string(control),
      counted(work,
              [service = providers.service, dispatcher = providers.dispatcher, label = row.label, value,
               judged]() -> AppliedResult {
                if (judged) {
                  auto now = read_switch(*service, label);
                  if (!now) return Applied{std::unexpected(now.error()), std::nullopt, false};
                  if (*now == value) return Applied{{}, std::nullopt};
                }
                auto done = call_switch(*dispatcher, label, value);
                if (!done) {
                  // A change that failed may still have changed something: the switch shows what is read now.
                  auto now = read_switch(*service, label);
                  return Applied{std::move(done), now ? std::optional<bool>(*now) : std::nullopt};
                }
                Applied made{{}, std::nullopt};
                // The radio that came on sees networks again; one switched off sees none.
                if (label == "wifi") {
                  if (auto wifi = service->list_wifi_networks()) made.networks = std::move(*wifi);
                }
                return made;
              }),
      [place = &work, lines = work.lines(), control = std::string(control), label = row.label, value](
          AppliedResult result, NetworkPane* pane, collab_doc::Document* doc) {
        const Applied made = applied(std::move(result));
        // A newer value asked meanwhile is the one the switch shows, and is carried out next.
        const bool newer_waits = place->queued(control);
        if (!newer_waits) place->kept<NetworkKept>().asked.erase(control);
        if (pane != nullptr && doc != nullptr) pane->take_switch(*doc, control, value, made, newer_waits);
        return switch_outcome(*place, label, value, made, *lines);
      },
      std::string(row.words));
}

void perform(const NetworkOperation& operation, settings_app::WorkPlace& work, const settings_app::StatusCell& status,
             const NetworkProviders& providers) {
  const std::string key = actions::network_operation_key(operation);
  // The runner marked the request running before it handed it over; one it no longer marks is stale.
  if (!local_state::get_status(status).is_running(key)) return;
  if (std::holds_alternative<NetworkOperation::Refresh>(operation.value)) return perform_refresh(work, status, key, providers);
  if (std::holds_alternative<NetworkOperation::RunDiagnostics>(operation.value)) {
    return perform_diagnostics(work, key, providers);
  }
  const auto asked = switch_asked(operation);
  if (!asked) return refuse(status, key, "the network request could not be carried out");
  const auto [control, value] = *asked;
  // A change of the same switch that goes where the request asks is its answer; one going the
  // other way would undo it once it ended, so the request is refused now, naming that change.
  if (work.running(control) || work.queued(control)) {
    const auto& kept = work.kept<NetworkKept>().asked;
    const auto last = kept.find(control);
    if (last != kept.end() && last->second == value && work.wait(control, key)) return;
    const std::string running = work.words_of(control).value_or(std::string(switch_of(control).words));
    return refuse(status, key, fmt::format("{} is still running", running));
  }
  work.lines()->keep(std::string(kStatusSlot), StatusLine::info(std::string(kCheckingText)),
                     [place = &work] { return !place->ledger().idle() || place->changing(); });
  change_switch(work, providers, control, value, /*judged=*/true);
  (void)work.wait(control, key);
}

// ---- what the shown instance takes -----------------------------------------------------------

void NetworkPane::take_switch(collab_doc::Document& doc, std::string_view control, bool value, const Applied& made,
                              bool newer_waits) {
  const std::optional<bool> now = made.done ? std::optional(value) : made.read_after;
  bool shown = value;
  if (control == control::kWifiEnabled) {
    if (now) m_wifi_applied = *now;
    if (made.networks) m_wifi = *made.networks;
    shown = m_wifi_applied;
  } else if (control == control::kWiredEnabled) {
    if (now) m_wired.enabled = *now;
    shown = m_wired.enabled;
  } else {
    bool& flag = m_radio.*radio_flag(switch_of(control).label);
    if (now) flag = *now;
    shown = flag;
  }
  if (!newer_waits) control_doc::put(doc, control, shown);
  request_rebuild();
}

void NetworkPane::take_refresh(collab_doc::Document& doc, std::optional<RefreshReading> reading) {
  // The parts not read are asked at once; those read are read again as after every change.
  parts().refresh_unread();
  if (!reading) return;
  // Meanwhile the lists the request read are drawn, over the values of parts already read, so
  // that its answer never comes before what it read is shown. A list it could not read leaves its
  // part as it was: the part's own reading says why.
  const auto read = [&](std::string_view id) { return part(id).read; };
  if (reading->wifi && read(part::kWifiNetworks)) m_wifi = std::move(*reading->wifi);
  if (reading->wired && read(part::kWired)) take_wired(doc, std::move(*reading->wired));
  if (reading->radio && read(part::kRadios)) take_radio(doc, *reading->radio);
  if (reading->connectivity && read(part::kConnectivity)) m_connectivity = *reading->connectivity;
  if (reading->profiles && read(part::kProfiles)) {
    take_profiles(doc, std::move(*reading->profiles), std::move(reading->settings));
  }
  if (reading->vpns && read(part::kVpns)) take_vpns(doc, std::move(*reading->vpns));
  if (reading->clients && read(part::kHotspotClients)) m_hotspot_clients = std::move(*reading->clients);
  request_rebuild();
}

}  // namespace panes::network
