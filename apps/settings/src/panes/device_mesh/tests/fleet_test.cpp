// The fleet check on real files written with keys generated for each test: which identity is
// used, the order of the failures, the rows with their flags, the id that becomes a path, the
// revocation signed by the identity, and the fixture program.
#include "panes/device_mesh/fleet.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include "panes/device_mesh/fixture/mesh_fixture.hpp"
#include "panes/device_mesh/fleet_revocation.hpp"
#include "panes/device_mesh/mesh_files.hpp"
#include "panes/device_mesh/tests/mesh_env.hpp"
#include "zorv_relay_protocol/config.hpp"

namespace panes::device_mesh {
namespace fleet_test {

namespace fs = std::filesystem;
using fixture::KeyPair;
using fixture::signed_cert;
using fixture::signed_revocation;
using zorv_user_identity::revocation::RevocationReason;

// Times here are Unix nanoseconds, so this is one second after the epoch. The tests place later
// moments a few nanoseconds after it, such as +10 for a load and +50 for a revocation.
constexpr std::uint64_t kIssued = 1'000'000'000;

// Gives each test one active identity, "personal", whose key signs the fleet, and a separate key
// pair for the device the tests treat as this one. Neither the device key nor a fleet file is
// written by default, so a test can leave either out and see which failure is reported.
class Fleet : public testing::MeshEnv {
 protected:
  // The base SetUp runs first because the identity and the fleets folder go under the identities
  // path inherited from it.
  void SetUp() override {
    MeshEnv::SetUp();
    user = fixture::generate_key_pair();
    device = fixture::generate_key_pair();
    // The last argument makes this the active identity. Its id "personal" must agree with
    // fleet_with and with the default file name in write_fleet, or loading fails on the identity
    // mismatch.
    ASSERT_TRUE(fixture::write_identity(identities, "personal", "Personal", user, true));
    fs::create_directories(identities / "fleets");
  }

  // Stores the seed of the device member, so a certificate for device.public_key is the one marked
  // as this device.
  void write_device_key() {
    ASSERT_TRUE(zorv_user_identity::persist::write_device_key(identity_files(root), device.seed));
  }
  // Writes the fleet as it is, with no verification, which lets tests store forged, expired or
  // foreign records.
  void write_fleet(const StoredFleet& fleet, const std::string& id = "personal") {
    write(identities / "fleets" / (id + ".json"), fleet_text(fleet));
  }
  // Schema 1 and the id "personal" are what load_fleet accepts here. A test that needs a mismatch
  // changes one of these fields on the returned copy.
  StoredFleet fleet_with(std::vector<zorv_user_identity::cert::DeviceCert> certs,
                         std::vector<zorv_user_identity::revocation::RevocationEntry> revocations = {}) {
    return StoredFleet{1, "personal", std::move(certs), std::move(revocations)};
  }
  // Signs with the active identity unless an issuer is given, which is how a certificate of
  // another identity is made. The third capability flag is the one that shows up as
  // can_act_as_host, and no expiry is passed.
  zorv_user_identity::cert::DeviceCert cert_for(const PublicKey& key, const std::string& label, bool host = false,
                                                const KeyPair* issuer = nullptr) {
    return signed_cert(issuer ? *issuer : user, key, label, {true, false, host, false}, kIssued);
  }

