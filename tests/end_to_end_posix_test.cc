// The built binary on Linux: failing standard streams, a closed pipe, and a
// real tree of the system mirrored and checked by other tools.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

TEST(EndToEnd, FailingStandardOutputEndsWithExitCodeOne) {
  TempDir dir;
  WriteFile(dir / "src/file", "x");
  EXPECT_EQ(RunBinary({dir / "src", dir / "dst"}, "", "/dev/full").exit_code, 1);
  EXPECT_EQ(RunBinary({}, "", "/dev/full").exit_code, 1);
}

TEST(EndToEnd, FailingStandardInputEndsWithExitCodeOne) {
  // Reading a directory fails, unlike reading an empty file.
  TempDir dir;
  std::string script =
      "exec " + std::string(RAMIFEXOR_BINARY) + " < " + dir.path() + " > " + (dir / "out");
  int status = std::system(script.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The usage text still appears in full, followed by the report.
  const std::string output = ReadFile(dir / "out");
  EXPECT_NE(output.find("Abbruch mit [Enter]\r\n\r\nAbbruch: "), std::string::npos) << output;
}

TEST(EndToEnd, ClosedPipeOnStandardOutputEndsWithExitCodeOne) {
  TempDir dir;
  WriteFile(dir / "src/file", "x");
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  close(output[0]);  // nobody reads: every write fails
  pid_t child = fork();
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    dup2(output[1], STDOUT_FILENO);
    const std::string src = dir / "src";
    const std::string dst = dir / "dst";
    execl(RAMIFEXOR_BINARY, RAMIFEXOR_BINARY, src.c_str(), dst.c_str(), nullptr);
    _exit(127);
  }
  close(output[1]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(EndToEnd, MirrorsARealTreeAndSettles) {
  TempDir dir;
  const std::string source = "/usr/include/linux";
  ProcessResult first = RunBinary({source, dir / "mirror"});
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.output.find("Fehler"), std::string::npos) << first.output;
  std::string diff = "diff -r " + source + " " + (dir / "mirror") + " > /dev/null";
  EXPECT_EQ(std::system(diff.c_str()), 0);
  // A second opinion by content, names and deletions: it finds nothing to do.
  if (std::system("command -v rsync > /dev/null") == 0) {
    std::string check = "rsync -rcnLi --delete " + source + "/ " + (dir / "mirror") + "/ > " +
                        (dir / "rsync.out");
    EXPECT_EQ(std::system(check.c_str()), 0);
    EXPECT_EQ(ReadFile(dir / "rsync.out"), "");
  }
  ProcessResult second = RunBinary({source, dir / "mirror"});
  EXPECT_NE(second.output.find("\r\n0 Dateien kopiert.\r\n"), std::string::npos) << second.output;
  EXPECT_EQ(second.output.substr(second.output.size() - 4), "\r\n\r\n");
  // An unchanged rerun that finds orphans: the target listing made alongside
  // the source's serves the orphan pass.
  WriteFile(dir / "mirror/orphan.h", "o");
  WriteFile(dir / "mirror/netfilter/gone/deep.h", "d");
  ProcessResult third = RunBinary({source, dir / "mirror", "/LD", "/LV"});
  EXPECT_NE(third.output.find("\r\n" + source + " -> " + (dir / "mirror") +
                              "\r\nEntferne Dateileiche: orphan.h\r\n"),
            std::string::npos)
      << third.output;
  EXPECT_NE(third.output.find("\rEntferne toten Verzeichnisast: " + (dir / "mirror/netfilter/gone") +
                              "\r\n"),
            std::string::npos);
  EXPECT_NE(third.output.find("\r\n0 Dateien kopiert.\r\n"), std::string::npos);
  EXPECT_EQ(std::system(diff.c_str()), 0);
}

}  // namespace
}  // namespace ramifexor::testing
