// Runs that try to make the tool harm what it was not asked to change: a
// source inside or equal to its target, directories swapped for links while
// the walk is inside them, private files, hard links into the source, a
// source that changes while it is copied, and interrupts.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "app/run_options.h"
#include "transfer/scramble.h"
#include "transfer/transfer_file.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

namespace fs = std::filesystem;

std::string BelongsToSource(const std::string& dir) {
  return "\r\nFehler: Zielverzeichnis \"" + dir + "\" geh\xC3\xB6rt zur Quelle.\r\n";
}

// Every file below `dir` with its content, to compare a tree before and after.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string relative = fs::relative(entry.path(), dir).string();
    files[relative] = entry.is_symlink()      ? "link"
                      : entry.is_directory()  ? "dir"
                                              : ReadFile(entry.path());
  }
  return files;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Replaces the directory `path` by a link to `victim`; what stood there is
// kept under `path` + ".moved", as an attacker would do it.
void SwapForLink(const std::string& path, const std::string& victim) {
  ASSERT_EQ(rename(path.c_str(), (path + ".moved").c_str()), 0) << path;
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0) << path;
}

// A directory that must come out of every run exactly as it went in.
class Victim {
 public:
  Victim() {
    for (int i = 0; i < 5; ++i) WriteFile(dir_ / ("precious" + std::to_string(i)), "keep me");
    WriteFile(dir_ / "inner/deep", "keep me too");
    before_ = Snapshot(dir_.path());
  }
  const std::string& path() const { return dir_.path(); }
  void ExpectUntouched() const { EXPECT_EQ(Snapshot(dir_.path()), before_); }

 private:
  TempDir dir_;
  std::map<std::string, std::string> before_;
};

using OverlapTest = TreeRunTest;

TEST_F(OverlapTest, SourceInsideTheTargetUnderItsOwnName) {
  const std::string target = dir / "T";
  src = target + "/x";
  dst = target;
  WriteFile(src + "/x/keep.txt", "from the inner x, newer");
  SetModified(src + "/x/keep.txt", time(nullptr) + 100);
  WriteFile(src + "/keep.txt", "k");
  WriteFile(src + "/sub/s.txt", "s");
  const auto source_before = Snapshot(src);
  for (bool remove : {true, false}) {
    FaultPlatform run;
    RunInProcess(run, remove ? std::vector<std::string>{src, dst, "/LD", "/LV"}
                             : std::vector<std::string>{src, dst});
    EXPECT_NE(run.console().find(BelongsToSource(src)), std::string::npos) << run.console();
    EXPECT_EQ(Snapshot(src), source_before);
  }
}

TEST_F(OverlapTest, SourceAndTargetAreOneDirectory) {
  WriteFile(src + "/file", "content");
  WriteFile(src + "/sub/inner", "inner");
  const auto before = Snapshot(src);
  ASSERT_EQ(symlink(src.c_str(), (dir / "alias").c_str()), 0);
  for (const std::string& target : {src, dir / "alias", src + "/"}) {
    SCOPED_TRACE(target);
    FaultPlatform run;
    RunInProcess(run, {src, target, "/SN", "/LD", "/LV"});
    const std::string shown = target.back() == '/' ? src : target;
    EXPECT_EQ(run.console().substr(sizeof kBanner - 1),
              "." + BelongsToSource(shown) + "\r\nFertig.\r\n1 Verzeichnisse durchsucht.\r\n"
              "0 Dateien kopiert.\r\n0 Byte in 0 Sekunden kopiert.\r\n"
              "Gemessene Geschwindigkeiten:\r\n    Lesen: 0 kByte/s\r\nSchreiben: 0 kByte/s\r\n\r\n");
    EXPECT_EQ(Snapshot(src), before);
  }
}

