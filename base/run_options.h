// The switches of one run: filled once from the command line, read-only after.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ramifexor {

inline constexpr unsigned kMostWorkers = 64;

// Where a run's exclude patterns come from.
struct ExcludeSource {
  enum class Kind { kPattern, kFile };  // /X PATTERN, /XF FILE
  Kind kind = Kind::kPattern;
  std::string text;  // the pattern, or the file's path
};

struct RunOptions {
  bool KillOrphans = false;       // /LD
  bool KillDeadBranches = false;  // /LV
  bool ScrambleData = false;      // /SD
  bool ArchiveMode = false;       // /A
  bool ScrambleNames = false;     // /SN
  bool CompareDigests = false;    // /MD5
  bool ListOnly = false;          // /L: show what a run would do, change nothing
  bool ErrorExitStatus = false;   // /E: exit status 2 after any failure
  // /SL: a source link becomes a link with the same text, never followed.
  bool KeepLinks = false;
  // /U: a file whose size or time differs either way is copied, not only
  // one whose target is older.
  bool ExactMirror = false;
  bool KeepMetadata = false;      // /M: owners, modes, attributes, directory times
  bool KeepHardLinks = false;     // /H: names of one source file stay one file
  bool SyntaxError = false;
  // What made the first syntax error, in words for standard error.
  std::string SyntaxProblem;
  // /J N: how many directory pairs and copies are worked on at once, 1 to
  // kMostWorkers; 0 lets the run choose by where source and target lie.
  unsigned Workers = 0;
  std::string Passphrase;         // /P
  // /X and /XF in the order given: a later line may take an earlier one back.
  std::vector<ExcludeSource> Excludes;
  bool OneFileSystem = false;     // /XM: no source directory on another device
  // /V DIR: where what the run replaces or removes is kept; empty: nowhere.
  std::string VersionsDir;
  // /VT DAYS: run folders in VersionsDir older than this many days go at
  // the start of a run.
  bool PruneVersions = false;
  unsigned VersionDays = 0;
  // /LDMAX N: at most this many target entries removed in one run; none
  // for no limit.
  std::optional<uint32_t> RemovalLimit;
  // /W: after the first pass the run stays and mirrors what changes in the
  // source; /WT: a whole pass at least every this many seconds.
  bool Watch = false;
  bool FullPassSecondsGiven = false;
  uint32_t FullPassSeconds = 3600;
};

}  // namespace ramifexor
