#pragma once
// The programs the application runs, each named once by the absolute path the system installs it
// at. Nothing is looked up on PATH: a program planted in a folder the person can write that comes
// first on PATH (e.g. ~/.local/bin/nmcli) would otherwise receive what is typed into Settings,
// Wi-Fi passphrases among it, and a PATH without /usr/sbin would lose `iw`.
//
// One folder of stand-ins may replace some of them. It is chosen once at start, before any backend
// is chosen (the shipped program takes one only on a simulated device), and a program runs from
// there only when the folder holds a file under the program's own name.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace programs {

struct Program {
  std::string_view name;  // what the stand-in folder calls it, and what messages call it
  std::string_view path;  // where the system installs it
};

inline constexpr std::array<Program, 20> kTable = {{
    // Network
    {"nmcli", "/usr/bin/nmcli"},
    {"mmcli", "/usr/bin/mmcli"},
    {"iw", "/usr/sbin/iw"},
    {"busctl", "/usr/bin/busctl"},
    // Time & Date
    {"timedatectl", "/usr/bin/timedatectl"},
    // Power
    {"powerprofilesctl", "/usr/bin/powerprofilesctl"},
    // Sound
    {"wpctl", "/usr/bin/wpctl"},
    {"pw-dump", "/usr/bin/pw-dump"},
    {"pw-metadata", "/usr/bin/pw-metadata"},
    {"pw-cli", "/usr/bin/pw-cli"},
    {"pw-record", "/usr/bin/pw-record"},
    {"pw-cat", "/usr/bin/pw-cat"},
    // Printers
    {"lpstat", "/usr/bin/lpstat"},
    {"ippfind", "/usr/bin/ippfind"},
    {"scanimage", "/usr/bin/scanimage"},
    // Device Privacy & Security
    {"findmnt", "/usr/bin/findmnt"},
    {"lsblk", "/usr/bin/lsblk"},
    {"firewall-cmd", "/usr/bin/firewall-cmd"},
    {"nft", "/usr/sbin/nft"},
    // Agent Models
    {"zorv-model-manager", "/usr/bin/zorv-model-manager"},
}};

// The path `name` runs from: the stand-in folder's file of that name when the folder holds one,
// otherwise the table's path. A name the table does not hold comes back as it is, so that
// bounded_command refuses it rather than finding something on PATH.
[[nodiscard]] std::string path(std::string_view name);
// Whether `name` runs from the stand-in folder.
[[nodiscard]] bool stood_in(std::string_view name);

// Takes `folder` (or none) as the stand-in folder and looks once at which programs of the table it
// holds. The caller has checked that the folder may be used at all.
void set_standin_folder(std::optional<std::filesystem::path> folder);
[[nodiscard]] std::optional<std::filesystem::path> standin_folder();

// An absolute path that names what it says: no "." or ".." parts that would make a checked prefix
// mean another folder. What a folder or file named from outside must be before it is taken.
[[nodiscard]] bool plain_absolute(std::string_view text);

}  // namespace programs
