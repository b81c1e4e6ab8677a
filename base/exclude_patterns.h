// Patterns that leave entries out of a run, in the form of the ignore
// files developers write every day: one pattern a line, matched against an
// entry's name, or against its path below the root where the pattern holds
// a '/' (other than a trailing one); '!' takes a later exception back and
// the last matching line decides.
//
// The rules of a line:
//   - A pattern without a '/' (other than a trailing one) matches an
//     entry's name at any depth: "*.tmp", "cache". One with a '/' at the
//     start or in the middle is anchored at the root and matches the
//     entry's path below it: "/build" is only the top "build", "docs/old"
//     only that one. A leading "**/" undoes the anchoring: "**/logs" is
//     "logs" at any depth.
//   - A trailing '/' matches directories only: "cache/".
//   - '*' matches any run of characters but '/', '?' one character but
//     '/', "[abc]" "[a-z]" "[!a]" "[^a]" one character of a set (a ']' right
//     after the '[' or the '!' belongs to the set, a '-' first or last is
//     itself). "**" as a whole part of a path matches any number of
//     directories: "a/**/b" with none or more between, a trailing "/**"
//     everything inside (not the directory itself); elsewhere "**" is '*'.
//   - '\' quotes the next character: "\#", "\!", "\*", "\ " are literal.
//   - "!PATTERN" is an exception to the lines before it.
//   - Blanks (space, tab) at the end of a line are dropped unless quoted.
//   - A character is one UTF-8 sequence for '?' and sets; a byte that is
//     not part of a valid sequence counts as one character of its own.
//   - Refused (Add returns why): an unclosed '[', a reversed range "[z-a]",
//     a character class "[[:digit:]]" (not supported, rather than read as a
//     set of its letters), a lone '\' at the end, a '!' with nothing after
//     it, a pattern of nothing but '/' and one holding "//": none of them
//     can match what its writer meant.

#include <memory>
#include <string>
#include <string_view>

namespace ramifexor {

// Whether an entry is a directory: a pattern ending in '/' matches only
// directories.
enum class EntryKind { kFile, kDirectory };

// A compiled, read-only set of patterns. Matching allocates nothing and may
// run on several threads at once.
class ExcludePatterns {
 public:
  // `ignore_case`: names differing only in letter case match alike (where
  // the system compares names that way). Folded one to one, each letter to
  // its small form: ASCII, Latin-1 (not the micro sign), Latin Extended-A
  // (not the Turkish dotted and dotless i, nor the long s), Greek (with the
  // final sigma as sigma) and Cyrillic (including its extended letters up
  // to U+052F). Nothing else is folded, notably not the Kelvin or Angstrom
  // signs, which Windows keeps apart from "k" and the ring A.
  explicit ExcludePatterns(bool ignore_case = false);
  ~ExcludePatterns();
  ExcludePatterns(ExcludePatterns&&) noexcept;
  ExcludePatterns& operator=(ExcludePatterns&&) noexcept;

  // Adds one line of a pattern list. A blank line or one starting with '#'
  // adds nothing; a trailing CR (of a CR LF file) is dropped. Returns an
  // empty string when the line was taken, else why it cannot be a pattern
  // (English, for standard error), and nothing was added.
  std::string Add(std::string_view line);

  // Whether no pattern was added: then nothing is ever excluded.
  bool empty() const;

  // Whether the entry `name` of the directory `directory` is left out.
  // `directory` is the path of that directory below the root, its parts
  // separated by '/', empty for the root itself. Entries inside an
  // excluded directory are never asked about: it is not entered.
  bool Excludes(std::string_view directory, std::string_view name, EntryKind kind) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace ramifexor
