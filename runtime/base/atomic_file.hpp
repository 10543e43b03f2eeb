#pragma once
// Replacing a file so that a reader (or a crash) sees either the old content or the new, never
// a half-written file.
//
// The bytes go to a new temporary file in the target's own directory (same file system, so the
// rename is atomic), which is flushed to disk, renamed over the target, and the directory is
// flushed so the rename itself survives a power cut. On any failure the temporary file is
// removed and the target keeps its old content.
//
// A path that is a symbolic link keeps its link: the file the link points to is replaced.
//
// Temporary files are named ".<file>.tmp-<pid>-..."; one left behind by a writer that was killed
// before its rename is removed by the next write of the same file once that process is gone.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace atomic_file {

class Error {
 public:
  Error(int code, std::string text) : m_code(code), m_text(std::move(text)) {}
  // The errno value behind the failure.
  [[nodiscard]] int code() const { return m_code; }
  // E.g. "could not write /home/u/.config/x.json: No space left on device".
  [[nodiscard]] const std::string& text() const { return m_text; }

 private:
  int m_code;
  std::string m_text;
};

using Result = std::expected<void, Error>;

// Replaces the file. An existing file keeps its mode; a new one gets the usual 0666 less umask.
Result write(const std::filesystem::path& path, std::string_view bytes);

// Gives the file exactly `mode`, whatever the umask and whatever mode an earlier file had; a
// missing parent directory is an error.
Result write_with_mode(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Creates missing parent directories (mode 0700) and gives the file exactly `mode`, whatever the
// umask and whatever mode an earlier file had (for private files such as journals and keys).
Result write_creating_parent_with_mode(const std::filesystem::path& path, std::string_view bytes,
                                       mode_t mode);

// Replaces the file keeping an existing file's mode; a new file gets exactly `default_mode`.
Result write_keeping_mode(const std::filesystem::path& path, std::string_view bytes,
                          mode_t default_mode);

// Replaces the file as `write` does, but flushes neither it nor its directory to disk: for a file
// only running programs read, rewritten at every change, whose loss in a power cut costs nothing
// while a flush at every change would slow its writer down.
Result write_unflushed(const std::filesystem::path& path, std::string_view bytes);

}  // namespace atomic_file

template <>
struct fmt::formatter<atomic_file::Error> : fmt::formatter<std::string_view> {
  auto format(const atomic_file::Error& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.text(), ctx);
  }
};