TEST_F(OverlapTest, SourceAndTargetOneDirectoryThroughABindMount) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to mount";
  WriteFile(src + "/file", "content");
  MakeDirs(dst);
  if (mount(src.c_str(), dst.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount here";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{dst};
  Run({"/SN", "/LD", "/LV"});
  EXPECT_EQ(Walk(), "." + BelongsToSource(dst));
  EXPECT_EQ(Names(src), std::vector<std::string>({"file"}));
}

TEST_F(OverlapTest, TargetInsideTheSourceIsPassedByWithoutACall) {
  WriteFile(src + "/file", "x");
  WriteFile(src + "/a/file", "y");
  dst = src + "/a/b/mirror";
  MakeDirs(dst);
  Run({"/LD", "/LV"});
  EXPECT_EQ(ReadFile(dst + "/file"), "x");
  EXPECT_EQ(ReadFile(dst + "/a/file"), "y");
  EXPECT_FALSE(Exists(dst + "/a/b/mirror"));
  EXPECT_EQ(ReadFile(src + "/a/file"), "y");
}

// The walk is inside a target directory when it is swapped for a link to
// another directory: every later copy, removal and clean-up still happens in
// the directory it opened, never behind the link.
TEST_F(OverlapTest, TargetDirectorySwappedForALinkDuringTheRun) {
  Victim victim;
  WriteFile(src + "/sub/a-first", "1");
  WriteFile(src + "/sub/b-second", "2");
  WriteFile(dst + "/sub/orphan", "o");
  WriteFile(dst + "/sub/dead/file", "d");
  bool swapped = false;
  platform.BeforeCall([&](Op op, const std::string& path) {
    if (!swapped && op == Op::kOpenForReading && path.find("/src/sub/") != std::string::npos) {
      swapped = true;
      SwapForLink(dst + "/sub", victim.path());
    }
  });
  Run({"/LD", "/LV"});
  ASSERT_TRUE(swapped);
  victim.ExpectUntouched();
  EXPECT_EQ(Names(dst + "/sub.moved"), std::vector<std::string>({"a-first", "b-second"}));
}

TEST_F(OverlapTest, DeadBranchSwappedForALinkWhileItIsRemoved) {
  Victim victim;
  MakeDirs(src);
  for (int i = 0; i < 3; ++i) WriteFile(dst + "/dead/branch" + std::to_string(i) + "/file", "x");
  WriteFile(dst + "/dead/zfile", "x");
  int swaps = 0;
  platform.BeforeCall([&](Op op, const std::string& path) {
    // Swap each subdirectory just before it is opened, and the branch itself
    // just before its first file goes.
    if (op == Op::kOpenDirectory && path.find("/dst/dead/branch") != std::string::npos &&
        path.find(".moved") == std::string::npos && !fs::is_symlink(path)) {
      SwapForLink(path, victim.path());
      ++swaps;
    }
    if (op == Op::kRemoveFile && path == dst + "/dead/zfile" && !fs::is_symlink(dst + "/dead")) {
      SwapForLink(dst + "/dead", victim.path());
      ++swaps;
    }
  });
  Run({"/LD", "/LV"});
  EXPECT_EQ(swaps, 4);
  victim.ExpectUntouched();
  // What the run had opened was emptied; the links themselves stay.
  EXPECT_FALSE(Exists(dst + "/dead.moved/zfile"));
}

// Another real directory moved into a dead branch's place between its
// listing and its removal is not the branch: nothing in it goes.
TEST_F(OverlapTest, DirectoryMovedIntoADeadBranchIsNotEmptied) {
  MakeDirs(src);
  WriteFile(dst + "/dead/file", "x");
  WriteFile(dir / "elsewhere/precious", "p");
  bool moved = false;
  platform.BeforeCall([&](Op op, const std::string& path) {
    if (op == Op::kOpenDirectory && path == dst + "/dead" && !moved) {
      moved = true;
      ASSERT_EQ(rename(path.c_str(), (path + ".moved").c_str()), 0);
      ASSERT_EQ(rename((dir / "elsewhere").c_str(), path.c_str()), 0);
    }
  });
  Run({"/LD", "/LV"});
  ASSERT_TRUE(moved);
  EXPECT_EQ(ReadFile(dst + "/dead/precious"), "p");
  EXPECT_NE(Walk().find("\rEntferne toten Verzeichnisast: " + dst +
                        "/dead\r\nFehler: Verzeichnisast kann nicht entfernt werden\r\n"),
            std::string::npos)
      << Walk();
}

TEST_F(OverlapTest, FailedCopyCleansUpInTheDirectoryItWroteTo) {
  Victim victim;
  WriteFile(src + "/sub/big", std::string(CopyBlockSize + 10, 'b'));
  MakeDirs(dst + "/sub");
  platform.Fail(Op::kWrite, TempFileName, ErrorKind::kNoSpace, 1);
  platform.BeforeCall([&](Op op, const std::string& path) {
    if (op == Op::kWrite && !fs::is_symlink(dst + "/sub") && path.find("/dst/sub/") != std::string::npos) {
      SwapForLink(dst + "/sub", victim.path());
    }
  });
  Run();
  EXPECT_NE(Walk().find("Fehler beim Schreiben in die Zieldatei!"), std::string::npos) << Walk();
  victim.ExpectUntouched();
  EXPECT_TRUE(Names(dst + "/sub.moved").empty());
}

// Between making a directory and opening it, another directory is put in its
// place: the run must not write into that one.
TEST_F(OverlapTest, DirectoryMadeByTheRunIsTheOneItOpens) {
  WriteFile(src + "/new/file", "x");
  MakeDirs(dst);
  bool swapped = false;
  platform.BeforeCall([&](Op op, const std::string& path) {
    if (op == Op::kOpenDirectory && path == dst + "/new" && !swapped &&
        fs::exists(fs::symlink_status(path))) {
      swapped = true;
      ASSERT_EQ(rename(path.c_str(), (path + ".moved").c_str()), 0);
      MakeDirs(path);
    }
  });
  Run();
  ASSERT_TRUE(swapped);
  EXPECT_NE(Walk().find("Fehler: Verzeichnis \"" + dst + "/new\" kann nicht angelegt werden."),
            std::string::npos)
      << Walk();
  EXPECT_TRUE(Names(dst + "/new").empty());
}

TEST_F(OverlapTest, NoHandlesLeftIsUnreadableAndRemovesNothing) {
  WriteFile(src + "/deep/file", "x");
  WriteFile(dst + "/deep/orphan", "o");
  platform.Fail(Op::kOpenDirectory, "/src/deep", ErrorKind::kTooManyOpen);
  Run({"/LD", "/LV"});
  EXPECT_EQ(Walk(), ".." + std::string("\r\nFehler: Verzeichnis \"") + src +
                        "/deep\" kann nicht gelesen werden.\r\n");
  EXPECT_TRUE(Exists(dst + "/deep/orphan"));
}

// Permission bits of the copies, with no umask so that the bits show as the
// tool asks for them.
class PermissionTest : public TreeRunTest {
 protected:
  PermissionTest() : old_umask_(umask(0)) {}
  ~PermissionTest() override { umask(old_umask_); }

 private:
  mode_t old_umask_;
};

TEST_F(PermissionTest, CopiesNeverGrantMoreThanTheirSource) {
  const struct {
    mode_t source;
    mode_t copy;
  } cases[] = {
      {0600, 0600}, {0640, 0640}, {0444, 0644}, {0751, 0751},
      {04755, 0755}, {02770, 0770}, {0602, 0602},
  };
  for (const auto& c : cases) {
    const std::string name = "f" + std::to_string(c.source);
    WriteFile(src + "/" + name, "secret");
    chmod((src + "/" + name).c_str(), c.source);
  }
  MakeDirs(src + "/private");
  chmod((src + "/private").c_str(), 0700);
  MakeDirs(src + "/shared");
  chmod((src + "/shared").c_str(), 01777);
  // The temporary file already carries the narrow bits while it is written.
  std::string copying;
  mode_t temp_mode = 0;
  platform.BeforeCall([&](Op op, const std::string& path) {
    if (op == Op::kOpenForReading) copying = path;
    if (op == Op::kWrite && copying == src + "/f384" && temp_mode == 0) {  // 0600
      temp_mode = ModeOf(dst + "/" + TempFileName);
    }
  });
  Run();
  for (const auto& c : cases) {
    EXPECT_EQ(ModeOf(dst + "/f" + std::to_string(c.source)), c.copy) << std::oct << c.source;
  }
  EXPECT_EQ(ModeOf(dst + "/private"), 0700u);
  EXPECT_EQ(ModeOf(dst + "/shared"), 0777u);
  EXPECT_NE(temp_mode, 0u);
  EXPECT_EQ(temp_mode & 077, 0u) << std::oct << temp_mode;
}

TEST_F(PermissionTest, UpToDateTargetLosesWhatItsSourceDoesNotGrant) {
  WriteFile(src + "/key", "secret");
  chmod((src + "/key").c_str(), 0600);
  WriteFile(dst + "/key", "secret");
  chmod((dst + "/key").c_str(), 0666);
  SetModified(dst + "/key", Modified(src + "/key"));
  Run();
  EXPECT_EQ(Walk(), ".");
  EXPECT_EQ(ModeOf(dst + "/key"), 0600u);
}

TEST_F(PermissionTest, GroupBitsGoWhereTheGroupDiffers) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to give a file another group";
  WriteFile(src + "/file", "x");
  MakeDirs(src + "/dir");
  ASSERT_EQ(chown((src + "/file").c_str(), 0, 4242), 0);
  ASSERT_EQ(chown((src + "/dir").c_str(), 0, 4242), 0);
  chmod((src + "/file").c_str(), 0660);
  chmod((src + "/dir").c_str(), 0770);
  Run();
  EXPECT_EQ(ModeOf(dst + "/file"), 0600u);
  EXPECT_EQ(ModeOf(dst + "/dir"), 0700u);
}

