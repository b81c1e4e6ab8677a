/*
 * Checks ExcludePatterns, which takes pattern lines one at a time through Add and then tells
 * through Excludes whether an entry is left out. Add returns an empty string for a line it accepts
 * and a reason for one it refuses. The order of the Add calls matters, because the last line that
 * matches an entry decides. Most tests are tables of cases run through Check; the later ones build
 * their sets by hand to look at refused lines, order, large numbers of patterns and moves.
 */
#include "base/exclude_patterns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ramifexor {
namespace {

constexpr EntryKind F = EntryKind::kFile;
constexpr EntryKind D = EntryKind::kDirectory;

// One question to a set of patterns. The lines are added in the order given; `directory` is the
// path from the root to the entry's parent, with '/' between its parts and empty for the root
// itself.
struct Case {
  std::vector<std::string> patterns;
  const char* directory;
  const char* name;
  EntryKind kind;
  bool excluded;
};

// Builds a new set for each case, so no pattern carries over to the next one.
void Check(const std::vector<Case>& cases, bool ignore_case) {
  for (const Case& c : cases) {
    ExcludePatterns patterns(ignore_case);
    std::string lines;
    for (const std::string& line : c.patterns) {
      // A refused line ends Check at once, since the assertion returns from this function: the
      // other cases of the table are then not run, but the calling test goes on.
      ASSERT_EQ(patterns.Add(line), "") << line;
      lines += "[" + line + "] ";
    }
    EXPECT_EQ(patterns.Excludes(c.directory, c.name, c.kind), c.excluded)
        << lines << "on \"" << c.directory << "\" / \"" << c.name << "\""
        << (c.kind == D ? " (directory)" : "");
  }
}

TEST(ExcludePatterns, NamesAtAnyDepth) {
  // A pattern without a slash is held against the name alone, whatever the directory. The '*' may
  // stand for nothing, so "*.tmp" takes ".tmp" as well, but the pattern has to cover the whole
  // name: "a.tmpx" stays in.
  Check({
            {{"*.tmp"}, "", "a.tmp", F, true},
            {{"*.tmp"}, "x/y", "a.tmp", F, true},
            {{"*.tmp"}, "", "a.tmpx", F, false},
            {{"*.tmp"}, "", ".tmp", F, true},
            {{"*.tar.gz"}, "p", "x.tar.gz", F, true},
            {{"*.tar.gz"}, "p", "x.gz", F, false},
            {{"cache"}, "deep/er/still", "cache", D, true},
            {{"cache"}, "deep", "cache", F, true},
            {{"cache"}, "", "cache2", F, false},
            {{"cache"}, "cache", "x", F, false},  // the name, not a directory above it
            {{"Thumbs.db"}, "p", "thumbs.db", F, false},
            {{"core.*"}, "a/b", "core.1234", F, true},
            {{"*~"}, "a", "notes.txt~", F, true},
            {{"**"}, "a/b", "anything", F, true},
        },
        false);
}

TEST(ExcludePatterns, SlashesAnchorAtTheRoot) {
  Check({
            {{"/build"}, "", "build", D, true},
            {{"/build"}, "src", "build", D, false},
            {{"docs/old"}, "docs", "old", D, true},
            {{"docs/old"}, "x/docs", "old", D, false},
            {{"docs/old"}, "", "old", D, false},
            {{"docs/old"}, "", "docs", D, false},
            {{"/docs/old"}, "docs", "old", F, true},
            {{"/*.o"}, "", "a.o", F, true},
            {{"/*.o"}, "src", "a.o", F, false},
            {{"docs/*.md"}, "docs", "a.md", F, true},
            {{"docs/*.md"}, "docs/sub", "a.md", F, false},  // '*' does not cross '/'
            {{"src/*"}, "src/x", "y", F, false},
            {{"a/*/b"}, "a/x/y", "b", F, false},
            {{"a/*/b"}, "a/x", "b", F, true},
            {{"d?cs/o*"}, "docs", "older", F, true},
            {{"d?cs/o*"}, "dxcs", "o", F, true},
            {{"d?cs/o*"}, "do/cs", "o", F, false},  // '?' does not take a '/'
        },
        false);
}

TEST(ExcludePatterns, TrailingSlashMeansDirectoriesOnly) {
  // The slash at the end limits the kind of entry and does not tie the pattern to the root:
  // "cache/" finds the directory in "a/b" too, while "/logs/" is held at the root by its first
  // slash.
  Check({
            {{"cache/"}, "", "cache", D, true},
            {{"cache/"}, "", "cache", F, false},
            {{"cache/"}, "a/b", "cache", D, true},  // still at any depth
            {{"/logs/"}, "", "logs", D, true},
            {{"/logs/"}, "x", "logs", D, false},
            {{"docs/old/"}, "docs", "old", F, false},
            {{"docs/old/"}, "docs", "old", D, true},
            {{"*.d/"}, "x", "conf.d", D, true},
            {{"*.d/"}, "x", "conf.d", F, false},
        },
        false);
}

TEST(ExcludePatterns, DoubleStarSpansDirectories) {
  Check({
            {{"**/logs"}, "a/b", "logs", D, true},
            {{"**/logs"}, "", "logs", F, true},
            {{"/**/logs"}, "a", "logs", F, true},
            {{"**/x/y"}, "p/q/x", "y", F, true},
            {{"**/x/y"}, "x", "y", F, true},
            {{"**/x/y"}, "x/z", "y", F, false},
            {{"photos/**/*.raw"}, "photos", "a.raw", F, true},
            {{"photos/**/*.raw"}, "photos/2020/x", "a.raw", F, true},
            {{"photos/**/*.raw"}, "other/photos", "a.raw", F, false},
            {{"photos/**/*.raw"}, "photos/2020", "a.jpg", F, false},
            {{"a/**"}, "a", "x", F, true},
            {{"a/**"}, "a/b/c", "x", F, true},
            {{"a/**"}, "", "a", D, false},  // the inside, not the directory itself
            {{"a/**/**"}, "", "a", D, false},
            {{"a/**/"}, "a/b", "c", F, false},
            {{"a/**/"}, "a/b", "c", D, true},
            {{"a/**/b"}, "a", "b", F, true},
            {{"a/**/b"}, "a/x/y", "b", F, true},
            {{"a/**/b"}, "a/x", "c", F, false},
            {{"a/**/b/**/c"}, "a/1/b/2/b/3", "c", F, true},
            {{"a/**/b/**/c"}, "a/1/b/2", "x", F, false},
            {{"a/x**y"}, "a", "x--y", F, true},  // not a whole part: a plain '*'
        },
        false);
}

TEST(ExcludePatterns, CharacterSets) {
  // A ']' right after the opening, or after the '!', is a member and does not close the set, so
  // "[]]" matches "]". A '-' just before the end stands for itself, and a backslash quotes the
  // next character. Both '!' and '^' turn the set round.
  Check({
            {{"[abc].txt"}, "", "b.txt", F, true},
            {{"[abc].txt"}, "", "d.txt", F, false},
            {{"[a-c]x"}, "", "bx", F, true},
            {{"[a-c]x"}, "", "dx", F, false},
            {{"[!a]x"}, "", "ax", F, false},
            {{"[!a]x"}, "", "bx", F, true},
            {{"[^a]x"}, "", "bx", F, true},
            {{"[^a]x"}, "", "ax", F, false},
            {{"[]]"}, "", "]", F, true},
            {{"[!]]"}, "", "]", F, false},
            {{"[a-]"}, "", "-", F, true},
            {{"[\\]x]"}, "", "]", F, true},
            {{"[0-9][0-9]"}, "", "42", F, true},
            {{"[0-9][0-9]"}, "", "4a", F, false},
            {{"[a-c]x"}, "", "Bx", F, false},  // case-sensitive
        },
        false);
}

TEST(ExcludePatterns, QuotingAndBlanks) {
  // The literals double each backslash: "\\#notes" is the line \#notes. Quoting takes the special
  // meaning from '#', '!', '*', '?', '[' and the backslash itself. Blanks and tabs at the end of a
  // line are dropped unless quoted, so "x \t" matches "x" and not "x ".
  Check({
            {{"\\#notes"}, "", "#notes", F, true},
            {{"#notes"}, "", "#notes", F, false},  // a comment
            {{"\\!important"}, "", "!important", F, true},
            {{"\\*"}, "", "*", F, true},
            {{"\\*"}, "", "a", F, false},
            {{"a\\?"}, "", "a?", F, true},
            {{"a\\?"}, "", "ab", F, false},
            {{"\\[x]"}, "", "[x]", F, true},
            {{"\\[x]"}, "", "x", F, false},
            {{"a\\\\"}, "", "a\\", F, true},
            {{"x\\ "}, "", "x ", F, true},
            {{"x\\ "}, "", "x", F, false},
            {{"x  "}, "", "x", F, true},
            {{"x \t"}, "", "x", F, true},
            {{"x \t"}, "", "x ", F, false},
            {{" x"}, "", " x", F, true},  // leading blanks are part of the name
        },
        false);
}

TEST(ExcludePatterns, TheLastMatchingLineDecides) {
  // With the three "docs" lines, "docs/keep/a.bak" is excluded by the first, taken back by the
  // second and excluded again by the third. For "docs/keep/a.txt" the third does not match, so the
  // second decides and the entry stays in. A line that does not match has no say: "!cache/" leaves
  // a file named "cache" excluded.
  Check({
            {{"*.log", "!keep.log"}, "", "keep.log", F, false},
            {{"*.log", "!keep.log"}, "a/b", "keep.log", F, false},
            {{"*.log", "!keep.log"}, "", "other.log", F, true},
            {{"!keep.log", "*.log"}, "", "keep.log", F, true},
            {{"*.log", "!keep.log", "keep.log"}, "", "keep.log", F, true},
            {{"*.log", "!/keep.log"}, "", "keep.log", F, false},
            {{"*.log", "!/keep.log"}, "sub", "keep.log", F, true},
            {{"cache/", "!cache"}, "", "cache", D, false},
            {{"cache", "!cache/"}, "", "cache", F, true},  // the exception is for directories
            {{"!*.txt"}, "", "a.txt", F, false},
            {{"/build", "!/build", "build"}, "", "build", D, true},
            {{"docs/**", "!docs/keep/*", "docs/keep/*.bak"}, "docs/keep", "a.bak", F, true},
            {{"docs/**", "!docs/keep/*", "docs/keep/*.bak"}, "docs/keep", "a.txt", F, false},
            {{"docs/**", "!docs/keep/*", "docs/keep/*.bak"}, "docs", "a.txt", F, true},
            {{"a", "b", "!a"}, "", "b", F, true},
            {{"*.o", "!*.o", "*.o"}, "x", "y.o", F, true},
        },
        false);
}

TEST(ExcludePatterns, LinesOfAPatternFile) {
  // The carriage return of a Windows line end goes first and the blanks before it after that, so
  // "x \r" becomes "x" and "cache/\r" still ends in its slash.
  Check({
            {{"*.tmp\r"}, "", "a.tmp", F, true},
            {{"cache/\r"}, "", "cache", D, true},
            {{"cache/\r"}, "", "cache", F, false},
            {{"*.log\r", "!keep.log\r"}, "", "keep.log", F, false},
            {{"x \r"}, "", "x", F, true},
            {{"# comment", "", "   ", "\r", "\t", "b"}, "", "b", F, true},
            {{"# comment", "", "   ", "\r", "b"}, "", "# comment", F, false},
            {{"# comment", "", "   ", "\r", "b"}, "", "", F, false},
        },
        false);
  ExcludePatterns patterns;
  // Comments and blank lines are accepted, with no reason returned, yet they add no pattern.
  for (const char* line : {"# only comments", "", "  ", "\r", " \t\r"}) EXPECT_EQ(patterns.Add(line), "");
  EXPECT_TRUE(patterns.empty());
  EXPECT_FALSE(patterns.Excludes("", "anything", F));
}

TEST(ExcludePatterns, CharactersAreUtf8Sequences) {
  Check({
            {{"?.txt"}, "", "\xC3\xA9.txt", F, true},          // é
            {{"?.txt"}, "", "\xE2\x82\xAC.txt", F, true},      // €
            {{"?.txt"}, "", "\xF0\x9F\x98\x80.txt", F, true},  // an emoji
            {{"?.txt"}, "", "ab.txt", F, false},
            {{"??.txt"}, "", "\xC3\xA9.txt", F, false},
            {{"*??"}, "", "\xE2\x82\xAC", F, false},  // '*' gives back whole characters
            {{"*?"}, "", "\xE2\x82\xAC", F, true},
            {{"[\xC3\xA9\xE2\x82\xAC].txt"}, "", "\xE2\x82\xAC.txt", F, true},
            {{"[\xC3\xA9\xE2\x82\xAC].txt"}, "", "\xC3\xA8.txt", F, false},  // è
            {{"[\xC3\xA0-\xC3\xBF]"}, "", "\xC3\xA9", F, true},              // [à-ÿ]
            {{"[!\xC3\xA9]"}, "", "\xC3\xA9", F, false},
            {{"[!\xC3\xA9]"}, "", "e", F, true},
            {{"\xC3\xA9t\xC3\xA9"}, "sub", "\xC3\xA9t\xC3\xA9", F, true},
            {{"*.\xD1\x84"}, "a", "x.\xD1\x84", F, true},  // *.ф
            // Bytes that are no UTF-8: each a character of its own.
            {{"?"}, "", "\xFF", F, true},
            {{"??"}, "", "\xC3(", F, true},
            {{"?"}, "", "\xC3(", F, false},
            {{"?"}, "", "\xE2\x82", F, false},  // a cut sequence is two bytes
            {{"\xFF*"}, "", "\xFFz", F, true},
            {{"\xFF*"}, "", "\xC3\xBF", F, false},
            {{"*\xA9"}, "", "\xC3\xA9", F, false},  // a stray byte is not the end of é
            {{"*\xA9"}, "", "a\xA9", F, true},
            {{"[\xA9]"}, "", "\xA9", F, true},
        },
        false);
}

TEST(ExcludePatterns, IgnoringCase) {
  // Folding goes beyond ASCII and also covers the directory part, sets and ranges: in "[!a-c]*"
  // the 'B' of "Bx" counts as inside a-c, so the name stays in. A pair may differ in its first
  // byte as well, as "\xC3\xBF" and "\xC5\xB8" do, so changing the last byte alone would not do.
  // Both small forms of sigma match the capital. Literals are split before a 'd' or 'D' that would
  // be read as a hex digit.
  Check({
            {{"*.TMP"}, "", "a.tmp", F, true},
            {{"*.tmp"}, "", "A.TMP", F, true},
            {{"thumbs.db"}, "x", "Thumbs.DB", F, true},
            {{"/Build"}, "", "BUILD", D, true},
            {{"docs/Old"}, "DOCS", "old", F, true},
            {{"docs/Old"}, "DOCX", "old", F, false},
            {{"\xC3\x84RGER"}, "", "\xC3\xA4rger", F, true},              // ÄRGER, ärger
            {{"*.\xC3\x84"}, "", "x.\xC3\xA4", F, true},                   // *.Ä, x.ä
            {{"\xC3\xBF"}, "", "\xC5\xB8", F, true},                      // ÿ, Ÿ
            {{"\xC5\x81\xC3\xB3" "d\xC5\xBA"}, "", "\xC5\x82\xC3\x93" "D\xC5\xB9", F, true},  // Łódź
            {{"\xCF\x83*"}, "", "\xCE\xA3x", F, true},                    // σ*, Σx
            {{"\xCF\x83*"}, "", "\xCF\x82x", F, true},                    // ςx
            {{"\xCE\x86"}, "", "\xCE\xAC", F, true},                      // Ά, ά
            {{"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"}, "", "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2", F, true},  // привет
            {{"\xD1\x91\xD0\xB6"}, "", "\xD0\x81\xD0\x96", F, true},      // ёж, ЁЖ
            {{"[a-c]*"}, "", "Bx", F, true},
            {{"[A-C]*"}, "", "bx", F, true},
            {{"[!a-c]*"}, "", "Bx", F, false},
            {{"[\xCE\x91-\xCE\xA9]"}, "", "\xCE\xB2", F, true},           // [Α-Ω], β
            {{"[\xD0\xB0-\xD1\x8F]"}, "", "\xD0\x96", F, true},           // [а-я], Ж
            {{"?"}, "", "\xC3\x89", F, true},
            {{"k"}, "", "\xE2\x84\xAA", F, false},  // the Kelvin sign stays apart
            {{"\xC3\xA9"}, "", "e", F, false},
            {{"*.log", "!KEEP.LOG"}, "", "keep.log", F, false},
            {{"CACHE/"}, "a", "Cache", D, true},
            {{"CACHE/"}, "a", "Cache", F, false},
        },
        true);
  // The counterpart: three of the patterns above no longer match once case counts, in the name,
  // outside ASCII or in the directory.
  Check({
            {{"*.TMP"}, "", "a.tmp", F, false},
            {{"\xC3\x84RGER"}, "", "\xC3\xA4rger", F, false},
            {{"docs/Old"}, "DOCS", "old", F, false},
        },
        false);
}

TEST(ExcludePatterns, RefusesWhatCannotBeAPattern) {
  // "x\\\\\\" is an x with three backslashes: two make a quoted one, and the third has nothing
  // left to quote. In "[]" and "[!]" the ']' is a member, so the set stays open. The others are
  // empty once '!' or '/' is taken off, have an empty part between slashes, run a range backwards,
  // name a character class or put a slash into a set.
  for (const char* line : {"[abc", "*.[ch", "a\\", "x\\\\\\", "!", "!\r", "/", "!/", "//",
                           "a//b", "[]", "[!]", "[z-a]", "[[:digit:]]", "a/[b/c]"}) {
    ExcludePatterns patterns;
    EXPECT_NE(patterns.Add(line), "") << line;
    // A refused line must leave nothing behind, not even a part of its pattern.
    EXPECT_TRUE(patterns.empty()) << line;
    EXPECT_FALSE(patterns.Excludes("", "abc", F)) << line;
  }
  // The reason says what is wrong, and a refused line leaves the others.
  ExcludePatterns patterns;
  ASSERT_EQ(patterns.Add("*.tmp"), "");
  // The reason quotes the character at fault; the wording around it is not fixed here.
  EXPECT_NE(patterns.Add("[abc").find("'['"), std::string::npos);
  EXPECT_NE(patterns.Add("a\\").find("'\\'"), std::string::npos);
  EXPECT_NE(patterns.Add("!").find("'!'"), std::string::npos);
  EXPECT_TRUE(patterns.Excludes("", "x.tmp", F));
  EXPECT_FALSE(patterns.Excludes("", "[abc", F));
}

// The indexes by name and by extension must not lose the order of lines
// that share a name or an extension with lines of another kind.
TEST(ExcludePatterns, OrderAcrossKindsOfPatterns) {
  // Each of the six lines matches "keep/keep.log", and excluding lines alternate with exceptions.
  // The answer therefore has to flip with each line added, and an index that answered before
  // looking at later lines of another kind would give the wrong one.
  const std::vector<std::string> lines = {"*.log", "!/keep/*", "keep.log", "!**/keep.log",
                                          "k*p.log", "!*.log"};
  const struct {
    size_t used;
    bool excluded;
  } expected[] = {{1, true}, {2, false}, {3, true}, {4, false}, {5, true}, {6, false}};
  for (const auto& [used, excluded] : expected) {
    // Built anew with the first `used` lines, so each step is checked on a set that has seen no
    // later line and no earlier question.
    ExcludePatterns patterns;
    for (size_t i = 0; i < used; ++i) ASSERT_EQ(patterns.Add(lines[i]), "");
    EXPECT_EQ(patterns.Excludes("keep", "keep.log", F), excluded) << used << " lines";
  }
}

// Hundreds of keys in each index, as a long pattern file has: each pattern
// still found, and a name none of them is still left in.
TEST(ExcludePatterns, ManyPatternsOfEachKind) {
  for (const bool ignore_case : {false, true}) {
    ExcludePatterns patterns(ignore_case);
    // Each round adds one pattern of each kind: a whole name, an extension, one tied to the root
    // and one that starts and ends with "**". That makes 1200 in the set.
    for (int i = 0; i < 300; ++i) {
      const std::string n = std::to_string(i);
      ASSERT_EQ(patterns.Add("name" + n), "");
      ASSERT_EQ(patterns.Add("*.e" + n), "");
      ASSERT_EQ(patterns.Add("/top" + n + "/*.x"), "");
      ASSERT_EQ(patterns.Add("**/deep" + n + "/**"), "");
    }
    // Asked only after the last line is in, so the patterns added first are looked up in the full
    // set too.
    for (int i = 0; i < 300; ++i) {
      const std::string n = std::to_string(i);
      EXPECT_TRUE(patterns.Excludes("a/b", "name" + n, F)) << n;
      EXPECT_TRUE(patterns.Excludes("", "f.e" + n, F)) << n;
      EXPECT_TRUE(patterns.Excludes("top" + n, "f.x", F)) << n;
      EXPECT_TRUE(patterns.Excludes("a/deep" + n + "/b", "f", F)) << n;
    }
    // 300 is the first number not added, so these names differ from stored ones in the number
    // alone. "a/top1" does carry a stored number, but its pattern is tied to the root and must not
    // match below "a".
    EXPECT_FALSE(patterns.Excludes("a", "name300", F));
    EXPECT_FALSE(patterns.Excludes("a", "f.e300", F));
    EXPECT_FALSE(patterns.Excludes("top300", "f.x", F));
    EXPECT_FALSE(patterns.Excludes("a/top1", "f.x", F));
    EXPECT_FALSE(patterns.Excludes("a/deep300", "f", F));
  }
}

TEST(ExcludePatterns, MovedSetsKeepTheirPatterns) {
  ExcludePatterns patterns(true);
  ASSERT_EQ(patterns.Add("*.TMP"), "");
  // Both ways of moving are covered, construction here and assignment below. Whatever the indexes
  // refer to inside the set has to stay valid in its new place.
  ExcludePatterns moved = std::move(patterns);
  EXPECT_TRUE(moved.Excludes("a", "x.tmp", F));
  ExcludePatterns other;
  other = std::move(moved);
  // The rule for case has to come along with the patterns: "X.Tmp" matches "*.TMP" only where case
  // is ignored, and `other` was not built with that setting spelled out.
  EXPECT_TRUE(other.Excludes("a", "X.Tmp", F));
}

}  // namespace
}  // namespace ramifexor
