#pragma once
// The one place that reads and rewrites a settings document. Every writer of the document (the
// preference records, the locale, the section calls of this layer) goes through
// `update_document`, which holds an advisory lock across read, merge and write, so writers in
// different threads or processes never lose each other's changes, and which replaces the file
// atomically so a reader never sees half a document.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "settings_store/io_error.hpp"

namespace settings_store {

// Members keep the order in which they were inserted, so rewriting a document moves nothing.
using Document = nlohmann::ordered_json;

// Deeper nesting than this is refused by `parse_document`: copying and printing a value recurse.
inline constexpr std::size_t kMaxDocumentDepth = 512;

// Parses document text. None when the text is not JSON (invalid UTF-8 and NUL bytes included) or
// nests deeper than kMaxDocumentDepth. When the same name appears twice in an object the later value wins.
[[nodiscard]] std::optional<Document> parse_document(std::string_view text);

// Text that is empty or only white space: an empty document, read and saved without a warning.
[[nodiscard]] bool is_blank_document(std::string_view text);

// Two-space pretty text without a trailing newline; non-finite numbers print as null and bytes
// that are not UTF-8 are replaced, so printing cannot fail.
[[nodiscard]] std::string print_document(const Document& doc);

// The whole file as text; a missing file is an error of kind not_found.
[[nodiscard]] std::expected<std::string, IoError> read_document_text(const std::filesystem::path& path);

// Why a document's text does not read.
inline constexpr std::string_view kNotJson = "not valid JSON";
inline constexpr std::string_view kNotAnObject = "not a JSON object";

// The parsed document at `path`: not_found when there is no file, an empty object when its text
// is blank, invalid_data ("parse <path>: <why>") when its text is not a JSON object.
[[nodiscard]] std::expected<Document, IoError> load_at(const std::filesystem::path& path);
// What `load_at(path)` failed with, for a person: the why alone for text that does not read
// ("not valid JSON"), else the error's text.
[[nodiscard]] std::string unreadable_reason(const std::filesystem::path& path, const IoError& error);

// Changes the document in place. It always receives an object: the stored one, or a new empty
// one when there is no file or the file did not hold a JSON object. An error leaves the file as
// it was and is returned by `update_document`.
using DocumentMerge = std::function<std::expected<void, IoError>(Document& doc)>;

// What a change is told of the file as it was read under the lock.
struct StoredDocument {
  // The file held text that is not a JSON object: the change starts from an empty object, so
  // nothing it finds there is stored, and whatever it writes replaces that text (kept aside).
  bool unreadable = false;
  // Why, when it is: kNotJson or kNotAnObject.
  std::string_view unreadable_because;
};

// Like `DocumentMerge`, for a change that must know what it starts from.
using DocumentChange = std::function<std::expected<void, IoError>(Document& doc, const StoredDocument& stored)>;

// Read-merge-write under the document's lock:
// - creates the parent directories; a symlinked document path is followed and the link kept;
// - locks "<document>.lock" beside the document (flock, exclusive), trying for at most
//   base::kSharedFileLockLimit; a lock held longer fails with kind busy and the text
//   "settings.json is in use by another program", and nothing is read or written;
// - a read error other than "missing" fails without writing anything;
// - a merged document holding a number that is not finite is refused (invalid_input, naming the
//   member) and nothing is written;
// - a file that is not a JSON object is copied to "<document>.invalid-<unix seconds>" and a
//   warning logged when, and only when, the fresh document replaces it: a merge that writes
//   nothing leaves the file and keeps no copy;
// - writes a temporary file in the same directory with the old file's mode, fsyncs it, renames
//   it over the document and fsyncs the directory.
// Returns `path` as given.
[[nodiscard]] std::expected<std::filesystem::path, IoError> update_document(
    const std::filesystem::path& path, const DocumentMerge& merge);
[[nodiscard]] std::expected<std::filesystem::path, IoError> update_document(const std::filesystem::path& path,
                                                                            const DocumentChange& change);

// The atomic replace underneath `update_document` (the shared atomic file writer): `text`
// becomes the content of `path` through a synced temporary file in the same directory. An
// existing file's mode is kept; a new file gets 0666 less the umask; a symlink stays a symlink.
[[nodiscard]] std::expected<void, IoError> replace_file(const std::filesystem::path& path,
                                                        std::string_view text);

}  // namespace settings_store
