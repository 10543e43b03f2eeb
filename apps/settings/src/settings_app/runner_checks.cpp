// The checks of the kinds the runner hands to a pane: each request is compared with the live
// device state, and labels with the fixed lists the panes offer, exactly (case included).
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "panes/bluetooth/bluetooth_section.hpp"
#include "panes/users/users_section.hpp"
#include "lib/live_output.hpp"
#include "panes/printers/printer_listing.hpp"
#include "media/audio.hpp"
#include "os_actions/battery.hpp"
#include "os_actions/bluez.hpp"
#include "os_actions/printing.hpp"
#include "panes/updates/updates_section.hpp"
#include "panes/display/display_labels.hpp"
#include "panes/power/power_labels.hpp"
#include "pane_support/backend_choice.hpp"
#include "settings_app/runner_steps.hpp"
#include "settings_store/hardware/display_snapshot.hpp"

namespace settings_app::runner_steps {
namespace {

using Refusal = std::unexpected<std::string>;

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

Check require(bool ok, std::string_view message) {
  if (ok) return {};
  return Refusal(std::string(message));
}

// Finite and from 0 to 1 inclusive (NaN fails both comparisons).
bool unit_interval(double value) { return std::isfinite(value) && value >= 0.0 && value <= 1.0; }

// A label of one of the tables the sections and panes offer.
template <class Table>
bool labelled(const Table& table, std::string_view value) {
  return std::any_of(table.begin(), table.end(), [value](const auto& entry) { return entry.label == value; });
}
constexpr std::size_t kMaxLayoutLabelBytes = 160;
constexpr std::string_view kColourProfileGone = "colour profile is no longer available for that output";
constexpr std::string_view kModeGone = "display mode is no longer supported by that output";
constexpr std::string_view kQueueGone = "printer queue is no longer available";
constexpr std::string_view kUserGone = "user account is no longer available";

// A colour-profile label the Displays section offers for the output.
bool offered_profile_label(const settings_store::hardware::OutputDescriptor& output, std::string_view label) {
  const auto offered = panes::display::profile_labels(output, panes::display::kMaxProfileChoices);
  return std::find(offered.begin(), offered.end(), label) != offered.end();
}

}  // namespace

// A request whose part's service is absent was refused before it was decoded.
Check check(const RunnerSystem&, const records::UpdateOperation& operation) {
  if (const auto* set = std::get_if<records::UpdateOperation::SetSchedule>(&operation.value)) {
    return require(one_of(actions::kUpdateSchedules, set->schedule), "unsupported update schedule");
  }
  return {};
}

Check check(const RunnerSystem&, const records::PowerOperation& operation) {
  using Op = records::PowerOperation;
  return std::visit(
      [](const auto& v) -> Check {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Op::SetChargeLimit>) {
          const auto capability = os_actions::battery::charge_capability();
          return require(capability && capability->supports(v.percent),
                         "battery charge-cap control is unavailable on this device");
        } else if constexpr (std::is_same_v<V, Op::SetProfile>) {
          // The rest of Power stands without the profile service; its profiles do not.
          if (backend_choice::unavailable_reason(backend_choice::Backend::power)) {
            return Refusal(std::string(panes::power::kProfilesUnavailable));
          }
          return require(one_of(panes::power::kProfileLabels, v.profile), "unsupported power profile");
        } else if constexpr (std::is_same_v<V, Op::SetBlankTimeout>) {
          return require(labelled(panes::power::kScreenDelays, v.label), "unsupported screen blank timeout");
        } else if constexpr (std::is_same_v<V, Op::SetLockTimeout>) {
          return require(labelled(panes::power::kScreenDelays, v.label), "unsupported automatic lock timeout");
        } else if constexpr (std::is_same_v<V, Op::SetSuspendTimeout>) {
          if (!labelled(panes::power::kSuspendDelays, v.label)) {
            return Refusal(std::string("unsupported suspend timeout"));
          }
          return require(one_of(panes::power::kSuspendSlots, v.profile), "unsupported power profile timeout");
        } else if constexpr (std::is_same_v<V, Op::SetLidAction> || std::is_same_v<V, Op::SetPowerKeyAction> ||
                             std::is_same_v<V, Op::SetCriticalAction>) {
          return require(one_of(panes::power::kActionLabels, v.action), "unsupported power action");
        } else {
          return {};
        }
      },
      operation.value);
}

