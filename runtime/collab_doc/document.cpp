/*
 * Keeps a document as a flat table of map and text objects found by id, where a map entry refers
 * to a nested object by its id. A write checks its target, adds an encoded operation to the
 * pending list and then changes the table, so a refused call leaves no trace. commit hashes the
 * pending operations with the actor, a sequence number and the former heads, then clears them,
 * leaving only the hash as history. Reads go to the table directly and therefore see uncommitted
 * writes.
 */
#include "collab_doc/document.hpp"

#include <glib.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <memory>
#include <random>
#include <unordered_map>

#include "base/text.hpp"

namespace collab_doc {
namespace {

struct MapObject {
  std::map<std::string, Value, std::less<>> entries;
};
// Stored as code points, so positions index directly and a splice cannot cut a character in half.
struct TextObject {
  std::u32string chars;
};
using Object = std::variant<MapObject, TextObject>;

// Lenient UTF-8 decoding: a byte that does not start a valid sequence becomes U+FFFD, so a
// splice never fails on odd input and never drops the rest of the text.
std::u32string decode_utf8(std::string_view in) {
  std::u32string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    if (b0 < 0x80) { len = 1; cp = b0; }
    else if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; }
    // The length is tested before any continuation byte is read, so a sequence cut off at the end
    // of the input is never read past.
    bool ok = len != 0 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(in[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Smallest code point allowed for each length, indexed by len. It refuses overlong forms: C0
    // 80 decodes to 0, which is below 0x80, so it is not taken as a NUL.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    // Only one byte is skipped, so valid text right after a broken sequence survives: E2 82 41
    // becomes U+FFFD, U+FFFD, 'A'.
    if (!ok) { out.push_back(U'\uFFFD'); ++i; continue; }
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string encode_utf8(const std::u32string& in) {
  std::string out;
  out.reserve(in.size());
  for (char32_t cp : in) base::text::append_utf8(out, cp);
  return out;
}

// Length-prefixed fields keep the encoding of an operation unambiguous whatever the bytes.
void field(std::string& out, std::string_view bytes) {
  // "put" becomes "3:put". The pairs "a","bc" and "ab","c" give "1:a2:bc" and "2:ab1:c", which
  // plain joining could not tell apart.
  out += std::to_string(bytes.size());
  out.push_back(':');
  out.append(bytes);
}

std::string scalar_bytes(const ScalarValue& v) {
  std::string out;
  // The leading digit is the kind, so equal text of different kinds hashes differently: int 1
  // gives "21", uint 1 gives "31" and the string "1" gives "51". Reordering ScalarKind would
  // change the hashes.
  out.push_back(static_cast<char>('0' + static_cast<int>(v.kind())));
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null>) {
        } else if constexpr (std::is_same_v<T, bool>) {
          out.push_back(x ? '1' : '0');
        } else if constexpr (std::is_same_v<T, double>) {
          out += fmt::format("{}", x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += x;
        } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
          out.append(x.begin(), x.end());
        } else {
          out += std::to_string(x);
        }
      },
      v.v);
  return out;
}

// The id comes from the kernel and the hashes from GLib, which the program loads anyway: a
// cryptography library initialised for them holds megabytes for the life of every program that
// keeps a document, though none of them opens a secure connection.
ActorId random_actor() {
  ActorId a{};
  std::size_t filled = 0;
  while (filled < a.size()) {
    const ssize_t got = getrandom(a.data() + filled, a.size() - filled, 0);
    // getrandom may return fewer bytes than asked or be interrupted by a signal; both go round the
    // loop again, and any other error leaves it.
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      break;
    }
  }
  // After a failure the whole id is filled again from random_device, including bytes the kernel
  // already gave.
  if (filled < a.size()) {
    std::random_device rd;
    for (auto& b : a) b = static_cast<std::uint8_t>(rd());
  }
  return a;
}

