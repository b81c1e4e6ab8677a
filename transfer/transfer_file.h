// Copies one file into the target tree through a temporary file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/run_context.h"
#include "platform/platform.h"

namespace ramifexor {

// Name of the temporary file, in the directory of the target file.
inline constexpr char TempFileName[] = "~Ramifexor~.$$$";
// Copies into one directory at once need one temporary name each: slot 0
// has TempFileName, slot N (1 to kTemporarySlots - 1) "~Ramifexor~.$NN".
inline constexpr size_t kTemporarySlots = 64;
std::string TemporaryName(size_t slot);
// Whether `name` is one of the temporary names, in any case.
bool IsTemporaryName(FileSystem& files, const std::string& name);
// Size of the copy buffer and of every read request; scrambling starts
// afresh at every multiple of it in the file.
inline constexpr uint32_t CopyBlockSize = 8 * 1024 * 1024;
// Scrambled content is read, scrambled and written in pieces of this size,
// small enough to stay in the processor's cache on the way.
inline constexpr uint32_t ScramblePieceSize = 256 * 1024;
static_assert(CopyBlockSize % ScramblePieceSize == 0);

// One file to bring from the source into the target tree.
struct TransferRequest {
  const Directory& SourceDir;
  const std::string& source_name;
  const Directory& TargetDir;
  const std::string& target_name;
  // The source's last-write time and size as the listing gave them: the
  // copy carries the time, and replaces the target only with exactly this
  // many bytes.
  DosDateTime Time;
  uint32_t SizeLow = 0;
  uint32_t SizeHigh = 0;
  bool ScrambleData = false;
  // Clear the source's archive mark once the copy stands.
  bool ArchiveMode = false;
  // With /MD5, a target whose content is identical takes `Time`, so that
  // it is up to date in the next run (an exact mirror copies for a time that
  // differs either way).
  bool TimeIfIdentical = false;
  // Receives the identity of the new copy, where given.
  FileIdentity* placed = nullptr;
  // Copies into one directory at the same time each use a temporary name
  // of their own.
  size_t slot = 0;
  // With /MD5, source and target are digested at once where it finds a
  // free thread.
  Fanout* spread = nullptr;
  // This run made `TargetDir`: nothing else stands in it, and a small file
  // is written there without a name until it is whole, where the system
  // allows.
  bool into_new_directory = false;
  // /M: the copy takes the source's owner, group, mode bits and extended
  // attributes while it still bears the temporary name (transfer/metadata.h).
  bool keep_metadata = false;
};

// Brings `request.source_name` of `SourceDir` to `target_name` in
// `TargetDir` and completes the file line the caller began with the outcome
// and a line end. The copy replaces the target only when exactly the listed
// size arrived and the source did not change while it was read; the target
// then carries `Time`, and access no wider than the source's. Never fails
// towards its caller, except that an interrupt (RunInterrupted) passes
// through once the temporary file is gone. In a list-only run nothing is
// opened for writing: the line ends with what would happen.
//
// Only the temporary file this call created is ever renamed or removed: when
// the temporary name stands for another file by the time of the replace
// (another run in the same directory), the copy is rejected.
//
// Returns true when a new copy stands at `target_name` (in a list-only run:
// would stand), false when the target was left as it was.
bool TransferFile(const RunContext& run, const TransferRequest& request);

}  // namespace ramifexor
