// Runs on Linux that try to make the tool harm what it was not asked to
// change: one directory as both roots through a bind mount, directories
// swapped for links while the walk is inside them, private files, and
// signals to the real process.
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

#include "transfer/transfer_file.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

namespace fs = std::filesystem;

std::string BelongsToSource(const std::string& dir) {
  return "\r\nFehler: Zielverzeichnis \"" + dir + "\" geh\xC3\xB6rt zur Quelle.\r\n";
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

// Opens that follow a link although told not to, as wine's do: only the
// listing tells the link, and the walk goes by it.
class FollowingOpens : public FaultPlatform {
 public:
  Status OpenSubdirectory(const Directory& parent, const std::string& name, LinkMode,
                          Directory& dir) override {
    return FaultPlatform::OpenSubdirectory(parent, name, LinkMode::kFollow, dir);
  }
};

// A link in the target where the source has a directory (in the target's
// spelling or another it takes for it) is never walked into, whatever the
// open does: nothing behind it is written or removed, with one worker or
// several, and the run says the directory could not be made.
TEST(LinkedTargetTest, ALinkInTheTargetIsNeverWalkedIntoWhateverTheOpenDoes) {
  for (const char* workers : {"1", "4"}) {
    SCOPED_TRACE(workers);
    TempDir dir;
    Victim victim;
    const std::string src = dir / "src";
    const std::string dst = dir / "dst";
    WriteFile(src / "sub/new", "copied");
    WriteFile(src / "plain", "plain");
    MakeDirs(dst);
    ASSERT_EQ(symlink(victim.path().c_str(), (dst / "sub").c_str()), 0);
    FollowingOpens platform;
    if (std::string(workers) != "1") platform.AllowConcurrentCalls();
    RunInProcess(platform, {src, dst, "/LD", "/LV", "/J", workers});
    victim.ExpectUntouched();
    EXPECT_TRUE(fs::is_symlink(dst / "sub"));
    EXPECT_EQ(ReadFile(dst / "plain"), "plain");
    EXPECT_NE(platform.console().find("\r\nFehler: Verzeichnis \"" + (dst / "sub") +
                                      "\" kann nicht angelegt werden.\r\n"),
              std::string::npos)
        << platform.console();
  }
}

TEST_F(OverlapTest, DeadBranchSwappedForALinkWhileItIsRemoved) {
  Victim victim;
  KeepOneFile();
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
  // In "fresh", which the run makes, the copies are written without a name.
  MakeDirs(src + "/fresh");
  for (const auto& c : cases) {
    const std::string name = "f" + std::to_string(c.source);
    for (const std::string& in : {src, src + "/fresh"}) {
      WriteFile(in + "/" + name, "secret");
      chmod((in + "/" + name).c_str(), c.source);
    }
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
    EXPECT_EQ(ModeOf(dst + "/fresh/f" + std::to_string(c.source)), c.copy) << std::oct << c.source;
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
  // Written without a name in the directory the run makes.
  WriteFile(src + "/dir/inner", "x");
  ASSERT_EQ(chown((src + "/dir/inner").c_str(), 0, 4242), 0);
  chmod((src + "/dir/inner").c_str(), 0660);
  Run();
  EXPECT_EQ(ModeOf(dst + "/file"), 0600u);
  EXPECT_EQ(ModeOf(dst + "/dir"), 0700u);
  EXPECT_EQ(ModeOf(dst + "/dir/inner"), 0600u);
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
