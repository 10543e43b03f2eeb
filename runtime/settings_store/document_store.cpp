#include "settings_store/document_store.hpp"

#include "base/json/depth.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/file_lock.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace settings_store {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLockSuffix = ".lock";
constexpr std::string_view kInvalidSuffix = ".invalid-";
constexpr int kMaxSymlinkHops = 40;
constexpr int kMaxNameAttempts = 100;

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  [[nodiscard]] int get() const { return m_fd; }
  [[nodiscard]] bool valid() const { return m_fd >= 0; }
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  // Closes now and reports whether the close itself failed (delayed write errors show here).
  int close_checked() {
    int rc = ::close(std::exchange(m_fd, -1));
    return rc == 0 ? 0 : errno;
  }

 private:
  int m_fd;
};

IoError fs_error(const std::error_code& ec, std::string_view what, const fs::path& path) {
  return IoError::from_errno(ec.value(), what, path.string());
}

IoError errno_error(std::string_view what, const fs::path& path) {
  return IoError::from_errno(errno, what, path.string());
}

// Follows symlinks in the final component so the link itself survives the rename.
std::expected<fs::path, IoError> resolve_document_path(fs::path path) {
  for (int hop = 0; hop < kMaxSymlinkHops; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;
      return std::unexpected(errno_error("inspect", path));
    }
    if (!S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return std::unexpected(fs_error(ec, "read link", path));
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return std::unexpected(IoError::from_errno(ELOOP, "resolve", path.string()));
}

std::expected<void, IoError> create_parent(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(fs_error(ec, "create directory", parent));
  return {};
}

std::expected<void, IoError> write_all(int fd, std::string_view text, const fs::path& path) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error("write", path));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A new file named `<base><suffix>` in the directory, created exclusively; the suffix gets
// "-2", "-3", ... while the name is taken.
std::expected<std::pair<Fd, fs::path>, IoError> create_exclusive(const fs::path& base,
                                                                 std::string_view suffix,
                                                                 mode_t mode) {
  for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
    fs::path candidate = base;
    candidate += attempt == 1 ? std::string(suffix) : fmt::format("{}-{}", suffix, attempt);
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return std::pair{Fd(fd), candidate};
    if (errno != EEXIST) return std::unexpected(errno_error("create", candidate));
  }
  return std::unexpected(IoError::from_errno(EEXIST, "create", base.string()));
}

// Keeps the bytes of a document that could not be parsed next to it, so a fresh document never
// silently replaces what a person may have edited by hand.
std::expected<fs::path, IoError> keep_aside(const fs::path& path, std::string_view text,
                                            mode_t mode) {
  fs::path base = path;
  base += kInvalidSuffix;
  auto created = create_exclusive(base, fmt::format("{}", std::time(nullptr)), mode);
  if (!created) return std::unexpected(created.error());
  auto& [fd, aside] = *created;
  auto wrote = write_all(fd.get(), text, aside);
  if (wrote && ::fsync(fd.get()) != 0) wrote = std::unexpected(errno_error("sync", aside));
  if (int err = fd.close_checked(); wrote && err != 0) {
    wrote = std::unexpected(IoError::from_errno(err, "close", aside.string()));
  }
  if (!wrote) {
    ::unlink(aside.c_str());
    return std::unexpected(wrote.error());
  }
  return aside;
}

struct StoredFile {
  bool exists = false;
  mode_t mode = 0;
  std::string text;
};

std::expected<StoredFile, IoError> read_stored(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return StoredFile{};
    return std::unexpected(errno_error("open", path));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_error("inspect", path));
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(IoError{IoErrorKind::other, fmt::format("read {}: not a regular file", path.string())});
  }
  StoredFile stored{.exists = true, .mode = static_cast<mode_t>(st.st_mode & 07777)};
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error("read", path));
    }
    if (n == 0) break;
    stored.text.append(buf, static_cast<std::size_t>(n));
  }
  return stored;
}

// Where the first number that is not finite sits ("display.scale", "list[2]"); none when every
// number is finite. Such a number would be printed as null, which its reader then refuses, so
// the whole section would fall back to its defaults at the next load.
std::optional<std::string> non_finite_member(const Document& value, const std::string& where) {
  if (value.is_number_float()) {
    if (std::isfinite(value.get<double>())) return std::nullopt;
    return where.empty() ? std::string("value") : where;
  }
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      if (auto found = non_finite_member(member, where.empty() ? name : where + "." + name)) return found;
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto found = non_finite_member(value[i], fmt::format("{}[{}]", where, i))) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Document> parse_document(std::string_view text) {
  // The parser takes a NUL byte for the end of the text and would accept a document whose bytes
  // after it are then lost at the next save; such a file is treated as unreadable, so it is kept
  // aside instead.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (base::json::nests_deeper_than(text, kMaxDocumentDepth)) return std::nullopt;
  Document doc = Document::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

bool is_blank_document(std::string_view text) { return base::text::is_blank_ascii(text, base::text::kBlanksAndLineEnds); }

std::string print_document(const Document& doc) {
  return doc.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::detail::error_handler_t::replace);
}

