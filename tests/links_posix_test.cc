// Links kept as links (/SL) and the exact-mirror rule (/U) on real
// directories: trees with links of every kind and restored files, mirrored
// and compared entry by entry with the source (and by rsync, which lists
// every entry whose kind, link text or content differs), rerun with nothing
// to do, mirrored back into an empty directory, previewed under /L, with one
// worker and with eight; and every failure of the calls that read and make
// links.
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fault_platform.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

namespace fs = std::filesystem;

void Link(const std::string& text, const std::string& at) {
  fs::create_symlink(fs::path(text), FsPath(at));
}

// Every file's last-write time in whole seconds, by relative path.
std::map<std::string, time_t> FileTimes(const std::string& root) {
  std::map<std::string, time_t> times;
  for (const auto& [relative, content] : Snapshot(root)) {
    const std::string path = root / relative;
    if (!fs::is_symlink(fs::symlink_status(FsPath(path))) &&
        fs::is_regular_file(fs::symlink_status(FsPath(path)))) {
      times[relative] = Modified(path);
    }
  }
  return times;
}

// Whether `copy` holds what `original` holds: every entry of the same kind,
// a link with the same text, a file with the same content and a time no
// more than the tool's two-second unit apart. What differs goes to the
// test's output.
void ExpectSameTree(const std::string& original, const std::string& copy) {
  EXPECT_EQ(Snapshot(original), Snapshot(copy));
  const std::map<std::string, time_t> want = FileTimes(original);
  const std::map<std::string, time_t> have = FileTimes(copy);
  for (const auto& [relative, time] : want) {
    auto it = have.find(relative);
    if (it == have.end()) continue;  // the snapshot said so already
    EXPECT_LE(std::llabs(static_cast<long long>(it->second - time)), 2) << relative;
  }
  // rsync as a peer's view: kinds, link texts and content (-c), removals
  // (--delete); times and permissions belong to other switches.
  if (std::system("command -v rsync > /dev/null") != 0) return;
  const std::string listing = copy + ".rsync";
  const std::string command = "rsync -rlcn --delete -i --out-format=%i%n '" + original + "/' '" +
                              copy + "/' > '" + listing + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadFile(listing), "");
  RemovePath(listing);
}

// The source every case starts from: links absolute, relative, broken, to
// a directory, to `/`, to themselves, up out of the tree, and one into the
// target; files and a directory they lead to.
void PlantSource(const std::string& src, const std::string& dst) {
  WriteFile(src / "plain.txt", "plain");
  WriteFile(src / "real/inside", "inside");
  Link(src / "plain.txt", src / "absolute");
  Link("plain.txt", src / "relative");
  Link("nowhere/at/all", src / "broken");
  Link("real", src / "to_directory");
  Link("/", src / "to_root");
  Link("loop", src / "loop");
  Link("../..", src / "real/up_and_out");
  Link(dst, src / "to_target");
}

struct RealCase {
  const char* name;
  // Changes the source and plants the target before the run.
  std::function<void(const std::string& src, const std::string& dst)> prepare;
  std::vector<std::string> switches;
};

const std::vector<RealCase>& RealCases() {
  static const std::vector<RealCase> cases = {
      {"into_an_empty_target", [](const std::string&, const std::string&) {}, {"/SL"}},
      {"over_a_target_of_other_kinds",
       [](const std::string& src, const std::string& dst) {
         // A link whose text changed, a file where a link belongs, a link
         // where a file and where a directory belong (the last leading
         // into the source), a directory where a link belongs.
         Link("old text", dst / "relative");
         WriteFile(dst / "absolute", "a file in the way");
         Link(src / "plain.txt", dst / "was_link");
         WriteFile(src / "was_link", "now a file");
         Link(src / "real", dst / "was_link_dir");
         WriteFile(src / "was_link_dir/file", "mine");
         WriteFile(dst / "to_directory/old", "old");
       },
       {"/SL", "/LD", "/LV"}},
      {"files_restored_and_changed_with_their_time_kept",
       [](const std::string& src, const std::string& dst) {
         const time_t old_time = LocalTime(2020, 1, 1, 10, 0, 0);
         const time_t new_time = LocalTime(2024, 5, 17, 12, 0, 0);
         WriteFile(src / "restored", "old version");
         SetModified(src / "restored", old_time);
         WriteFile(dst / "restored", "new version");
         SetModified(dst / "restored", new_time);
         WriteFile(src / "same_time", "longer content");
         SetModified(src / "same_time", new_time);
         WriteFile(dst / "same_time", "short");
         SetModified(dst / "same_time", new_time);
       },
       {"/SL", "/U"}},
  };
  return cases;
}

class RealLinkTree : public ::testing::TestWithParam<std::tuple<size_t, const char*>> {
 protected:
  int RunTool(const std::string& from, const std::string& to, std::vector<std::string> switches) {
    std::vector<std::string> parameters = {from, to};
    parameters.insert(parameters.end(), switches.begin(), switches.end());
    platform.emplace();
    return RunInProcess(*platform, parameters);
  }