  KeyPair user;
  KeyPair device;
};

TEST_F(Fleet, TheFirstActiveIdentityIsUsedAndNoneActiveIsNotFound) {
  const KeyPair other = fixture::generate_key_pair();
  // This id sorts before "personal" but is inactive, so picking simply the first folder by name
  // would fail the test.
  ASSERT_TRUE(fixture::write_identity(identities, "a-first", "First", other, false));
  const auto active = active_identity();
  ASSERT_TRUE(active) << active.error().message;
  EXPECT_EQ(active->identity.id, "personal");
  EXPECT_EQ(active->identity.public_key, user.public_key);
  EXPECT_EQ(active->dir, identities);

  // Without the "active" entry no identity is chosen, although both identity folders are still on
  // disk. The fleet check passes on the same NotFound kind.
  fs::remove(identities / "active");
  const auto none = active_identity();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, FleetError::Kind::NotFound);
  EXPECT_EQ(none.error().message, "no active identity");
  EXPECT_EQ(check_device_fleet().error().kind, FleetError::Kind::NotFound);
}

TEST_F(Fleet, LoadReportsTheFirstFailureInItsOrder) {
  const KeyPair stranger = fixture::generate_key_pair();
  auto good = cert_for(device.public_key, "Laptop");
  auto forged = cert_for(fixture::generate_key_pair().public_key, "Phone");
  // One flipped bit breaks the signature while the signed fields stay well formed, so only
  // signature verification can reject this certificate.
  forged.signature[5] ^= 1;
  // Correctly signed, but it expires at kIssued + 1 and the cases load at kIssued + 10, so the
  // expiry is the only thing wrong with it.
  auto expired = signed_cert(user, device.public_key, "Old", {}, kIssued, kIssued + 1);
  auto bad_entry = signed_revocation(user, device.public_key, 5, RevocationReason::Lost);
  bad_entry.signature[0] ^= 1;

  // One fleet file and the outcome of loading it. An empty message means that the load must
  // succeed, and then kind is not looked at.
  struct Case {
    std::string name;
    std::optional<std::string> text;  // none: no file
    FleetError::Kind kind;
    std::string message;
  };
  const auto text_of = [](StoredFleet f) { return fleet_text(f); };
  StoredFleet v2 = fleet_with({good});
  v2.schema_version = 2;
  StoredFleet other_id = fleet_with({good});
  other_id.identity_id = "someone";
  // The order shows where two faults meet: with a forged second certificate and a bad revocation
  // together, the certificate is reported, so certificates are verified before revocations. The
  // last case passes because load_fleet checks a certificate against its own issuer; the
  // comparison with the active identity comes later, in check_device_fleet.
  const Case cases[] = {
      {"no fleet file", std::nullopt, FleetError::Kind::NotFound, "No such file or directory"},
      {"not a fleet", "{\"schema_version\":1}", FleetError::Kind::InvalidData, "missing field `identity_id`"},
      {"schema 2", text_of(v2), FleetError::Kind::InvalidData, "device fleet identity/schema mismatch"},
      {"another id", text_of(other_id), FleetError::Kind::InvalidData, "device fleet identity/schema mismatch"},
      {"second certificate forged, revocation bad too", text_of(fleet_with({good, forged}, {bad_entry})),
       FleetError::Kind::InvalidData, "device certificate signature is not valid"},
      {"expired certificate", text_of(fleet_with({expired})), FleetError::Kind::InvalidData, "device certificate has expired"},
      {"bad revocation", text_of(fleet_with({good}, {bad_entry})), FleetError::Kind::InvalidData, "revocation signature is not valid"},
      {"certificate of another identity still verifies", text_of(fleet_with({cert_for(device.public_key, "L", false, &stranger)})),
       FleetError::Kind::NotFound, ""},
  };
  for (const auto& c : cases) {
    // Removes what the previous case wrote, so that a case without text really finds no file.
    // Removing a file that is not there is not an error.
    fs::remove(identities / "fleets" / "personal.json");
    if (c.text) write(identities / "fleets" / "personal.json", *c.text);
    const auto loaded = load_fleet(identities, "personal", kIssued + 10);
    if (c.message.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a successful load.
      EXPECT_TRUE(loaded) << c.name << ": " << loaded.error().message;
      continue;
    }
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error().kind, c.kind) << c.name;
    // Looks for a part of the message, since the full text may carry more around it than the case
    // names.
    EXPECT_NE(loaded.error().message.find(c.message), std::string::npos) << c.name << ": " << loaded.error().message;
  }
}

TEST_F(Fleet, RecordsOfAnotherIdentityAreRefusedBeforeTheDeviceKeyIsRead) {
  const KeyPair stranger = fixture::generate_key_pair();
  // No device key on disk: a fleet problem must still be the one reported.
  write_fleet(fleet_with({cert_for(device.public_key, "Laptop")},
                         {signed_revocation(stranger, device.public_key, 5, RevocationReason::Stolen)}));
  auto rows = check_device_fleet();
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().kind, FleetError::Kind::InvalidData);
  EXPECT_EQ(rows.error().message, "device fleet contains another identity");

  // The first fleet had a foreign revocation beside a good certificate; this one has a foreign
  // certificate and no revocation. Both record lists are therefore compared with the active
  // identity.
  write_fleet(fleet_with({cert_for(device.public_key, "Laptop", false, &stranger)}));
  EXPECT_EQ(check_device_fleet().error().message, "device fleet contains another identity");

  // Every record now belongs to the active identity, so the check gets as far as the missing
  // device key and names its file.
  write_fleet(fleet_with({cert_for(device.public_key, "Laptop")}));
  rows = check_device_fleet();
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().kind, FleetError::Kind::Other) << "a valid fleet, but this device has no key";
  EXPECT_NE(rows.error().message.find("keypair.bin"), std::string::npos) << rows.error().message;
}

