/*
 * Keeps account secrets in one file sealed with AES-256-GCM, whose key is held by the Secret
 * Service or in a local key file, as a byte in the header tells. Opening reads the file, asks the
 * named custody for the key, then deciphers and parses the content into a map in memory. `get`,
 * `put` and `remove` work on that map alone until `try_save` seals all of it again. A failed load
 * is kept as a state, which decides whether a later save writes, first sets the old file aside, or
 * refuses.
 */
#include "accounts/vault.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "accounts/file_ops.hpp"
#include "accounts/paths.hpp"
#include "accounts/store_files.hpp"
#include "base/log.hpp"
#include "base/zeroing_allocator.hpp"

namespace accounts {

namespace {

using Wiped = std::vector<char, base::ZeroingAllocator<char>>;

constexpr std::string_view kMagic = "ZVLT";
constexpr char kFormatVersion = 1;
// The two bytes after the magic are the format version and the custody, so the header takes 4 + 2
// = 6 bytes.
constexpr std::size_t kHeaderBytes = kMagic.size() + 2;
// Nonce and tag are found by these sizes alone. Changing either makes existing files unreadable,
// so it calls for a new format version.
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

std::string header_for(KeyCustodyKind custody) {
  std::string header(kMagic);
  header.push_back(kFormatVersion);
  // The enumerator's number is stored in the file, so the values of `KeyCustodyKind` must not be
  // renumbered.
  header.push_back(static_cast<char>(custody));
  return header;
}

std::optional<KeyCustodyKind> custody_in_header(std::string_view bytes) {
  // The shortest file accepted is 6 + 12 + 16 = 34 bytes, with no ciphertext at all. `open_sealed`
  // relies on this bound and does not check again.
  if (bytes.size() < kHeaderBytes + kNonceBytes + kTagBytes) return std::nullopt;
  if (bytes.substr(0, kMagic.size()) != kMagic || bytes[kMagic.size()] != kFormatVersion) return std::nullopt;
  const auto custody = static_cast<std::uint8_t>(bytes[kMagic.size() + 1]);
  if (custody == static_cast<std::uint8_t>(KeyCustodyKind::secret_service)) return KeyCustodyKind::secret_service;
  if (custody == static_cast<std::uint8_t>(KeyCustodyKind::local_key)) return KeyCustodyKind::local_key;
  // A custody number that is not known counts as a bad header, not as a reason to try either key.
  return std::nullopt;
}

// Frees the context on every return path. It must not be copied, as both copies would free the
// same context, and users check `ctx` for null first.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* u8(const char* p) { return reinterpret_cast<const unsigned char*>(p); }
unsigned char* u8(char* p) { return reinterpret_cast<unsigned char*>(p); }

// header | nonce | ciphertext | tag
std::optional<std::string> seal(const base::SecretBuffer& key, const std::string& header, const Wiped& plain) {
  std::array<unsigned char, kNonceBytes> nonce{};
  // A GCM nonce must not repeat under one key, so each seal draws a new one. If the generator
  // fails the seal is given up, for the array would still hold zeros.
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) return std::nullopt;
  CipherCtx c;
  if (!c.ctx) return std::nullopt;
  std::string out = header;
  out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  const std::size_t body = out.size();
  // GCM ciphertext is as long as its plaintext, so the final size is known now: 45 bytes of
  // content give 18 + 45 + 16 = 79.
  out.resize(body + plain.size() + kTagBytes);
  int len = 0;
  int total = 0;
  const bool ok = key.with_text([&](std::string_view k) {
    // OpenSSL gets the key as a bare pointer without a length, so a short key would be read past
    // its end.
    if (k.size() != kVaultKeyBytes) return false;
    // The order matters: the cipher first, then the nonce length, and only then the key and nonce,
    // which are read by that length.
    if (EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) return false;
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1) return false;
    return EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, u8(k.data()), nonce.data()) == 1;
  });
  if (!ok) return std::nullopt;
  // A null output passes the header in as associated data: it stays readable but is covered by the
  // tag, so a changed custody byte makes opening fail. This has to come before any content.
  if (EVP_EncryptUpdate(c.ctx, nullptr, &len, u8(header.data()), static_cast<int>(header.size())) != 1) return std::nullopt;
  if (EVP_EncryptUpdate(c.ctx, u8(out.data() + body), &len, u8(plain.data()), static_cast<int>(plain.size())) != 1) {
    return std::nullopt;
  }
  total = len;
  if (EVP_EncryptFinal_ex(c.ctx, u8(out.data() + body + total), &len) != 1) return std::nullopt;
  total += len;
  // The tag exists only once the final step has run, and it goes straight after the ciphertext.
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, out.data() + body + total) != 1) return std::nullopt;
  out.resize(body + static_cast<std::size_t>(total) + kTagBytes);
  return out;
}

