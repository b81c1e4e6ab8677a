// Copies one file into the target tree through a temporary file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace ramifexor {

// Name of the temporary file, in the directory of the target file.
inline constexpr char TempFileName[] = "~Ramifexor~.$$$";
// Size of the copy buffer and of every read request.
inline constexpr uint32_t CopyBlockSize = 8 * 1024 * 1024;

// Brings `SourcePath` to `TargetPath` (whose directory exists) and completes
// the file line the caller began with the outcome and a line end. The copy
// replaces the target only when exactly the listed size arrived; the target
// then carries `Time`. Never fails towards its caller.
void TransferFile(const std::string& SourcePath, const std::string& TargetPath,
                  bool ScrambleData, bool ArchiveMode, DosDateTime Time, uint32_t SizeLow,
                  uint32_t SizeHigh);

}  // namespace ramifexor