// Whether a wired device exists is judged by the Network pane on a fresh reading on its worker;
// asking the network service here would hold up the UI thread as long as the service hangs.
Check check(const RunnerSystem&, const records::NetworkOperation&) { return {}; }

static Check check_bluetooth_request(const records::BluetoothOperation& operation);

Check check(const RunnerSystem&, const records::BluetoothOperation& operation) {
  auto checked = check_bluetooth_request(operation);
  // A refusal may come from a list older than the change it names: the next check reads anew.
  if (!checked) actions::prefetch_bluetooth_devices();
  return checked;
}

static Check check_bluetooth_request(const records::BluetoothOperation& operation) {
  using Op = records::BluetoothOperation;
  enum class Need { pair, connect, disconnect, forget };
  std::string_view path;
  Need need{};
  if (const auto* v = std::get_if<Op::Pair>(&operation.value)) {
    path = v->path, need = Need::pair;
  } else if (const auto* v = std::get_if<Op::Connect>(&operation.value)) {
    path = v->path, need = Need::connect;
  } else if (const auto* v = std::get_if<Op::Disconnect>(&operation.value)) {
    path = v->path, need = Need::disconnect;
  } else if (const auto* v = std::get_if<Op::Forget>(&operation.value)) {
    path = v->path, need = Need::forget;
  } else {
    // Power, discovery and refresh are judged by the pane on a reading its worker takes after
    // the request arrived: nothing read here could be fresher, and reading here would hold up the
    // UI thread as long as the service hangs.
    return {};
  }
  // The last list read, as the section publishes it: a Bluetooth service that hangs does not hold
  // up the program.
  auto devices = actions::bluetooth_device_list();
  if (!devices) return Refusal(std::move(devices.error()));
  auto device = std::find_if(devices->begin(), devices->end(), [&](const auto& d) { return d.path == path; });
  if (device == devices->end()) return Refusal(std::string("Bluetooth device is no longer available"));
  bool allowed = false;
  switch (need) {
    case Need::pair: allowed = !device->paired; break;
    case Need::connect: allowed = device->paired && !device->connected; break;
    case Need::disconnect: allowed = device->connected; break;
    case Need::forget: allowed = device->paired; break;
  }
  return require(allowed, "Bluetooth device state changed; refresh and try again");
}

Check check(const RunnerSystem&, const records::StorageOperation&) { return {}; }

Check check(const RunnerSystem&, const records::AudioOperation& operation) {
  using Op = records::AudioOperation;
  const media::audio::AudioGraph graph = media::audio::enumerate();
  return std::visit(
      [&graph](const auto& v) -> Check {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Op::SetOutputVolume>) {
          return require(unit_interval(v.value), "output volume must be between 0 and 1");
        } else if constexpr (std::is_same_v<V, Op::SetInputVolume>) {
          return require(unit_interval(v.value), "input volume must be between 0 and 1");
        } else if constexpr (std::is_same_v<V, Op::SetBalance>) {
          return require(unit_interval(v.value), "output balance must be between 0 and 1");
        } else if constexpr (std::is_same_v<V, Op::SetStreamVolume>) {
          if (!unit_interval(v.value)) return Refusal(std::string("stream volume must be between 0 and 1"));
          return require(graph.stream(v.stream_id) != nullptr, "audio stream is no longer available");
        } else if constexpr (std::is_same_v<V, Op::SetStreamMuted>) {
          return require(graph.stream(v.stream_id) != nullptr, "audio stream is no longer available");
        } else if constexpr (std::is_same_v<V, Op::SetDeviceProfile>) {
          const auto* device = graph.device_by_id(v.device_id);
          if (!device || device->profiles.empty()) return Refusal(std::string("audio hardware is no longer available"));
          const auto* profile = device->profile(v.profile_index);
          return require(profile && profile->available, "audio profile is no longer available");
        } else if constexpr (std::is_same_v<V, Op::RouteStream>) {
          const auto* stream = v.playback ? graph.playback_stream(v.stream_id) : graph.recording_stream(v.stream_id);
          if (!stream) return Refusal(std::string("audio stream is no longer available"));
          if (!v.device_id) return {};
          const auto* target = v.playback ? graph.sink_by_id(*v.device_id) : graph.source_by_id(*v.device_id);
          return require(target != nullptr, "audio route is no longer available");
        } else if constexpr (std::is_same_v<V, Op::SelectOutput>) {
          return require(graph.sink_by_id(v.device_id) != nullptr, "audio output device is no longer available");
        } else if constexpr (std::is_same_v<V, Op::SelectInput>) {
          return require(graph.source_by_id(v.device_id) != nullptr, "audio input device is no longer available");
        } else if constexpr (std::is_same_v<V, Op::RoutePlayback>) {
          if (!graph.playback_stream(v.stream_id)) return Refusal(std::string("playback stream is no longer available"));
          return require(graph.sink_by_id(v.device_id) != nullptr, "audio output device is no longer available");
        } else if constexpr (std::is_same_v<V, Op::RouteRecording>) {
          if (!graph.recording_stream(v.stream_id)) {
            return Refusal(std::string("recording stream is no longer available"));
          }
          return require(graph.source_by_id(v.device_id) != nullptr, "audio input device is no longer available");
        } else {
          return {};
        }
      },
      operation.value);
}

