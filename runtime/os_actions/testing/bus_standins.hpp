#pragma once
// Stand-ins for the system daemons the Settings program reads on the system bus, to put on a
// private bus (private_bus.hpp): BlueZ's object tree (one adapter with its discovery, and its
// devices, with pairing and connecting) and the accounts daemon (users found by name, their automatic login). They
// answer the calls the program makes, with the properties it reads, and keep what a call changed.
#include <systemd/sd-bus.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace os_actions::testing {

// ---- BlueZ ----

struct StandinBluetoothDevice {
  std::string path;  // "/org/bluez/hci0/dev_…"
  std::string address;
  std::string alias;
  int paired = 0;  // sd-bus keeps booleans in an int
  int trusted = 0;
  int connected = 0;
};

// One adapter at /org/bluez/hci0 plus the given devices. Discovery belongs to the client that last
// started it; pairing and connecting succeed at once and only change flags.
class BluezStandin {
 public:
  explicit BluezStandin(const std::vector<StandinBluetoothDevice>& devices) {
    // A handler for a device receives only its Entry, so each entry carries a pointer to the
    // shared mutex.
    for (const auto& d : devices) m_devices.push_back(Entry{d, &m_mutex});
    m_adapter.owner = this;
  }
  // A copy would keep pointers to the first object's mutex and adapter owner.
  BluezStandin(const BluezStandin&) = delete;
  BluezStandin& operator=(const BluezStandin&) = delete;