using HardLinkTest = TreeRunTest;

// A snapshot made with hard links shares its files with the source: removing
// such an orphan must not change the file it shares.
TEST_F(HardLinkTest, OrphanThatSharesASourceFileIsRemovedWithoutTouchingIt) {
  WriteFile(src + "/sub/shared", "content");
  chmod((src + "/sub/shared").c_str(), 0444);
  MakeDirs(dst);
  ASSERT_EQ(link((src + "/sub/shared").c_str(), (dst + "/orphan").c_str()), 0);
  Run({"/A", "/LD"});
  EXPECT_FALSE(Exists(dst + "/orphan"));
  EXPECT_EQ(ModeOf(src + "/sub/shared"), 0444u);
  // The orphan went before the walk reached the source file, which still
  // carries its archive mark: it was never copied.
  EXPECT_EQ(ReadFile(dst + "/sub/shared"), "content");
}

// Clearing the mark for one name would clear it for every name; a name
// added after the mark was cleared would never be copied.
TEST_F(HardLinkTest, ArchiveModeCopiesEveryNameOfAFile) {
  WriteFile(src + "/a", "content");
  if (!ClearArchiveMark(src + "/a")) GTEST_SKIP() << "no extended attributes here";
  ASSERT_EQ(link((src + "/a").c_str(), (src + "/b").c_str()), 0);
  WriteFile(src + "/c", "content");
  ASSERT_EQ(link((src + "/c").c_str(), (src + "/d").c_str()), 0);
  Run({"/A"});
  EXPECT_EQ(ReadFile(dst + "/c"), "content");
  EXPECT_EQ(ReadFile(dst + "/d"), "content");
  EXPECT_EQ(ReadFile(dst + "/a"), "content");
  EXPECT_EQ(ReadFile(dst + "/b"), "content");
}

