// /M on real directories: owners, groups, modes (set-id bits among them),
// extended attributes and access lists, and directory times, made by the
// test as root and checked entry by entry by another tool (rsync), through a
// backup, an unchanged rerun, a preview, a metadata-only change and a
// restore into an empty directory.
#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/fault_platform.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

// Runs `script` with sh; true where it ended with 0.
bool Shell(const std::string& script) { return std::system(("set -e\n" + script).c_str()) == 0; }

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Whether the file system holding `dir` keeps user attributes and access
// lists, and the tools to set them are there; empty, or why not.
std::string WhyNoAttributes(const std::string& dir) {
  if (std::system("command -v setfattr >/dev/null && command -v setfacl >/dev/null") != 0) {
    return "setfattr and setfacl are missing (Debian packages attr and acl)";
  }
  const std::string probe = dir / "probe";
  WriteFile(probe, "p");
  const bool user = Shell("setfattr -n user.probe -v 1 " + Quoted(probe) + " 2>/dev/null");
  const bool acl = Shell("setfacl -m u:1234:r " + Quoted(probe) + " 2>/dev/null");
  RemovePath(probe);
  if (!user) return "the file system of " + dir + " keeps no user attributes";
  if (!acl) return "the file system of " + dir + " keeps no access lists";
  return std::string();
}

// A tree of several owners, groups and modes, set-id bits, a read-only
// directory, directories with old times and, where the file system keeps
// them, user attributes, a trusted one and access lists (a default one on a
// directory).
void MakeTree(const std::string& src, bool attributes) {
  const std::string s = Quoted(src);
  std::string script =
      "mkdir -p " + s + "/etc/skel " + s + "/home/ann/.ssh " + s + "/srv/shared " + s +
      "/locked\n"
      "cd " + s + "\n"
      "echo conf > etc/a.conf && chown 0:0 etc/a.conf && chmod 644 etc/a.conf\n"
      "echo secret > etc/shadowish && chown 0:42 etc/shadowish && chmod 640 etc/shadowish\n"
      "echo ro > etc/skel/readonly && chmod 444 etc/skel/readonly\n"
      "echo tool > etc/tool && chmod 4755 etc/tool\n"
      "echo gtool > etc/gtool && chown 0:50 etc/gtool && chmod 2711 etc/gtool\n"
      "echo key > home/ann/.ssh/id && chown -R 1234:2345 home/ann && chmod 600 "
      "home/ann/.ssh/id && chmod 700 home/ann/.ssh\n"
      "echo pub > home/ann/open && chown 1234:2345 home/ann/open && chmod 604 home/ann/open\n"
      "chown 1234:100 srv/shared && chmod 3775 srv/shared\n"
      "echo s > srv/shared/doc && chown 1235:100 srv/shared/doc && chmod 664 srv/shared/doc\n"
      "echo l > locked/inside && chmod 555 locked\n"
      // Hard-link groups: within a directory, across directories (one name
      // in a directory that sorts before the first), one name outside the
      // tree, and one name in a directory the walk ignores.
      "echo h > etc/hosts && ln etc/hosts etc/hosts.bak && ln etc/hosts srv/hosts\n"
      "ln etc/hosts home/ann/.ssh/hosts\n"
      "echo o > ../outside && ln ../outside etc/skel/linked-out\n"
      "mkdir -p skipped && touch skipped/ignore.ramifexor && echo i > srv/kept && "
      "ln srv/kept skipped/kept && ln srv/kept etc/kept\n";
  if (attributes) {
    script +=
        "setfattr -n user.mime -v text/plain etc/a.conf\n"
        "setfattr -n user.empty etc/a.conf\n"
        "setfattr -n trusted.overlay -v y etc/skel/readonly\n"
        "setfattr -n user.dir -v d srv/shared\n"
        "setfacl -m u:1236:rw,g:42:r srv/shared/doc\n"
        "setfacl -d -m u:1236:rwx srv/shared\n";
  }
  script += "touch -h -d '2001-02-03 04:05:06.123456789' etc/skel etc home/ann/.ssh home/ann "
            "home srv/shared srv locked .\n";
  ASSERT_TRUE(Shell(script));
}