  // Puts the tree on `bus` and takes the daemon's name; for BusService::start.
  int serve_on(sd_bus* bus) {
    // Filters run before objects are dispatched, which lets this one swallow GetManagedObjects, a
    // call sd-bus otherwise answers itself. From here on, the first negative result skips the
    // remaining steps and is returned.
    int r = sd_bus_add_filter(bus, nullptr, hold_object_list, this);
    // As BlueZ does, discovery ends when the client that started it leaves the bus.
    if (r >= 0) {
      r = sd_bus_match_signal(bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameOwnerChanged", client_left, this);
    }
    // With the manager at the root, one GetManagedObjects call on "/" lists the adapter and the
    // devices below it.
    if (r >= 0) r = sd_bus_add_object_manager(bus, nullptr, "/");
    // The data pointer must be the Adapter itself, because kAdapter reads its properties at
    // offsets from it.
    if (r >= 0) r = sd_bus_add_object_vtable(bus, nullptr, "/org/bluez/hci0", "org.bluez.Adapter1", kAdapter, &m_adapter);
    for (auto& d : m_devices) {
      if (r >= 0) r = sd_bus_add_object_vtable(bus, nullptr, d.device.path.c_str(), "org.bluez.Device1", kDevice, &d);
    }
    // The name comes last, so a client that sees it owned finds the objects already there. Without
    // queueing, the request fails if another connection owns the name.
    if (r >= 0) r = sd_bus_request_name(bus, "org.bluez", 0);
    return r;
  }

  // From now on the stand-in stays on the bus but never answers GetManagedObjects.
  void stop_answering_object_list() { m_silent = true; }
  // How many times StartDiscovery was called, and whether the adapter discovers now.
  [[nodiscard]] int discovery_starts() const { return m_discovery_starts; }
  // Reads the atomic copy; the adapter's plain int belongs to the bus's thread.
  [[nodiscard]] bool discovering() const { return m_discovering_now; }

  // The device at `path` as the stand-in holds it now.
  [[nodiscard]] StandinBluetoothDevice device(const std::string& path) {
    // The copy is made under the lock, so its flags belong together. An unknown path gives a
    // default device with an empty path.
    std::lock_guard lock(m_mutex);
    for (const auto& d : m_devices) {
      if (d.device.path == path) return d.device;
    }
    return {};
  }

 private:
  struct Adapter {
    int powered = 1;
    int discovering = 0;
    BluezStandin* owner = nullptr;
  };
  struct Entry {
    StandinBluetoothDevice device;
    std::mutex* mutex = nullptr;
  };

  static int hold_object_list(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<BluezStandin*>(data);
    // Taken and never answered: the caller waits as on a daemon that hangs.
    return self->m_silent && sd_bus_message_is_method_call(m, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects")
               ? 1
               : 0;
  }
  // Keeps three values in step: the int behind the Discovering property, the atomic for tests, and
  // the client whose departure ends discovery. No change signal is sent.
  void set_discovering(int on, std::string client) {
    m_adapter.discovering = on;
    m_discovering_now = on != 0;
    m_discovery_client = std::move(client);
  }
  static int start_discovery(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<Adapter*>(data)->owner;
    const char* sender = sd_bus_message_get_sender(m);
    // The sender is the connection's unique name, such as ":1.7". A later start by another client
    // replaces it, and the start is counted even when discovery is already on.
    self->set_discovering(1, sender ? sender : "");
    ++self->m_discovery_starts;
    return sd_bus_reply_method_return(m, "");
  }
  static int stop_discovery(sd_bus_message* m, void* data, sd_bus_error*) {
    // Whoever calls this ends discovery; with the client cleared, its later departure changes
    // nothing.
    static_cast<Adapter*>(data)->owner->set_discovering(0, "");
    return sd_bus_reply_method_return(m, "");
  }
  // The filter is accepted and ignored, so discovery behaves the same whatever it holds.
  static int set_discovery_filter(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }
  static int client_left(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<BluezStandin*>(data);
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    // An empty new owner means the name has left the bus: (":1.7", ":1.7", "") ends a discovery
    // started by ":1.7". The empty check skips the comparison when nobody is discovering.
    if (!self->m_discovery_client.empty() && self->m_discovery_client == name && new_owner[0] == '\0') {
      self->set_discovering(0, "");
    }
    return 0;
  }

  // A negative argument leaves that flag alone: connect passes (-1, 1) and keeps the pairing.
  // Pairing also marks the device trusted.
  static int set_flags(sd_bus_message* m, void* data, int paired, int connected) {
    auto* e = static_cast<Entry*>(data);
    {
      std::lock_guard lock(*e->mutex);
      if (paired >= 0) e->device.paired = e->device.trusted = paired;
      if (connected >= 0) e->device.connected = connected;
    }
    return sd_bus_reply_method_return(m, "");
  }
  static int pair(sd_bus_message* m, void* data, sd_bus_error*) { return set_flags(m, data, 1, -1); }
  static int connect(sd_bus_message* m, void* data, sd_bus_error*) { return set_flags(m, data, -1, 1); }
  static int disconnect(sd_bus_message* m, void* data, sd_bus_error*) { return set_flags(m, data, -1, 0); }

  static int string_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                             void* data, sd_bus_error*) {
    auto* e = static_cast<Entry*>(data);
    std::lock_guard lock(*e->mutex);
    // Whatever is not "Alias" is answered with the address, so another string property in kDevice
    // needs its own case here.
    const std::string& value = std::strcmp(property, "Alias") == 0 ? e->device.alias : e->device.address;
    return sd_bus_message_append(reply, "s", value.c_str());
  }
  static int bool_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                           void* data, sd_bus_error*) {
    auto* e = static_cast<Entry*>(data);
    std::lock_guard lock(*e->mutex);
    // A boolean property added to kDevice without a line here would read as false.
    int value = 0;
    if (std::strcmp(property, "Paired") == 0) value = e->device.paired;
    if (std::strcmp(property, "Trusted") == 0) value = e->device.trusted;
    if (std::strcmp(property, "Connected") == 0) value = e->device.connected;
    return sd_bus_message_append(reply, "b", value);
  }