using ChangingSourceTest = TreeRunTest;

// Rewrites the source while its copy runs: same size, and the same time to
// the second, so that neither the byte count nor a later run would notice.
TEST_F(ChangingSourceTest, ChangeDuringTheCopyIsRejectedAndRepairedNextRun) {
  const std::string first(CopyBlockSize, 'a');
  const std::string second(CopyBlockSize, 'b');
  WriteFile(src + "/f", first + first);
  const time_t stamp = LocalTime(2024, 3, 1, 12, 0, 0);
  SetModified(src + "/f", stamp);
  WriteFile(dst + "/f", "old");
  SetModified(dst + "/f", stamp - 3600);
  int reads = 0;
  platform.BeforeCall([&](Op op, const std::string& path) {
    if (op == Op::kRead && path == src + "/f" && ++reads == 2) {
      WriteFile(src + "/f", second + second);
      SetModified(src + "/f", stamp);
    }
  });
  Run({"/A"});
  EXPECT_EQ(Walk(), "." + Header() + "f (16.777.216 Byte, 60 Minuten aktueller) " +
                        "Quelldatei wurde beim Kopieren ver\xC3\xA4ndert!\r\n");
  EXPECT_EQ(ReadFile(dst + "/f"), "old");
  EXPECT_FALSE(Exists(dst + "/" + TempFileName));
  EXPECT_TRUE(CarriesArchiveMark(src + "/f"));

  FaultPlatform again;
  RunInProcess(again, {src, dst, "/A", "/MD5"});
  EXPECT_TRUE(ReadFile(dst + "/f") == second + second);
}