// What rsync finds different between the two trees in everything /M keeps
// (owners, groups, modes, attributes, access lists, times, content), one
// line per entry; empty where nothing. File times are kept to the
// two-second unit of the archive format; directory times exactly.
std::string Differences(const std::string& from, const std::string& to, const std::string& dir) {
  const std::string listed = dir / "rsync.out";
  const std::string check = "rsync -rlpgoDtHAXcn --delete -i --modify-window=2 --exclude=/skipped " +
                            Quoted(from) + "/ " + Quoted(to) + "/ > " + Quoted(listed);
  if (std::system(check.c_str()) != 0) return "rsync failed";
  std::string found = ReadFile(listed);
  // A directory whose time differs within the window still shows: only the
  // exact time counts for directories.
  const std::string exact = dir / "times.out";
  const std::string times = "cd " + Quoted(from) +
                            " && find . -path ./skipped -prune -o -type d -printf '%p %T@\\n' | "
                            "sort > " + Quoted(exact) +
                            ".a && cd " + Quoted(to) +
                            " && find . -type d -printf '%p %T@\\n' | sort > " + Quoted(exact) +
                            ".b && diff " + Quoted(exact) + ".a " + Quoted(exact) + ".b > " +
                            Quoted(exact) + " || true";
  if (std::system(times.c_str()) != 0) return "find failed";
  return found + ReadFile(exact);
}

// Every entry's mode, owner, group, time and attributes, to see that a run
// changed nothing.
std::string MetadataOf(const std::string& root, const std::string& dir) {
  const std::string out = dir / "metadata.out";
  const std::string script = "cd " + Quoted(root) +
                             " && { find . -printf '%p %m %U %G %T@\\n' | sort; "
                             "getfattr -R -h -d -m - . 2>/dev/null || true; } > " + Quoted(out);
  return std::system(script.c_str()) == 0 ? ReadFile(out) : "find failed";
}

// `text` up to the summary's speeds, which depend on timing, with `path`
// as DST.
std::string WithoutPath(std::string text, const std::string& path) {
  text = text.substr(0, text.find("Gemessene"));
  for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at)) {
    text.replace(at, path.size(), "DST");
  }
  return text;
}

class MetadataMirror : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IsRoot()) GTEST_SKIP() << "needs root to make files of other owners";
    if (std::system("command -v rsync >/dev/null") != 0) GTEST_SKIP() << "rsync is missing";
    why_no_attributes = WhyNoAttributes(dir.path());
    MakeTree(src, why_no_attributes.empty());
  }
  TempDir dir;
  std::string src = dir / "src";
  std::string why_no_attributes;
};

