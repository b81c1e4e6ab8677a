// The switches of one run: filled once from the command line, read-only after.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ramifexor {

inline constexpr unsigned kMostWorkers = 64;

struct RunOptions {
  bool KillOrphans = false;       // /LD
  bool KillDeadBranches = false;  // /LV
  bool ScrambleData = false;      // /SD
  bool ArchiveMode = false;       // /A
  bool ScrambleNames = false;     // /SN
  bool CompareDigests = false;    // /MD5
  bool ListOnly = false;          // /L: show what a run would do, change nothing
  bool ErrorExitStatus = false;   // /E: exit status 2 after any failure
  bool SyntaxError = false;
  // What made the first syntax error, in words for standard error.
  std::string SyntaxProblem;
  // /J N: how many directory pairs and copies are worked on at once, 1 to
  // kMostWorkers; 0 lets the run choose by where source and target lie.
  unsigned Workers = 0;
  std::string Passphrase;         // /P
  // /LDMAX N: at most this many target entries removed in one run; none
  // for no limit.
  std::optional<uint32_t> RemovalLimit;
};

}  // namespace ramifexor
