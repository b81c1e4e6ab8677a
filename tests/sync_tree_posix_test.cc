// The walk on Linux: links in the source and the target, special files, and
// a directory another user cannot list.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

using SyncTreeTest = TreeRunTest;

TEST_F(SyncTreeTest, UnreadableSourceDirectoryForAnUnprivilegedUser) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to switch users";
  chmod(dir.path().c_str(), 0777);
  WriteFile(src + "/locked/file", "x");
  MakeDirs(dst + "/locked");
  WriteFile(dst + "/locked/keep", "precious");
  chmod(src.c_str(), 0777);
  chmod(dst.c_str(), 0777);
  chmod((dst + "/locked").c_str(), 0777);
  chmod((src + "/locked").c_str(), 0300);  // no read, so no listing
  ProcessResult result = RunBinary({src, dst, "/LD", "/LV"}, "", "", /*as_nobody=*/true);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.output.find("\"" + src + "/locked\" kann nicht gelesen werden."),
            std::string::npos)
      << result.output;
  // The system's reason, on standard error alone.
  EXPECT_EQ(result.errors,
            "ramifexor: cannot list \"" + src + "/locked\": Permission denied\n");
  EXPECT_EQ(result.output.find("ramifexor:"), std::string::npos);
  EXPECT_EQ(ReadFile(dst + "/locked/keep"), "precious");
}

TEST_F(SyncTreeTest, LinkCycleInTheSourceIsWalkedOnce) {
  WriteFile(src + "/a/file", "x");
  ASSERT_EQ(symlink("..", (src + "/a/up").c_str()), 0);
  ASSERT_EQ(symlink("../a", (src + "/a/self").c_str()), 0);
  Run();
  EXPECT_TRUE(Exists(dst + "/a/file"));
  EXPECT_FALSE(Exists(dst + "/a/up"));
  EXPECT_NE(platform.console().find("\r\n2 Verzeichnisse durchsucht.\r\n"), std::string::npos)
      << platform.console();
}

TEST_F(SyncTreeTest, LinkToADirectoryElsewhereIsWalked) {
  WriteFile(dir / "elsewhere/file", "x");
  MakeDirs(src);
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (src + "/link").c_str()), 0);
  Run();
  EXPECT_EQ(ReadFile(dst + "/link/file"), "x");
}