TEST_F(MetadataMirror, BackupRerunPreviewCorrectionAndRestore) {
  if (!why_no_attributes.empty()) std::cout << "attributes not tested: " << why_no_attributes;
  // The same console bytes with one worker and with eight.
  std::string first_output;
  for (const char* workers : {"1", "8"}) {
    SCOPED_TRACE(workers);
    const std::string dst = dir / (std::string("dst") + workers);
    ProcessResult backup = RunBinary({src, dst, "/M", "/H", "/LD", "/E", "/J", workers});
    EXPECT_EQ(backup.exit_code, 0) << backup.output << backup.errors;
    EXPECT_EQ(backup.errors, "");
    EXPECT_EQ(Differences(src, dst, dir.path()), "");
    if (first_output.empty()) {
      first_output = WithoutPath(backup.output, dst);
    } else {
      EXPECT_EQ(WithoutPath(backup.output, dst), first_output);
    }

    // Nothing to do: no copy, no correction, nothing touched.
    const std::string before = MetadataOf(dst, dir.path());
    ProcessResult rerun = RunBinary({src, dst, "/M", "/H", "/LD", "/E", "/J", workers});
    EXPECT_NE(rerun.output.find("\r\n0 Dateien kopiert.\r\n"), std::string::npos) << rerun.output;
    EXPECT_EQ(rerun.output.find("(Metadaten)"), std::string::npos) << rerun.output;
    EXPECT_EQ(MetadataOf(dst, dir.path()), before);
  }
  const std::string dst = dir / "dst8";

  // Metadata changed, content not: the preview shows it and changes
  // nothing, the run corrects it without a copy.
  std::string change =
      "cd " + Quoted(src) + "\n"
      "chmod 600 etc/a.conf && chown 1234:2345 etc/shadowish && chmod 6755 etc/tool\n";
  if (why_no_attributes.empty()) {
    change += "setfattr -x user.mime etc/a.conf && setfattr -n user.new -v n etc/tool\n"
              "setfacl -m u:1237:r srv/shared/doc\n";
  }
  change += "touch -d '2001-02-03 04:05:06.5' etc srv/shared\n";
  ASSERT_TRUE(Shell(change));
  const std::string before = MetadataOf(dst, dir.path());
  ProcessResult preview = RunBinary({src, dst, "/M", "/H", "/L"});
  EXPECT_EQ(MetadataOf(dst, dir.path()), before);
  EXPECT_NE(preview.output.find("\r\na.conf (Metadaten) wird angepasst\r\n"), std::string::npos)
      << preview.output;
  ProcessResult corrected = RunBinary({src, dst, "/M", "/H", "/E"});
  EXPECT_EQ(corrected.exit_code, 0) << corrected.errors;
  for (const char* name : {"a.conf", "shadowish", "tool"}) {
    EXPECT_NE(corrected.output.find("\r\n" + std::string(name) + " (Metadaten) ok\r\n"),
              std::string::npos)
        << corrected.output;
  }
  EXPECT_NE(corrected.output.find("\r\n0 Dateien kopiert.\r\n"), std::string::npos);
  EXPECT_EQ(Differences(src, dst, dir.path()), "");

  // The restore: mirrored back into an empty directory, it is the source.
  const std::string back = dir / "restored";
  ProcessResult restore = RunBinary({dst, back, "/M", "/H", "/E"});
  EXPECT_EQ(restore.exit_code, 0) << restore.errors;
  EXPECT_EQ(Differences(src, back, dir.path()), "");
}

