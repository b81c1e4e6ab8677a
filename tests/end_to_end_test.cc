// The built binary as a user runs it: exit codes and whole output.
#include <gtest/gtest.h>

#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

TEST(EndToEnd, UsageEndsAtEndOfInputWithExitCodeZero) {
  ProcessResult result = RunBinary({"one"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output.rfind(kBanner, 0), 0u);
  EXPECT_NE(result.output.find("Abbruch mit [Enter]\r\n\r\n"), std::string::npos);
}

// The target listing made alongside the source's must not serve an orphan
// pass after a copy: the copy removed the leftover temporary file, and the
// pass must not report it again.
TEST(EndToEnd, OrphanPassAfterACopySeesTheTargetAsItIsNow) {
  TempDir dir;
  WriteFile(dir / "src/new.txt", "n");
  WriteFile(dir / "dst/~Ramifexor~.$$$", "leftover");
  WriteFile(dir / "dst/orphan.txt", "o");
  ProcessResult run = RunBinary({dir / "src", dir / "dst", "/LD", "/E"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("new.txt (1 Byte, neu) ok\r\nEntferne Dateileiche: orphan.txt\r\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("Entferne Dateileiche: ~"), std::string::npos) << run.output;
  EXPECT_EQ(Names(dir / "dst"), std::vector<std::string>({"new.txt"}));
}

}  // namespace
}  // namespace ramifexor::testing