// Call this only on bytes that `custody_in_header` accepted; with fewer than 16 bytes after the
// nonce the size of `cipher` would wrap round. In a 79-byte file the header is bytes 0 to 5, the
// nonce 6 to 17, the ciphertext 18 to 62 and the tag 63 to 78.
std::optional<Wiped> open_sealed(const base::SecretBuffer& key, std::string_view file) {
  const std::string_view header = file.substr(0, kHeaderBytes);
  const std::string_view nonce = file.substr(kHeaderBytes, kNonceBytes);
  const std::string_view sealed = file.substr(kHeaderBytes + kNonceBytes);
  const std::string_view cipher = sealed.substr(0, sealed.size() - kTagBytes);
  std::array<char, kTagBytes> tag{};
  // Copied out because the control call below takes a pointer to non-const data.
  std::memcpy(tag.data(), sealed.data() + cipher.size(), kTagBytes);
  CipherCtx c;
  if (!c.ctx) return std::nullopt;
  const bool ok = key.with_text([&](std::string_view k) {
    if (k.size() != kVaultKeyBytes) return false;
    if (EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) return false;
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1) return false;
    return EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, u8(k.data()), u8(nonce.data())) == 1;
  });
  if (!ok) return std::nullopt;
  int len = 0;
  // The header must be fed in just as `seal` did, or the tag will not match.
  if (EVP_DecryptUpdate(c.ctx, nullptr, &len, u8(header.data()), static_cast<int>(header.size())) != 1) return std::nullopt;
  // The spare 16 bytes keep the buffer from being empty when there is no ciphertext; the resize at
  // the end cuts it to the real length.
  Wiped plain(cipher.size() + 16);
  if (EVP_DecryptUpdate(c.ctx, u8(plain.data()), &len, u8(cipher.data()), static_cast<int>(cipher.size())) != 1) {
    return std::nullopt;
  }
  int total = len;
  // The final step compares this tag, so it has to be set first. Until that step succeeds the
  // bytes in `plain` are unverified, and a failure drops them.
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1) return std::nullopt;
  if (EVP_DecryptFinal_ex(c.ctx, u8(plain.data() + total), &len) != 1) return std::nullopt;
  total += len;
  plain.resize(static_cast<std::size_t>(total));
  return plain;
}

// ---- the deciphered content: {"<id>":{"password":"...","second":"..."|null},...} ------------------
// Written and read here rather than by the JSON codec, whose strings are not wiped storage.

