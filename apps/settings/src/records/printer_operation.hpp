#pragma once
// Requests of the Printers pane: refresh and discovery, per-printer requests by queue name and
// per-job requests by job id (a text).
#include "base/json/codec.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace records {

// The variants, one plain struct each (declared outside `PrinterOperation` so that their member
// initialisers count when the variant is built).
namespace printer_operation {

struct Refresh {
  bool operator==(const Refresh&) const = default;
};
struct Discover {
  bool operator==(const Discover&) const = default;
};
struct SetDefault {
  std::string name;
  bool operator==(const SetDefault&) const = default;
};
struct SetEnabled {
  std::string name;
  bool enabled = false;
  bool operator==(const SetEnabled&) const = default;
};
struct Remove {
  std::string name;
  bool operator==(const Remove&) const = default;
};
struct CancelJob {
  std::string id;
  bool operator==(const CancelJob&) const = default;
};
struct RetryJob {
  std::string id;
  bool operator==(const RetryJob&) const = default;
};

}  // namespace printer_operation

struct PrinterOperation {
  static constexpr std::string_view kTypeId = "settings.printer-operation";

  using Refresh = printer_operation::Refresh;
  using Discover = printer_operation::Discover;
  using SetDefault = printer_operation::SetDefault;
  using SetEnabled = printer_operation::SetEnabled;
  using Remove = printer_operation::Remove;
  using CancelJob = printer_operation::CancelJob;
  using RetryJob = printer_operation::RetryJob;

  using Value = std::variant<Refresh, Discover, SetDefault, SetEnabled, Remove, CancelJob, RetryJob>;
  Value value;

  // Compact JSON text (UTF-8 bytes); never fails.
  [[nodiscard]] std::string serialize() const;
  // Reads one whole payload: strict JSON, at most 1 MiB, nothing but white space after it.
  static std::expected<PrinterOperation, base::json::Error> from_json_slice(std::span<const std::uint8_t> bytes);
  static std::expected<PrinterOperation, base::json::Error> from_json_slice(std::string_view bytes);

  bool operator==(const PrinterOperation&) const = default;
};
const base::json::EnumDesc& json_desc(base::json::Tag<PrinterOperation>);

}  // namespace records
