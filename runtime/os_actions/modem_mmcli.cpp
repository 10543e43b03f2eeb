#include "os_actions/modem_mmcli.hpp"

#include <fmt/format.h>

#include "sim_device/access.hpp"

namespace os_actions::modem {
namespace {

using sim_device::Json;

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

std::string error_text(const bounded_command::Result& out) {
  if (!out) return out.error().text();
  std::string text;
  for (char c : out->stderr_bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u == '\n' || u == '\r' || u == '\t') {
      if (!text.empty() && text.back() != ' ') text.push_back(' ');
    } else if (u >= 0x20 && u != 0x7f) {
      text.push_back(c);
    }
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.empty() ? fmt::format("mmcli failed (exit status {})", out->status.code) : text;
}

}  // namespace

MmcliModem::MmcliModem(network::CommandRunner run)
    : m_run(run ? std::move(run) : network::c_locale_runner()) {}

std::expected<std::string, std::string> MmcliModem::mmcli(std::vector<std::string> args) {
  auto out = m_run(kMmcli, args, nullptr, network::kNmcliReadTimeout);
  if (!out || !out->status.success()) return std::unexpected(error_text(out));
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
  if (list == modems->end() || !list->is_array()) return out;
  for (const Json& path : *list) {
    if (!path.is_string()) continue;
    auto shown = mmcli({"-J", "-m", path.get<std::string>()});
    if (!shown) return std::unexpected(shown.error());
    auto modem = parse(*shown);
    if (!modem) return std::unexpected(modem.error());
    const std::string sim_path = text_at(*modem, {"modem", "generic", "sim"});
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
    out.push_back(MobileSim{
        .unlock_target = sim_path,
        .label = iccid.size() >= 4 ? fmt::format("{} \u00b7 \u2026{}", operator_name, iccid.substr(iccid.size() - 4))
                                   : operator_name,
        .state = lock == "sim-pin" ? "locked" : lock.starts_with("sim-puk") ? "blocked" : "unlocked",
    });
  }
  return out;
}

std::expected<void, std::string> MmcliModem::unlock_mobile_sim_on(std::string_view, const base::SecretBuffer&) {
  return std::unexpected(std::string(kUnlockUnavailable));
}

}  // namespace os_actions::modem
