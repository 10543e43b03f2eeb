/*
 * Talks to ModemManager in two ways: SIMs are read by running mmcli and parsing its JSON, while
 * the PIN goes out as one D-Bus call. A listing asks mmcli for the modem paths, then for each
 * modem and the SIM it names, and joins the answers into one entry. An unlock repeats that listing
 * first and hands over the PIN only when the target is in it. The command runner and the PIN
 * sender can both be replaced through the constructor.
 */
#include "os_actions/modem_mmcli.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/interface_thread.hpp"
#include "base/zeroing_allocator.hpp"

#include "os_actions/command_error.hpp"
#include "sim_device/access.hpp"

namespace os_actions::modem {
namespace {

using sim_device::Json;

// Walks down one key at a time and gives an empty string when a step is missing or the value at
// the end is not a string. The placeholder "--" counts as empty too, so callers need only one test
// for a missing value.
std::string text_at(const Json& json, std::initializer_list<const char*> keys) {
  const Json* at = &json;
  for (const char* key : keys) {
    if (!at->is_object()) return {};
    auto it = at->find(key);
    if (it == at->end()) return {};
    at = &*it;
  }
  if (!at->is_string()) return {};
  auto text = at->get<std::string>();
  return text == "--" ? std::string() : text;
}

}  // namespace

std::expected<void, std::string> send_pin(const std::string& bus_address, const std::string& sim_path,
                                         const base::SecretBuffer& pin, std::chrono::milliseconds timeout) {
  base::interface_thread::refuse_wait("os_actions::send_pin (a system bus call)");
  const auto failure = [](std::string_view what, int r) {
    return std::unexpected(fmt::format("{}: {}", what, std::strerror(-r)));
  };
  const bool nul = pin.with_text([](std::string_view t) { return t.find('\0') != std::string_view::npos; });
  // The PIN is appended below as a C string, so a NUL after its second digit would send just two
  // digits, and that wrong PIN could cost an attempt.
  if (nul || pin.is_empty()) return std::unexpected(std::string("the PIN is not valid"));
  sd_bus* bus = nullptr;
  int r = 0;
  if (bus_address.empty()) {
    r = sd_bus_open_system(&bus);
  } else {
    r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, bus_address.c_str());
    // Makes the connection say Hello to the bus daemon, which a bus built by hand does not do
    // unless told; it has to be set before the start.
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
  }
  if (r < 0) {
    sd_bus_unref(bus);
    return failure("could not reach the system bus", r);
  }
  sd_bus_message* call = nullptr;
  r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.ModemManager1", sim_path.c_str(),
                                     "org.freedesktop.ModemManager1.Sim", "SendPin");
  // Marked before the PIN goes in, so the message is already sensitive if the append fails and it
  // is freed early.
  if (r >= 0) r = sd_bus_message_sensitive(call);
  if (r >= 0) {
    std::vector<char, base::ZeroingAllocator<char>> text;
    pin.with_text([&](std::string_view t) {
      // Room for the terminator is taken up front, so push_back does not reallocate and move the
      // PIN to a second block: four digits reserve five bytes.
      text.reserve(t.size() + 1);
      text.assign(t.begin(), t.end());
    });
    text.push_back('\0');
    r = sd_bus_message_append_basic(call, 's', text.data());
    std::fill(text.begin(), text.end(), '\0');
  }
  if (r < 0) {
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
    return failure("could not build the unlock request", r);
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // sd-bus counts in microseconds: the default 20,000 ms becomes 20,000,000.
  r = sd_bus_call(bus, call, static_cast<std::uint64_t>(timeout.count()) * 1000, &error, &reply);
  std::expected<void, std::string> out;
  if (r < 0) {
    // The service's own message comes first, then the error's name, then the errno text. Each is
    // copied into a string because error is freed below.
    out = std::unexpected(error.message && *error.message ? std::string(error.message)
                          : error.name                    ? std::string(error.name)
                                                          : fmt::format("the unlock failed: {}", std::strerror(-r)));
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  sd_bus_flush_close_unref(bus);
  return out;
}

MmcliModem::MmcliModem(network::CommandRunner run, PinSender send)
    : m_run(run ? std::move(run) : network::c_locale_runner()),
      m_send(send ? std::move(send) : [](const std::string& path, const base::SecretBuffer& pin) {
        return send_pin("", path, pin);
      }) {}

std::expected<std::string, std::string> MmcliModem::mmcli(std::vector<std::string> args) {
  auto out = m_run(kMmcli, args, nullptr, network::kNmcliReadTimeout);
  if (!out || !out->status.success()) return std::unexpected(command_error_text(kMmcli, out));
  return std::move(out->stdout_bytes);
}

std::expected<std::vector<MobileSim>, std::string> MmcliModem::list_mobile_sims() {
  const auto parse = [](const std::string& text) -> std::expected<Json, std::string> {
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::unexpected(std::string("ModemManager gave an unreadable answer"));
    return json;
  };
  auto listed = mmcli({"-J", "-L"});
  if (!listed) return std::unexpected(listed.error());
  auto modems = parse(*listed);
  if (!modems) return std::unexpected(modems.error());
  std::vector<MobileSim> out;
  auto list = modems->find("modem-list");
  // An answer without a modem list means no SIMs, not a failure.
  if (list == modems->end() || !list->is_array()) return out;
  for (const Json& path : *list) {
    if (!path.is_string()) continue;
    auto shown = mmcli({"-J", "-m", path.get<std::string>()});
    // One modem that cannot be read fails the whole listing, and the SIMs gathered so far are
    // dropped.
    if (!shown) return std::unexpected(shown.error());
    auto modem = parse(*shown);
    if (!modem) return std::unexpected(modem.error());
    const std::string sim_path = text_at(*modem, {"modem", "generic", "sim"});
    // "/" is the D-Bus path for "no object", so such a modem has no SIM to show.
    if (sim_path.empty() || sim_path == "/") continue;
    auto sim_shown = mmcli({"-J", "-i", sim_path});
    if (!sim_shown) return std::unexpected(sim_shown.error());
    auto sim = parse(*sim_shown);
    if (!sim) return std::unexpected(sim.error());
    std::string operator_name = text_at(*sim, {"sim", "properties", "operator-name"});
    if (operator_name.empty()) operator_name = text_at(*modem, {"modem", "3gpp", "operator-name"});
    if (operator_name.empty()) operator_name = "SIM";
    const std::string iccid = text_at(*sim, {"sim", "properties", "iccid"});
    const std::string lock = text_at(*modem, {"modem", "generic", "unlock-required"});
    // The label ends in the last four characters of the ICCID, so one ending in 4567 shows as the
    // operator, a dot and "…4567"; a shorter ICCID is left out. A lock that is neither the PIN nor
    // a PUK, an empty one included, reads as unlocked.
    out.push_back(MobileSim{
        .unlock_target = sim_path,
        .label = iccid.size() >= 4 ? fmt::format("{} \u00b7 \u2026{}", operator_name, iccid.substr(iccid.size() - 4))
                                   : operator_name,
        .state = lock == "sim-pin" ? "locked" : lock.starts_with("sim-puk") ? "blocked" : "unlocked",
    });
  }
  return out;
}

std::expected<void, std::string> MmcliModem::unlock_mobile_sim_on(std::string_view unlock_target,
                                                                  const base::SecretBuffer& pin) {
  // Listing again means a path that has gone since the caller saw it is refused before the PIN is
  // sent.
  auto sims = list_mobile_sims();
  if (!sims) return std::unexpected(sims.error());
  auto it = std::ranges::find_if(*sims, [&](const MobileSim& s) { return s.unlock_target == unlock_target; });
  if (it == sims->end()) return std::unexpected(fmt::format("no SIM {}", unlock_target));
  return m_send(it->unlock_target, pin);
}

}  // namespace os_actions::modem
