#include "tests/fault_platform.h"

namespace ramifexor::testing {

FaultPlatform::FaultPlatform() : real_(NewSystemPlatform()) {}

void FaultPlatform::Fail(Op op, std::string path_part, int error, int succeed_first) {
  faults_.push_back({op, std::move(path_part), error, succeed_first});
}

int FaultPlatform::Injected(Op op, const std::string& path) {
  for (Fault& fault : faults_) {
    if (fault.op != op || path.find(fault.path_part) == std::string::npos) continue;
    if (fault.succeed_first > 0) {
      --fault.succeed_first;
      continue;
    }
    return fault.error;
  }
  return 0;
}

void FaultPlatform::Record(const char* op, const std::string& path) {
  changes_.push_back(std::string(op) + " " + path);
}

std::string FaultPlatform::PathOf(FileHandle file) const {
  auto it = paths_.find(file);
  return it == paths_.end() ? std::string() : it->second;
}

Status FaultPlatform::ListDirectory(const std::string& dir, ArchiveQuery archive,
                                    std::vector<DirectoryEntry>& entries) {
  if (int error = Injected(Op::kListDirectory, dir)) return Status::Error(error);
  return real_->ListDirectory(dir, archive, entries);
}

Status FaultPlatform::Stat(const std::string& path, LinkMode mode, DirectoryEntry& entry) {
  if (int error = Injected(Op::kStat, path)) return Status::Error(error);
  return real_->Stat(path, mode, entry);
}

Status FaultPlatform::CreateDirectory(const std::string& path) {
  Record("CreateDirectory", path);
  if (int error = Injected(Op::kCreateDirectory, path)) return Status::Error(error);
  return real_->CreateDirectory(path);
}

Status FaultPlatform::RemoveDirectory(const std::string& path) {
  Record("RemoveDirectory", path);
  if (int error = Injected(Op::kRemoveDirectory, path)) return Status::Error(error);
  return real_->RemoveDirectory(path);
}

Status FaultPlatform::DeleteFile(const std::string& path) {
  Record("DeleteFile", path);
  if (int error = Injected(Op::kDeleteFile, path)) return Status::Error(error);
  return real_->DeleteFile(path);
}

Status FaultPlatform::GetAttributes(const std::string& path, uint32_t& attributes) {
  if (int error = Injected(Op::kGetAttributes, path)) return Status::Error(error);
  return real_->GetAttributes(path, attributes);
}

Status FaultPlatform::SetAttributes(const std::string& path, uint32_t attributes) {
  Record("SetAttributes", path);
  if (int error = Injected(Op::kSetAttributes, path)) return Status::Error(error);
  return real_->SetAttributes(path, attributes);
}

Status FaultPlatform::Rename(const std::string& from, const std::string& to) {
  Record("Rename", from + " -> " + to);
  if (int error = Injected(Op::kRename, to)) return Status::Error(error);
  return real_->Rename(from, to);
}

Status FaultPlatform::SetLastWriteTime(const std::string& path, DosDateTime time) {
  Record("SetLastWriteTime", path);
  if (int error = Injected(Op::kSetLastWriteTime, path)) return Status::Error(error);
  return real_->SetLastWriteTime(path, time);
}

Status FaultPlatform::OpenRead(const std::string& path, FileHandle& file) {
  if (int error = Injected(Op::kOpenRead, path)) return Status::Error(error);
  Status status = real_->OpenRead(path, file);
  if (status.ok()) paths_[file] = path;
  return status;
}

Status FaultPlatform::CreateFile(const std::string& path, FileHandle& file) {
  Record("CreateFile", path);
  if (int error = Injected(Op::kCreateFile, path)) return Status::Error(error);
  Status status = real_->CreateFile(path, file);
  if (status.ok()) paths_[file] = path;
  return status;
}

Status FaultPlatform::Presize(FileHandle file, uint64_t size) {
  if (int error = Injected(Op::kPresize, PathOf(file))) return Status::Error(error);
  return real_->Presize(file, size);
}

Status FaultPlatform::Read(FileHandle file, void* buffer, uint32_t count,
                           uint32_t& transferred) {
  if (int error = Injected(Op::kRead, PathOf(file))) {
    transferred = 0;
    return Status::Error(error);
  }
  return real_->Read(file, buffer, count, transferred);
}

Status FaultPlatform::Write(FileHandle file, const void* buffer, uint32_t count,
                            uint32_t& transferred) {
  if (int error = Injected(Op::kWrite, PathOf(file))) {
    transferred = 0;
    return Status::Error(error);
  }
  return real_->Write(file, buffer, count, transferred);
}

Status FaultPlatform::Close(FileHandle file) {
  std::string path = PathOf(file);
  paths_.erase(file);
  Status status = real_->Close(file);
  if (int error = Injected(Op::kClose, path)) return Status::Error(error);
  return status;
}

std::string FaultPlatform::FullPath(const std::string& path) { return real_->FullPath(path); }

std::string FaultPlatform::ResolvedPath(const std::string& path) {
  return real_->ResolvedPath(path);
}

std::string FaultPlatform::UpperCase(const std::string& name) { return real_->UpperCase(name); }

uint32_t FaultPlatform::MonotonicMilliseconds() { return clock_ += clock_step_; }

bool FaultPlatform::WriteStandardOutput(const char* data, size_t size) {
  if (console_fails_) return false;
  console_.append(data, size);
  console_writes_.emplace_back(data, size);
  return true;
}

bool FaultPlatform::StandardOutputIsConsole() { return console_is_terminal_; }

InputLine FaultPlatform::ReadStandardInputLine() {
  if (input_.empty()) return InputLine::kEndOfInput;
  input_.pop_front();
  return InputLine::kRead;
}

}  // namespace ramifexor::testing
