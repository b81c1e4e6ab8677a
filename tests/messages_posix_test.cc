// The table of messages against the documentation: every text the tool can
// write is explained in the glossary doc/messages.md and in the manual page,
// as mandoc renders it.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/messages.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

// Runs of blanks and line ends as one blank, none at the ends: the page
// reflows long lines.
std::string Collapsed(const std::string& text) {
  std::string out;
  for (char c : text) {
    bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (blank) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The part of `text` from the line `heading` to the next line starting with
// `next_heading_start`.
std::string Section(const std::string& text, const std::string& heading,
                    const std::string& next_heading_start) {
  size_t start = text.find("\n" + heading + "\n");
  if (start == std::string::npos) return "";
  size_t end = text.find("\n" + next_heading_start, start + heading.size() + 2);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The manual page as man shows it, without the overstrikes of bold and
// underline.
std::string RenderedManualPage() {
  const std::string command = "mandoc -Tutf8 " + std::string(RAMIFEXOR_SOURCE_DIR) +
                              "/doc/ramifexor.1 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string raw;
  char buffer[4096];
  size_t got;
  while (pipe && (got = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) raw.append(buffer, got);
  std::string plain;
  for (char c : raw) {
    if (c != '\b') {
      plain += c;
      continue;
    }
    // The whole character before a backspace is overstruck, all its bytes.
    while (!plain.empty() && (static_cast<unsigned char>(plain.back()) & 0xC0) == 0x80) {
      plain.pop_back();
    }
    if (!plain.empty()) plain.pop_back();
  }
  return plain;
}

TEST(Messages, EveryTextIsExplainedInTheGlossaryAndTheManualPage) {
  const std::string glossary =
      Collapsed(ReadFile(std::string(RAMIFEXOR_SOURCE_DIR) + "/doc/messages.md"));
  ASSERT_FALSE(glossary.empty()) << "doc/messages.md is empty";
  if (std::system("command -v mandoc > /dev/null") != 0) GTEST_SKIP() << "mandoc is missing";
  const std::string page = Collapsed(Section(RenderedManualPage(), "DIAGNOSTICS", "EXIT STATUS"));
  ASSERT_FALSE(page.empty()) << "no DIAGNOSTICS section in the manual page";
  for (const MessageEntry& entry : AllMessages()) {
    const std::string text = Collapsed(std::string(entry.text));
    EXPECT_NE(glossary.find(text), std::string::npos) << "doc/messages.md lacks: " << text;
    EXPECT_NE(page.find(text), std::string::npos) << "manual page lacks: " << text;
  }
}

}  // namespace
}  // namespace ramifexor::testing