  TempDir dir;
  std::optional<FaultPlatform> platform;
  std::string src = dir / "src";
  std::string dst = dir / "dst";
};

TEST_P(RealLinkTree, MirrorsRerunsAndMirrorsBack) {
  const RealCase& c = RealCases()[std::get<0>(GetParam())];
  std::vector<std::string> switches = c.switches;
  switches.insert(switches.end(), {"/E", "/J", std::get<1>(GetParam())});
  MakeDirs(dst);
  PlantSource(src, dst);
  c.prepare(src, dst);
  const auto source_before = Snapshot(src);
  const auto target_before = Snapshot(dst);

  std::vector<std::string> preview = switches;
  preview.push_back("/L");
  EXPECT_EQ(RunTool(src, dst, preview), 0) << platform->console();
  EXPECT_EQ(platform->changes(), std::vector<std::string>()) << platform->console();
  EXPECT_EQ(Snapshot(dst), target_before);

  EXPECT_EQ(RunTool(src, dst, switches), 0) << platform->console();
  EXPECT_EQ(Snapshot(src), source_before) << "the source changed";
  ExpectSameTree(src, dst);
  // Nothing to do.
  EXPECT_EQ(RunTool(src, dst, switches), 0) << platform->console();
  EXPECT_EQ(platform->changes(), std::vector<std::string>()) << platform->console();
  // The restore.
  const std::string back = dir / "back";
  EXPECT_EQ(RunTool(dst, back, switches), 0) << platform->console();
  ExpectSameTree(src, back);
}

std::string RealCaseName(const ::testing::TestParamInfo<std::tuple<size_t, const char*>>& info) {
  return std::string(RealCases()[std::get<0>(info.param)].name) + "_J" + std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(Table, RealLinkTree,
                         ::testing::Combine(::testing::Range<size_t>(0, RealCases().size()),
                                            ::testing::Values("1", "8")),
                         RealCaseName);

// Each failure of a call that reads or makes a link: the line says so, /E
// counts it, the target keeps what it had, no temporary name stays behind,
// and the next run mends it.
struct LinkFault {
  const char* name;
  Op op;
  const char* path_part;
  const char* line;
  // Whether the failure concerns the link whose text changed, which then
  // keeps its old text.
  bool keeps_changed = true;
};

class LinkFaults : public TreeRunTest, public ::testing::WithParamInterface<LinkFault> {};

TEST_P(LinkFaults, FailAloudAndKeepTheTarget) {
  const LinkFault& f = GetParam();
  WriteFile(src / "plain.txt", "plain");
  Link("plain.txt", src / "new_link");
  Link("new text", src / "changed");
  MakeDirs(dst);
  Link("old text", dst / "changed");
  platform.Fail(f.op, f.path_part, ErrorKind::kAccessDenied);
  EXPECT_EQ(Run({"/SL", "/E"}), 2) << platform.console();
  EXPECT_NE(platform.console().find(f.line), std::string::npos) << platform.console();
  EXPECT_NE(platform.error_output().find("ramifexor: "), std::string::npos);
  EXPECT_FALSE(Exists(dst / "~Ramifexor~.$$$"));
  if (f.keeps_changed) {
    EXPECT_EQ(fs::read_symlink(FsPath(dst / "changed")), fs::path("old text"));
  }
  FaultPlatform again;
  EXPECT_EQ(RunInProcess(again, {src, dst, "/SL", "/E"}), 0) << again.console();
  ExpectSameTree(src, dst);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, LinkFaults,
    ::testing::Values(
        LinkFault{"source_link_unreadable", Op::kReadLink, "src/changed",
                  "\r\nFehler beim Lesen der Quelldatei!\r\n"},
        LinkFault{"new_link_not_made", Op::kMakeLink, "dst/new_link",
                  "new_link (9 Byte, neu) Fehler beim Anlegen der Zieldatei!\r\n", false},
        LinkFault{"replacing_link_not_made", Op::kMakeLink, "~Ramifexor~",
                  "changed (8 Byte, geändert) Fehler beim Anlegen der Zieldatei!\r\n"},
        LinkFault{"replacing_link_not_renamed", Op::kRenameOver, "dst/changed",
                  "changed (8 Byte, geändert) Fehler beim Ersetzen der Zieldatei!\r\n"}),
    [](const ::testing::TestParamInfo<LinkFault>& info) { return std::string(info.param.name); });

// A target link that cannot be read is made again: the run ends right.
class LinkRun : public TreeRunTest {};

TEST_F(LinkRun, TargetLinkUnreadableIsMadeAgain) {
  WriteFile(src / "plain.txt", "plain");
  Link("plain.txt", src / "link");
  MakeDirs(dst);
  Link("plain.txt", dst / "link");
  platform.Fail(Op::kReadLink, "dst/link", ErrorKind::kIo);
  EXPECT_EQ(Run({"/SL", "/E"}), 0) << platform.console();
  ExpectSameTree(src, dst);
}

}  // namespace
}  // namespace ramifexor::testing
