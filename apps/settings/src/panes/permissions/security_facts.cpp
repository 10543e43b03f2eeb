// The device's security facts: whether the root file system sits on an encrypted mapping,
// whether Secure Boot is on, and which firewall is active. Each fact degrades on its own to a
// label; nothing is logged and no failure stops the pane.
#include <array>
#include <chrono>
#include <fstream>
#include <system_error>

#include "base/bounded_command.hpp"
#include "base/programs.hpp"
#include "base/text.hpp"
#include "panes/permissions/privacy_pane.hpp"

namespace panes::permissions {
namespace {

constexpr std::chrono::milliseconds kCommandTimeout{5000};
constexpr std::size_t kOutputCap = 1024 * 1024;
constexpr std::string_view kSecureBootPrefix = "SecureBoot-";
// The variable is a four-byte attribute word followed by its one-byte value; nothing beyond
// that is needed, so a larger file is not read whole.
constexpr std::size_t kVariableReadLimit = 4096;
constexpr std::size_t kAttributeBytes = 4;

}  // namespace

std::optional<std::string> run_status_command(std::string_view program, const std::vector<std::string>& args) {
  auto out = bounded_command::run(programs::path(program), args, std::nullopt, kOutputCap, kCommandTimeout);
  if (!out || !out->status.success()) return std::nullopt;
  const std::string decoded = base::text::decode_utf8_lossy(out->stdout_bytes);
  return std::string(base::text::trim(decoded));
}

std::optional<std::filesystem::path> secure_boot_state(const std::filesystem::path& efivars) {
  std::error_code ec;
  std::filesystem::directory_iterator it(efivars, ec);
  if (ec) return std::nullopt;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = base::text::decode_utf8_lossy(it->path().filename().string());
    if (name.starts_with(kSecureBootPrefix)) return it->path();
  }
  return std::nullopt;
}

std::string_view disk_encryption_label(const StatusRunner& run) {
  // --nofsroot: a btrfs subvolume or a bind mount is otherwise printed as "device[/path]", which
  // lsblk refuses as no block device.
  auto source = run("findmnt", {"-nvo", "SOURCE", "/"});
  // A findmnt that still adds the path within the file system: the device is what comes before it.
  if (source && source->ends_with(']')) {
    // The path may itself hold brackets; a device name does not.
    if (const std::size_t open = source->find('['); open != std::string::npos) source->resize(open);
  }
  // A source lsblk would take for one of its options cannot name the root device.
  if (!source || source->empty() || source->front() == '-') return label::kUnavailable;
  const auto types = run("lsblk", {"-s", "-n", "-o", "TYPE", *source});
  if (!types) return label::kUnavailable;
  std::string_view rest = *types;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (base::text::trim(rest.substr(0, end)) == "crypt") return label::kEncrypted;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return label::kNotEncrypted;
}

std::string_view secure_boot_label(const std::filesystem::path& efivars) {
  std::error_code ec;
  std::filesystem::directory_iterator listing(efivars, ec);
  if (ec) return label::kUnavailable;
  const auto variable = secure_boot_state(efivars);
  if (!variable) return label::kDisabled;
  std::ifstream in(*variable, std::ios::binary);
  if (!in) return label::kUnavailable;
  std::array<char, kVariableReadLimit> bytes{};
  in.read(bytes.data(), bytes.size());
  if (in.bad()) return label::kUnavailable;
  const auto read = static_cast<std::size_t>(in.gcount());
  if (read <= kAttributeBytes) return label::kUnavailable;
  return bytes[kAttributeBytes] == 1 ? label::kEnabled : label::kDisabled;
}

std::string_view firewall_label(const StatusRunner& run) {
  if (run("firewall-cmd", {"--state"}) == std::optional<std::string>("running")) return label::kFirewalld;
  const auto rules = run("nft", {"list", "ruleset"});
  if (!rules) return label::kUnavailable;
  return rules->empty() ? label::kNotActive : label::kNftables;
}

SecurityFacts gather_security_facts(const StatusRunner& run, const std::filesystem::path& efivars) {
  SecurityFacts facts;
  facts.disk_encryption = disk_encryption_label(run);
  facts.secure_boot = secure_boot_label(efivars);
  facts.firewall = firewall_label(run);
  return facts;
}

}  // namespace panes::permissions
