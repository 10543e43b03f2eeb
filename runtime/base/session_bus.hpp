#pragma once
// The desktop session's message bus, as this program may use it.

namespace base {

// Whether the session has a bus to ask: named by DBUS_SESSION_BUS_ADDRESS, or the usual socket
// in the runtime folder.
[[nodiscard]] bool session_bus_present();

// Without a session bus, the D-Bus libraries (libdbus under SDL, GLib under libsecret) would
// start one of their own by forking this threaded process and running dbus-launch; a forked
// child that needs the allocator while another thread holds it never runs on. Called first in
// `main`: where there is no bus, the address is set to "disabled:" so no library starts one.
void never_start_a_session_bus();

}  // namespace base
