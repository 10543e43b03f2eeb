// The JSON forms of certificates and revocations: what reads, what is refused and with which
// text, and that a written record reads back field for field.
#include "zorv_user_identity/cert.hpp"
#include "zorv_user_identity/revocation.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace zorv_user_identity {
namespace zorv_user_identity_records_test {

namespace json = base::json;
using cert::DeviceCapabilities;
using cert::DeviceCert;
using revocation::RevocationEntry;
using revocation::RevocationReason;

// Writes n consecutive numbers as a JSON array, wrapping at 256 so that each fits a byte:
// byte_array(3, 255) gives [255,0,1].
std::string byte_array(std::size_t n, int start = 0) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += fmt::format("{}{}", i ? "," : "", (start + i) % 256);
  return out + "]";
}

const std::string kCaps =
    R"({"can_own_workspaces":true,"can_admit_devices":false,"can_act_as_host":true,"can_read_all_workspaces":false})";

// A certificate text with the given key, signature and expiry members (each a full member text).
std::string cert_text(const std::string& user_key, const std::string& signature, const std::string& expiry = "",
                      const std::string& extra = "") {
  // Doubled braces are fmt's escape for literal ones. Expiry and extra are pasted straight after
  // the issue time, so each must bring its own leading comma; left empty, they add nothing and the
  // text stays valid JSON.
  return fmt::format(R"({{"user_public_key":{},"device_public_key":{},"device_label":"Laptop","capabilities":{},)"
                     R"("issued_at_ns":5{}{},"signature":{}}})",
                     user_key, byte_array(32, 100), kCaps, expiry, extra, signature);
}

// Values picked to strain the text form: a label with quotes and a non-ASCII letter, and key and
// signature bytes that differ by position. The expiry of 42 lies before the issue time, which is
// fine here because reading JSON does not judge the validity window.
DeviceCert sample_cert() {
  DeviceCert c;
  for (int i = 0; i < 32; ++i) {
    c.user_public_key[i] = static_cast<std::uint8_t>(i);
    c.device_public_key[i] = static_cast<std::uint8_t>(255 - i);
  }
  c.device_label = "Laptop \"work\" · ü";
  c.capabilities = {true, false, true, true};
  // The largest 64-bit unsigned value; a codec that went through a signed integer or a double
  // would not return it intact.
  c.issued_at_ns = 18446744073709551615ULL;
  c.expires_at_ns = 42;
  for (int i = 0; i < 64; ++i) c.signature[i] = static_cast<std::uint8_t>(i * 3);
  return c;
}

TEST(IdentityRecords, CertificateAndRevocationReadBackEveryField) {
  const DeviceCert c = sample_cert();
  const auto back = json::from_text<DeviceCert>(json::to_text(c));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, c);

  DeviceCert no_expiry = c;
  // A missing expiry is written as an explicit null, not left out, and must read back as none.
  no_expiry.expires_at_ns.reset();
  const std::string text = json::to_text(no_expiry);
  EXPECT_NE(text.find(R"("expires_at_ns":null)"), std::string::npos) << text;
  EXPECT_EQ(json::from_text<DeviceCert>(text).value(), no_expiry);

  // Borrows the certificate's keys and signature as plain bytes. Nothing is verified here, so they
  // need not belong together.
  const RevocationEntry r{c.user_public_key, c.device_public_key, 7, RevocationReason::Compromised, c.signature};
  const auto entry_text = json::to_text(r);
  EXPECT_NE(entry_text.find(R"("reason":"Compromised")"), std::string::npos);
  EXPECT_EQ(json::from_text<RevocationEntry>(entry_text).value(), r);
}

