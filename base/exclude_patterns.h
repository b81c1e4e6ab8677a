// Patterns that leave entries out of a run, in the form of the ignore
// files developers write every day: one pattern a line, matched against an
// entry's name, or against its path below the root where the pattern holds
// a '/' (other than a trailing one); '!' takes a later exception back and
// the last matching line decides.
#pragma once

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
  // the system compares names that way).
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
