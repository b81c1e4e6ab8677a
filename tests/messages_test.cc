// The table of messages: placeholders and how they are filled.
#include <string>

#include <gtest/gtest.h>

#include "base/messages.h"

namespace ramifexor::testing {
namespace {

TEST(Messages, PlaceholdersAreFilledInOrderAndOnlyWholeWords) {
  EXPECT_EQ(Text(Message::kHeader, {"/a", "/b"}), "/a -> /b");
  EXPECT_EQ(Text(Message::kBytesCopied, {"1.024", "3"}), "1.024 Byte in 3 Sekunden kopiert.");
  // A value that looks like a placeholder stays as it is.
  EXPECT_EQ(Text(Message::kSourceMissing, {"DIR"}), "Fehler: Verzeichnis \"DIR\" existiert nicht.");
  EXPECT_EQ(Text(Message::kFileLine, {"N", "7"}), "N (7 Byte, ");
  // Upper-case words of the texts themselves are no placeholders.
  EXPECT_EQ(Text(Message::kUsageSyntax),
            "Syntax: Ramifexor Quelle Ziel [/LD] [/LV] [/LDMAX Anzahl] [/A] [/SD] [/SN] "
            "[/MD5] [/L] [/E] [/J Anzahl] [/P Passwort] [/X Muster] [/XF Datei] [/XM] "
            "[/V Verzeichnis] [/VT Tage] [/SL] [/M] [/H] [/U] [/W] [/WT Sekunden]");
}

}  // namespace
}  // namespace ramifexor::testing
