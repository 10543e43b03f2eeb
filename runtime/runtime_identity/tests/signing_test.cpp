// Signing identities on disk: which folder is active, and loading one whose secret half is a
// private file, which must be the key the record names.
#include "runtime_identity/unix.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>

#include "zorv_user_identity/ed25519.hpp"

namespace runtime_identity::unix {
namespace signing_test {

namespace fs = std::filesystem;
namespace ed25519 = zorv_user_identity::ed25519;

struct SigningFixture : ::testing::Test {
  fs::path dir;

  void SetUp() override {
    // mkdtemp replaces the six X characters inside the string itself, so the template must be a
    // writable std::string, and afterwards `tmpl` holds the name of the folder that was made.
    std::string tmpl = (fs::temp_directory_path() / "signing-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Writes an identity whose record names `recorded` and whose secret file holds `secret`.
  void make(const std::string& id, const ed25519::PublicKey& recorded, const std::string& secret, int protection = 1) {
    fs::create_directories(dir / id);
    std::string key;
    // Two digits per byte, zero-padded: 0x0a must become "0a", or the 32 bytes would give fewer
    // than the 64 characters a record's key needs.
    for (auto b : recorded) key += fmt::format("{:02x}", b);
    // Each stream here is a temporary, closed at the end of its statement, so the file is complete
    // on disk before a test reads it.
    std::ofstream(dir / id / "identity.json")
        << fmt::format(R"({{"label":"L {}","public_key":"{}","protection":{}}})", id, key, protection);
    std::ofstream(dir / id / std::string(kSecretKeyFile), std::ios::binary) << secret;
  }
  void activate(const std::string& id) { std::ofstream(dir / "active") << id << "\n"; }
};

struct Pair {
  std::string seed;
  ed25519::PublicKey pub{};
};
Pair new_pair() {
  const auto seed = ed25519::generate_seed().value();
  return {seed.with_text([](std::string_view s) { return std::string(s); }), ed25519::public_key_of(seed).value()};
}

TEST_F(SigningFixture, TheActiveIdentityResolvesToItsFolderAndSigns) {
  const Pair a = new_pair();
  const Pair b = new_pair();
  make("a", a.pub, a.seed);
  make("b", b.pub, b.seed);
  // Two readable identities are listed, but without an active file neither is chosen by default.
  EXPECT_EQ(resolve_active_identity(dir).error().kind, IoError::Kind::NotFound);
  activate("b");
  const auto folder = resolve_active_identity(dir);
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(*folder, dir / "b");

  const auto identity = load_from_path(*folder);
  ASSERT_TRUE(identity) << identity.error().message;
  EXPECT_EQ(identity->public_key(), b.pub);
  EXPECT_TRUE(identity->record().active);
  const ed25519::Digest digest = ed25519::sha256(std::vector<std::uint8_t>{9, 9});
  const auto signature = identity->sign(digest);
  ASSERT_TRUE(signature);
  EXPECT_TRUE(ed25519::verify(b.pub, digest, *signature));
  // The other identity's key must reject the signature, which shows that the seed used was the one
  // from folder "b".
  EXPECT_FALSE(ed25519::verify(a.pub, digest, *signature));
}

TEST_F(SigningFixture, IdentitiesThatCannotSignForTheirRecordAreRefused) {
  const Pair a = new_pair();
  const Pair b = new_pair();
  struct Case {
    std::string name;
    ed25519::PublicKey recorded;
    // No value means the file is absent; an empty string would be a file of zero bytes, which
    // fails with another kind.
    std::optional<std::string> secret;
    int protection;
    IoError::Kind kind;
  };
  // The seed is 32 bytes, so the short case writes 31 and the long one 33. The last case has a
  // matching seed and is refused for its protection value alone.
  const Case cases[] = {
      {"secret of another key", a.pub, b.seed, 1, IoError::Kind::InvalidData},
      {"short secret", a.pub, a.seed.substr(0, 31), 1, IoError::Kind::InvalidData},
      {"long secret", a.pub, a.seed + "x", 1, IoError::Kind::InvalidData},
      {"no secret file", a.pub, std::nullopt, 1, IoError::Kind::NotFound},
      {"kept by the secret service", a.pub, a.seed, 0, IoError::Kind::Other},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir / "x");
    make("x", c.recorded, c.secret.value_or(""), c.protection);
    // make() writes a secret file even for a case without one, so it is taken away again here.
    if (!c.secret) fs::remove(dir / "x" / std::string(kSecretKeyFile));
    const auto loaded = load_from_path(dir / "x");
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error().kind, c.kind) << c.name << ": " << loaded.error().message;
    // An error message may be shown or logged, so it must not carry the seed's bytes.
    EXPECT_EQ(loaded.error().message.find(a.seed), std::string::npos) << c.name;
  }
  EXPECT_FALSE(load_from_path(dir / "missing"));
}

}  // namespace runtime_identity::unix

}  // namespace signing_test