// A user who may not give files away: the copies are the user's, and where
// the source's group was not kept either, its group bits go; nothing grants
// more than the source, the run says once why, and it is no failure.
TEST_F(MetadataMirror, WithoutTheRightToChownNothingWidens) {
  ASSERT_TRUE(Shell("chmod -R a+rX " + Quoted(src) + " && chmod 0644 " +
                    Quoted(src / "home/ann/.ssh/id") + " && chmod 0664 " +
                    Quoted(src / "srv/shared/doc") + " && chmod 777 " + Quoted(dir.path())));
  const std::string dst = dir / "dst";
  ProcessResult run = RunBinary({src, dst, "/M", "/E"}, "", "", /*as_nobody=*/true);
  EXPECT_EQ(run.exit_code, 0) << run.output << run.errors;
  size_t said = 0;
  for (size_t at = run.errors.find("cannot keep the owner"); at != std::string::npos;
       at = run.errors.find("cannot keep the owner", at + 1)) {
    ++said;
  }
  EXPECT_EQ(said, 1u) << run.errors;
  struct stat st;
  ASSERT_EQ(stat((dst / "srv/shared/doc").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0604u);  // the group's write bit was for group 100
  ASSERT_EQ(stat((dst / "etc/tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 06000, 0u);  // no set-id bit on another user's copy
  // What could not be kept is not shown as corrected again in every run.
  ProcessResult rerun = RunBinary({src, dst, "/M", "/E"}, "", "", /*as_nobody=*/true);
  EXPECT_EQ(rerun.exit_code, 0);
  EXPECT_EQ(rerun.output.find("(Metadaten)"), std::string::npos) << rerun.output;
}

// Each call /M makes failing everywhere: every file is still copied, the
// run still ends well (no failure for /E), and standard error says what
// could not be kept at most once per kind.
TEST(MetadataFaults, EveryFailingCallLeavesTheCopiesAndIsSaidOnce) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to make files of other owners";
  for (Op op : kMetadataOps) {
    SCOPED_TRACE(OpName(op));
    TempDir dir;
    MakeTree(dir / "src", WhyNoAttributes(dir.path()).empty());
    FaultPlatform platform;
    platform.Fail(op, "", ErrorKind::kAccessDenied);
    EXPECT_EQ(RunInProcess(platform, {dir / "src", dir / "dst", "/M", "/E"}), 0)
        << platform.console() << platform.error_output();
    EXPECT_NE(platform.console().find("\r\n16 Dateien kopiert.\r\n"), std::string::npos)
        << platform.console();
    EXPECT_EQ(platform.console().find("Fehler"), std::string::npos) << platform.console();
    // One line for each kind at most: what the line says before the path.
    std::set<std::string> kinds;
    size_t lines = 0;
    std::istringstream errors(platform.error_output());
    for (std::string line; std::getline(errors, line); ++lines) {
      kinds.insert(line.substr(0, line.find('"')));
    }
    EXPECT_EQ(kinds.size(), lines) << platform.error_output();
    EXPECT_EQ(ReadFile(dir / "dst/etc/a.conf"), "conf\n");
  }
}

// A target file swapped for a link between the listing and the correction
// of its metadata: the link itself may change, never what it leads to.
TEST(MetadataAttack, ACopySwappedForALinkLeadsNothingElseToChange) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to make files of other owners";
  TempDir dir;
  const std::string src = dir / "src";
  const std::string dst = dir / "dst";
  const std::string victim = dir / "victim";
  WriteFile(src / "f", "f");
  WriteFile(victim, "v");
  ASSERT_TRUE(Shell("chmod 600 " + Quoted(victim)));
  ASSERT_EQ(RunBinary({src, dst, "/M"}).exit_code, 0);
  ASSERT_TRUE(Shell("chown 1234:2345 " + Quoted(src / "f") + " && chmod 4777 " +
                    Quoted(src / "f") + " && setfattr -n user.x -v 1 " + Quoted(src / "f") +
                    " 2>/dev/null || true"));
  FaultPlatform platform;
  bool swapped = false;
  platform.BeforeCall([&](Op op, const std::string& path) {
    if (swapped || path != dst / "f") return;
    if (op != Op::kSetOwner && op != Op::kListAttributes) return;
    swapped = true;
    RemovePath(dst / "f");
    ASSERT_TRUE(TryMakeLink(victim, dst / "f"));
  });
  RunInProcess(platform, {src, dst, "/M"});
  EXPECT_TRUE(swapped);
  struct stat st;
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(std::system(("getfattr -n user.x " + Quoted(victim) + " >/dev/null 2>&1").c_str()) ==
                0,
            false);
}

// Where a further name cannot be made (another file system, a failing call),
// each name is copied instead, and that is said once.
TEST(MetadataFaults, AFailingLinkCopiesInsteadAndSaysSoOnce) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to make files of other owners";
  TempDir dir;
  MakeTree(dir / "src", false);
  FaultPlatform platform;
  platform.Fail(Op::kLinkFile, "", ErrorKind::kOther);
  EXPECT_EQ(RunInProcess(platform, {dir / "src", dir / "dst", "/H", "/E"}), 0)
      << platform.console() << platform.error_output();
  EXPECT_NE(platform.console().find("\r\n16 Dateien kopiert.\r\n"), std::string::npos)
      << platform.console();
  EXPECT_EQ(platform.console().find("Hardlink"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "dst/etc/hosts.bak"), "h\n");
  const std::string& errors = platform.error_output();
  EXPECT_EQ(errors.find("cannot keep the hard links of"), errors.rfind("cannot keep the hard"))
      << errors;
  EXPECT_NE(errors.find("cannot keep the hard links of"), std::string::npos);
}

}  // namespace
}  // namespace ramifexor::testing