TEST_F(Fleet, RowsMarkThisDeviceRevokedDevicesAndHosts) {
  write_device_key();
  // A fleet without certificates is valid and gives an empty list, not an error.
  write_fleet(fleet_with({}));
  EXPECT_TRUE(check_device_fleet().value().empty());

  const KeyPair phone = fixture::generate_key_pair();
  const KeyPair nas = fixture::generate_key_pair();
  const KeyPair gone = fixture::generate_key_pair();
  // Three certificates and three revocations must give three rows. The phone is revoked twice but
  // keeps a single row, and the key named gone has no certificate to attach to.
  write_fleet(fleet_with({cert_for(device.public_key, "Laptop"), cert_for(phone.public_key, "Phone"), cert_for(nas.public_key, "NAS", true)},
                         {signed_revocation(user, phone.public_key, 5, RevocationReason::Lost),
                          signed_revocation(user, phone.public_key, 6, RevocationReason::Stolen),
                          signed_revocation(user, gone.public_key, 7, RevocationReason::Retired)}));
  const auto rows = check_device_fleet();
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 3u) << "a revocation without a certificate adds no row";
  struct Expect {
    std::string label;
    bool this_device, revoked, host;
  };
  const Expect expected[] = {{"Laptop", true, false, false}, {"Phone", false, true, false}, {"NAS", false, false, true}};
  // Compared by index, so the rows must keep the order of the certificates in the file.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*rows)[i].label, expected[i].label);
    EXPECT_EQ((*rows)[i].this_device, expected[i].this_device) << expected[i].label;
    EXPECT_EQ((*rows)[i].revoked, expected[i].revoked) << expected[i].label;
    EXPECT_EQ((*rows)[i].can_act_as_host, expected[i].host) << expected[i].label;
    EXPECT_EQ((*rows)[i].fingerprint, fingerprint((*rows)[i].device_public_key));
  }
  EXPECT_EQ(read_device_key().value(), device.public_key);

  // A fingerprint is the first six key bytes as two-digit upper-case hex: 0x0a becomes "0A" with
  // its leading zero, and the zero bytes after 0x5f do not appear.
  PublicKey key{};
  const std::uint8_t head[] = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
  std::copy(std::begin(head), std::end(head), key.begin());
  EXPECT_EQ(fingerprint(key), "0A 1B 2C 3D 4E 5F");
}

TEST_F(Fleet, AnIdThatIsNotOnePathComponentIsRefusedBeforeAnyFileIsTouched) {
  // A valid fleet where "../personal" would lead from the fleets folder.
  write_device_key();
  write(identities / "personal.json", fleet_text(fleet_with({cert_for(device.public_key, "Laptop")})));
  // The explicit length 9 keeps the NUL inside the last string; built without it, the string would
  // end at "per" and be an ordinary id. The list also covers an empty id, the dot names, relative
  // paths and an absolute path.
  for (const std::string& id : std::vector<std::string>{"", ".", "..", "../personal", "a/b", "/etc/passwd", std::string("per\0sonal", 9)}) {
    const auto path = fleet_path(identities, id);
    ASSERT_FALSE(path) << id;
    EXPECT_EQ(path.error().kind, FleetError::Kind::InvalidData);
    EXPECT_EQ(path.error().message, "invalid identity id");
    // The file written above is a valid fleet, so following "../personal" would load it
    // successfully. The same message as from fleet_path shows that the id is refused first.
    const auto loaded = load_fleet(identities, id);
    ASSERT_FALSE(loaded) << id;
    EXPECT_EQ(loaded.error().message, "invalid identity id");
  }
  EXPECT_EQ(fleet_path(identities, "personal").value(), identities / "fleets" / "personal.json");
}

TEST_F(Fleet, ARevocationSignedByTheIdentityVerifiesOnTheNextLoad) {
  write_device_key();
  const KeyPair phone = fixture::generate_key_pair();
  write_fleet(fleet_with({cert_for(device.public_key, "Laptop"), cert_for(phone.public_key, "Phone")}));
  const fs::path path = fleet_path(identities, "personal").value();
  // Kept byte for byte, so a refused revocation can be shown to leave the file untouched.
  const std::string before = read(path);

  struct Refusal {
    std::string name;
    PublicKey key;
    FleetError::Kind kind;
    std::string_view message;
  };
  // Both keys are refused for different reasons: the first has a certificate but belongs to this
  // device, the second has no certificate in the fleet.
  const Refusal refusals[] = {
      {"this device", device.public_key, FleetError::Kind::PermissionDenied, kRevokeOwnDevice},
      {"not enrolled", fixture::generate_key_pair().public_key, FleetError::Kind::NotFound, kNotEnrolled},
  };
  for (const auto& r : refusals) {
    const auto refused = revoke_fleet_device(r.key, RevocationReason::Lost, kIssued + 50);
    ASSERT_FALSE(refused) << r.name;
    EXPECT_EQ(refused.error().kind, r.kind) << r.name;
    EXPECT_EQ(refused.error().message, r.message) << r.name;
    EXPECT_EQ(read(path), before) << r.name << ": no file changes";
  }

  const auto label = revoke_fleet_device(phone.public_key, RevocationReason::Stolen, kIssued + 50);
  ASSERT_TRUE(label) << label.error().message;
  EXPECT_EQ(*label, "Phone");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The rewritten fleet file must be readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto fleet = load_fleet(identities, "personal", kIssued + 60);
  ASSERT_TRUE(fleet) << fleet.error().message;
  ASSERT_EQ(fleet->revocations.size(), 1u);
  EXPECT_EQ(fleet->revocations[0].reason, RevocationReason::Stolen);
  EXPECT_EQ(fleet->revocations[0].revoked_at_ns, kIssued + 50);
  // Serializing the loaded fleet gives back the exact file, so nothing is lost or reordered
  // between writing and reading.
  EXPECT_EQ(read(path), fleet_text(*fleet));
  const auto rows = check_device_fleet().value();
  EXPECT_TRUE(rows[1].revoked);

  // Revoking it again needs no new entry.
  const std::string after = read(path);
  // The second call has another reason and a later time, yet the first entry, Stolen at kIssued +
  // 50, stays as it is. The caller still gets the label, as on the first call.
  EXPECT_EQ(revoke_fleet_device(phone.public_key, RevocationReason::Lost, kIssued + 70).value(), "Phone");
  EXPECT_EQ(read(path), after);
}

