#include "base/console.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fault_platform.h"
#include "tests/test_tree.h"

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

// Keeps what it is handed, as the work done ahead of its turn does.
class KeepAll : public OutputHold {
 public:
  void Keep(std::string_view text) override { kept.append(text); }
  std::string kept;
};

TEST(Console, PassingTextIsReplacedThenTakenBackBeforeTheNextWrite) {
  FaultPlatform platform;
  platform.SetConsoleIsTerminal(true);
  ScopedPlatform scope(platform);
  Console console;
  console.Write("a (5 Byte, neu) ");
  ASSERT_TRUE(console.RoomForPassing(24));
  console.ShowPassing(" 42 % 118,3 MByte/s");
  console.ShowPassing(" 7 % 9,0 MByte/s");  // shorter: its tail goes blank
  console.Write("ok\r\n");
  EXPECT_EQ(platform.console(),
            "a (5 Byte, neu) "
            " 42 % 118,3 MByte/s"
            "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b"
            " 7 % 9,0 MByte/s   \b\b\b"
            "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b"
            "                "
            "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b"
            "ok\r\n");
  EXPECT_EQ(Screen(platform.console()), std::vector<std::string>({"a (5 Byte, neu) ok", ""}));

  // The end of the output, as after an interrupt, takes it back too.
  console.Write("b (5 Byte, neu) ");
  console.ShowPassing(" 1 %");
  console.Finish();
  EXPECT_EQ(Screen(platform.console()).back(), "b (5 Byte, neu)");
}

TEST(Console, PassingTextNeverReachesAFileAPipeHeldOutputOrAWrappingLine) {
  struct Case {
    const char* name;
    bool terminal;
    bool held;
    std::string line;
  };
  // With the text it would end in the last column.
  const std::string long_line(Console::kTerminalColumns - 9, 'x');
  for (const Case& c : {Case{"redirected", false, false, "a (5 Byte, neu) "},
                        Case{"held for a later turn", true, true, "a (5 Byte, neu) "},
                        Case{"line too long", true, false, "\r\n" + long_line}}) {
    SCOPED_TRACE(c.name);
    FaultPlatform platform;
    platform.SetConsoleIsTerminal(c.terminal);
    ScopedPlatform scope(platform);
    Console console;
    KeepAll hold;
    std::optional<HoldOutput> holding;
    if (c.held) holding.emplace(hold);
    console.Write(c.line);
    EXPECT_FALSE(console.RoomForPassing(9));
    console.ShowPassing(" 42 % 1,0");
    console.Write("ok\r\n");
    console.Finish();
    EXPECT_EQ(platform.console() + hold.kept, c.line + "ok\r\n");
  }
}

}  // namespace
}  // namespace ramifexor::testing
