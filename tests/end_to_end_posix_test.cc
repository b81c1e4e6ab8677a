// The built binary on Linux: failing standard streams, a closed pipe, and a
// real tree of the system mirrored and checked by other tools.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

// A run of the built binary in `cwd` whose standard input is a pipe that
// holds `input` and stays open until the program has ended: a program that
// waits for a line takes it from there, and one that must not wait has to
// end without ever seeing the pipe closed. The bound on how long it may take
// only keeps a hanging program from hanging the suite.
struct Answer {
  int exit_code = -1;
  std::string output;
  std::string left_in_input;
};

Answer RunWithOpenInput(const std::vector<std::string>& parameters, const std::string& input,
                        const std::string& cwd) {
  std::vector<std::string> argv = {RAMIFEXOR_BINARY};
  argv.insert(argv.end(), parameters.begin(), parameters.end());
  std::vector<char*> raw;
  for (std::string& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  const std::string out_path = cwd / "stdout";
  int in[2];
  if (pipe(in) != 0) throw std::runtime_error("pipe failed");
  if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    throw std::runtime_error("writing the input failed");
  }
  pid_t child = fork();
  if (child == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(in[0], STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    close(in[0]);
    close(in[1]);
    execv(raw[0], raw.data());
    _exit(127);
  }
  Answer answer;
  int status = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "still running after two minutes, waiting for input that never came";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status)) answer.exit_code = WEXITSTATUS(status);
  answer.output = ReadFile(out_path);
  fcntl(in[0], F_SETFL, O_NONBLOCK);
  char buffer[256];
  ssize_t got;
  while ((got = read(in[0], buffer, sizeof buffer)) > 0) answer.left_in_input.append(buffer, got);
  close(in[0]);
  close(in[1]);
  return answer;
}

// What each command line prints, how it ends, and whether it waits for a
// line of input first. Only --help, -h, --version and -V alone are answered
// at once; everything else is as it always was, also --help followed by a
// second parameter, which makes it a source path.
TEST(EndToEnd, CommandLineConventions) {
  TempDir dir;
  const std::string usage = std::string(kBanner) + kHelpText + kEnterPrompt + "\r\n";
  const std::string help = std::string(kBanner) + kHelpText + "\r\n";
  const std::string version =
      "ramifexor " RAMIFEXOR_VERSION " (" RAMIFEXOR_RELEASE_DATE ")\r\n";
  const std::string run_of_help =
      std::string(kBanner) + ".\r\nFehler: Verzeichnis \"" + (dir / "--help") +
      "\" existiert nicht.\r\n" +
      Lines({"", "Fertig.", "1 Verzeichnisse durchsucht.", "0 Dateien kopiert.",
             "0 Byte in 0 Sekunden kopiert.", "Gemessene Geschwindigkeiten:",
             "    Lesen: 0 kByte/s", "Schreiben: 0 kByte/s", ""});
  struct Case {
    std::vector<std::string> parameters;
    std::string input;
    int exit_code;
    bool waits;
    std::string output;
  };
  const Case cases[] = {
      {{"--help"}, "", 0, false, help},
      {{"-h"}, "", 0, false, help},
      {{"--version"}, "", 0, false, version},
      {{"-V"}, "", 0, false, version},
      {{"/?"}, "\n", 0, true, usage},
      {{}, "\n", 0, true, usage},
      {{"quelle"}, "\n", 0, true, usage},
      {{"quelle", "ziel", "/Q", "/E"}, "\n", 2, true, usage},
      {{"--help", dir / "x"}, "", 0, false, run_of_help},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.parameters));
    const Answer answer = RunWithOpenInput(c.parameters, c.input, dir.path());
    EXPECT_EQ(answer.exit_code, c.exit_code);
    EXPECT_EQ(answer.left_in_input, c.waits ? "" : c.input);
    EXPECT_EQ(answer.output, c.output);
  }
  EXPECT_FALSE(Exists(dir / "x"));
}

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
