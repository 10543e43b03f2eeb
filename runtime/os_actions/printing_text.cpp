// Outside text of the printing service made into data: queue names derived from advertised
// names, device URIs, job ids, and the listings of ippfind and scanimage.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>

#include <fmt/format.h>

#include "base/bounded_command.hpp"
#include "base/programs.hpp"
#include "base/text.hpp"
#include "os_actions/printing.hpp"

namespace os_actions::printing {
namespace {

std::string_view without_scheme(std::string_view uri) {
  const std::size_t colon = uri.find("://");
  return colon == std::string_view::npos ? uri : uri.substr(colon + 3);
}

constexpr std::size_t kMaxQueueName = 127;

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace

std::string queue_name_for(std::string_view advertised) {
  std::string out;
  for (char c : advertised) {
    // Letters, digits, "-" and "." are safe in a queue name, in a URI path and on a command line;
    // everything else (space, "/", "#", quotes, control and non-ASCII bytes) becomes one "_".
    const bool keep = ascii_alnum(c) || c == '-' || c == '.';
    if (keep) {
      out.push_back(c);
    } else if (out.empty() || out.back() != '_') {
      out.push_back('_');
    }
  }
  while (!out.empty() && (out.front() == '-' || out.front() == '_')) out.erase(out.begin());
  while (!out.empty() && out.back() == '_') out.pop_back();
  if (out.size() > kMaxQueueName) out.resize(kMaxQueueName);
  if (out.empty()) out = "Printer";
  return out;
}

bool is_driverless_uri(std::string_view identifier) {
  constexpr std::array<std::string_view, 3> kSchemes = {"ipp://", "ipps://", "dnssd://"};
  const bool scheme_ok = std::any_of(kSchemes.begin(), kSchemes.end(), [&](std::string_view s) {
    return identifier.size() > s.size() && identifier.starts_with(s);
  });
  if (!scheme_ok || identifier.size() > 1024) return false;
  return std::none_of(identifier.begin(), identifier.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b == 0x7f;
  });
}

std::optional<std::uint32_t> parse_job_number(std::string_view id) {
  const std::size_t dash = id.rfind('-');
  std::string_view digits = dash == std::string_view::npos ? id : id.substr(dash + 1);
  if (dash == 0) return std::nullopt;
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size() || value == 0) return std::nullopt;
  return value;
}

std::vector<DiscoveredPrinter> parse_ippfind(std::string_view output) {
  std::vector<DiscoveredPrinter> out;
  for (std::string_view line : split(output, '\n')) {
    line = base::text::trim_ascii_back(line, " \r");
    if (line.empty()) continue;
    auto fields = split(line, '\t');
    if (fields.size() < 2 || !is_driverless_uri(fields[0]) || fields[1].empty()) continue;
    DiscoveredPrinter printer{.identifier = std::string(fields[0]), .name = std::string(fields[1])};
    if (fields.size() > 2 && !fields[2].empty()) printer.model = std::string(fields[2]);
    // A printer that offers both IPP and IPP over TLS is found once per service; it is one printer
    // to a person, reached by the TLS address.
    const auto same = std::find_if(out.begin(), out.end(), [&](const DiscoveredPrinter& p) {
      return p.identifier == printer.identifier ||
             (p.name == printer.name && without_scheme(p.identifier) == without_scheme(printer.identifier));
    });
    if (same == out.end()) {
      out.push_back(std::move(printer));
    } else if (printer.identifier.starts_with("ipps://")) {
      *same = std::move(printer);
    }
  }
  return out;
}

std::vector<Scanner> parse_scanimage_list(std::string_view output) {
  constexpr std::string_view kDevice = "device `";
  constexpr std::string_view kIsA = "' is a ";
  std::vector<Scanner> out;
  for (std::string_view line : split(output, '\n')) {
    line = base::text::trim_ascii_back(line, " \r");
    if (!line.starts_with(kDevice)) continue;
    line.remove_prefix(kDevice.size());
    const std::size_t at = line.rfind(kIsA);
    if (at == std::string_view::npos || at == 0) continue;
    std::string_view title = line.substr(at + kIsA.size());
    if (title.empty()) continue;
    out.push_back(Scanner{.title = std::string(title), .detail = std::string(line.substr(0, at))});
  }
  return out;
}

std::vector<std::string> ippfind_argv(int seconds) {
  // printf is run by ippfind itself, one argv per printer found; no shell reads the fields.
  return {"-T",           std::to_string(seconds), "_ipp._tcp",       "_ipps._tcp",  "--exec",
          "/usr/bin/printf", "%s\t%s\t%s\n", "{service_uri}", "{service_name}", "{txt_ty}", ";"};
}

std::expected<std::vector<DiscoveredPrinter>, std::string> discover_with_ippfind() {
  constexpr int kSearchSeconds = 4;
  auto run = bounded_command::run(programs::path("ippfind"), ippfind_argv(kSearchSeconds), std::nullopt, 256 * 1024,
                                  std::chrono::seconds(kSearchSeconds + 6));
  if (!run) return std::unexpected("printer discovery failed: " + run.error().text());
  // ippfind exits 1 when it found nothing; that is an empty result, not a failure.
  if (run->status.signal == 0 && run->status.code == 1) return std::vector<DiscoveredPrinter>{};
  if (!run->status.success()) {
    std::string text(base::text::trim_ascii_back(split(run->stderr_bytes, '\n').front(), " \r"));
    if (text.empty()) text = "ippfind exited with status " + std::to_string(run->status.code);
    return std::unexpected("printer discovery failed: " + text);
  }
  return parse_ippfind(run->stdout_bytes);
}

std::expected<std::vector<Scanner>, std::string> scanners_from_scanimage() {
  constexpr std::string_view kName = "scanimage";
  const std::string program = programs::path(kName);
  auto run = bounded_command::run(program, {"-L"}, std::nullopt, 256 * 1024, std::chrono::seconds(15));
  if (!run) {
    // A machine without SANE has no scanners; that is not a failure to show.
    if (run.error().kind() == bounded_command::Error::Kind::start_failed && !std::filesystem::exists(program)) {
      return std::vector<Scanner>{};
    }
    // The person reads the program's name, not where it is installed.
    std::string text = run.error().text();
    if (text.starts_with(program)) text.replace(0, program.size(), kName);
    return std::unexpected(std::move(text));
  }
  if (!run->status.success()) {
    std::string text(base::text::trim_ascii_back(split(run->stderr_bytes, '\n').front(), " \r"));
    if (text.empty()) text = fmt::format("{} exited with status {}", kName, run->status.code);
    return std::unexpected(std::move(text));
  }
  return parse_scanimage_list(run->stdout_bytes);
}

}  // namespace os_actions::printing