TEST(IdentityRecords, ExpiryNullAndAbsentBothMeanNone) {
  // The empty string leaves the member out altogether; the other one spells out null.
  for (const std::string expiry : {"", R"(,"expires_at_ns":null)"}) {
    const auto c = json::from_text<DeviceCert>(cert_text(byte_array(32), byte_array(64), expiry));
    ASSERT_TRUE(c) << c.error().to_string();
    EXPECT_FALSE(c->expires_at_ns.has_value());
  }
  // The counterpart to the loop: a number given for the expiry must be kept, not dropped as none.
  const auto with = json::from_text<DeviceCert>(cert_text(byte_array(32), byte_array(64), R"(,"expires_at_ns":9)"));
  ASSERT_TRUE(with);
  EXPECT_EQ(with->expires_at_ns, 9u);
}

TEST(IdentityRecords, KeysAndSignaturesOfTheWrongShapeAreRefusedWithTheirTexts) {
  // 64 hex digits would spell 32 bytes, but keys are accepted only as arrays of numbers.
  const std::string hex_key = "\"" + std::string(64, 'a') + "\"";
  struct Case {
    std::string name;
    std::string key;
    std::string signature;
    std::string message;  // empty: accepted
  };
  // The two out-of-range cases keep the right length so that only the bad element can be refused.
  // byte_array(31) is [0,1,...,30]; dropping its bracket and putting "[256," in front gives
  // [256,0,...,30], which has 32 elements. The -1 case does the same with 63 elements to reach 64.
  // Signatures, unlike keys, may also be a string, whose 64 characters are taken as the bytes.
  const Case cases[] = {
      {"31 key elements", byte_array(31), byte_array(64), "invalid length 31, expected an array of length 32"},
      {"33 key elements", byte_array(33), byte_array(64), "invalid length 33, expected an array of length 32"},
      {"hex key", hex_key, byte_array(64), "expected an array of length 32"},
      {"key element 256", "[256" + byte_array(31).substr(1).insert(0, ","), byte_array(64), "expected u8"},
      {"63-byte signature", byte_array(32), byte_array(63), "expected 64-byte signature, got 63"},
      {"65-byte signature", byte_array(32), byte_array(65), "expected 64-byte signature, got 65"},
      {"63-character signature", byte_array(32), "\"" + std::string(63, 's') + "\"", "expected 64-byte signature, got 63"},
      {"64-character signature", byte_array(32), "\"" + std::string(64, 's') + "\"", ""},
      {"signature element -1", byte_array(32), "[-1" + byte_array(63).substr(1).insert(0, ","), "expected u8"},
  };
  for (const auto& c : cases) {
    const auto read = json::from_text<DeviceCert>(cert_text(c.key, c.signature));
    if (c.message.empty()) {
      ASSERT_TRUE(read) << c.name << ": " << read.error().to_string();
      // Checks both ends of the signature, showing that the characters were stored as they stand
      // and not decoded.
      EXPECT_EQ(read->signature[0], 's') << c.name;
      EXPECT_EQ(read->signature[63], 's') << c.name;
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_NE(read.error().message.find(c.message), std::string::npos) << c.name << ": " << read.error().message;
      EXPECT_GT(read.error().line, 0u) << c.name << ": the reader's position comes with the error";
    }
  }
}

