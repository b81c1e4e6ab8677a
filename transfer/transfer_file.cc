#include "transfer/transfer_file.h"

#include <memory>
#include <new>
#include <string_view>

#include "app/console.h"
#include "app/run_options.h"
#include "app/run_statistics.h"
#include "platform/file.h"
#include "platform/path.h"
#include "transfer/md5.h"
#include "transfer/scramble.h"

namespace ramifexor {
namespace {

constexpr std::string_view kIdentical = "identisch\r\n";
constexpr std::string_view kAccepted = "ok\r\n";
constexpr std::string_view kWriteFailed = "Fehler beim Schreiben in die Zieldatei!\r\n";
constexpr std::string_view kReplaceFailed = "Fehler beim Ersetzen der Zieldatei!\r\n";
constexpr std::string_view kReadFailed = "\r\nFehler beim Lesen der Quelldatei!\r\n";
constexpr std::string_view kCreateFailed = "\r\nFehler beim Anlegen der Zieldatei!\r\n";

// Equal only when both files were read completely and their digests agree:
// a missing or unreadable file is never identical to anything, and neither is
// a link in the target, which the copy replaces rather than reads through.
bool ContentIsIdentical(const std::string& SourcePath, const std::string& TargetPath) {
  DirectoryEntry target;
  if (!System().Stat(TargetPath, LinkMode::kNoFollow, target).ok() || target.IsLink ||
      target.Kind != EntryKind::kFile) {
    return false;
  }
  uint8_t digest[16];
  if (!DigestFile(SourcePath, digest)) return false;
  std::string source_hex = DigestToHex(digest);
  if (!DigestFile(TargetPath, digest)) return false;
  return DigestToHex(digest) == source_hex;
}

// Milliseconds between `start` and now, added to a counter that wraps.
void AddSpan(uint32_t& counter, uint32_t start) {
  counter += System().MonotonicMilliseconds() - start;
}

enum class CopyOutcome { kComplete, kReadFailed };

// Copies blocks until the source ends or a write falls short. Adds the bytes
// that reached `temp` to `total`.
CopyOutcome CopyBlocks(FileHandle source, FileHandle temp, uint8_t* buffer, bool ScrambleData,
                       uint64_t& total) {
  RunStatistics& statistics = Statistics();
  for (;;) {
    uint32_t read = 0;
    uint32_t start = System().MonotonicMilliseconds();
    Status read_status = System().Read(source, buffer, CopyBlockSize, read);
    AddSpan(statistics.ReadMilliseconds, start);
    if (!read_status.ok()) return CopyOutcome::kReadFailed;

    if (ScrambleData) ScrambleBuffer(buffer, read, Options().Passphrase);

    uint32_t written = 0;
    start = System().MonotonicMilliseconds();
    if (System().Write(temp, buffer, read, written).ok()) {
      AddSpan(statistics.WriteMilliseconds, start);
      total += written;
    } else {
      written = 0;
    }
    if (read == 0 || written < read) return CopyOutcome::kComplete;
  }
}

}  // namespace

void TransferFile(const std::string& SourcePath, const std::string& TargetPath,
                  bool ScrambleData, bool ArchiveMode, DosDateTime Time, uint32_t SizeLow,
                  uint32_t SizeHigh) {
  Platform& system = System();
  if (Options().CompareDigests && ContentIsIdentical(SourcePath, TargetPath)) {
    Out().Write(kIdentical);
    return;
  }

  FileHandle handle = kNoFile;
  if (!system.OpenRead(SourcePath, handle).ok()) {
    Out().Write(kReadFailed);
    return;
  }
  OwnedFile source(handle);

  const std::string temp_path = DirectoryPart(TargetPath) + TempFileName;
  // A leftover of an earlier run, or a link someone put there, is removed
  // rather than written through.
  system.DeleteFile(temp_path);
  if (!system.CreateFile(temp_path, handle).ok()) {
    Out().Write(kCreateFailed);
    return;
  }
  OwnedFile temp(handle);
  const uint64_t expected = static_cast<uint64_t>(SizeHigh) << 32 | SizeLow;
  system.Presize(temp.get(), expected);

  // From here on every failure removes the temporary file, so that no
  // pre-sized leftover stays in the target.
  auto fail = [&](std::string_view message) {
    if (temp.is_open()) temp.Close();
    system.DeleteFile(temp_path);
    Out().Write(message);
  };

  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[CopyBlockSize]);
  if (!buffer) return fail(kCreateFailed);

  uint64_t total = 0;
  if (CopyBlocks(source.get(), temp.get(), buffer.get(), ScrambleData, total) ==
      CopyOutcome::kReadFailed) {
    return fail(kCreateFailed);
  }
  buffer.reset();
  const bool accepted = total == expected;
  Statistics().BytesCopied += static_cast<int64_t>(total);
  if (!temp.Close().ok() || !source.Close().ok()) return fail(kCreateFailed);

  if (!accepted) return fail(kWriteFailed);

  // The temporary file takes the source's time first and then replaces the
  // target in one step: the old target stays whole until the new one is there.
  system.SetLastWriteTime(temp_path, Time);
  if (!system.Rename(temp_path, TargetPath).ok()) return fail(kReplaceFailed);
  if (ArchiveMode) {
    uint32_t attributes = 0;
    if (system.GetAttributes(SourcePath, attributes).ok()) {
      system.SetAttributes(SourcePath, attributes & ~kAttributeArchive);
    }
  }
  Out().Write(kAccepted);
  ++Statistics().FilesCopied;
}

}  // namespace ramifexor
