// The three security facts over the outputs the real commands give (through a stub runner, and
// once each through the real runner with stand-in programs in the stand-in folder), and Secure Boot over
// firmware-variable folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/programs.hpp"
#include "panes/permissions/privacy_pane.hpp"
#include "sim_device/tests/temp_dir.hpp"

namespace panes::permissions {
namespace security_facts_test {

namespace fs = std::filesystem;
using sim_device::testing::ScopedEnv;
using sim_device::testing::TempDir;

using Answer = std::optional<std::string>;  // what run_status_command hands back; none: no result

// Answers each program from a table and writes down every call, program and arguments. A whole
// command line in `by_argv` answers only when asked exactly so; a program it does not list there
// is answered from `answers`.
struct StubRunner {
  std::map<std::string, Answer> answers;
  std::map<std::vector<std::string>, Answer> by_argv;
  std::vector<std::vector<std::string>> calls;

  StatusRunner runner() {
    return [this](std::string_view program, const std::vector<std::string>& args) -> Answer {
      std::vector<std::string> call{std::string(program)};
      call.insert(call.end(), args.begin(), args.end());
      calls.push_back(call);
      if (const auto exact = by_argv.find(call); exact != by_argv.end()) return exact->second;
      for (const auto& [argv, answer] : by_argv) {
        if (argv.front() == program) return std::nullopt;  // asked otherwise than the table says
      }
      const auto it = answers.find(std::string(program));
      return it == answers.end() ? std::nullopt : it->second;
    };
  }
  [[nodiscard]] bool ran(std::string_view program) const {
    for (const auto& call : calls) {
      if (call.front() == program) return true;
    }
    return false;
  }
};

TEST(DiskEncryption, RootSourceAndItsDeviceTypesGiveTheLabel) {
  struct Case {
    const char* name;
    Answer findmnt;
    Answer lsblk;
    std::string_view shown;
  };
  const Case cases[] = {
      {"plain partition", "/dev/nvme0n1p2", "part\ndisk", label::kNotEncrypted},
      {"encrypted mapping", "/dev/mapper/luks-3f1c0a7e", "crypt\npart\ndisk", label::kEncrypted},
      {"lvm on an encrypted mapping", "/dev/mapper/vg-root", "lvm\ncrypt\npart\ndisk", label::kEncrypted},
      {"blanks around the type", "/dev/mapper/luks-3f1c0a7e", "lvm\n  crypt  \ndisk", label::kEncrypted},
      {"whole virtual disk", "/dev/vda", "disk", label::kNotEncrypted},
      {"a type that only holds crypt", "/dev/sda1", "cryptic\npart", label::kNotEncrypted},
      {"lsblk gave no result", "/dev/sda1", std::nullopt, label::kUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StubRunner stub;
    stub.answers = {{"findmnt", c.findmnt}, {"lsblk", c.lsblk}};
    EXPECT_EQ(disk_encryption_label(stub.runner()), c.shown);
    ASSERT_EQ(stub.calls.size(), 2u);
    EXPECT_EQ(stub.calls[0], (std::vector<std::string>{"findmnt", "-nvo", "SOURCE", "/"}));
    EXPECT_EQ(stub.calls[1], (std::vector<std::string>{"lsblk", "-s", "-n", "-o", "TYPE", *c.findmnt}));
  }
}

// A btrfs subvolume or a bind-mounted root: findmnt adds the path within the file system unless
// told not to, and lsblk refuses that as no block device (exit 32).
TEST(DiskEncryption, ARootOnASubvolumeIsJudgedByItsDevice) {
  using Argv = std::vector<std::string>;
  const Argv as_before{"findmnt", "-no", "SOURCE", "/"};
  const Argv without_fsroot{"findmnt", "-nvo", "SOURCE", "/"};
  const struct {
    const char* name;
    std::map<Argv, Answer> findmnt;
  } cases[] = {
      {"the path is printed only without --nofsroot",
       {{as_before, "/dev/mapper/root[/@]"}, {without_fsroot, "/dev/mapper/root"}}},
      {"the path is printed with --nofsroot too",
       {{as_before, "/dev/mapper/root[/@]"}, {without_fsroot, "/dev/mapper/root[/@]"}}},
      {"a nested subvolume's path", {{without_fsroot, "/dev/mapper/root[/@/home[x]]"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StubRunner stub;
    stub.by_argv = c.findmnt;
    // Any source holding "[" is refused; the device itself is an encrypted mapping.
    stub.by_argv[{"lsblk", "-s", "-n", "-o", "TYPE", "/dev/mapper/root"}] = "crypt\npart\ndisk";
    EXPECT_EQ(disk_encryption_label(stub.runner()), label::kEncrypted);
    ASSERT_EQ(stub.calls.size(), 2u);
    EXPECT_EQ(stub.calls[1].back(), "/dev/mapper/root");
  }
}

TEST(DiskEncryption, WithoutARootSourceLsblkIsNeverRun) {
  // findmnt missing or exiting 1 gives no result; an empty source or one lsblk would read as an
  // option names no device.
  for (const Answer& findmnt : {Answer{}, Answer{""}, Answer{"--all"}}) {
    SCOPED_TRACE(findmnt.value_or("(no result)"));
    StubRunner stub;
    stub.answers = {{"findmnt", findmnt}, {"lsblk", "crypt"}};
    EXPECT_EQ(disk_encryption_label(stub.runner()), label::kUnavailable);
    EXPECT_FALSE(stub.ran("lsblk"));
  }
}

constexpr const char* kRuleset =
    "table inet filter {\n\tchain input {\n\t\ttype filter hook input priority filter; policy drop;\n\t}\n}";

TEST(Firewall, FirewalldFirstThenTheNftRuleset) {
  struct Case {
    const char* name;
    Answer firewall_cmd;
    Answer nft;
    std::string_view shown;
    bool nft_run;
  };
  const Case cases[] = {
      {"firewalld running", "running", kRuleset, label::kFirewalld, false},
      // "not running" exits 252, so the runner gives no result.
      {"firewalld stopped, rules loaded", std::nullopt, kRuleset, label::kNftables, true},
      {"firewalld stopped, nft ran and printed nothing", std::nullopt, "", label::kNotActive, true},
      {"firewalld answered something else", "not running", "", label::kNotActive, true},
      // Refused for lack of privilege (exit 1), missing or timed out: nobody could tell.
      {"nft gave no result", std::nullopt, std::nullopt, label::kUnavailable, true},
      {"firewalld answered something else, nft gave no result", "RUNNING", std::nullopt, label::kUnavailable, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StubRunner stub;
    stub.answers = {{"firewall-cmd", c.firewall_cmd}, {"nft", c.nft}};
    EXPECT_EQ(firewall_label(stub.runner()), c.shown);
    EXPECT_EQ(stub.calls.front(), (std::vector<std::string>{"firewall-cmd", "--state"}));
    EXPECT_EQ(stub.ran("nft"), c.nft_run);
    if (c.nft_run) {
      EXPECT_EQ(stub.calls.back(), (std::vector<std::string>{"nft", "list", "ruleset"}));
    }
  }
}

TEST(SecurityFacts, GatheredInTheOrderTheCardListsThem) {
  StubRunner stub;
  stub.answers = {{"findmnt", "/dev/vda"}, {"lsblk", "disk"}, {"nft", ""}};
  TempDir dir;
  const auto facts = gather_security_facts(stub.runner(), dir.path() / "missing");
  EXPECT_EQ(facts, (SecurityFacts{label::kNotEncrypted, label::kUnavailable, label::kNotActive}));
  ASSERT_EQ(stub.calls.size(), 4u);
  EXPECT_EQ(stub.calls[0].front(), "findmnt");
  EXPECT_EQ(stub.calls[1].front(), "lsblk");
  EXPECT_EQ(stub.calls[2].front(), "firewall-cmd");
  EXPECT_EQ(stub.calls[3].front(), "nft");
}

constexpr const char* kSecureBoot = "SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";

TEST(SecureBoot, TheVariablesFifthByteOrWhyItCannotBeTold) {
  struct Case {
    const char* name;
    bool folder;
    std::optional<std::string> variable;  // the SecureBoot entry's bytes; none: no such entry
    std::string_view shown;
  };
  const Case cases[] = {
      {"enabled", true, std::string("\x06\x00\x00\x00\x01", 5), label::kEnabled},
      {"disabled", true, std::string("\x06\x00\x00\x00\x00", 5), label::kDisabled},
      {"attribute word only", true, std::string("\x06\x00\x00\x00", 4), label::kUnavailable},
      {"no SecureBoot entry", true, std::nullopt, label::kDisabled},
      {"no EFI firmware", false, std::nullopt, label::kUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path efivars = dir.path() / "efivars";
    if (c.folder) {
      fs::create_directories(efivars);
      std::ofstream(efivars / "BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c", std::ios::binary)
          << std::string("\x07\x00\x00\x00\x01\x00", 6);
      if (c.variable) std::ofstream(efivars / kSecureBoot, std::ios::binary) << *c.variable;
    }
    EXPECT_EQ(secure_boot_label(efivars), c.shown);
  }
}

TEST(SecureBoot, TheEntryIsFoundByItsNamePrefix) {
  TempDir dir;
  std::ofstream(dir.path() / "SecureBootish-0000", std::ios::binary) << "x";
  EXPECT_EQ(secure_boot_state(dir.path()), std::nullopt);
  std::ofstream(dir.path() / kSecureBoot, std::ios::binary) << "x";
  EXPECT_EQ(secure_boot_state(dir.path()), dir.path() / kSecureBoot);
  EXPECT_EQ(secure_boot_state(dir.path() / "missing"), std::nullopt);
}

// Stand-in programs in the stand-in folder, so the real runner starts them in place of the
// programs of their names.
class StandIns {
 public:
  StandIns() = default;
  ~StandIns() { programs::set_standin_folder(std::nullopt); }
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;

  void add(const std::string& name, const std::string& body) const {
    const fs::path file = m_dir.path() / name;
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    ::chmod(file.c_str(), 0755);
    // The folder is looked at once when it is taken.
    programs::set_standin_folder(m_dir.path());
  }

 private:
  TempDir m_dir;
};

TEST(RunStatusCommand, OutputOnlyOnAZeroExitDecodedAndTrimmed) {
  StandIns programs;
  programs.add("findmnt", R"(printf '  \n\tactive \n\n')");
  programs.add("lsblk", R"(printf 'a\377b\n')");
  programs.add("firewall-cmd", R"(echo "partial"; echo "denied" >&2; exit 3)");
  programs.add("nft", R"(printf '%s|' "$@")");
  EXPECT_EQ(run_status_command("findmnt", {}), "active");
  EXPECT_EQ(run_status_command("lsblk", {}), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(run_status_command("firewall-cmd", {}), std::nullopt);
  // A program the table of programs does not name is not looked for anywhere.
  EXPECT_EQ(run_status_command("zorv-status-not-installed", {}), std::nullopt);
  // Arguments reach the program as they are, one each, never through a shell.
  EXPECT_EQ(run_status_command("nft", {"a b", "$(id)", ";x"}), "a b|$(id)|;x|");
}

TEST(RunStatusCommand, TheRealCommandsGiveEachFactThroughStandIns) {
  StandIns programs;
  programs.add("findmnt", R"([ "$*" = "-nvo SOURCE /" ] && echo /dev/mapper/luks-3f1c0a7e)");
  programs.add("lsblk", R"([ "$*" = "-s -n -o TYPE /dev/mapper/luks-3f1c0a7e" ] && printf 'crypt\npart\ndisk\n')");
  programs.add("firewall-cmd", R"(echo "not running"; exit 252)");
  programs.add("nft", R"sh(echo "Operation not permitted (you must be root)" >&2; exit 1)sh");
  EXPECT_EQ(disk_encryption_label(&run_status_command), label::kEncrypted);
  EXPECT_EQ(firewall_label(&run_status_command), label::kUnavailable);

  programs.add("firewall-cmd", R"([ "$*" = "--state" ] && echo running)");
  EXPECT_EQ(firewall_label(&run_status_command), label::kFirewalld);
  programs.add("firewall-cmd", "exit 252");
  programs.add("nft", std::string(R"([ "$*" = "list ruleset" ] && printf ')") + "table inet filter {\\n}\\n'");
  EXPECT_EQ(firewall_label(&run_status_command), label::kNftables);
  programs.add("nft", "exit 0");
  EXPECT_EQ(firewall_label(&run_status_command), label::kNotActive);
}

}  // namespace panes::permissions

}  // namespace security_facts_test