TEST_F(ChangingSourceTest, ArchiveRecordIsTheStateBeforeTheFirstRead) {
  WriteFile(src + "/f", "12345");
  // Changed after the last read but before the mark is cleared: the change
  // is not in the copy, so the mark must stay.
  platform.BeforeCall([&](Op op, const std::string& path) {
    if (op == Op::kClearArchive && path == src + "/f") {
      WriteFile(src + "/f", "67890");
      SetModified(src + "/f", time(nullptr) + 10);
    }
  });
  Run({"/A"});
  EXPECT_TRUE(CarriesArchiveMark(src + "/f"));
}

using TemporaryNameTest = TreeRunTest;

TEST_F(TemporaryNameTest, SourceEntryNamedLikeTheTemporaryFileIsPassedBy) {
  WriteFile(src + "/~ramifexor~.$$$", "would be overwritten by the next copy");
  WriteFile(src + "/z", "z");
  WriteFile(dst + "/z", "z");
  SetModified(dst + "/z", Modified(src + "/z"));
  WriteFile(dst + "/~Ramifexor~.$$$", "leftover");
  Run({"/LD"});
  EXPECT_EQ(Walk(), "." + Header() + "Entferne Dateileiche: ~Ramifexor~.$$$\r\n");
  EXPECT_EQ(Names(dst), std::vector<std::string>({"z"}));

  // The same for a name that becomes the temporary name only when scrambled.
  Options().ScrambleNames = true;
  const std::string disguised = ScrambleName(TempFileName);
  Options() = RunOptions();
  TempDir other;
  WriteFile(other / ("src/" + disguised), "x");
  FaultPlatform scrambled;
  RunInProcess(scrambled, {other / "src", other / "dst", "/SN"});
  EXPECT_TRUE(Names(other / "dst").empty());
}

using InterruptTest = TreeRunTest;

TEST_F(InterruptTest, InterruptDuringACopyRemovesTheTemporaryFileAndSkipsTheSummary) {
  WriteFile(src + "/b", std::string(2 * CopyBlockSize, 'x'));
  WriteFile(dst + "/b", "old");
  SetModified(dst + "/b", 1000000000);
  int reads = 0;
  platform.BeforeCall([&](Op op, const std::string&) {
    if (op == Op::kRead && ++reads == 2) platform.Interrupt(SIGINT);
  });
  EXPECT_EQ(Run(), 128 + SIGINT);
  EXPECT_EQ(platform.ended_by(), SIGINT);
  EXPECT_FALSE(Exists(dst + "/" + TempFileName));
  EXPECT_EQ(ReadFile(dst + "/b"), "old");
  EXPECT_EQ(platform.console().find("Fertig."), std::string::npos);
  // The file line stays open where the copy stopped; nothing follows it.
  const std::string& console = platform.console();
  EXPECT_EQ(console.rfind(kBanner + std::string(".") + Header() + "b (16.777.216 Byte, ", 0), 0u)
      << console;
  EXPECT_TRUE(console.ends_with(" aktueller) ")) << console;
  EXPECT_EQ(platform.open_files(), 0u);
  EXPECT_EQ(platform.open_directories(), 0u);
}

// The real process, killed while it copies a large file.
TEST(Interrupt, SignalDuringACopyLeavesNoTemporaryFile) {
  TempDir dir;
  MakeDirs(dir / "src");
  {
    // Sparse, so that it costs no disk space to make.
    std::FILE* big = std::fopen((dir / "src/big").c_str(), "w");
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(ftruncate(fileno(big), off_t{2} << 30), 0);
    std::fclose(big);
  }
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    pid_t child = fork();
    if (child == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      const std::string source = dir / "src";
      const std::string target = dir / "dst";
      // Scrambled, so that the holes are copied as data and the copy takes time.
      execl(RAMIFEXOR_BINARY, RAMIFEXOR_BINARY, source.c_str(), target.c_str(), "/SD", nullptr);
      _exit(127);
    }
    const std::string temp = dir / (std::string("dst/") + TempFileName);
    for (int i = 0; i < 2000 && !Exists(temp); ++i) usleep(1000);
    ASSERT_TRUE(Exists(temp)) << "the copy did not start";
    kill(child, signal_number);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_FALSE(Exists(temp));
    EXPECT_FALSE(Exists(dir / "dst/big"));
  }
}

}  // namespace
}  // namespace ramifexor::testing
