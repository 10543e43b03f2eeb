// Signing and verification with keys generated here: round trips, every signed field bound into
// the signature, the validity window, the canonical encoding pinned by golden digests, and the
// device key's file and secret storage.
#include "zorv_user_identity/cert.hpp"
#include "zorv_user_identity/persist.hpp"
#include "zorv_user_identity/revocation.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <vector>

#include "base/zeroing_allocator.hpp"

namespace zorv_user_identity {
namespace crypto_test {

namespace fs = std::filesystem;
using cert::DeviceCert;
using cert::DeviceCertError;
using revocation::RevocationEntry;
using revocation::RevocationError;
using revocation::RevocationReason;

// The seed is the private half and pub is derived from it, so replacing one alone breaks the pair.
struct Key {
  base::SecretBuffer seed;
  ed25519::PublicKey pub{};
};

// Keys are random on each call, so tests compare against derived values and not against fixed
// bytes.
Key new_key() {
  auto seed = ed25519::generate_seed();
  EXPECT_TRUE(seed);
  Key k{*seed, {}};
  k.pub = ed25519::public_key_of(k.seed).value();
  return k;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

constexpr std::uint64_t kIssued = 1'000;

// Builds a certificate with a fresh device key and a signature that matches its contents. The
// expiry is not compared with kIssued here, so a window that ends before it starts still gets a
// good signature, which the validity test depends on.
DeviceCert signed_cert(const Key& user, std::optional<std::uint64_t> expires = std::nullopt) {
  DeviceCert c;
  c.user_public_key = user.pub;
  c.device_public_key = new_key().pub;
  c.device_label = "Phone";
  c.capabilities = {true, false, false, true};
  c.issued_at_ns = kIssued;
  c.expires_at_ns = expires;
  // Signing comes last because the digest covers the fields set above; a field assigned after this
  // line would make the certificate fail verification.
  c.signature = ed25519::sign(user.seed, cert::cert_signing_digest(c).value()).value();
  return c;
}

// The entry starts with an empty signature, which is harmless to the digest because the signature
// field is not encoded.
RevocationEntry signed_entry(const Key& user) {
  RevocationEntry e{user.pub, new_key().pub, 77, RevocationReason::Lost, {}};
  e.signature = ed25519::sign(user.seed, revocation::revocation_signing_digest(e).value()).value();
  return e;
}

// Each case alters one field of a copy of a good record and expects BadSignature, so a field left
// out of the digest would show up here as an accepted record.
TEST(IdentityCrypto, SignedRecordsVerifyAndEveryChangedFieldBreaksTheSignature) {
  const Key user = new_key();
  const DeviceCert good = signed_cert(user, 5'000);
  // Proves the unchanged certificate passes; without it the failures below could have another
  // cause. The time 2'000 lies inside the window 1'000 to 5'000, and it still does after the
  // "issued" case moves the start to 999 or the "expiry" case moves the end to 5'001, so the
  // window cannot be what refuses them.
  ASSERT_TRUE(cert::verify_device_cert(good, 2'000));

  const std::vector<std::pair<std::string, std::function<void(DeviceCert&)>>> cert_changes = {
      {"device key", [](DeviceCert& c) { c.device_public_key[3] ^= 1; }},
      {"label", [](DeviceCert& c) { c.device_label += " "; }},
      {"own workspaces", [](DeviceCert& c) { c.capabilities.can_own_workspaces ^= true; }},
      {"admit devices", [](DeviceCert& c) { c.capabilities.can_admit_devices ^= true; }},
      {"act as host", [](DeviceCert& c) { c.capabilities.can_act_as_host ^= true; }},
      {"read all", [](DeviceCert& c) { c.capabilities.can_read_all_workspaces ^= true; }},
      {"issued", [](DeviceCert& c) { c.issued_at_ns -= 1; }},
      {"expiry", [](DeviceCert& c) { c.expires_at_ns = 5'001; }},
      {"expiry dropped", [](DeviceCert& c) { c.expires_at_ns.reset(); }},
      {"signature", [](DeviceCert& c) { c.signature[10] ^= 0x80; }},
      {"user key of another identity", [](DeviceCert& c) { c.user_public_key = new_key().pub; }},
  };
  for (const auto& [name, change] : cert_changes) {
    // A fresh copy per case keeps the changes from adding up.
    DeviceCert c = good;
    change(c);
    const auto r = cert::verify_device_cert(c, 2'000);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind, DeviceCertError::Kind::BadSignature) << name;
  }

  // Revocations are verified without a current time: revoked_at_ns is signed data, not a window to
  // be judged.
  const RevocationEntry entry = signed_entry(user);
  ASSERT_TRUE(revocation::verify_revocation_entry(entry));
  const std::vector<std::pair<std::string, std::function<void(RevocationEntry&)>>> entry_changes = {
      {"revoked key", [](RevocationEntry& e) { e.revoked_device_public_key[0] ^= 1; }},
      {"time", [](RevocationEntry& e) { e.revoked_at_ns += 1; }},
      {"reason", [](RevocationEntry& e) { e.reason = RevocationReason::Stolen; }},
      {"signature", [](RevocationEntry& e) { e.signature[63] ^= 1; }},
  };
  for (const auto& [name, change] : entry_changes) {
    RevocationEntry e = entry;
    change(e);
    const auto r = revocation::verify_revocation_entry(e);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind, RevocationError::Kind::BadSignature) << name;
  }
}

// The certificates in the table are properly signed, so only the relation between issue, expiry
// and current time decides the result.
TEST(IdentityCrypto, ValidityWindowIsJudgedAfterTheSignature) {
  const Key user = new_key();
  struct Case {
    std::string name;
    std::optional<std::uint64_t> expires;
    std::uint64_t now;
    std::optional<DeviceCertError::Kind> error;
  };
  // The window includes its start and excludes its end: with issue 1'000 and expiry 2'000, times
  // 1'000 and 1'999 pass, 999 is NotYetValid and 2'000 is Expired. The expiry must also lie after
  // the issue. In the last two cases the current time has reached the expiry as well, yet
  // InvalidValidity is expected, so the shape of the window is judged before the time.
  const Case cases[] = {
      {"within, no expiry", std::nullopt, kIssued, std::nullopt},
      {"within, before expiry", 2'000, 1'999, std::nullopt},
      {"not yet valid", 2'000, kIssued - 1, DeviceCertError::Kind::NotYetValid},
      {"expired at the expiry", 2'000, 2'000, DeviceCertError::Kind::Expired},
      {"expired later", 2'000, 9'000, DeviceCertError::Kind::Expired},
      {"expiry before issue", kIssued - 1, kIssued, DeviceCertError::Kind::InvalidValidity},
      {"expiry at issue", kIssued, kIssued, DeviceCertError::Kind::InvalidValidity},
  };
  for (const auto& c : cases) {
    // Signed anew with the case's own expiry; editing the expiry of a finished certificate would
    // give BadSignature instead.
    const auto r = cert::verify_device_cert(signed_cert(user, c.expires), c.now);
    if (!c.error) {
      EXPECT_TRUE(r) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind, *c.error) << c.name << ": " << r.error().to_string();
    }
  }
  // A forged certificate is refused for its signature even when its window is also wrong.
  DeviceCert forged = signed_cert(user, 2'000);
  // At 9'000 this certificate is also past its expiry of 2'000, so the error kind reveals which
  // check runs first.
  forged.signature[0] ^= 1;
  EXPECT_EQ(cert::verify_device_cert(forged, 9'000).error().kind, DeviceCertError::Kind::BadSignature);
}

// The key is overwritten after signing, so the signature no longer fits either. Expecting
// InvalidUserPublicKey pins the order: the key is checked before the signature.
TEST(IdentityCrypto, AnUnusableUserKeyIsNamedAsSuch) {
  DeviceCert c = signed_cert(new_key());
  c.user_public_key.fill(0);
  EXPECT_EQ(cert::verify_device_cert(c, kIssued).error().kind, DeviceCertError::Kind::InvalidUserPublicKey);
  RevocationEntry e = signed_entry(new_key());
  e.user_public_key.fill(0);
  EXPECT_EQ(revocation::verify_revocation_entry(e).error().kind, RevocationError::Kind::InvalidUserPublicKey);
}

// Changing the canonical encoding would invalidate every certificate and revocation already
// issued; these digests pin it.
TEST(IdentityCrypto, CanonicalDigestsOfFixedRecordsDoNotDrift) {
  // The keys hold the bytes 0 to 31 and 32 to 63. They need not be real keys, as computing a
  // digest does not check them, and since no byte repeats, swapping the two keys or reordering
  // bytes changes the digest.
  ed25519::PublicKey user{};
  ed25519::PublicKey device{};
  for (int i = 0; i < 32; ++i) {
    user[i] = static_cast<std::uint8_t>(i);
    device[i] = static_cast<std::uint8_t>(32 + i);
  }
  const RevocationEntry entry{user, device, 1'700'000'000'123'456'789ULL, RevocationReason::Stolen, {}};
  EXPECT_EQ(hex(revocation::revocation_signing_digest(entry).value()),
            "e7795153a28bb3ff7430953ecaf4e8d864d628a0b9912f43baaf617281064930");
  // Initialised by position, so reordering the members of DeviceCert changes what this record
  // means. The alternating capabilities make a swap of neighbouring flags visible in the digest.
  const DeviceCert c{user, device, "Laptop", {true, false, true, false}, 1'700'000'000'000'000'000ULL,
                     1'800'000'000'000'000'000ULL, {}};
  EXPECT_EQ(hex(cert::cert_signing_digest(c).value()), "fcdb3f0e54adc87ae6d43841ad00fc20821a84033c236b9412cf2c39521616a2");
  // The signature is not part of what is signed.
  RevocationEntry signed_copy = entry;
  signed_copy.signature.fill(0xff);
  EXPECT_EQ(revocation::revocation_signing_digest(signed_copy).value(), revocation::revocation_signing_digest(entry).value());
}

// Gives each test its own temporary folder, with the identity files laid out in subfolders that do
// not exist yet.
struct DeviceKeyFiles : ::testing::Test {
  fs::path root;
  persist::IdentityFiles files;

  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable string, and the real
    // folder name is known only after the call.
    std::string tmpl = (fs::temp_directory_path() / "device-key-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    files = {root / "user-identity/pubkey.bin", root / "user-identity/privkey.bin", root / "device-private/keypair.bin",
             root / "device/cert.bin"};
  }
  void TearDown() override {
    // The observer is global and would outlive the test. Clearing it here covers a test that stops
    // at a failed assertion before clearing it itself.
    base::zeroing_testing::set_release_observer(nullptr);
    fs::remove_all(root);
  }
  // Goes around write_device_key so that a test can store contents which that function would not
  // produce.
  void write_raw(const std::string& bytes) {
    fs::create_directories(files.device_keypair.parent_path());
    std::ofstream(files.device_keypair, std::ios::binary) << bytes;
  }
};

TEST_F(DeviceKeyFiles, TheKeyPairFileReadsBackAndSignsForItsPublicKey) {
  const Key key = new_key();
  ASSERT_TRUE(persist::write_device_key(files, key.seed));
  // The mask drops the file type bits, leaving the permissions: the owner may read and write,
  // nobody else has access.
  struct stat st {};
  ASSERT_EQ(::stat(files.device_keypair.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fs::file_size(files.device_keypair), persist::kKeypairBytes);

  const auto read = persist::read_device_key(files);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->public_key(), key.pub);
  // The digest content is arbitrary. Verifying with key.pub, not with the key read back, ties the
  // stored secret to the original pair.
  const ed25519::Digest digest = ed25519::sha256(std::vector<std::uint8_t>{1, 2, 3});
  const auto signature = read->sign(digest);
  ASSERT_TRUE(signature);
  EXPECT_TRUE(ed25519::verify(key.pub, digest, *signature));
}

TEST_F(DeviceKeyFiles, BrokenKeyFilesAreRefusedWithoutShowingTheSecret) {
  const Key a = new_key();
  const Key b = new_key();
  // Copied into a plain string because the test has to build broken files from the seed and search
  // error messages for it.
  const std::string seed_a = a.seed.with_text([](std::string_view s) { return std::string(s); });
  const std::string pub_b(reinterpret_cast<const char*>(b.pub.data()), 32);
  struct Case {
    std::string name;
    std::optional<std::string> bytes;  // none: no file
    persist::PersistError::Kind kind;
  };
  // A whole file is the seed followed by its public key. "short" stops after the seed, "long" has
  // one byte too many, and the last case has the right length but a public half that does not
  // belong to the seed, so it gets past the format check and fails as KeyMismatch.
  const Case cases[] = {
      {"missing", std::nullopt, persist::PersistError::Kind::NotFound},
      {"short", seed_a, persist::PersistError::Kind::InvalidFormat},
      {"long", seed_a + pub_b + "x", persist::PersistError::Kind::InvalidFormat},
      {"public half of another key", seed_a + pub_b, persist::PersistError::Kind::KeyMismatch},
  };
  for (const auto& c : cases) {
    // Removes the previous case's file, so that a case without bytes really finds none.
    fs::remove_all(root / "device-private");
    if (c.bytes) write_raw(*c.bytes);
    const auto read = persist::read_device_key(files);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().kind, c.kind) << c.name;
    EXPECT_EQ(read.error().message.find(seed_a), std::string::npos) << c.name;
    // The raw seed was searched for above; this looks for the same 32 bytes printed as lower-case
    // hex.
    EXPECT_EQ(read.error().message.find(hex(std::span(reinterpret_cast<const std::uint8_t*>(seed_a.data()), 32))),
              std::string::npos)
        << c.name;
  }
}

// The release observer captures nothing, so what it records must live somewhere it can reach
// without a capture.
std::vector<std::vector<unsigned char>>& released_blocks() {
  static std::vector<std::vector<unsigned char>> blocks;
  return blocks;
}

// Watches storage at the moment it is given back: the observer copies each released block, and the
// copies must hold only zeros. The original key and the plain seed copy live outside the inner
// scope, so their release is not recorded.
TEST_F(DeviceKeyFiles, DroppingTheDeviceKeyLeavesItsSecretStorageZero) {
  const Key key = new_key();
  ASSERT_TRUE(persist::write_device_key(files, key.seed));
  const std::string seed = key.seed.with_text([](std::string_view s) { return std::string(s); });
  {
    auto read = persist::read_device_key(files);
    ASSERT_TRUE(read);
    // Confirms that the object really held the seed; otherwise zeros at release would prove
    // nothing.
    EXPECT_TRUE(persist::DeviceSigningKeyTesting::seed(*read).with_text([&](std::string_view s) { return s == seed; }));
    // Installed as the last step of the scope, so the blocks recorded are those released when read
    // is destroyed at the closing brace.
    released_blocks().clear();
    base::zeroing_testing::set_release_observer(
        [](const unsigned char* data, std::size_t size) { released_blocks().emplace_back(data, data + size); });
  }
  base::zeroing_testing::set_release_observer(nullptr);
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(released_blocks().empty()) << "the seed's storage was not given back";
  for (const auto& block : released_blocks()) {
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](unsigned char b) { return b == 0; }));
  }
}

}  // namespace crypto_test
}  // namespace zorv_user_identity
