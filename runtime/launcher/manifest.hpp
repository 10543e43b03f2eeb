#pragma once
// A launcher package's manifest: "manifest.toml" in the package's folder, naming the application
// it installs, how it is shown and what it starts.
//
//   app_id = "org.zorv.OnScreenKeyboard"
//   display_name = "On-screen keyboard"
//   service = true               # a system service the desktop starts, not an app a person opens
//   extensions = ["md", "txt"]   # files it opens, by extension
//   schemes = ["mailto"]         # links it opens, by scheme
//   mime_types = ["text/plain"]  # files it opens, by media type
//   [entrypoint]
//   gui = "bin/zorv-osk"         # the graphical executable, relative to the package
//
// Keys this reader does not know are left alone, so a newer manifest still reads.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::manifest {

inline constexpr std::string_view kFileName = "manifest.toml";
// Longest manifest read; a larger file is no manifest worth trusting.
inline constexpr std::uintmax_t kMaxManifestBytes = 64 * 1024;

struct Entrypoint {
  std::optional<std::string> gui;

  // The graphical executable, when the package declares a non-empty one.
  [[nodiscard]] std::optional<std::string> gui_bin() const;

  friend bool operator==(const Entrypoint&, const Entrypoint&) = default;
};

struct Manifest {
  std::string app_id;  // may be empty: the registry's package id stands in
  std::optional<std::string> display_name;
  Entrypoint entrypoint;
  bool service = false;
  // What the application declares it opens, as written (the reader checks nothing more than
  // that each is a string; the default-application policy decides what it accepts).
  std::vector<std::string> extensions;
  std::vector<std::string> schemes;
  std::vector<std::string> mime_types;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The manifest from its text; `source` names it in errors. A key of the wrong type is an error.
[[nodiscard]] std::expected<Manifest, std::string> parse_manifest(std::string_view text, std::string_view source);

// The manifest of the package installed in `package_dir`. Fails for a missing, unreadable,
// oversized or malformed manifest; the error text names the file.
[[nodiscard]] std::expected<Manifest, std::string> read_manifest(const std::filesystem::path& package_dir);

}  // namespace launcher::manifest
