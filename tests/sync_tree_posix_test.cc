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

}  // namespace
}  // namespace ramifexor::testing
