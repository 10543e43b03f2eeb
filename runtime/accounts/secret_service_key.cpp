// The vault key as an item of the desktop's Secret Service, through libsecret.
//
// Every request runs on a thread of its own, and the caller waits at
// most kSecretServiceTimeout: a service that hangs counts as absent and never blocks the UI
// thread for longer. Nothing here asks to unlock anything, so the user never sees a prompt; a
// locked collection counts as absent.
#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "accounts/key_custody.hpp"
#include "base/interface_thread.hpp"
#include "base/session_bus.hpp"
#include "base/zeroing_allocator.hpp"

namespace accounts {

namespace {

using Wiped = std::vector<char, base::ZeroingAllocator<char>>;

constexpr const char* kItemLabel = "Zorv account vault key";
constexpr const char* kVaultAttribute = "vault";

const SecretSchema* vault_key_schema() {
  static const SecretSchema schema = {
      "org.zorv.accounts.VaultKey",
      SECRET_SCHEMA_NONE,
      {{kVaultAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

template <class T>
struct Unref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, Unref<T>>;

std::string take_error(GError* error, std::string_view what) {
  std::string text = fmt::format("{}: {}", what, error ? error->message : "no answer");
  if (error) g_error_free(error);
  return text;
}

constexpr char kHex[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One connection to the service with its default collection, unlocked; or why there is none.
struct Session {
  GPtr<GDBusConnection> bus;
  GPtr<SecretService> service;
  GPtr<SecretCollection> collection;
};

std::expected<Session, std::string> connect() {
  base::interface_thread::refuse_wait("accounts: the Secret Service (session bus calls)");
  Session s;
  // Without a bus GLib would try to start one (dbus-launch); a key lookup must never do that.
  if (!base::session_bus_present()) return std::unexpected(std::string("no session bus"));
  GError* error = nullptr;
  // The process's shared session connection would by default end the process when the bus goes
  // away; a vault key lookup must never do that.
  s.bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!s.bus) return std::unexpected(take_error(error, "no session bus"));
  g_dbus_connection_set_exit_on_close(s.bus.get(), FALSE);
  if (g_dbus_connection_is_closed(s.bus.get())) return std::unexpected(std::string("the session bus went away"));
  // A service object of our own rather than libsecret's process-wide one, which would outlive a
  // bus that went away.
  s.service.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
  if (!s.service) return std::unexpected(take_error(error, "Secret Service unavailable"));
  if (!secret_service_get_session_algorithms(s.service.get())) {
    return std::unexpected(std::string("Secret Service unavailable: no session"));
  }
  s.collection.reset(secret_collection_for_alias_sync(s.service.get(), SECRET_COLLECTION_DEFAULT,
                                                      SECRET_COLLECTION_NONE, nullptr, &error));
  if (!s.collection) {
    if (error) return std::unexpected(take_error(error, "Secret Service unavailable"));
    return std::unexpected(std::string("Secret Service has no default collection"));
  }
  if (secret_collection_get_locked(s.collection.get())) {
    return std::unexpected(std::string("Secret Service collection is locked"));
  }
  return s;
}

GHashTable* attributes_for(const std::string& vault) {
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>(kVaultAttribute), const_cast<char*>(vault.c_str()));
  return attrs;
}

KeyLookup lookup(Session& s, const std::string& vault) {
  KeyLookup out;
  GError* error = nullptr;
  GHashTable* attrs = attributes_for(vault);
  GList* items = secret_service_search_sync(s.service.get(), vault_key_schema(), attrs,
                                            SECRET_SEARCH_LOAD_SECRETS, nullptr, &error);
  g_hash_table_unref(attrs);
  if (error) {
    out.why = take_error(error, "Secret Service search failed");
    return out;
  }
  out.status = KeyLookup::Status::absent;
  bool locked_item = false;
  for (GList* l = items; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (out.status == KeyLookup::Status::found) continue;
    if (secret_item_get_locked(item)) {
      locked_item = true;
      continue;
    }
    SecretValue* value = secret_item_get_secret(item);
    if (!value) continue;
    gsize length = 0;
    const gchar* text = secret_value_get(value, &length);
    if (length == 2 * kVaultKeyBytes) {
      Wiped bytes(kVaultKeyBytes);
      bool ok = true;
      for (std::size_t i = 0; i < kVaultKeyBytes && ok; ++i) {
        const int hi = hex_value(text[2 * i]);
        const int lo = hex_value(text[2 * i + 1]);
        ok = hi >= 0 && lo >= 0;
        bytes[i] = static_cast<char>(ok ? (hi << 4) | lo : 0);
      }
      if (ok) {
        out.status = KeyLookup::Status::found;
        out.key.set(std::string_view(bytes.data(), bytes.size()));
      }
    }
    secret_value_unref(value);
  }
  g_list_free_full(items, g_object_unref);
  if (out.status == KeyLookup::Status::absent && locked_item) {
    out.status = KeyLookup::Status::unavailable;
    out.why = "Secret Service item is locked";
  }
  return out;
}

std::expected<void, std::string> store(Session& s, const std::string& vault, const base::SecretBuffer& key) {
  Wiped hex(2 * kVaultKeyBytes);
  key.with_text([&](std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size() && i < kVaultKeyBytes; ++i) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      hex[2 * i] = kHex[b >> 4];
      hex[2 * i + 1] = kHex[b & 0xf];
    }
  });
  SecretValue* value = secret_value_new(hex.data(), static_cast<gssize>(hex.size()), "text/plain");
  GHashTable* attrs = attributes_for(vault);
  GError* error = nullptr;
  const gboolean ok = secret_service_store_sync(s.service.get(), vault_key_schema(), attrs,
                                                SECRET_COLLECTION_DEFAULT, kItemLabel, value, nullptr, &error);
  g_hash_table_unref(attrs);
  secret_value_unref(value);
  if (!ok) return std::unexpected(take_error(error, "could not store the vault key in the Secret Service"));
  return {};
}

// Runs `body` on a thread of its own and waits for it at most the timeout. The thread owns what
// it works on, so one left behind by a hanging service touches nothing of the caller's.
KeyLookup run_bounded(std::function<KeyLookup()> body) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<KeyLookup> result;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, body = std::move(body)] {
      KeyLookup result;
      try {
        result = body();
      } catch (const std::exception& e) {
        result.why = fmt::format("Secret Service request failed: {}", e.what());
      }
      std::lock_guard lock(shared->mutex);
      shared->result = std::move(result);
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    KeyLookup failed;
    failed.why = fmt::format("could not ask the Secret Service: {}", e.what());
    return failed;
  }
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_for(lock, kSecretServiceTimeout, [&] { return shared->result.has_value(); })) {
    KeyLookup late;
    late.why = "Secret Service did not answer in time";
    return late;
  }
  return std::move(*shared->result);
}