TEST_F(Fleet, ASigningIdentityThatCannotBeLoadedStopsTheRevocation) {
  write_device_key();
  const KeyPair phone = fixture::generate_key_pair();
  write_fleet(fleet_with({cert_for(device.public_key, "Laptop"), cert_for(phone.public_key, "Phone")}));
  const fs::path path = fleet_path(identities, "personal").value();
  const std::string before = read(path);
  // The secret file holds another key than the identity's record names.
  const KeyPair other = fixture::generate_key_pair();
  // Only the secret is replaced and the recorded public key stays, so the two disagree. Signing
  // with this seed would produce an entry that does not verify against the identity.
  other.seed.with_text([&](std::string_view s) { write(identities / "personal" / std::string(runtime_identity::unix::kSecretKeyFile), std::string(s)); });
  const auto refused = revoke_fleet_device(phone.public_key, RevocationReason::Lost, kIssued + 50);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "identity secret does not match its public key");
  EXPECT_EQ(read(path), before);
}

TEST_F(Fleet, TheFixtureProgramWritesAMeshTheChecksAccept) {
  const std::string command = fmt::format("'{}' --identity-root '{}' --identity-dir '{}' --config-dir '{}' >/dev/null",
                                          ZORV_MESH_FIXTURE, (base / "mesh-root").string(), (base / "mesh-ids").string(),
                                          (base / "mesh-config").string());
  // std::system returns a wait status and not the exit code, so it has to be taken apart with the
  // WIF macros. The paths in the command are in single quotes to reach the program as single
  // arguments.
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  set("ZORV_IDENTITY_ROOT", (base / "mesh-root").string());
  set("ZORV_IDENTITY_DIR", (base / "mesh-ids").string());
  set("XDG_CONFIG_HOME", (base / "mesh-config").string());

  const auto rows = check_device_fleet();
  ASSERT_TRUE(rows) << rows.error().message;
  // The expectations below go by position: row 0 is this device, row 1 is revoked later in the
  // test, row 2 is a host and row 3 is already revoked.
  ASSERT_EQ(rows->size(), 4u);
  EXPECT_TRUE((*rows)[0].this_device);
  EXPECT_EQ(std::count_if(rows->begin(), rows->end(), [](const auto& r) { return r.this_device; }), 1);
  EXPECT_TRUE((*rows)[2].can_act_as_host);
  EXPECT_TRUE((*rows)[3].revoked);
  ASSERT_EQ(load_home_peers().size(), 1u);
  EXPECT_EQ(load_home_peers()[0].relay_endpoint->addrs.size(), 2u);
  EXPECT_EQ(load_workspaces(zorv_relay_protocol::config::RelayConfig{}).size(), 2u);

  // Revoking through the signing identity the fixture wrote verifies on the next check.
  ASSERT_TRUE(revoke_fleet_device((*rows)[1].device_public_key, RevocationReason::Retired,
                                  zorv_user_identity::cert::unix_nanos_now()));
  EXPECT_TRUE(check_device_fleet().value()[1].revoked);

  // It writes only where it is told.
  EXPECT_NE(std::system(fmt::format("'{}' --identity-root '{}' >/dev/null 2>&1", ZORV_MESH_FIXTURE, (base / "x").string()).c_str()), 0);
  // Given only the identity root, the program must fail before it creates that folder.
  EXPECT_FALSE(fs::exists(base / "x"));
}

}  // namespace panes::device_mesh

}  // namespace fleet_test