ChangeHash sha256(std::string_view bytes) {
  ChangeHash out{};
  const std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sum(g_checksum_new(G_CHECKSUM_SHA256),
                                                                    &g_checksum_free);
  // Fed in pieces: GLib takes a signed length, and -1 would mean "up to the first NUL".
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    g_checksum_update(sum.get(), reinterpret_cast<const guchar*>(bytes.data() + at), static_cast<gssize>(n));
  }
  // In and out value: GLib reads the buffer size from it and writes back the digest length.
  gsize len = out.size();
  g_checksum_get_digest(sum.get(), out.data(), &len);
  return out;
}

Error no_object(ObjId id) {
  return Error{Error::Kind::NoSuchObject, fmt::format("object {} does not exist", id.value)};
}

}  // namespace

std::string to_hex(const ChangeHash& hash) {
  std::string out;
  out.reserve(64);
  for (auto b : hash) out += fmt::format("{:02x}", b);
  return out;
}

// Everything a document holds. Objects refer to each other by id and never by pointer, so the
// plain member-wise copy in clone is a deep copy.
struct Document::State {
  ActorId actor{};
  std::unordered_map<std::uint64_t, Object> objects;
  std::uint64_t next_object = 1;
  std::vector<std::string> pending;  // encoded operations of the open transaction
  std::uint64_t seq = 0;             // changes committed by this document
  std::vector<ChangeHash> changes;
  std::vector<ChangeHash> heads;

  // Id 0 is the root map. next_object starts at 1 and no map entry ever refers to 0, so the root
  // is never dropped.
  State() { objects.emplace(0, MapObject{}); }

  MapObject* map(ObjId id) {
    auto it = objects.find(id.value);
    return it == objects.end() ? nullptr : std::get_if<MapObject>(&it->second);
  }
  TextObject* text(ObjId id) {
    auto it = objects.find(id.value);
    return it == objects.end() ? nullptr : std::get_if<TextObject>(&it->second);
  }
  // The pointer stays valid while other objects are added or removed, until this object itself is
  // erased.
  std::expected<MapObject*, Error> need_map(ObjId id) {
    auto it = objects.find(id.value);
    if (it == objects.end()) return std::unexpected(no_object(id));
    auto* m = std::get_if<MapObject>(&it->second);
    if (!m) return std::unexpected(Error{Error::Kind::WrongObjectType, "object is not a map"});
    return m;
  }
  std::expected<TextObject*, Error> need_text(ObjId id) {
    auto it = objects.find(id.value);
    if (it == objects.end()) return std::unexpected(no_object(id));
    auto* t = std::get_if<TextObject>(&it->second);
    if (!t) return std::unexpected(Error{Error::Kind::WrongObjectType, "object is not a text"});
    return t;
  }

  // An object replaced in its map is unreachable from then on; forget it and what it holds.
  void drop_subtree(const Value& v) {
    // A scalar owns no other object, so there is nothing to drop. References come only from
    // put_object, with a fresh id each time, so the objects form a tree and this recursion ends.
    const auto* ref = std::get_if<ObjRef>(&v);
    if (!ref) return;
    auto it = objects.find(ref->id.value);
    if (it == objects.end()) return;
    if (auto* m = std::get_if<MapObject>(&it->second)) {
      // The entries are moved out first because erasing the object destroys its map, and the
      // children must still be walked afterwards.
      auto entries = std::move(m->entries);
      objects.erase(it);
      for (auto& [k, child] : entries) drop_subtree(child);
    } else {
      objects.erase(it);
    }
  }

  // Builds one operation: its name, then its fields in the given order, each length-prefixed.
  // Order and content feed the change hash, so altering either changes the hashes of new changes.
  void record(std::string_view op, std::initializer_list<std::string_view> fields) {
    std::string encoded;
    field(encoded, op);
    for (auto f : fields) field(encoded, f);
    pending.push_back(std::move(encoded));
  }
};

Document::Document() : Document(random_actor()) {}
Document::Document(const ActorId& actor) : m_state(std::make_unique<State>()) { m_state->actor = actor; }
Document::Document(std::unique_ptr<State> state) : m_state(std::move(state)) {}
// The moves and the destructor are defaulted here because State is incomplete in the header. A
// moved-from document has no state, so it may only be destroyed or assigned to.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

