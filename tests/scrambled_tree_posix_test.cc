// The passphrase kept out of the process list, as /proc shows it.
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

TEST(Passphrase, IsWipedFromTheProcessList) {
  int input[2];
  int output[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  pid_t child = fork();
  if (child == 0) {
    dup2(input[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    close(input[1]);
    close(output[0]);
    // An unknown switch leads to the usage text, which waits for Enter.
    execl(RAMIFEXOR_BINARY, RAMIFEXOR_BINARY, "a", "b", "/P", "s3cr3t-phrase", "/Q", nullptr);
    _exit(127);
  }
  close(input[0]);
  close(output[1]);
  // The first output comes after the switches were read, while the program
  // waits for Enter.
  char first[64];
  ASSERT_GT(read(output[0], first, sizeof first), 0);
  const std::string cmdline = ReadFile("/proc/" + std::to_string(child) + "/cmdline");
  close(input[1]);  // end of input counts as Enter
  while (read(output[0], first, sizeof first) > 0) {
  }
  close(output[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_NE(cmdline.find("/Q"), std::string::npos);
  EXPECT_EQ(cmdline.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace ramifexor::testing
