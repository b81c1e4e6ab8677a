// A Platform for tests: delegates to the real system, captures the console,
// records every change it makes, and fails chosen calls on chosen paths.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace ramifexor::testing {

enum class Op {
  kListDirectory,
  kStat,
  kCreateDirectory,
  kRemoveDirectory,
  kDeleteFile,
  kGetAttributes,
  kSetAttributes,
  kRename,
  kSetLastWriteTime,
  kOpenRead,
  kCreateFile,
  kPresize,
  kRead,
  kWrite,
  kClose,
};

class FaultPlatform : public Platform {
 public:
  // Wraps the system platform.
  FaultPlatform();

  // Makes calls of `op` whose path contains `path_part` fail with `error`,
  // after `succeed_first` such calls went through. For handle operations the
  // path is the one the file was opened with.
  void Fail(Op op, std::string path_part, int error, int succeed_first = 0);

  // Everything written to standard output so far.
  const std::string& console() const { return console_; }
  // Every changing call, as "Op path" (Rename as "Rename from -> to").
  const std::vector<std::string>& changes() const { return changes_; }
  // Lines that ReadStandardInputLine returns; after them, end of input.
  void QueueInput(std::string line) { input_.push_back(std::move(line)); }
  void SetConsoleIsTerminal(bool yes) { console_is_terminal_ = yes; }
  void SetConsoleFails(bool yes) { console_fails_ = yes; }
  // The clock advances by `step` milliseconds on every reading (0: frozen, so
  // that the summary's figures do not depend on the machine's speed).
  void SetClockStep(uint32_t step) { clock_step_ = step; }
  // Writes to standard output as handed over by the console buffer.
  const std::vector<std::string>& console_writes() const { return console_writes_; }
  // Handles opened and not yet closed.
  size_t open_files() const { return paths_.size(); }

  Status ListDirectory(const std::string& dir, ArchiveQuery archive,
                       std::vector<DirectoryEntry>& entries) override;
  Status Stat(const std::string& path, LinkMode mode, DirectoryEntry& entry) override;
  Status CreateDirectory(const std::string& path) override;
  Status RemoveDirectory(const std::string& path) override;
  Status DeleteFile(const std::string& path) override;
  Status GetAttributes(const std::string& path, uint32_t& attributes) override;
  Status SetAttributes(const std::string& path, uint32_t attributes) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Status SetLastWriteTime(const std::string& path, DosDateTime time) override;
  Status OpenRead(const std::string& path, FileHandle& file) override;
  Status CreateFile(const std::string& path, FileHandle& file) override;
  Status Presize(FileHandle file, uint64_t size) override;
  Status Read(FileHandle file, void* buffer, uint32_t count, uint32_t& transferred) override;
  Status Write(FileHandle file, const void* buffer, uint32_t count,
               uint32_t& transferred) override;
  Status Close(FileHandle file) override;
  std::string FullPath(const std::string& path) override;
  std::string ResolvedPath(const std::string& path) override;
  std::string UpperCase(const std::string& name) override;
  uint32_t MonotonicMilliseconds() override;
  bool WriteStandardOutput(const char* data, size_t size) override;
  bool StandardOutputIsConsole() override;
  InputLine ReadStandardInputLine() override;

 private:
  struct Fault {
    Op op;
    std::string path_part;
    int error;
    int succeed_first;
  };
  // The error to fail with, or 0.
  int Injected(Op op, const std::string& path);
  void Record(const char* op, const std::string& path);
  std::string PathOf(FileHandle file) const;

  std::unique_ptr<Platform> real_;
  std::vector<Fault> faults_;
  std::map<FileHandle, std::string> paths_;
  std::string console_;
  std::vector<std::string> console_writes_;
  std::vector<std::string> changes_;
  std::deque<std::string> input_;
  bool console_is_terminal_ = false;
  bool console_fails_ = false;
  uint32_t clock_ = 0;
  uint32_t clock_step_ = 0;
};

}  // namespace ramifexor::testing