TEST(IdentityRecords, StrictRecordsRefuseUnknownAndDuplicateFields) {
  // Left without its braces so that the cases below can append one more member before closing the
  // object.
  const std::string entry_body = fmt::format(R"("user_public_key":{},"revoked_device_public_key":{},"revoked_at_ns":1,)"
                                             R"("reason":"Lost","signature":{})",
                                             byte_array(32), byte_array(32), byte_array(64));
  struct Case {
    std::string name;
    std::expected<void, json::Error> result;
    std::string message;
  };
  // Drops the value and keeps the error, so that reads of different record types fit the same Case
  // field.
  const auto check = [](auto read) -> std::expected<void, json::Error> {
    if (!read) return std::unexpected(read.error());
    return {};
  };
  // The certificate duplicate gives a different issue time, 6 after 5, while the revocation
  // duplicate repeats "Lost" unchanged: a second occurrence is refused even when it agrees with
  // the first.
  const Case cases[] = {
      {"cert extra", check(json::from_text<DeviceCert>(cert_text(byte_array(32), byte_array(64), "", R"(,"note":1)"))),
       "unknown field `note`, expected one of `user_public_key`"},
      {"cert duplicate", check(json::from_text<DeviceCert>(cert_text(byte_array(32), byte_array(64), "", R"(,"issued_at_ns":6)"))),
       "duplicate field `issued_at_ns`"},
      {"capabilities extra",
       check(json::from_text<DeviceCapabilities>(
           R"({"can_own_workspaces":true,"can_admit_devices":false,"can_act_as_host":true,"can_read_all_workspaces":false,"x":1})")),
       "unknown field `x`"},
      {"capabilities missing", check(json::from_text<DeviceCapabilities>(R"({"can_own_workspaces":true})")),
       "missing field `can_admit_devices`"},
      {"revocation extra", check(json::from_text<RevocationEntry>("{" + entry_body + R"(,"y":2})")), "unknown field `y`"},
      {"revocation duplicate", check(json::from_text<RevocationEntry>("{" + entry_body + R"(,"reason":"Lost"})")),
       "duplicate field `reason`"},
      {"reason in lower case", check(json::from_text<RevocationReason>(R"("lost")")),
       "unknown variant `lost`, expected one of `Lost`, `Stolen`, `Retired`, `Compromised`"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.name;
    EXPECT_NE(c.result.error().message.find(c.message), std::string::npos) << c.name << ": " << c.result.error().message;
  }
  // The same body with nothing added is accepted, so the two revocation refusals above come from
  // the appended member.
  EXPECT_TRUE(json::from_text<RevocationEntry>("{" + entry_body + "}"));
}

// Records may also be written as arrays, with values matched to fields by position. There are no
// names to show what was left out, so each element must be present.
TEST(IdentityRecords, ArrayFormsNeedEveryFieldAndNameTheirRecord) {
  const std::string caps_array = "[true,false,true,false]";
  const auto caps = json::from_text<DeviceCapabilities>(caps_array);
  ASSERT_TRUE(caps) << caps.error().to_string();
  EXPECT_EQ(*caps, (DeviceCapabilities{true, false, true, false}));

  // Elements follow the field order: user key, device key, label, capabilities, issue, expiry,
  // signature. The missing expiry has to hold its place as null, and the nested capabilities use
  // the array form too.
  const std::string full_cert = fmt::format(R"([{},{},"L",{},1,null,{}])", byte_array(32), byte_array(32), caps_array, byte_array(64));
  const auto cert = json::from_text<DeviceCert>(full_cert);
  ASSERT_TRUE(cert) << cert.error().to_string();
  EXPECT_FALSE(cert->expires_at_ns);

  struct Case {
    std::string name;
    std::string message;
    std::string got;
  };
  // Returns a plain word on success, so a record accepted by mistake fails the message search
  // below with readable output.
  const auto err = [](auto read) { return read ? std::string("accepted") : read.error().message; };
  // The certificate array ends after the issue time, so five of seven elements are found. An
  // object may leave the expiry out, but an array may not, and the message names the record and
  // its full element count.
  const Case cases[] = {
      {"cert without expiry element", "invalid length 5, expected struct DeviceCert with 7 elements",
       err(json::from_text<DeviceCert>(fmt::format(R"([{},{},"L",{},1])", byte_array(32), byte_array(32), caps_array)))},
      {"short revocation", "invalid length 2, expected struct RevocationEntry with 5 elements",
       err(json::from_text<RevocationEntry>(fmt::format("[{},{}]", byte_array(32), byte_array(32))))},
      {"short capabilities", "invalid length 3, expected struct DeviceCapabilities with 4 elements",
       err(json::from_text<DeviceCapabilities>("[true,true,true]"))},
  };
  for (const auto& c : cases) EXPECT_NE(c.got.find(c.message), std::string::npos) << c.name << ": " << c.got;
}

}  // namespace zorv_user_identity_records_test
}  // namespace zorv_user_identity