namespace ramifexor::testing {
namespace {

ino_t InodeOf(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

time_t LinkTime(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_mtime : 0;
}

// With /SL /M a link carries its own time, not that of what it leads to,
// and a link whose time alone differs gets it back.
TEST(LinkMetadata, ALinkCarriesItsOwnTime) {
  TempDir dir;
  MakeDirs(dir / "src");
  WriteFile(dir / "src/file", "f");
  ASSERT_TRUE(TryMakeLink("file", dir / "src/link"));
  const std::string touch = "touch -h -d '2021-03-04 05:06:08' " + (dir / "src/link");
  ASSERT_EQ(std::system(touch.c_str()), 0);
  const time_t when = LinkTime(dir / "src/link");
  ProcessResult first = RunBinary({dir / "src", dir / "dst", "/SL", "/M", "/E"});
  EXPECT_EQ(first.exit_code, 0) << first.output << first.errors;
  EXPECT_LE(std::abs(LinkTime(dir / "dst/link") - when), 2);
  const std::string touch_target = "touch -h " + (dir / "dst/link");
  ASSERT_EQ(std::system(touch_target.c_str()), 0);
  ProcessResult again = RunBinary({dir / "src", dir / "dst", "/SL", "/M", "/E"});
  EXPECT_EQ(again.exit_code, 0) << again.output << again.errors;
  EXPECT_LE(std::abs(LinkTime(dir / "dst/link") - when), 2);
}


// A further name never costs what stood at it: a newer file there may hold
// work of its own and stays, as the copy rules keep it, and stands for no
// group; an older one is replaced by the group's file, and with /V kept
// first. The root's names come before those of its subdirectory.
TEST(HardLinkNames, ALaterNameKeepsNewerWorkAndVersionsWhatItReplaces) {
  TempDir dir;
  const time_t when = LocalTime(2024, 5, 17, 12, 0, 0);
  const time_t later = LocalTime(2024, 6, 1, 12, 0, 0);
  MakeDirs(dir / "src/sub");
  WriteFile(dir / "src/a", "group");
  ASSERT_EQ(::link((dir / "src/a").c_str(), (dir / "src/sub/b").c_str()), 0);
  SetModified(dir / "src/a", when);
  std::string dst = dir / "dst";
  auto run = [&](std::vector<std::string> more) {
    std::vector<std::string> parameters{dir / "src", dst, "/H", "/E"};
    parameters.insert(parameters.end(), more.begin(), more.end());
    ProcessResult result = RunBinary(parameters);
    EXPECT_EQ(result.exit_code, 0) << result.output << result.errors;
  };
  // The later name holds later work.
  WriteFile(dir / "dst/sub/b", "later b");
  SetModified(dir / "dst/sub/b", later);
  run({});
  EXPECT_EQ(ReadFile(dir / "dst/a"), "group");
  EXPECT_EQ(ReadFile(dir / "dst/sub/b"), "later b");
  // The first name holds later work: the next is copied, not linked to it.
  dst = dir / "dst2";
  WriteFile(dst / "a", "later a");
  SetModified(dst / "a", later);
  run({});
  EXPECT_EQ(ReadFile(dst / "a"), "later a");
  EXPECT_EQ(ReadFile(dst / "sub/b"), "group");
  EXPECT_NE(InodeOf(dst / "a"), InodeOf(dst / "sub/b"));
  // The first name is current and the later one older: it becomes a
  // further name of the first, and what it held is kept.
  WriteFile(dst / "a", "group");
  SetModified(dst / "a", when);
  WriteFile(dst / "sub/b", "old b");
  SetModified(dst / "sub/b", LocalTime(2024, 1, 1, 12, 0, 0));
  run({"/V", dir / "versions"});
  EXPECT_EQ(InodeOf(dst / "a"), InodeOf(dst / "sub/b"));
  EXPECT_EQ(ReadFile(dst / "sub/b"), "group");
  const std::vector<std::string> runs = Names(dir / "versions");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(ReadFile(dir / "versions" / runs[0] / "sub/b"), "old b");
}

}  // namespace
}  // namespace ramifexor::testing
