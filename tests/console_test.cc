/*
 * Checks when and in what order Console hands text to the platform. Redirected output is collected
 * into full buffers, while a terminal gets each piece at once; error text waits for the end of an
 * open line, and passing text is drawn only where it can be taken back with backspaces. Finish
 * sends what is still held, so a test of redirected output has to call it before looking at the
 * whole. FaultPlatform records the writes and can be told to be a terminal or to fail.
 */
#include "base/console.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fault_platform.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

TEST(Console, RedirectedOutputLeavesInFullBuffersAndAtTheEnd) {
  FaultPlatform platform;
  Console console(platform);
  console.Write(".");
  const std::string text(Console::kRedirectedBufferSize + 200, 'x');
  console.Write(text);
  // One full buffer has left: the "." and all but one of its remaining places filled with x. The
  // other 201 x wait for Finish.
  EXPECT_EQ(platform.console_writes(),
            std::vector<std::string>({"." + text.substr(0, Console::kRedirectedBufferSize - 1)}));
  console.Finish();
  EXPECT_EQ(platform.console(), "." + text);
}

TEST(Console, TerminalSeesEveryPieceAtOnce) {
  FaultPlatform platform;
  platform.SetConsoleIsTerminal(true);
  Console console(platform);
  console.Write(".");
  console.Write("ab\r\n");
  console.Write(std::string(200, 'y'));
  // No Finish is needed here. A long text still goes out in pieces of at most 128 bytes, so 200
  // become 128 and 72.
  EXPECT_EQ(platform.console_writes(),
            std::vector<std::string>({".", "ab\r\n", std::string(128, 'y'), std::string(72, 'y')}));
}

// A reason waits while a console line stands open, and leaves once it has
// ended, after standard output up to there; at the end of the output it
// leaves whatever stands.
TEST(Console, ReasonsFollowTheLineTheyBelongTo) {
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "redirected");
    FaultPlatform platform;
    platform.SetConsoleIsTerminal(terminal);
    Console console(platform);
    console.Write("\r\n");
    console.WriteError("at the start of a line\n");
    console.Write("a (1 Byte, neu) ");
    console.WriteError("first\n");
    console.WriteError("second\n");
    // The two later reasons are held back because "a (1 Byte, neu) " has not ended yet.
    EXPECT_EQ(platform.error_output(), "at the start of a line\n");
    // This one write ends the open line, adds a whole line and opens another with ".". The held
    // reasons go out after its last line end, before the ".".
    console.Write("\r\nFehler beim Lesen der Quelldatei!\r\n.");
    console.WriteError("at the end\n");
    console.Finish();
    EXPECT_EQ(platform.both_streams(),
              "\r\n<2:at the start of a line\n>a (1 Byte, neu) \r\nFehler beim Lesen der "
              "Quelldatei!\r\n<2:first\nsecond\n>.<2:at the end\n>");
  }
}

TEST(Console, FailedOutputThrows) {
  FaultPlatform platform;
  platform.SetConsoleFails(true);
  Console console(platform);
  // Output is redirected here, so this text only lands in the buffer, and the failure comes up in
  // Finish.
  console.Write("short");
  EXPECT_THROW(console.Finish(), ConsoleFailure);
}

TEST(Console, PassingTextIsReplacedThenTakenBackBeforeTheNextWrite) {
  FaultPlatform platform;
  platform.SetConsoleIsTerminal(true);
  Console console(platform);
  console.Write("a (5 Byte, neu) ");
  ASSERT_TRUE(console.RoomForPassing(24));
  console.ShowPassing(" 42 % 118,3 MByte/s");
  // 19 backspaces return to the start of the first text, these 16 characters overwrite it, and
  // three blanks with three backspaces clear the rest. The next Write then steps back 16, blanks
  // 16 and steps back again before its own text.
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

// Held output is the business of the work held (tests/worker_pool_test.cc).
TEST(Console, PassingTextNeverReachesAFileAPipeOrAWrappingLine) {
  struct Case {
    const char* name;
    bool terminal;
    std::string line;
  };
  // With the text it would end in the last column.
  const std::string long_line(Console::kTerminalColumns - 9, 'x');
  for (const Case& c : {Case{"redirected", false, "a (5 Byte, neu) "},
                        Case{"line too long", true, "\r\n" + long_line}}) {
    SCOPED_TRACE(c.name);
    FaultPlatform platform;
    platform.SetConsoleIsTerminal(c.terminal);
    Console console(platform);
    console.Write(c.line);
    EXPECT_FALSE(console.RoomForPassing(9));
    // Called in spite of the refusal: it must then print nothing, and the next Write must send no
    // backspaces for it.
    console.ShowPassing(" 42 % 1,0");
    console.Write("ok\r\n");
    console.Finish();
    EXPECT_EQ(platform.console(), c.line + "ok\r\n");
  }
}

}  // namespace
}  // namespace ramifexor::testing
