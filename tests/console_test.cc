#include "app/console.h"

#include <gtest/gtest.h>

#include "tests/fault_platform.h"

namespace ramifexor::testing {
namespace {

TEST(Console, RedirectedOutputLeavesInFullBuffersAndAtTheEnd) {
  FaultPlatform platform;
  ScopedPlatform scope(platform);
  Console console;
  console.Write(".");
  const std::string text(Console::kRedirectedBufferSize + 200, 'x');
  console.Write(text);
  EXPECT_EQ(platform.console_writes(),
            std::vector<std::string>({"." + text.substr(0, Console::kRedirectedBufferSize - 1)}));
  console.Finish();
  EXPECT_EQ(platform.console(), "." + text);
}

TEST(Console, TerminalSeesEveryPieceAtOnce) {
  FaultPlatform platform;
  platform.SetConsoleIsTerminal(true);
  ScopedPlatform scope(platform);
  Console console;
  console.Write(".");
  console.Write("ab\r\n");
  console.Write(std::string(200, 'y'));
  EXPECT_EQ(platform.console_writes(),
            std::vector<std::string>({".", "ab\r\n", std::string(128, 'y'), std::string(72, 'y')}));
}

TEST(Console, FailedOutputThrows) {
  FaultPlatform platform;
  platform.SetConsoleFails(true);
  ScopedPlatform scope(platform);
  Console console;
  console.Write("short");
  EXPECT_THROW(console.Finish(), ConsoleFailure);
}

}  // namespace
}  // namespace ramifexor::testing
