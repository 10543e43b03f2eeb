#pragma once
// Real servers for the account check, started once per test program on free 127.0.0.1 ports:
// Dovecot (IMAP over implicit TLS) and Radicale (CalDAV over HTTPS), both with a certificate
// from a throwaway authority made at start. Dovecot needs root; without it its tests fail under
// CI and are skipped elsewhere, saying why (the shared peer guard).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/bounded_command.hpp"
#include "harness/peer_guard.hpp"
#include "zorv_net/trust_roots.hpp"

namespace probe_test {

namespace fs = std::filesystem;

// A temporary folder (0755, so the servers' own users can enter), removed at the end.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  [[nodiscard]] const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

// The test authority and the server's certificate for localhost and 127.0.0.1, plus a second
// authority nothing is signed by.
struct TestCa {
  fs::path ca_crt;
  fs::path other_ca_crt;
  fs::path srv_crt;
  fs::path srv_key;
  [[nodiscard]] zorv_net::TrustRoots roots() const;
  [[nodiscard]] zorv_net::TrustRoots other_roots() const;
};

// A running server: its port, or why there is none.
struct Server {
  std::optional<bounded_command::Spawned> process;
  std::uint16_t port = 0;
  std::string unavailable;  // set when the server could not be started
};

class Peers {
 public:
  // The one instance of this program; the authority is made on first use.
  static Peers& get();
  [[nodiscard]] const TestCa& ca() const { return m_ca; }
  [[nodiscard]] const fs::path& dir() const { return m_dir.path(); }
  // Started on first use; port 0 with a reason when they cannot run here.
  const Server& dovecot();
  const Server& radicale();
  [[nodiscard]] std::string dovecot_log() const;

 private:
  Peers();
  ScratchFolder m_dir;
  TestCa m_ca;
  std::optional<Server> m_dovecot;
  std::optional<Server> m_radicale;
};

// A 127.0.0.1 port nothing listens on (just freed by us).
[[nodiscard]] std::uint16_t free_port();

// The calling test needs the server: under CI it fails when the server cannot run here, elsewhere
// it is skipped, saying why either way.
#define PROBE_REQUIRE_SERVER(server) ZORV_REQUIRE_PEER((server).port != 0, (server).unavailable)

}  // namespace probe_test