  // A null getter makes sd-bus read the field at the given offset from the Adapter. The methods
  // have offset 0, so their handlers receive the Adapter too.
  static constexpr sd_bus_vtable kAdapter[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Powered", "b", nullptr, offsetof(Adapter, powered), 0),
      SD_BUS_PROPERTY("Discovering", "b", nullptr, offsetof(Adapter, discovering), 0),
      SD_BUS_METHOD_WITH_OFFSET("StartDiscovery", "", "", start_discovery, 0, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD_WITH_OFFSET("StopDiscovery", "", "", stop_discovery, 0, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD_WITH_OFFSET("SetDiscoveryFilter", "a{sv}", "", set_discovery_filter, 0, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  // These properties go through getters because they need the lock and the texts are std::string,
  // which sd-bus cannot read by offset. The unprivileged flag lets callers without special rights
  // use the methods.
  static constexpr sd_bus_vtable kDevice[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Address", "s", string_property, 0, 0),
      SD_BUS_PROPERTY("Alias", "s", string_property, 0, 0),
      SD_BUS_PROPERTY("Paired", "b", bool_property, 0, 0),
      SD_BUS_PROPERTY("Trusted", "b", bool_property, 0, 0),
      SD_BUS_PROPERTY("Connected", "b", bool_property, 0, 0),
      SD_BUS_METHOD("Pair", "", "", pair, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Connect", "", "", connect, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Disconnect", "", "", disconnect, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };

  // Guards the device entries only, not the adapter.
  std::mutex m_mutex;
  // Written on the bus's thread only; the flags a test reads are atomic.
  Adapter m_adapter;
  // Unique name of the discovering client, empty when there is none.
  std::string m_discovery_client;
  std::atomic<bool> m_silent{false};
  std::atomic<bool> m_discovering_now{false};
  std::atomic<int> m_discovery_starts{0};
  // Never resized once served: the bus holds a pointer to each entry.
  std::vector<Entry> m_devices;
};

// ---- the accounts daemon ----

// Users found by name, each with its automatic login, under
// /org/freedesktop/Accounts/User<uid>.
struct StandinUser {
  std::string name;
  // Forms the user's object path, so it must differ between users.
  unsigned uid = 0;
  int automatic_login = 0;
};

// Answers a lookup by name with an object path; the automatic login is then read and set on that
// object.
class AccountsStandin {
 public:
  explicit AccountsStandin(const std::vector<StandinUser>& users) {
    for (const auto& u : users) {
      // uid 1000 becomes /org/freedesktop/Accounts/User1000. The path is kept because both
      // registration and find_user use it.
      m_users.push_back(Entry{u, "/org/freedesktop/Accounts/User" + std::to_string(u.uid), &m_mutex});
    }
  }
  AccountsStandin(const AccountsStandin&) = delete;
  AccountsStandin& operator=(const AccountsStandin&) = delete;

  int serve_on(sd_bus* bus) {
    int r = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Accounts", "org.freedesktop.Accounts", kAccounts,
                                     this);
    // The bus keeps each entry's address, so m_users must not grow or shrink after this.
    for (auto& u : m_users) {
      if (r >= 0) r = sd_bus_add_object_vtable(bus, nullptr, u.path.c_str(), "org.freedesktop.Accounts.User", kUser, &u);
    }
    if (r >= 0) r = sd_bus_request_name(bus, "org.freedesktop.Accounts", 0);
    return r;
  }

  // False means either that the login is off or that there is no such user.
  [[nodiscard]] bool automatic_login(const std::string& name) {
    std::lock_guard lock(m_mutex);
    for (const auto& u : m_users) {
      if (u.user.name == name) return u.user.automatic_login != 0;
    }
    return false;
  }

 private:
  struct Entry {
    StandinUser user;
    std::string path;
    std::mutex* mutex = nullptr;
  };

  static int find_user(sd_bus_message* m, void* data, sd_bus_error* error) {
    const char* name = nullptr;
    if (sd_bus_message_read(m, "s", &name) < 0) return -EINVAL;
    // No lock is needed: names and paths stay as constructed, and only the login flag changes.
    for (const auto& u : static_cast<AccountsStandin*>(data)->m_users) {
      if (u.user.name == name) return sd_bus_reply_method_return(m, "o", u.path.c_str());
    }
    // Returns a negative error number, which sd-bus turns into an error reply to the caller.
    return sd_bus_error_set(error, "org.freedesktop.Accounts.Error.Failed", "no such user");
  }
  static int automatic_login_property(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                                      void* data, sd_bus_error*) {
    auto* u = static_cast<Entry*>(data);
    std::lock_guard lock(*u->mutex);
    return sd_bus_message_append(reply, "b", u->user.automatic_login);
  }
  static int set_automatic_login(sd_bus_message* m, void* data, sd_bus_error*) {
    // sd-bus writes a "b" into an int; a bool here would be overrun.
    int enabled = 0;
    if (sd_bus_message_read(m, "b", &enabled) < 0) return -EINVAL;
    auto* u = static_cast<Entry*>(data);
    {
      std::lock_guard lock(*u->mutex);
      u->user.automatic_login = enabled;
    }
    return sd_bus_reply_method_return(m, "");
  }

  static constexpr sd_bus_vtable kAccounts[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("FindUserByName", "s", "o", find_user, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  static constexpr sd_bus_vtable kUser[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("AutomaticLogin", "b", automatic_login_property, 0, 0),
      SD_BUS_METHOD("SetAutomaticLogin", "b", "", set_automatic_login, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };

  std::mutex m_mutex;
  std::vector<Entry> m_users;
};

}  // namespace os_actions::testing
