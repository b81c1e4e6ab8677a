// The switches of one run: filled once from the command line, read-only after.
#pragma once

#include <string>

namespace ramifexor {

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
  std::string Passphrase;         // /P
};

// The process-wide options.
RunOptions& Options();

}  // namespace ramifexor