std::expected<std::string, IoError> read_document_text(const fs::path& path) {
  auto stored = read_stored(path);
  if (!stored) return std::unexpected(stored.error());
  if (!stored->exists) return std::unexpected(IoError::from_errno(ENOENT, "open", path.string()));
  return std::move(stored->text);
}

std::expected<Document, IoError> load_at(const fs::path& path) {
  auto text = read_document_text(path);
  if (!text) return std::unexpected(text.error());
  if (is_blank_document(*text)) return Document::object();
  auto doc = parse_document(*text);
  if (!doc || !doc->is_object()) {
    return std::unexpected(IoError{IoErrorKind::invalid_data, fmt::format("parse {}: {}", path.string(),
                                                                          doc ? kNotAnObject : kNotJson)});
  }
  return std::move(*doc);
}

std::string unreadable_reason(const std::filesystem::path& path, const IoError& error) {
  if (error.kind != IoErrorKind::invalid_data) return error.text();
  const std::string prefix = fmt::format("parse {}: ", path.string());
  return error.message.starts_with(prefix) ? error.message.substr(prefix.size()) : error.message;
}

std::expected<void, IoError> replace_file(const fs::path& path, std::string_view text) {
  auto written = atomic_file::write(path, text);
  if (!written) return std::unexpected(IoError{kind_from_errno(written.error().code()), written.error().text()});
  return {};
}

std::expected<fs::path, IoError> update_document(const fs::path& path, const DocumentMerge& merge) {
  return update_document(path, [&](Document& doc, const StoredDocument&) { return merge(doc); });
}

std::expected<fs::path, IoError> update_document(const fs::path& path, const DocumentChange& change) {
  if (auto made = create_parent(path); !made) return std::unexpected(made.error());
  auto target = resolve_document_path(path);
  if (!target) return std::unexpected(target.error());
  if (*target != path) {
    if (auto made = create_parent(*target); !made) return std::unexpected(made.error());
  }

  fs::path lock_path = *target;
  lock_path += kLockSuffix;
  // Another program (a second Settings, a sync tool, one that is stopped) may hold the lock for
  // as long as it likes: the change gives up after the limit and leaves the file as it was.
  auto lock = base::lock_exclusive(lock_path, target->filename().string());
  if (!lock) {
    return std::unexpected(IoError{lock.error().busy ? IoErrorKind::busy : IoErrorKind::other, lock.error().text});
  }

  auto stored = read_stored(*target);
  if (!stored) return std::unexpected(stored.error());

  Document doc = Document::object();
  StoredDocument found;
  // A file emptied by hand or by a crashed editor holds nothing to keep: it is an empty
  // document, not a broken one, and keeping copies of it would add one at every save.
  if (stored->exists && !is_blank_document(stored->text)) {
    auto parsed = parse_document(stored->text);
    if (parsed && parsed->is_object()) {
      doc = std::move(*parsed);
    } else {
      found.unreadable = true;
      found.unreadable_because = parsed ? kNotAnObject : kNotJson;
    }
  }

  if (auto merged = change(doc, found); !merged) return std::unexpected(merged.error());
  if (auto bad = non_finite_member(doc, {})) {
    return std::unexpected(IoError{IoErrorKind::invalid_input, fmt::format("{} is not a finite number", *bad)});
  }
  // Kept aside only by the save that replaces it: a change that writes nothing leaves the text
  // where it is, so repeated attempts do not pile up copies of the same bytes.
  if (found.unreadable) {
    auto aside = keep_aside(*target, stored->text, stored->mode);
    if (!aside) return std::unexpected(aside.error());
    base::log::warn("settings document could not be parsed; kept aside and replaced",
                    {.op = "settings_document_read", .error = found.unreadable_because, .subject = aside->string()});
  }
  if (auto wrote = replace_file(*target, print_document(doc)); !wrote) {
    return std::unexpected(wrote.error());
  }
  return path;
}

}  // namespace settings_store
