// Removal of orphans on Linux: names that differ only in case, and links
// that removal must never go through.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

using OrphansTest = TreeRunTest;

// A source root the user may not read, as a backup job of another user
// meets it: nothing in the target goes, and the exit status says so.
TEST_F(OrphansTest, SourceRootAnUnprivilegedUserCannotReadRemovesNothing) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to switch users";
  chmod(dir.path().c_str(), 0777);
  WriteFile(src + "/file", "x");
  WriteFile(dst + "/orphan", "o");
  WriteFile(dst + "/dead/inner", "i");
  for (const std::string& path : {dst, dst + "/dead"}) chmod(path.c_str(), 0777);
  chmod(src.c_str(), 0300);  // no read, so no listing
  ProcessResult result =
      RunBinary({src, dst, "/LD", "/LV", "/LDMAX", "10", "/E"}, "", "", /*as_nobody=*/true);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.output.find("\"" + src + "\" kann nicht gelesen werden."), std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("Entferne"), std::string::npos) << result.output;
  EXPECT_EQ(Names(dst), std::vector<std::string>({"dead", "orphan"}));
  EXPECT_TRUE(Exists(dst + "/dead/inner"));
}

TEST_F(OrphansTest, ExactNameWinsOnACaseSensitiveFileSystem) {
  WriteFile(src + "/data/file", "x");
  WriteFile(dst + "/DATA/old", "y");
  WriteFile(dst + "/data/file", "x");
  SetModified(dst + "/data/file", Modified(src + "/data/file"));
  Run({"/LD", "/LV"});
  EXPECT_FALSE(Exists(dst + "/DATA"));
  EXPECT_TRUE(Exists(dst + "/data/file"));
  FaultPlatform again;
  RunInProcess(again, {src, dst, "/LD", "/LV"});
  EXPECT_NE(again.console().find("\r\n0 Dateien kopiert.\r\n"), std::string::npos);
  EXPECT_EQ(again.console().find("Entferne"), std::string::npos) << again.console();
}

TEST_F(OrphansTest, RemovalNeverGoesThroughALink) {
  TempDir outside;
  WriteFile(outside / "dir/precious", "p");
  WriteFile(outside / "file", "f");
  KeepOneFile();
  WriteFile(dst + "/branch/inner-file", "x");
  ASSERT_EQ(symlink((outside / "dir").c_str(), (dst + "/dirlink").c_str()), 0);
  ASSERT_EQ(symlink((outside / "file").c_str(), (dst + "/filelink").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dst + "/broken").c_str()), 0);
  ASSERT_EQ(symlink((outside / "dir").c_str(), (dst + "/branch/innerlink").c_str()), 0);
  chmod((outside / "file").c_str(), 0444);
  Run({"/LD", "/LV"});
  EXPECT_EQ(Names(dst), std::vector<std::string>({"kept"}));
  EXPECT_EQ(ReadFile(outside / "dir/precious"), "p");
  EXPECT_EQ(ReadFile(outside / "file"), "f");
  struct stat st;
  ASSERT_EQ(stat((outside / "file").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_NE(Walk().find("\rEntferne toten Verzeichnisast: " + dst + "/dirlink\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace ramifexor::testing
