// Loading the Bluetooth pane, its backend over the process's Bluetooth service, and the
// application's status cell its work place answers requests in.
#include <fmt/format.h>

#include "lib/control_doc.hpp"
#include "panes/bluetooth/bluetooth_pane.hpp"

namespace panes::bluetooth {

namespace bz = os_actions::bluez;

// The methods of `SystemBluez` forward to free functions and keep nothing between calls, so
// separate instances reach the same service. Calls on a device already listed also pass on the
// caller's snapshot, while `pair` takes the path alone.
std::expected<BluezSnapshot, std::string> SystemBluez::read() const { return bz::snapshot(); }
std::expected<std::vector<BluetoothDevice>, std::string> SystemBluez::devices() const { return bz::devices(); }
std::expected<bool, std::string> SystemBluez::is_powered() const { return bz::is_powered(); }
std::expected<bool, std::string> SystemBluez::is_scanning() const { return bz::is_scanning(); }
Done SystemBluez::set_powered(bool enabled) const { return bz::set_powered(enabled); }
Done SystemBluez::start_scan() const { return bz::start_scan(); }
std::expected<DiscoveryStop, std::string> SystemBluez::stop_scan() const { return bz::stop_scan(); }
std::expected<PairResult, std::string> SystemBluez::pair(std::string_view path) const { return bz::pair(path); }
Done SystemBluez::cancel_pairing(const BluezSnapshot& listed, std::string_view path) const {
  return bz::cancel_pairing(listed, path);
}
Done SystemBluez::connect(const BluezSnapshot& listed, std::string_view path) const {
  return bz::connect(listed, path);
}
Done SystemBluez::disconnect(const BluezSnapshot& listed, std::string_view path) const {
  return bz::disconnect(listed, path);
}
Done SystemBluez::set_trusted(const BluezSnapshot& listed, std::string_view path, bool trusted) const {
  return bz::set_trusted(listed, path, trusted);
}
Done SystemBluez::set_alias(const BluezSnapshot& listed, std::string_view path, std::string_view alias) const {
  return bz::set_alias(listed, path, alias);
}
Done SystemBluez::forget(const BluezSnapshot& listed, std::string_view path) const {
  return bz::forget(listed, path);
}

// Keeps what follows the last slash, or the whole path when there is none, and turns dots into
// underscores so the key stays one piece of a dotted control id: "/org/bluez/hci0/dev_A.B" gives
// "dev_A_B".
std::string device_key(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string key(slash == std::string_view::npos ? path : path.substr(slash + 1));
  for (char& c : key) {
    if (c == '.') c = '_';
  }
  return key;
}

// The view's buttons and `pairing` both build their ids here, so the format must stay shared:
// "/org/bluez/hci0/dev_X" with the word "pair" gives "bluetooth.device.dev_X.pair".
std::string device_control_id(std::string_view path, std::string_view word) {
  return fmt::format("bluetooth.device.{}.{}", device_key(path), word);
}

BluetoothPane::BluetoothPane(std::shared_ptr<const BluezBackend> backend)
    : m_doc(control_doc::new_document()), m_backend(std::move(backend)) {
  // The reading captures its own shared pointer to the backend instead of the pane, so the backend
  // lives as long as the reading needs it. The pane is touched only in the second function, which
  // receives it as an argument.
  add_part<BluetoothPane>(
      settings_app::PartSpec{.id = std::string(kDevicesPart), .what = std::string(kDevicesWhat), .service = {}},
      [backend = m_backend]() -> BluetoothReading { return backend->read(); },
      [](BluezSnapshot snapshot, BluetoothPane& pane, collab_doc::Document& doc) {
        pane.take_snapshot(std::move(snapshot), doc);
      });
  // Drawn until this instance's own reading is taken, which waits for a change that runs.
  if (const auto& last = work().kept<BluetoothKept>().last) {
    m_snapshot = last;
    // Without an adapter discovery counts as off, whatever the snapshot's own flag says.
    m_scanning = last->adapter && last->discovering;
  }
}

BluetoothPane::~BluetoothPane() = default;

const std::vector<BluetoothDevice>& BluetoothPane::devices() const {
  // The static empty list lets the function return a reference before any snapshot exists. A
  // reference into the snapshot lasts only until that snapshot is replaced, so callers should not
  // store it.
  static const std::vector<BluetoothDevice> kNone;
  return m_snapshot ? m_snapshot->devices : kNone;
}

// Three answers: empty before any snapshot, which the view draws as an unknown switch, else true
// or false.
std::optional<bool> BluetoothPane::powered() const {
  if (!m_snapshot) return std::nullopt;
  // No adapter: nothing is powered.
  return m_snapshot->adapter && m_snapshot->powered;
}

// The first line found wins: progress of a running operation, then the kept status line, then the
// failure of the last reading. With none of them the result is empty.
std::optional<settings_app::StatusLine> BluetoothPane::status_line() const {
  if (auto progress = outcomes()->line(kProgressLineId)) return progress;
  if (auto kept = outcomes()->line(kStatusLineId)) return kept;
  // The card's line says a failed reading in a failure's tone; the part's line under it offers
  // the Refresh.
  if (const auto& failure = read_failure()) return settings_app::StatusLine::error(*failure);
  return std::nullopt;
}

std::optional<std::string> BluetoothPane::status_text() const {
  auto line = status_line();
  if (!line) return std::nullopt;
  return std::move(line->text);
}

std::optional<std::string> BluetoothPane::pairing() const {
  const auto& pairings = work().kept<BluetoothKept>().pairings;
  // A kept path alone does not mean pairing is under way; its pair control must still be running
  // in the work place. The first such path is returned, and `device_row` turns that device's
  // button into the cancel button.
  for (const std::string& path : pairings) {
    if (work().running(device_control_id(path, word::kPair))) return path;
  }
  return std::nullopt;
}

void BluetoothPane::with_operation_status_cell(settings_app::StatusCell cell) {
  work().publish_into(std::move(cell));
  m_status_attached = true;
}

std::unique_ptr<BluetoothPane> load_pending(std::shared_ptr<const BluezBackend> backend) {
  return std::make_unique<BluetoothPane>(std::move(backend));
}

std::unique_ptr<BluetoothPane> load() { return load_pending(std::make_shared<SystemBluez>()); }

// The status cell is attached before the pane is handed out, so the caller never holds one that
// lacks it.
std::unique_ptr<BluetoothPane> load_attached(settings_app::StatusCell status) {
  auto pane = load();
  pane->with_operation_status_cell(std::move(status));
  return pane;
}

}  // namespace panes::bluetooth