// Both copies keep the same actor, sequence number and next object id, so the same edits on each
// give the same hashes until one calls set_actor.
Document Document::clone() const { return Document(std::make_unique<State>(*m_state)); }

const ActorId& Document::actor_id() const { return m_state->actor; }
// The actor is read only in commit, so a new one also applies to operations already pending.
void Document::set_actor(const ActorId& actor) { m_state->actor = actor; }

std::expected<std::optional<Value>, Error> Document::get(ObjId obj, std::string_view key) const {
  auto m = m_state->need_map(obj);
  if (!m) return std::unexpected(m.error());
  auto it = (*m)->entries.find(key);
  if (it == (*m)->entries.end()) return std::optional<Value>{};
  return std::optional<Value>{it->second};
}

std::expected<std::vector<std::string>, Error> Document::keys(ObjId obj) const {
  auto m = m_state->need_map(obj);
  if (!m) return std::unexpected(m.error());
  std::vector<std::string> out;
  // Keys come out in byte order, since the entries are a sorted map.
  for (const auto& [k, v] : (*m)->entries) out.push_back(k);
  return out;
}

std::expected<void, Error> Document::put(ObjId obj, std::string_view key, ScalarValue value) {
  auto m = m_state->need_map(obj);
  if (!m) return std::unexpected(m.error());
  m_state->record("put", {std::to_string(obj.value), key, scalar_bytes(value)});
  // try_emplace gets a copy, because the replace branch below still needs the value intact.
  // Writing an equal value again still records an operation.
  auto [it, inserted] = (*m)->entries.try_emplace(std::string(key), value);
  if (!inserted) {
    // The old value is taken out before it is overwritten; it may be the only link to a nested
    // object that has to be dropped.
    Value old = std::move(it->second);
    it->second = std::move(value);
    m_state->drop_subtree(old);
  }
  return {};
}

std::expected<ObjId, Error> Document::put_object(ObjId obj, std::string_view key, ObjType type) {
  auto m = m_state->need_map(obj);
  if (!m) return std::unexpected(m.error());
  // Ids are never reused, so an id kept after its object was dropped gives NoSuchObject and not
  // some newer object.
  const ObjId id{m_state->next_object++};
  m_state->record("make", {std::to_string(obj.value), key, type == ObjType::Map ? "map" : "text",
                           std::to_string(id.value)});
  // The object table is node-based: inserting keeps the parent's address valid.
  MapObject* parent = *m;
  if (type == ObjType::Map) m_state->objects.emplace(id.value, MapObject{});
  else m_state->objects.emplace(id.value, TextObject{});
  auto [it, inserted] = parent->entries.try_emplace(std::string(key), ObjRef{type, id});
  if (!inserted) {
    Value old = std::move(it->second);
    it->second = ObjRef{type, id};
    m_state->drop_subtree(old);
  }
  return id;
}

std::expected<void, Error> Document::delete_key(ObjId obj, std::string_view key) {
  auto m = m_state->need_map(obj);
  if (!m) return std::unexpected(m.error());
  auto it = (*m)->entries.find(key);
  // Deleting a missing key succeeds and records nothing, so it cannot cause a commit by itself.
  if (it == (*m)->entries.end()) return {};
  m_state->record("del", {std::to_string(obj.value), key});
  Value old = std::move(it->second);
  (*m)->entries.erase(it);
  m_state->drop_subtree(old);
  return {};
}

std::expected<std::string, Error> Document::text(ObjId obj) const {
  auto t = m_state->need_text(obj);
  if (!t) return std::unexpected(t.error());
  return encode_utf8((*t)->chars);
}

std::expected<std::size_t, Error> Document::length(ObjId obj) const {
  auto t = m_state->need_text(obj);
  if (!t) return std::unexpected(t.error());
  return (*t)->chars.size();
}