Check check(const RunnerSystem&, const records::DisplayOperation& operation) {
  using Op = records::DisplayOperation;
  using settings_store::hardware::DisplayHardwareSnapshot;
  using settings_store::hardware::OutputDescriptor;
  const auto snapshot = DisplayHardwareSnapshot::load();
  // Per-output requests are judged only against live capabilities.
  const DisplayHardwareSnapshot* live = snapshot && snapshot->live_capabilities ? &*snapshot : nullptr;
  auto output_named = [live](std::string_view connector) {
    return settings_app::live_output_named(
        live, connector, [](const DisplayHardwareSnapshot& s) -> const auto& { return s.outputs; },
        [](const OutputDescriptor& o) -> const std::string& { return o.connector; });
  };
  return std::visit(
      [&](const auto& v) -> Check {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Op::SetBrightness>) {
          return require(unit_interval(v.value), "display brightness must be between 0 and 1");
        } else if constexpr (std::is_same_v<V, Op::SetNightLightTemperature>) {
          return require(labelled(panes::display::kNightLightLabels, v.label), "unsupported Night Light warmth");
        } else if constexpr (std::is_same_v<V, Op::SetScale>) {
          return require(labelled(panes::display::kScaleLabels, v.label), "unsupported display scale");
        } else if constexpr (std::is_same_v<V, Op::SetAutoBrightness> || std::is_same_v<V, Op::SetNightLight> ||
                             std::is_same_v<V, Op::Apply> || std::is_same_v<V, Op::Confirm> ||
                             std::is_same_v<V, Op::Revert>) {
          return {};
        } else {
          auto output = output_named(v.connector);
          if (!output) return Refusal(std::move(output.error()));
          if constexpr (std::is_same_v<V, Op::SetOutputScale>) {
            return require(labelled(panes::display::kScaleLabels, v.label), "unsupported output scale");
          } else if constexpr (std::is_same_v<V, Op::SetPosition>) {
            return require(v.label.size() <= kMaxLayoutLabelBytes, "display position label is too long");
          } else if constexpr (std::is_same_v<V, Op::SetMirror>) {
            return require(v.label.size() <= kMaxLayoutLabelBytes, "display mirror label is too long");
          } else if constexpr (std::is_same_v<V, Op::SetModeLabel>) {
            return require(output->mode_by_label(v.label) != nullptr, kModeGone);
          } else if constexpr (std::is_same_v<V, Op::SetMode>) {
            return require(output->supports_mode(v.mode), kModeGone);
          } else if constexpr (std::is_same_v<V, Op::SetTransformLabel>) {
            return require(one_of(panes::display::kTransformLabels, v.label), "unsupported display orientation");
          } else if constexpr (std::is_same_v<V, Op::SetColorProfileLabel>) {
            return require(offered_profile_label(*output, v.label), kColourProfileGone);
          } else if constexpr (std::is_same_v<V, Op::SetColorProfile>) {
            return require(!v.profile || output->has_color_profile(*v.profile), kColourProfileGone);
          } else if constexpr (std::is_same_v<V, Op::SetHdr>) {
            return require(output->hdr_available, "HDR is not available for that output");
          } else if constexpr (std::is_same_v<V, Op::SetVrr>) {
            return require(output->vrr_available, "variable refresh rate is not available for that output");
          } else {
            // SetPrimary, SetEnabled, SetTransform: the output exists.
            return {};
          }
        }
      },
      operation.value);
}