void append(Wiped& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void append_string(Wiped& out, std::string_view text) {
  out.push_back('"');
  for (const char ch : text) {
    // Where `char` is signed, a UTF-8 byte of 0x80 or more would be negative and pass for a
    // control character without this cast.
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20) {
      constexpr char kHex[] = "0123456789abcdef";
      append(out, "\\u00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
}

void append_secret(Wiped& out, const base::SecretBuffer& secret) {
  secret.with_text([&](std::string_view text) { append_string(out, text); });
}

// Reads just the form that `encode_entries` writes, not JSON at large: no spaces, no other member
// order, no other escapes. It refers to the bytes without owning them, so they must outlive the
// reader. A failed `literal` leaves the position alone and another may be tried, but a failed
// `string` may have moved on, so its callers give up.
class ContentReader {
 public:
  explicit ContentReader(const Wiped& bytes) : m_bytes(bytes) {}

  bool literal(std::string_view text) {
    // `m_pos` never goes beyond the size, so this subtraction cannot wrap.
    if (m_bytes.size() - m_pos < text.size()) return false;
    if (std::string_view(m_bytes.data() + m_pos, text.size()) != text) return false;
    m_pos += text.size();
    return true;
  }
  bool peek(char c) const { return m_pos < m_bytes.size() && m_bytes[m_pos] == c; }
  bool at_end() const { return m_pos == m_bytes.size(); }

  // A string as `append_string` writes it, into wiped storage.
  bool string(Wiped& out) {
    if (!literal("\"")) return false;
    while (m_pos < m_bytes.size()) {
      const char c = m_bytes[m_pos++];
      if (c == '"') return true;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      // A backslash as the last byte has nothing to escape, so the string is broken.
      if (m_pos >= m_bytes.size()) return false;
      const char e = m_bytes[m_pos++];
      if (e == '"' || e == '\\') {
        out.push_back(e);
      } else if (e == 'u' && m_bytes.size() - m_pos >= 4 && m_bytes[m_pos] == '0' && m_bytes[m_pos + 1] == '0') {
        const int hi = hex(m_bytes[m_pos + 2]);
        const int lo = hex(m_bytes[m_pos + 3]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<char>((hi << 4) | lo));
        m_pos += 4;
      } else {
        return false;
      }
    }
    // The bytes ran out before a closing quote.
    return false;
  }

 private:
  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // Capital digits end up here too, since the writer uses small ones only.
    return -1;
  }
  const Wiped& m_bytes;
  std::size_t m_pos = 0;
};

using Entries = std::map<std::string, AccountSecret, std::less<>>;

Wiped encode_entries(const Entries& entries) {
  Wiped out;
  // An estimate, 64 bytes for each entry and 64 more. Longer content makes the vector grow, and
  // the outgrown block is given back through the zeroing allocator.
  out.reserve(64 * (entries.size() + 1));
  out.push_back('{');
  bool first = true;
  for (const auto& [id, secret] : entries) {
    if (!first) out.push_back(',');
    first = false;
    append_string(out, id);
    append(out, ":{\"password\":");
    append_secret(out, secret.password);
    append(out, ",\"second\":");
    if (secret.second) {
      append_secret(out, *secret.second);
    } else {
      append(out, "null");
    }
    out.push_back('}');
  }
  out.push_back('}');
  return out;
}

// All or nothing: any departure from the written form gives no entries, so `load` never keeps part
// of a vault.
std::optional<Entries> decode_entries(const Wiped& bytes) {
  ContentReader r(bytes);
  Entries entries;
  if (!r.literal("{")) return std::nullopt;
  bool first = true;
  while (!r.peek('}')) {
    // Each entry but the first needs a comma before it. A comma right before the closing brace
    // fails as well, because an id must follow it.
    if (!first && !r.literal(",")) return std::nullopt;
    first = false;
    Wiped id;
    Wiped password;
    if (!r.string(id) || !r.literal(":{\"password\":") || !r.string(password) || !r.literal(",\"second\":")) {
      return std::nullopt;
    }
    AccountSecret secret{.password = base::SecretBuffer(std::string_view(password.data(), password.size()))};
    // A failed match leaves the position in place, so the string is read from the same spot. A
    // second secret whose text is null is written in quotes and cannot be mistaken for this.
    if (!r.literal("null")) {
      Wiped second;
      if (!r.string(second)) return std::nullopt;
      secret.second = base::SecretBuffer(std::string_view(second.data(), second.size()));
    }
    if (!r.literal("}")) return std::nullopt;
    // If an id occurs twice, the later entry wins.
    entries.insert_or_assign(std::string(id.data(), id.size()), std::move(secret));
  }
  // Bytes after the closing brace make the whole content invalid.
  if (!r.literal("}") || !r.at_end()) return std::nullopt;
  return entries;
}

// `remove` zeroes its buffers in place. Detached copies keep that from reaching a secret that
// `get` handed out or a caller passed to `put`.
AccountSecret private_copy(const AccountSecret& secret) {
  AccountSecret out{.password = secret.password.detached_copy()};
  if (secret.second) out.second = secret.second->detached_copy();
  return out;
}

// One slot for the whole process, empty unless a `ScopedKeyCustodies` has filled it. The reference
// serves both for reading and for replacing.
std::optional<KeyCustodies>& installed_custodies() {
  static std::optional<KeyCustodies> custodies;
  return custodies;
}

KeyCustodies default_custodies(const std::filesystem::path& root) {
  // Installed custodies win for every root, so tests can replace them even where code opens a
  // vault without naming any.
  if (const auto& installed = installed_custodies()) return *installed;
  // Both depend on the root and not on the file opened, so vaults under other file names in this
  // root get the same custodies.
  return {.secret_service = secret_service_custody(vault_dir_in(root) / kVaultFile),
          .local = local_key_custody(key_dir_in(root))};
}

}  // namespace

SecretVault SecretVault::open() {
  if (auto root = config_root()) return open_in(*root);
  SecretVault vault;
  // Such a vault still takes and returns entries in memory; only saving is refused.
  vault.m_state = State::no_root;
  vault.m_problem = "no config dir";
  return vault;
}

SecretVault SecretVault::open_in(const std::filesystem::path& root) { return open_in(root, default_custodies(root)); }

SecretVault SecretVault::open_in(const std::filesystem::path& root, KeyCustodies custodies) {
  SecretVault vault;
  vault.m_path = vault_dir_in(root) / kVaultFile;
  vault.load(std::move(custodies));
  return vault;
}

SecretVault SecretVault::open_file_in(const std::filesystem::path& root, std::string_view file_name) {
  return open_file_in(root, file_name, default_custodies(root));
}

SecretVault SecretVault::open_file_in(const std::filesystem::path& root, std::string_view file_name,
                                      KeyCustodies custodies) {
  SecretVault vault;
  vault.m_path = vault_dir_in(root) / std::string(file_name);
  vault.load(std::move(custodies));
  return vault;
}

// Entries are filled in only when every step succeeds. Otherwise the map stays empty, and for an
// existing file `m_state` and `m_problem` say why.
void SecretVault::load(KeyCustodies custodies) {
  m_custodies = std::move(custodies);
  auto bytes = file_ops()->read(*m_path);
  if (!bytes) {
    // Only a missing file means an empty vault. Any other error may hide one that exists, so the
    // state set here makes `try_save` refuse.
    if (bytes.error().code() != ENOENT) {
      m_state = State::unreadable;
      m_problem = bytes.error().text();
      return;
    }
    // No vault yet: the next save makes one with whichever custody answers now.
    const KeyLookup service = m_custodies.secret_service->load();
    // A service that answers without having a key yet is still chosen, since `obtain` is what
    // supplies one at the save.
    m_custody = service.status == KeyLookup::Status::unavailable ? KeyCustodyKind::local_key
                                                                   : KeyCustodyKind::secret_service;
    return;
  }
  m_file_bytes = std::move(*bytes);
  const auto custody = custody_in_header(m_file_bytes);
  if (!custody) {
    m_state = State::undecipherable;
    m_problem = "credential vault has no valid header";
    m_custody = KeyCustodyKind::local_key;
    return;
  }
  m_custody = *custody;
  // The header decides, not whichever custody answers now, because another custody's key could not
  // open this file.
  KeyCustody& keeper = m_custody == KeyCustodyKind::secret_service ? *m_custodies.secret_service : *m_custodies.local;
  const KeyLookup key = keeper.load();
  // An unavailable key may come back, so the file has to wait untouched. An absent key, below,
  // lets the next save set the file aside and begin anew.
  if (key.status == KeyLookup::Status::unavailable) {
    m_state = State::key_unavailable;
    m_problem = key.why;
    return;
  }
  if (key.status == KeyLookup::Status::absent) {
    m_state = State::undecipherable;
    m_problem = "the credential vault's key is gone";
    return;
  }
  auto plain = open_sealed(key.key, m_file_bytes);
  // A wrong key, altered bytes and content that does not parse all end in the same state.
  auto entries = plain ? decode_entries(*plain) : std::nullopt;
  if (!entries) {
    m_state = State::undecipherable;
    m_problem = "the credential vault does not decipher with its key";
    return;
  }
  m_entries = std::move(*entries);
}

std::string SecretVault::unopened_reason() const {
  // The custody's own explanation stays in `m_problem`; callers get the fixed text here.
  if (m_state == State::key_unavailable) return std::string(kVaultKeyUnavailable);
  return m_problem;
}

// The old value is copied in the initializer, before the body replaces it. Nested scopes must end
// in reverse order for each to restore the right one.
ScopedKeyCustodies::ScopedKeyCustodies(KeyCustodies custodies) : m_previous(installed_custodies()) {
  installed_custodies() = std::move(custodies);
}

ScopedKeyCustodies::~ScopedKeyCustodies() { installed_custodies() = std::move(m_previous); }

std::optional<AccountSecret> SecretVault::get(std::string_view id) const {
  const auto it = m_entries.find(id);
  if (it == m_entries.end()) return std::nullopt;
  return private_copy(it->second);
}

void SecretVault::put(std::string_view id, const AccountSecret& secret) {
  m_entries.insert_or_assign(std::string(id), private_copy(secret));
}

bool SecretVault::remove(std::string_view id) {
  const auto it = m_entries.find(id);
  if (it == m_entries.end()) return false;
  // Zeroed before the erase, while the buffers can still be reached. The file keeps the entry
  // until the next `try_save`.
  it->second.password.zero();
  if (it->second.second) it->second.second->zero();
  m_entries.erase(it);
  return true;
}

std::expected<void, std::string> SecretVault::try_save() {
  // Three states return here before anything on disk is touched; the other two go on.
  switch (m_state) {
    case State::no_root: return std::unexpected(m_problem);
    case State::key_unavailable: return std::unexpected(std::string(kVaultKeyUnavailable) + std::string(kVaultLeftUnchanged));
    case State::unreadable:
      return std::unexpected(fmt::format("credential vault could not be read; it was left unchanged: {}", m_problem));
    case State::ready:
    case State::undecipherable: break;
  }
  if (m_state == State::undecipherable) {
    // Never write over credentials that might still be recovered with the right key.
    auto aside = detail::keep_aside(*m_path, m_file_bytes, m_problem);
    // Without a copy set aside the save stops before the write. The state stays undecipherable, so
    // the next attempt tries to set it aside again.
    if (!aside) return std::unexpected(aside.error().text());
    m_kept_aside = std::move(*aside);
    // Changed as soon as the copy exists, so that a retry after a failure further down does not
    // set the file aside twice.
    m_state = State::ready;
    m_file_bytes.clear();
    // A new vault: whichever custody answers now keeps its key.
    const KeyLookup service = m_custodies.secret_service->load();
    // Settled before sealing, since this choice both picks the keeper and goes into the new
    // header.
    m_custody = service.status == KeyLookup::Status::unavailable ? KeyCustodyKind::local_key
                                                                   : KeyCustodyKind::secret_service;
  }
  KeyCustody& keeper = m_custody == KeyCustodyKind::secret_service ? *m_custodies.secret_service : *m_custodies.local;
  // `obtain` and not `load`, because at a first save there may be no key yet.
  auto key = keeper.obtain();
  if (!key) return std::unexpected(fmt::format("could not obtain the credential vault key: {}", key.error()));
  // The whole map is sealed every time, even when nothing has changed.
  auto sealed = seal(*key, header_for(m_custody), encode_entries(m_entries));
  if (!sealed) return std::unexpected(std::string("could not encipher the credential vault"));
  auto written = file_ops()->write(*m_path, *sealed, detail::kPrivateFileMode);
  if (!written) return std::unexpected(written.error().text());
  // Replaced only after the write has succeeded, so a failed one does not leave bytes here that
  // never reached the file.
  m_file_bytes = std::move(*sealed);
  return {};
}

}  // namespace accounts