std::expected<void, Error> Document::splice_text(ObjId obj, std::size_t pos, std::size_t del,
                                                 std::string_view insert) {
  auto t = m_state->need_text(obj);
  if (!t) return std::unexpected(t.error());
  auto& chars = (*t)->chars;
  // Subtracting instead of adding pos and del avoids overflow, and testing pos first keeps the
  // subtraction from wrapping. With 5 characters, pos 3 and del 3 fail as 3 > 2, while pos 5 with
  // del 0 is a valid append.
  if (pos > chars.size() || del > chars.size() - pos) {
    return std::unexpected(Error{Error::Kind::OutOfRange, "splice range is outside the text"});
  }
  if (del == 0 && insert.empty()) return {};
  m_state->record("splice", {std::to_string(obj.value), std::to_string(pos), std::to_string(del), insert});
  chars.replace(pos, del, decode_utf8(insert));
  return {};
}

std::size_t Document::pending_ops() const { return m_state->pending.size(); }

std::optional<ChangeHash> Document::commit() {
  auto& s = *m_state;
  // Returning before the sequence number moves on means an empty commit changes nothing.
  if (s.pending.empty()) return std::nullopt;
  std::string bytes;
  field(bytes, std::string_view(reinterpret_cast<const char*>(s.actor.data()), s.actor.size()));
  // The actor, the number and the former heads are hashed too, so repeating the same operations in
  // a later commit gives a different hash.
  field(bytes, std::to_string(++s.seq));
  for (const auto& dep : s.heads) field(bytes, to_hex(dep));
  // Marks where the heads end: each head is a 64-character field, so "ops" cannot be mistaken for
  // one.
  field(bytes, "ops");
  for (const auto& op : s.pending) field(bytes, op);
  const ChangeHash hash = sha256(bytes);
  s.pending.clear();
  s.changes.push_back(hash);
  // The new change builds on every former head, so it is the only head now.
  s.heads.assign(1, hash);
  return hash;
}

std::vector<ChangeHash> Document::heads() {
  commit();
  return m_state->heads;
}
std::vector<ChangeHash> Document::committed_heads() const { return m_state->heads; }
std::size_t Document::change_count() const { return m_state->changes.size(); }

namespace {
// Declared ahead because dump_map and dump_value call each other for nested maps.
void dump_value(const Document& doc, const Value& v, int depth, std::string& out);

void dump_map(const Document& doc, ObjId id, int depth, std::string& out) {
  auto keys = doc.keys(id);
  if (!keys) return;
  for (const auto& k : *keys) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += fmt::format("{:?}: ", k);
    auto v = doc.get(id, k);
    // Two layers to test: the lookup may fail, and the key may be absent.
    if (v && *v) dump_value(doc, **v, depth, out);
    out.push_back('\n');
  }
}

void dump_value(const Document& doc, const Value& v, int depth, std::string& out) {
  if (const auto* ref = std::get_if<ObjRef>(&v)) {
    if (ref->type == ObjType::Text) {
      out += fmt::format("text {:?}", doc.text(ref->id).value_or(""));
    } else {
      out += "map\n";
      dump_map(doc, ref->id, depth + 1, out);
      // Each entry of the nested map ended its own line and the caller adds another newline, so
      // one is removed. For an empty nested map this leaves just "map".
      if (!out.empty() && out.back() == '\n') out.pop_back();
    }
    return;
  }
  const auto& s = std::get<ScalarValue>(v);
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null>) out += "null";
        else if constexpr (std::is_same_v<T, bool>) out += x ? "true" : "false";
        else if constexpr (std::is_same_v<T, double>) out += fmt::format("f64 {}", x);
        else if constexpr (std::is_same_v<T, std::int64_t>) out += fmt::format("int {}", x);
        else if constexpr (std::is_same_v<T, std::uint64_t>) out += fmt::format("uint {}", x);
        else if constexpr (std::is_same_v<T, std::string>) out += fmt::format("str {:?}", x);
        else out += fmt::format("bytes[{}]", x.size());
      },
      s.v);
}
}  // namespace

std::string Document::dump() const {
  std::string out;
  // An empty document gives an empty string; otherwise the text ends with a newline.
  dump_map(*this, ROOT, 0, out);
  return out;
}

}  // namespace collab_doc