static Check check_printer_request(const printer_listing::Listing& listing, const records::PrinterOperation& operation);

// The lists are the last a worker read: the check runs on the UI thread.
Check check(const RunnerSystem&, const records::PrinterOperation& operation) {
  auto checked = check_printer_request(printer_listing::last(), operation);
  // A refusal may come from lists older than the change it names: the next check reads anew.
  if (!checked) printer_listing::process_cache().refresh();
  return checked;
}

static Check check_printer_request(const printer_listing::Listing& listing, const records::PrinterOperation& operation) {
  using Op = records::PrinterOperation;
  auto queue_named = [&](std::string_view name) -> std::optional<os_actions::printing::PrintQueue> {
    for (auto& queue : listing.queues) {
      if (queue.name == name) return queue;
    }
    return std::nullopt;
  };
  auto job_listed = [&](std::string_view id) {
    return std::any_of(listing.jobs.begin(), listing.jobs.end(), [&](const auto& job) { return job.id == id; });
  };
  return std::visit(
      [&](const auto& v) -> Check {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Op::SetDefault> || std::is_same_v<V, Op::Remove>) {
          return require(queue_named(v.name).has_value(), kQueueGone);
        } else if constexpr (std::is_same_v<V, Op::SetEnabled>) {
          auto queue = queue_named(v.name);
          if (!queue) return Refusal(std::string(kQueueGone));
          return require(queue->is_stopped() == v.enabled, "printer queue state changed; refresh and try again");
        } else if constexpr (std::is_same_v<V, Op::CancelJob> || std::is_same_v<V, Op::RetryJob>) {
          return require(job_listed(v.id), "print job is no longer available");
        } else {
          return {};
        }
      },
      operation.value);
}

// User requests name a login account of this machine; removing the signed-in account is never
// accepted, whoever asks.
static Check check_user_request(const RunnerSystem& system, const records::UserOperation& operation) {
  const std::string& user = std::visit([](const auto& v) -> const std::string& { return v.username; }, operation.value);
  const bool removal = std::holds_alternative<records::UserOperation::Remove>(operation.value);
  if (system.passwd_file) {
    std::ifstream file(*system.passwd_file);
    std::stringstream text;
    text << file.rdbuf();
    // The same reading as the Users section's, without asking for automatic login: the check
    // runs no command.
    const auto accounts = panes::users::parse_login_accounts(text.str(), "", std::nullopt, nullptr);
    if (std::none_of(accounts.begin(), accounts.end(),
                     [&](const panes::users::LoginAccount& a) { return a.user_name == user; })) {
      return Refusal(std::string(kUserGone));
    }
    if (removal && system.signed_in_user() == user) return Refusal(std::string(kUserGone));
    return {};
  }
  // The last list read, as the Users section publishes it: a users service that hangs (the
  // accounts daemon on a frozen bus) does not hold up the program.
  auto accounts = actions::last_login_accounts();
  if (!accounts) return Refusal(std::move(accounts.error()));
  const auto account = std::find_if(accounts->begin(), accounts->end(),
                                    [&](const panes::users::LoginAccount& a) { return a.user_name == user; });
  if (account == accounts->end() || (removal && account->signed_in)) return Refusal(std::string(kUserGone));
  return {};
}

Check check(const RunnerSystem& system, const records::UserOperation& operation) {
  auto checked = check_user_request(system, operation);
  // A refusal may come from a list older than the account it names: the next check reads anew.
  if (!checked && !system.passwd_file) actions::prefetch_login_accounts();
  return checked;
}

Check check(const RunnerSystem&, const records::AgentModelOperation&) { return {}; }
Check check(const RunnerSystem&, const records::DeviceMeshOperation&) { return {}; }

}  // namespace settings_app::runner_steps