TEST_F(SyncTreeTest, SpecialFilesAreNeitherOpenedNorShown) {
  MakeDirs(src);
  ASSERT_EQ(mkfifo((src + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("nowhere", (src + "/broken").c_str()), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socket_path = src + "/socket";
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(sock);
  WriteFile(dst + "/fifo", "a target file named like the FIFO stays");
  Run({"/LD"});
  EXPECT_EQ(Walk(), ".");
  EXPECT_EQ(Names(dst), std::vector<std::string>({"fifo"}));
}

TEST_F(SyncTreeTest, LinksInTheTargetAreNeverFollowed) {
  TempDir outside;
  WriteFile(outside / "victim", "untouched");
  WriteFile(src + "/sub/victim", "new content");
  WriteFile(src + "/file", "new file");
  MakeDirs(dst);
  ASSERT_EQ(symlink(outside.path().c_str(), (dst + "/sub").c_str()), 0);
  ASSERT_EQ(symlink((outside / "victim").c_str(), (dst + "/file").c_str()), 0);
  Run();
  EXPECT_NE(Walk().find("Fehler: Verzeichnis \"" + dst + "/sub\" kann nicht angelegt werden."),
            std::string::npos)
      << Walk();
  EXPECT_EQ(ReadFile(outside / "victim"), "untouched");
  // The link itself was replaced by the copy.
  struct stat st;
  ASSERT_EQ(lstat((dst + "/file").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(dst + "/file"), "new file");
}

TEST_F(SyncTreeTest, TargetRootMayBeALink) {
  WriteFile(src + "/file", "x");
  MakeDirs(dir / "real");
  ASSERT_EQ(symlink((dir / "real").c_str(), dst.c_str()), 0);
  Run();
  EXPECT_EQ(ReadFile(dir / "real/file"), "x");
}

// A source link that leads into the target tree is not walked as source:
// the target's own copies would be mirrored into it again, and with /LD the
// target's entries taken for the source's.
TEST_F(SyncTreeTest, LinkIntoTheTargetIsNotWalkedAsSource) {
  WriteFile(src + "/a/f", "fa");
  WriteFile(src + "/a/deeper/g", "g");
  WriteFile(dst + "/a/f", "fa");
  WriteFile(dst + "/a/deeper/g", "g");
  ASSERT_EQ(symlink((dst + "/a").c_str(), (src + "/toT").c_str()), 0);
  ASSERT_EQ(symlink((dst + "/a/deeper").c_str(), (src + "/a/toDeeper").c_str()), 0);
  SetModified(dst + "/a/f", Modified(src + "/a/f"));
  SetModified(dst + "/a/deeper/g", Modified(src + "/a/deeper/g"));
  EXPECT_EQ(Run({"/LD", "/LV", "/E"}), 0) << platform.console();
  EXPECT_FALSE(Exists(dst + "/toT"));
  EXPECT_FALSE(Exists(dst + "/a/toDeeper"));
  EXPECT_EQ(ReadFile(dst + "/a/deeper/g"), "g");
  EXPECT_EQ(platform.console().find("toT"), std::string::npos) << platform.console();
  EXPECT_NE(platform.console().find("\r\n0 Dateien kopiert.\r\n"), std::string::npos)
      << platform.console();
  EXPECT_EQ(platform.error_output(), "");
}

// Where the source lies inside the target, a link that stays within the
// source leads where it always did; one out into the rest of the target
// does not.
TEST_F(SyncTreeTest, InsideTheTargetOnlyLinksWithinTheSourceAreWalked) {
  const std::string inner = dst + "/s";
  WriteFile(inner + "/b/f", "b");
  WriteFile(dst + "/x/f", "x");
  ASSERT_EQ(symlink((inner + "/b").c_str(), (inner + "/in").c_str()), 0);
  ASSERT_EQ(symlink((dst + "/x").c_str(), (inner + "/out").c_str()), 0);
  FaultPlatform run;
  EXPECT_EQ(RunInProcess(run, {inner, dst}), 0) << run.console();
  EXPECT_EQ(ReadFile(dst + "/in/f"), "b");
  EXPECT_EQ(ReadFile(dst + "/b/f"), "b");
  EXPECT_FALSE(Exists(dst + "/out"));
}

// Names with control characters cannot forge a line: each shows its
// control characters visibly in every line it stands in, and every other
// name keeps its bytes.
TEST_F(SyncTreeTest, NamesWithControlCharactersCannotForgeLines) {
  const std::string forged = "x\r\n\r\nFertig.\r\n0 Dateien kopiert.";
  WriteFile(src + "/" + forged, "1");
  WriteFile(src + "/esc\x1b[2J", "2");
  WriteFile(src + "/tab\tlf\n", "3");
  WriteFile(src + "/\xC3\xA4 lat\xE9 \"q\" back\\r", "4");
  WriteFile(src + "/d\re/f", "5");
  WriteFile(dst + "/orphan\r\nok", "o");
  WriteFile(dst + "/dead\nbranch/f", "d");
  platform.SortListings();
  Run({"/LD", "/LV"});
  const std::string s = src;
  const std::string d = dst;
  EXPECT_EQ(Walk(), "." +
                        Lines({"", s + " -> " + d,
                               "esc\\x1B[2J (1 Byte, neu) ok",
                               "tab\\tlf\\n (1 Byte, neu) ok",
                               "x\\r\\n\\r\\nFertig.\\r\\n0 Dateien kopiert. (1 Byte, neu) ok",
                               "\xC3\xA4 lat\xE9 \"q\" back\\r (1 Byte, neu) ok"}) +
                        "\rEntferne toten Verzeichnisast: " + d + "/dead\\nbranch\r\n" +
                        "Entferne Dateileiche: orphan\\r\\nok\r\n" + "." +
                        Lines({"", s + "/d\\re -> " + d + "/d\\re", "f (1 Byte, neu) ok"}));
  // The trees hold the names as they are.
  EXPECT_EQ(ReadFile(dst + "/" + forged), "1");
  EXPECT_EQ(ReadFile(dst + "/d\re/f"), "5");
  EXPECT_FALSE(Exists(dst + "/orphan\r\nok"));
}

// The reasons are the system's own words for what it refused.
TEST_F(SyncTreeTest, ReasonsAreTheSystemsOwnWords) {
  WriteFile(dst, "a file where the target directory should be");
  MakeDirs(src);
  Run();
  EXPECT_EQ(platform.error_output(),
            "ramifexor: cannot open or create \"" + dst + "\": File exists\n");
  FaultPlatform missing;
  RunInProcess(missing, {dir / "nowhere", dst});
  EXPECT_EQ(missing.error_output(),
            "ramifexor: cannot open \"" + (dir / "nowhere") + "\": No such file or directory\n");
}

}  // namespace
}  // namespace ramifexor::testing