class SecretServiceKey final : public KeyCustody {
 public:
  explicit SecretServiceKey(std::string vault) : m_vault(std::move(vault)) {}

  KeyCustodyKind kind() const override { return KeyCustodyKind::secret_service; }

  KeyLookup load() override {
    return run_bounded([vault = m_vault] {
      auto session = connect();
      if (!session) {
        KeyLookup out;
        out.why = session.error();
        return out;
      }
      return lookup(*session, vault);
    });
  }

  std::expected<base::SecretBuffer, std::string> obtain() override {
    KeyLookup got = run_bounded([vault = m_vault] {
      auto session = connect();
      if (!session) {
        KeyLookup out;
        out.why = session.error();
        return out;
      }
      KeyLookup existing = lookup(*session, vault);
      if (existing.status != KeyLookup::Status::absent) return existing;
      Wiped bytes(kVaultKeyBytes);
      KeyLookup made;
      if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) != 1) {
        made.why = "could not make a vault key: no random bytes";
        return made;
      }
      made.key.set(std::string_view(bytes.data(), bytes.size()));
      if (auto stored = store(*session, vault, made.key); !stored) {
        made.why = stored.error();
        return made;
      }
      made.status = KeyLookup::Status::found;
      return made;
    });
    if (got.status != KeyLookup::Status::found) return std::unexpected(got.why);
    return got.key;
  }

 private:
  std::string m_vault;
};

}  // namespace

std::shared_ptr<KeyCustody> secret_service_custody(const std::filesystem::path& vault_path) {
  return std::make_shared<SecretServiceKey>(std::filesystem::absolute(vault_path).lexically_normal().string());
}

}  // namespace accounts
