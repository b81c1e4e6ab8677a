// The platform on Windows, through the wide-character Win32 calls.
//
// Directories stay open while the walk is inside them, without
// FILE_SHARE_DELETE: none of them can be renamed, removed or swapped while it
// is held, so a path built from the held directories names what the walk
// holds. Reparse points (junctions, symbolic links) in a target are never
// written or removed through: every open that must not follow one asks for
// the entry itself.
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/backend_support.h"
#include "platform/change_watch.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "platform/win32/directory_watch.h"
#include "platform/win32/text.h"

// The file systems' own upper-casing, from ntdll; the SDK's headers do not
// declare it.
extern "C" NTSTATUS NTAPI RtlUpcaseUnicodeString(PUNICODE_STRING destination,
                                                 PCUNICODE_STRING source, BOOLEAN allocate);

namespace ramifexor {
namespace {

using win32::SystemPath;
using win32::ToUtf8;
using win32::ToWide;

// Codes that not every SDK's headers name.
constexpr DWORD kErrorStoppedOnSymlink = 681;
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

ErrorKind KindOfError(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return ErrorKind::kNone;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NOT_READY:
      return ErrorKind::kNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
      return ErrorKind::kAccessDenied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return ErrorKind::kExists;
    case ERROR_DIRECTORY:
    case ERROR_CANT_RESOLVE_FILENAME:
    case kErrorStoppedOnSymlink:
      return ErrorKind::kNotADirectory;
    case ERROR_DIR_NOT_EMPTY:
      return ErrorKind::kNotEmpty;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kErrorDiskQuotaExceeded:
      return ErrorKind::kNoSpace;
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NO_SYSTEM_RESOURCES:
      return ErrorKind::kTooManyOpen;
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
      return ErrorKind::kIo;
    default:
      return ErrorKind::kOther;
  }
}

Status ErrorStatus(DWORD error) {
  return error == ERROR_SUCCESS ? Status()
                                : Status::Error(KindOfError(error), static_cast<int>(error));
}
// Reads the thread's last error at once, before anything else can change it.
Status LastErrorStatus() { return ErrorStatus(GetLastError()); }

HANDLE Native(DirHandle dir) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(dir)); }
HANDLE Native(FileHandle file) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(file)); }
DirHandle AsDir(HANDLE handle) { return static_cast<DirHandle>(reinterpret_cast<intptr_t>(handle)); }
FileHandle AsFile(HANDLE handle) {
  return static_cast<FileHandle>(reinterpret_cast<intptr_t>(handle));
}

// Closes a handle on every way out.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~ScopedHandle() {
    if (valid()) CloseHandle(handle_);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  void Reset() {
    if (valid()) CloseHandle(release());
  }

 private:
  HANDLE handle_;
};

// The wide, prefixed form of `dir`'s path joined with `name`. Empty when
// the name cannot be a single entry or is not valid UTF-8.
std::wstring EntryPath(const Directory& dir, const std::string& name) {
  // A ':' would name a stream of another entry on NTFS, never an entry.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("\\/:") != std::string::npos) {
    return std::wstring();
  }
  return SystemPath(ChildPath(dir.path(), name));
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Held directories may be read and written in, but not renamed or removed.
constexpr DWORD kShareHeldDirectory = FILE_SHARE_READ | FILE_SHARE_WRITE;

HANDLE OpenEntry(const std::wstring& path, DWORD access, DWORD share, DWORD flags) {
  if (path.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                     flags | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// --- Times -----------------------------------------------------------------

constexpr int64_t kFileTimeTicksPerSecond = 10000000;
// 100-ns ticks from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifferenceTicks = 116444736000000000LL;

int64_t Ticks(const FILETIME& time) {
  return static_cast<int64_t>(static_cast<uint64_t>(time.dwHighDateTime) << 32 |
                              time.dwLowDateTime);
}
FILETIME AsFileTime(int64_t ticks) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return time;
}

void SplitTicks(int64_t ticks, int64_t& seconds, uint32_t& nanoseconds) {
  int64_t unix_ticks = ticks - kEpochDifferenceTicks;
  seconds = unix_ticks / kFileTimeTicksPerSecond;
  int64_t rest = unix_ticks % kFileTimeTicksPerSecond;
  if (rest < 0) {
    rest += kFileTimeTicksPerSecond;
    --seconds;
  }
  nanoseconds = static_cast<uint32_t>(rest * 100);
}

// The local DOS date-time of `ticks`, clamped into the format's years. The
// year is checked first: the system's conversion succeeds with a wrapped
// year from 2108 on.
DosDateTime ToDosDateTime(int64_t ticks, bool& in_range) {
  in_range = false;
  FILETIME utc = AsFileTime(ticks);
  FILETIME local;
  SYSTEMTIME parts;
  if (ticks < 0 || !FileTimeToLocalFileTime(&utc, &local) ||
      !FileTimeToSystemTime(&local, &parts)) {
    return ticks < 0 ? kEarliestDosDateTime : kLatestDosDateTime;
  }
  if (parts.wYear < 1980) return kEarliestDosDateTime;
  if (parts.wYear > 2107) return kLatestDosDateTime;
  WORD date = 0;
  WORD time = 0;
  if (!FileTimeToDosDateTime(&local, &date, &time)) return kLatestDosDateTime;
  in_range = true;
  return static_cast<DosDateTime>(date) << 16 | time;
}

bool FromDosDateTime(DosDateTime dos, FILETIME& utc) {
  FILETIME local;
  return DosDateTimeToFileTime(static_cast<WORD>(dos >> 16), static_cast<WORD>(dos & 0xFFFF),
                               &local) &&
         LocalFileTimeToFileTime(&local, &utc);
}

// --- Links --------------------------------------------------------------------

// The header of what FSCTL_GET_REPARSE_POINT answers for a symbolic link or
// a junction (the driver kit's REPARSE_DATA_BUFFER, which the system headers
// leave out): the names follow as UTF-16 in PathBuffer.
struct LinkReparseHeader {
  DWORD ReparseTag;
  WORD ReparseDataLength;
  WORD Reserved;
  WORD SubstituteNameOffset;
  WORD SubstituteNameLength;
  WORD PrintNameOffset;
  WORD PrintNameLength;
};
// A symbolic link has a word of flags before its names, a junction none.
constexpr size_t kSymbolicLinkFlagsSize = sizeof(ULONG);
#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

// The text of the link a reparse buffer describes: the name it was made
// with (its print name), or where that is empty, the name the system goes by.
bool LinkTextOf(const std::vector<char>& buffer, DWORD got, std::wstring& text) {
  if (got < sizeof(LinkReparseHeader)) return false;
  LinkReparseHeader header;
  std::memcpy(&header, buffer.data(), sizeof header);
  size_t names = sizeof(LinkReparseHeader);
  if (header.ReparseTag == IO_REPARSE_TAG_SYMLINK) {
    names += kSymbolicLinkFlagsSize;
  } else if (header.ReparseTag != IO_REPARSE_TAG_MOUNT_POINT) {
    return false;
  }
  const bool printed = header.PrintNameLength != 0;
  const size_t offset = names + (printed ? header.PrintNameOffset : header.SubstituteNameOffset);
  const size_t length = printed ? header.PrintNameLength : header.SubstituteNameLength;
  if (offset + length > got) return false;
  text.assign(length / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), buffer.data() + offset, length);
  return true;
}

// --- What an entry is --------------------------------------------------------

constexpr DWORD kReportedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                                      FILE_ATTRIBUTE_ARCHIVE;

bool IsNameSurrogate(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT ||
          IsReparseTagNameSurrogate(reparse_tag) || reparse_tag == 0);
}

// Reparse tags of entries that are no file and no directory: sockets, and
// the FIFOs and device nodes the Linux subsystem keeps. Other reparse points
// that are no links (deduplicated, compressed or cloud files) hold a file's
// data and are files.
bool IsSpecialEntryTag(DWORD reparse_tag) {
  constexpr DWORD kTagAfUnix = 0x80000023;
  constexpr DWORD kTagLxFifo = 0x80000024;
  constexpr DWORD kTagLxCharacterDevice = 0x80000025;
  constexpr DWORD kTagLxBlockDevice = 0x80000026;
  return reparse_tag == kTagAfUnix || reparse_tag == kTagLxFifo ||
         reparse_tag == kTagLxCharacterDevice || reparse_tag == kTagLxBlockDevice;
}

struct Examined {
  DWORD Attributes = 0;
  int64_t Written = 0;
  int64_t Changed = 0;
  uint64_t Size = 0;
  uint64_t Allocated = 0;
  uint64_t Links = 1;
  FileIdentity Identity;
  // A pipe, a device or a socket that the listing shows as a file.
  bool Special = false;
};

Status ExamineHandle(HANDLE handle, Examined& out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return LastErrorStatus();
  out.Attributes = info.dwFileAttributes;
  out.Written = Ticks(info.ftLastWriteTime);
  out.Changed = out.Written;
  out.Size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  out.Allocated = out.Size;
  out.Links = info.nNumberOfLinks;
  out.Identity = {info.dwVolumeSerialNumber,
                  static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
  // The change time and the room on disk, where the file system reports them.
  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    out.Changed = basic.ChangeTime.QuadPart;
  }
  FILE_STANDARD_INFO standard;
  if (GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
    out.Allocated = static_cast<uint64_t>(standard.AllocationSize.QuadPart);
  }
  return Status();
}

void Describe(const Examined& examined, DirectoryEntry& entry) {
  const bool directory = (examined.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool device = (examined.Attributes & FILE_ATTRIBUTE_DEVICE) != 0;
  entry.Attributes = examined.Attributes & kReportedAttributes;
  entry.Kind = directory                       ? EntryKind::kDirectory
               : device || examined.Special ? EntryKind::kOther
                                            : EntryKind::kFile;
  entry.Size = entry.Kind == EntryKind::kFile ? examined.Size : 0;
  entry.Time = ToDosDateTime(examined.Written, entry.TimeInRange);
  entry.Identity = examined.Identity;
  entry.Permissions = Access();
}

void Describe(const Examined& examined, FileState& state) {
  state.Size = examined.Size;
  SplitTicks(examined.Written, state.ModifiedSeconds, state.ModifiedNanoseconds);
  SplitTicks(examined.Changed, state.ChangedSeconds, state.ChangedNanoseconds);
  state.Links = examined.Links;
  state.Allocated = examined.Allocated;
  state.Identity = examined.Identity;
  state.Permissions = Access();
}

// Reads the reparse tag of an entry opened as itself.
DWORD ReparseTag(HANDLE handle, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return 0;
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return 0;
  return tag.ReparseTag;
}

// Whether the entry open as `handle`, listed as a file of `examined`, is a
// pipe or a device instead: some systems show one as an empty file (wine
// shows a FIFO of the disk it runs on so), and only its handle tells.
bool IsSpecialFile(HANDLE handle, const Examined& examined) {
  if ((examined.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || examined.Size != 0) return false;
  const DWORD type = GetFileType(handle);
  return type != FILE_TYPE_DISK && !(type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR);
}

bool IsBrokenLinkError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_CANT_RESOLVE_FILENAME || error == ERROR_DIRECTORY ||
         error == ERROR_INVALID_NAME || error == ERROR_CANT_ACCESS_FILE;
}

// Describes the entry at `path`: first the entry itself, then, unless
// `mode` says not to follow, what a link there leads to.
Status StatWide(const std::wstring& path, LinkMode mode, DirectoryEntry& entry) {
  Examined examined;
  {
    ScopedHandle self(OpenEntry(path, FILE_READ_ATTRIBUTES, kShareAll,
                                FILE_FLAG_OPEN_REPARSE_POINT));
    if (!self.valid()) return LastErrorStatus();
    if (Status status = ExamineHandle(self.get(), examined); !status.ok()) return status;
    const DWORD tag = ReparseTag(self.get(), examined.Attributes);
    entry.IsLink = IsNameSurrogate(examined.Attributes, tag);
    examined.Special = IsSpecialEntryTag(tag) || IsSpecialFile(self.get(), examined);
  }
  if (entry.IsLink && mode == LinkMode::kFollow) {
    ScopedHandle target(OpenEntry(path, FILE_READ_ATTRIBUTES, kShareAll, 0));
    if (!target.valid()) {
      DWORD error = GetLastError();
      if (IsBrokenLinkError(error)) {
        DescribeBrokenLink(entry);
        return Status();
      }
      return ErrorStatus(error);
    }
    if (Status status = ExamineHandle(target.get(), examined); !status.ok()) return status;
    examined.Special = IsSpecialFile(target.get(), examined);
  }
  Describe(examined, entry);
  return Status();
}

// --- Directories -------------------------------------------------------------

// Opens `name` inside the open directory `parent` itself rather than by a
// path. Sets the thread's last error on failure.
HANDLE OpenInside(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG share,
                  ULONG options) {
  if (name.empty() || name.size() * sizeof(wchar_t) > 0xFFFE) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING object;
  object.Buffer = const_cast<PWSTR>(name.c_str());
  object.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  object.MaximumLength = object.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE handle = nullptr;
  const NTSTATUS status =
      NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, share, FILE_OPEN,
                   options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT, nullptr, 0);
  if (status < 0) {
    SetLastError(RtlNtStatusToDosError(status));
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

// Opens a directory through `open(access)`; `shown` is what the console
// calls it. A directory that cannot be listed still opens, for lookups, and
// its listing fails.
template <typename Open>
Status OpenHeldDirectory(FileSystem& opener, Open open, const std::string& shown, LinkMode mode,
                         Directory& dir) {
  HANDLE handle = open(FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    handle = open(FILE_READ_ATTRIBUTES | SYNCHRONIZE);
  }
  if (handle == INVALID_HANDLE_VALUE) return LastErrorStatus();
  ScopedHandle owned(handle);
  Examined examined;
  if (Status status = ExamineHandle(handle, examined); !status.ok()) return status;
  if (mode == LinkMode::kNoFollow &&
      IsNameSurrogate(examined.Attributes, ReparseTag(handle, examined.Attributes))) {
    return ErrorStatus(ERROR_DIRECTORY);
  }
  if ((examined.Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ErrorStatus(ERROR_DIRECTORY);
  dir = Directory(&opener, AsDir(owned.release()), shown, examined.Identity, Access());
  return Status();
}

// The directory at the prefixed `wide` path (roots and their parents).
Status OpenDirectoryWide(FileSystem& opener, const std::wstring& wide, const std::string& shown,
                         LinkMode mode, Directory& dir) {
  const DWORD flags = mode == LinkMode::kNoFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
  auto open = [&](DWORD access) { return OpenEntry(wide, access, kShareHeldDirectory, flags); };
  return OpenHeldDirectory(opener, open, shown, mode, dir);
}

// Renames the entry open as `handle` to `to_path`, replacing what stands
// there, in one step.
Status RenameHandle(HANDLE handle, const std::wstring& to_path, bool ignore_read_only) {
  // FILE_RENAME_INFO with the flags word of the Ex class; the layout is the
  // same as the plain one, whose first member is a BOOLEAN.
  constexpr int kFileRenameInfoEx = 22;
  constexpr DWORD kReplaceIfExists = 0x1;
  // The old target goes even where another program holds it open with
  // delete sharing (an indexer, a preview).
  constexpr DWORD kPosixSemantics = 0x2;
  constexpr DWORD kIgnoreReadOnly = 0x40;
  struct RenameInfo {
    DWORD Flags;
    HANDLE RootDirectory;
    DWORD FileNameLength;
    WCHAR FileName[1];
  };
  const size_t bytes = to_path.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(offsetof(RenameInfo, FileName) + bytes + sizeof(wchar_t));
  auto* info = reinterpret_cast<RenameInfo*>(buffer.data());
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, to_path.c_str(), bytes + sizeof(wchar_t));
  if (ignore_read_only) {
    info->Flags = kReplaceIfExists | kPosixSemantics | kIgnoreReadOnly;
    if (SetFileInformationByHandle(handle, static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileRenameInfoEx),
                                   info, static_cast<DWORD>(buffer.size()))) {
      return Status();
    }
    return LastErrorStatus();
  }
  info->Flags = TRUE;  // ReplaceIfExists of the plain class
  if (SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) {
    return Status();
  }
  return LastErrorStatus();
}

// The attributes a program may set on a file.
constexpr DWORD kAttributePinned = 0x00080000;
constexpr DWORD kAttributeUnpinned = 0x00100000;
constexpr DWORD kAttributeNoScrubData = 0x00020000;
// What a cloud drive or a scrubber keeps in the attribute word: older
// systems refuse to be handed these bits.
constexpr DWORD kNewerSettableAttributes =
    kAttributePinned | kAttributeUnpinned | kAttributeNoScrubData;
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                      FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY |
                                      kNewerSettableAttributes;

// Sets the attribute word of the entry open as `handle`, times unchanged.
// Where the system does not know the newer bits, it gets the word without
// them.
Status SetAttributes(HANDLE handle, DWORD attributes) {
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  if (SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) return Status();
  const DWORD error = GetLastError();
  if (error != ERROR_INVALID_PARAMETER || (attributes & kNewerSettableAttributes) == 0) {
    return ErrorStatus(error);
  }
  return SetAttributes(handle, attributes & ~kNewerSettableAttributes);
}

// What a system answers for an information class or flag it does not know.
bool IsUnsupported(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED;
}

// Marks the entry open as `handle` for deletion, whatever its read-only
// attribute, without changing that attribute where the system allows.
Status DeleteHandle(HANDLE handle) {
  constexpr int kFileDispositionInfoEx = 21;
  constexpr DWORD kDelete = 0x1;
  constexpr DWORD kPosixSemantics = 0x2;
  constexpr DWORD kIgnoreReadOnly = 0x10;
  DWORD flags = kDelete | kPosixSemantics | kIgnoreReadOnly;
  if (SetFileInformationByHandle(handle, static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileDispositionInfoEx),
                                 &flags, sizeof flags)) {
    return Status();
  }
  const DWORD error = GetLastError();
  if (!IsUnsupported(error)) return ErrorStatus(error);
  // Older systems: clear the read-only attribute, delete, and give it back.
  // The file goes when the last handle closes, so the attribute returns also
  // after a successful deletion: other names of a hard-linked file keep it.
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    return LastErrorStatus();
  }
  const bool read_only = (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only) {
    if (Status status = SetAttributes(
            handle, basic.FileAttributes & kSettableAttributes & ~FILE_ATTRIBUTE_READONLY);
        !status.ok()) {
      return status;
    }
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  Status status;
  if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) {
    status = LastErrorStatus();
  }
  if (read_only) SetAttributes(handle, basic.FileAttributes & kSettableAttributes).IgnoreFailure();
  return status;
}

// Renames the entry open as `source` (with DELETE access) to `name` in the
// directory open as `root`, or where `root` is null to the path `name`;
// fails where anything stands there.
Status RenameWithoutReplacing(HANDLE source, HANDLE root, const std::wstring& name) {
  const size_t bytes = name.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) + bytes +
                                    sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = root;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, name.c_str(), bytes + sizeof(wchar_t));
  if (!SetFileInformationByHandle(source, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) {
    return LastErrorStatus();
  }
  return Status();
}

// Renames the entry open as `source` (with DELETE access) to `to_path`,
// replacing the file that stands there in one step, read-only or not.
Status RenameOpenEntry(HANDLE source, const std::wstring& to_path) {
  Status status = RenameHandle(source, to_path, true);
  // Some file systems refuse the flags with access denied rather than
  // saying they do not know them: the older way is tried then too.
  const DWORD refused = static_cast<DWORD>(status.code());
  if (status.ok() || !(IsUnsupported(refused) || refused == ERROR_ACCESS_DENIED)) return status;
  // Older systems: a read-only target loses that attribute for the
  // replacement and gets it back if the replacement failed. A target with
  // other names is held open through the replacement, so that those names
  // get the attribute back too; where the system refuses to replace an open
  // file, the replacement is tried once more without the handle.
  ScopedHandle old_target(OpenEntry(to_path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                    kShareAll, FILE_FLAG_OPEN_REPARSE_POINT));
  Examined examined;
  const bool read_only = old_target.valid() && ExamineHandle(old_target.get(), examined).ok() &&
                         (examined.Attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
                         (examined.Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if (!read_only) {
    old_target.Reset();
    return RenameHandle(source, to_path, false);
  }
  const DWORD attributes = examined.Attributes & kSettableAttributes;
  const DWORD writable = attributes & ~FILE_ATTRIBUTE_READONLY;
  if (Status cleared = SetAttributes(old_target.get(), writable); !cleared.ok()) return cleared;
  if (examined.Links > 1) {
    status = RenameHandle(source, to_path, false);
    SetAttributes(old_target.get(), attributes).IgnoreFailure();
    if (status.ok()) return status;
    if (Status cleared = SetAttributes(old_target.get(), writable); !cleared.ok()) return cleared;
  }
  old_target.Reset();
  status = RenameHandle(source, to_path, false);
  if (!status.ok()) {
    ScopedHandle again(OpenEntry(to_path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                 kShareAll, FILE_FLAG_OPEN_REPARSE_POINT));
    if (again.valid()) SetAttributes(again.get(), attributes).IgnoreFailure();
  }
  return status;
}

// --- The console ---------------------------------------------------------------

std::atomic<int> pending_interrupt{0};
// Set with every interrupt, so that a wait for changes ends at once; made
// when interrupts are first watched for, and kept until the process ends.
std::atomic<HANDLE> interrupt_event{nullptr};

// Ctrl-C and Ctrl-Break are recorded and the run stops at its next check.
// Closing the console, logging off and shutting down end the process as soon
// as this handler returns: it waits for the run to clean up and end it.
BOOL WINAPI RecordInterrupt(DWORD event) {
  pending_interrupt = static_cast<int>(event) + 1;
  if (HANDLE wake = interrupt_event.load()) SetEvent(wake);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  Sleep(INFINITE);
  return TRUE;
}

// The exit status of a run ended by an interrupt, as the system gives a
// console program ended by Ctrl-C.
constexpr UINT kInterruptedExitCode = 0xC000013Au;

// Length of the longest prefix of `text` that ends on a whole UTF-8 sequence.
size_t CompleteUtf8Length(std::string_view text) {
  size_t end = text.size();
  size_t back = 0;
  while (back < 4 && back < end) {
    unsigned char c = static_cast<unsigned char>(text[end - 1 - back]);
    if ((c & 0xC0) != 0x80) {
      size_t needed = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      return back + 1 >= needed ? end : end - back - 1;
    }
    ++back;
  }
  return end;
}

bool WriteAll(HANDLE out, const char* data, size_t size) {
  while (size > 0) {
    DWORD put = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!WriteFile(out, data, chunk, &put, nullptr)) return false;
    if (put == 0) return false;
    data += put;
    size -= put;
  }
  return true;
}

// Bytes that are not UTF-8 shown one character each.
std::wstring LatinFallback(const std::string& text) {
  std::wstring wide;
  for (unsigned char c : text) wide += static_cast<wchar_t>(c < 0x80 ? c : L'?');
  return wide;
}

// A console gets wide characters; redirected output gets the ANSI code
// page, characters outside it as "?". A UTF-8 sequence cut by the end of
// one piece waits for the next.
bool WriteText(HANDLE out, std::string& unfinished, const char* data, size_t size) {
  std::string text = std::exchange(unfinished, std::string());
  text.append(data, size);
  const size_t complete = CompleteUtf8Length(text);
  unfinished = text.substr(complete);
  text.resize(complete);
  if (text.empty()) return true;
  std::wstring wide;
  if (!ToWide(text, wide)) wide = LatinFallback(text);
  DWORD mode;
  if (GetConsoleMode(out, &mode)) {
    const wchar_t* rest = wide.data();
    size_t left = wide.size();
    while (left > 0) {
      DWORD put = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 8192));
      if (!WriteConsoleW(out, rest, chunk, &put, nullptr) || put == 0) return false;
      rest += put;
      left -= put;
    }
    return true;
  }
  const int wide_length = static_cast<int>(wide.size());
  // No "best fit": a character outside the code page must not turn into
  // a look-alike that names another file.
  int needed = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_length,
                                   nullptr, 0, "?", nullptr);
  if (needed <= 0) return false;
  std::string ansi(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_length, ansi.data(),
                      needed, "?", nullptr);
  return WriteAll(out, ansi.data(), ansi.size());
}

class Win32Platform : public Platform {
 public:
  // --- Directories -------------------------------------------------------
  Status OpenDirectory(const std::string& path, Directory& dir) override {
    return OpenDirectoryWide(*this, SystemPath(path), path, LinkMode::kFollow, dir);
  }

  Status OpenSubdirectory(const Directory& parent, const std::string& name, LinkMode mode,
                          Directory& dir) override {
    std::wstring wide;
    if (EntryPath(parent, name).empty() || !ToWide(name, wide)) {
      return ErrorStatus(ERROR_INVALID_NAME);
    }
    const ULONG options =
        FILE_DIRECTORY_FILE | (mode == LinkMode::kNoFollow ? FILE_OPEN_REPARSE_POINT : 0);
    auto open = [&](DWORD access) {
      return OpenInside(Native(parent.handle()), wide, access, kShareHeldDirectory, options);
    };
    return OpenHeldDirectory(*this, open, ChildPath(parent.path(), name), mode, dir);
  }

  Status OpenParent(const Directory& dir, Directory& parent) override {
    const std::string up = ParentPath(dir.path());
    if (up.empty()) return ErrorStatus(ERROR_FILE_NOT_FOUND);
    Status status = OpenDirectoryWide(*this, SystemPath(up), up, LinkMode::kFollow, parent);
    if (status.ok() && parent.identity() == dir.identity()) {
      parent = Directory();
      return ErrorStatus(ERROR_FILE_NOT_FOUND);
    }
    return status;
  }

  // A claim on the directory ends with it.
  void CloseDirectory(DirHandle dir) override {
    ReleaseLock(dir);
    CloseHandle(Native(dir));
  }

  // The enumeration itself describes every entry: nothing to spread.
  Status ListDirectory(const Directory& dir, ArchiveQuery,
                       std::vector<DirectoryEntry>& entries, Fanout* = nullptr) override {
    entries.clear();
    const HANDLE handle = Native(dir.handle());
    BY_HANDLE_FILE_INFORMATION own;
    if (!GetFileInformationByHandle(handle, &own)) return LastErrorStatus();
    Status status = ListWith<FILE_ID_BOTH_DIR_INFO>(dir, own.dwVolumeSerialNumber,
                                                    FileIdBothDirectoryRestartInfo,
                                                    FileIdBothDirectoryInfo, entries);
    // Some network redirectors refuse the class with file ids: the plain
    // one serves there, and each entry's identity is read from the entry.
    if (status.ok() || !entries.empty() || !IsUnsupported(static_cast<DWORD>(status.code()))) {
      return status;
    }
    return ListWith<FILE_FULL_DIR_INFO>(dir, own.dwVolumeSerialNumber, FileFullDirectoryRestartInfo,
                                        FileFullDirectoryInfo, entries);
  }

  Status StatEntry(const Directory& dir, const std::string& name, LinkMode mode,
                   DirectoryEntry& entry) override {
    entry = DirectoryEntry();
    entry.Name = name;
    return StatWide(EntryPath(dir, name), mode, entry);
  }

  // The system answers every look from the volume itself.
  Status StatEntryAfresh(const Directory& dir, const std::string& name,
                         DirectoryEntry& entry) override {
    return StatEntry(dir, name, LinkMode::kNoFollow, entry);
  }

  Status StatPath(const std::string& path, DirectoryEntry& entry) override {
    entry = DirectoryEntry();
    size_t separator = path.find_last_of("\\/");
    entry.Name = separator == std::string::npos ? path : path.substr(separator + 1);
    return StatWide(SystemPath(path), LinkMode::kFollow, entry);
  }

  Status MakeDirectoryPath(const std::string& path) override {
    const std::wstring wide = SystemPath(path);
    if (wide.empty()) return ErrorStatus(ERROR_INVALID_NAME);
    if (!CreateDirectoryW(wide.c_str(), nullptr)) return LastErrorStatus();
    return Status();
  }

  // New directories take the permissions the system lets them inherit.
  Status MakeDirectory(const Directory& parent, const std::string& name, const Access&,
                       FileIdentity& created) override {
    const std::wstring wide = EntryPath(parent, name);
    if (wide.empty()) return ErrorStatus(ERROR_INVALID_NAME);
    if (!CreateDirectoryW(wide.c_str(), nullptr)) return LastErrorStatus();
    ScopedHandle made(OpenEntry(wide, FILE_READ_ATTRIBUTES, kShareAll,
                                FILE_FLAG_OPEN_REPARSE_POINT));
    if (!made.valid()) return LastErrorStatus();
    Examined examined;
    if (Status status = ExamineHandle(made.get(), examined); !status.ok()) return status;
    if ((examined.Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (examined.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return ErrorStatus(ERROR_DIRECTORY);
    }
    created = examined.Identity;
    return Status();
  }

  Status SettleDirectoryAccess(const Directory&, const Access&) override { return Status(); }

  Status RemoveEmptyDirectory(const Directory& parent, const std::string& name) override {
    ScopedHandle self(OpenEntry(EntryPath(parent, name), DELETE | FILE_READ_ATTRIBUTES |
                                                             FILE_WRITE_ATTRIBUTES,
                                kShareAll, FILE_FLAG_OPEN_REPARSE_POINT));
    if (!self.valid()) {
      const DWORD error = GetLastError();
      // A handle that shares no deletion holds it: this run's own claim,
      // or another process's.
      if (error == ERROR_SHARING_VIOLATION) {
        return Status::Error(ErrorKind::kBusy, static_cast<int>(error));
      }
      return ErrorStatus(error);
    }
    Examined examined;
    if (Status status = ExamineHandle(self.get(), examined); !status.ok()) return status;
    if ((examined.Attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (examined.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return ErrorStatus(ERROR_DIRECTORY);
    }
    return DeleteHandle(self.get());
  }

  // The link itself goes, never what it leads to.
  Status RemoveFile(const Directory& dir, const std::string& name) override {
    ScopedHandle self(OpenEntry(EntryPath(dir, name),
                                DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll,
                                FILE_FLAG_OPEN_REPARSE_POINT));
    if (!self.valid()) return LastErrorStatus();
    Examined examined;
    if (Status status = ExamineHandle(self.get(), examined); !status.ok()) return status;
    if ((examined.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (examined.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      return ErrorStatus(ERROR_ACCESS_DENIED);
    }
    return DeleteHandle(self.get());
  }

  Status ReadLink(const Directory& dir, const std::string& name, std::string& text) override {
    ScopedHandle self(OpenEntry(EntryPath(dir, name), FILE_READ_ATTRIBUTES, kShareAll,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS));
    if (!self.valid()) return LastErrorStatus();
    std::vector<char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!DeviceIoControl(self.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      return LastErrorStatus();
    }
    std::wstring wide;
    if (!LinkTextOf(buffer, got, wide)) return ErrorStatus(ERROR_NOT_A_REPARSE_POINT);
    text = ToUtf8(wide);
    return Status();
  }

  // A link to a directory must say so when it is made: what the text leads
  // to now decides, and a link that leads nowhere is made as a file's.
  // Without the right to make links (an unprivileged process outside
  // developer mode), kAccessDenied.
  Status MakeLink(const Directory& dir, const std::string& name,
                  const std::string& text) override {
    const std::wstring link_path = EntryPath(dir, name);
    std::wstring wide_text;
    if (link_path.empty() || !ToWide(text, wide_text)) return ErrorStatus(ERROR_INVALID_NAME);
    const bool absolute = (text.size() >= 2 && text[1] == ':') || text.starts_with('\\') ||
                          text.starts_with('/');
    const std::wstring leads_to =
        SystemPath(absolute ? text : ChildPath(dir.path(), text));
    const DWORD attributes = GetFileAttributesW(leads_to.c_str());
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    }
    if (!CreateSymbolicLinkW(link_path.c_str(), wide_text.c_str(), flags)) {
      const DWORD error = GetLastError();
      // No right to make links (outside developer mode), or a file system
      // without them (FAT).
      if (error == ERROR_PRIVILEGE_NOT_HELD || error == ERROR_NOT_SUPPORTED ||
          error == ERROR_INVALID_FUNCTION) {
        return Status::Error(ErrorKind::kUnsupported, static_cast<int>(error));
      }
      return ErrorStatus(error);
    }
    return Status();
  }

  Status RenameOver(const Directory& dir, const std::string& from,
                     const std::string& to) override {
    const std::wstring to_path = EntryPath(dir, to);
    if (to_path.empty()) return ErrorStatus(ERROR_INVALID_NAME);
    ScopedHandle source(OpenEntry(EntryPath(dir, from), DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                                  kShareAll, FILE_FLAG_OPEN_REPARSE_POINT));
    if (!source.valid()) return LastErrorStatus();
    return RenameOpenEntry(source.get(), to_path);
  }

  // The rename names `into` by its handle and `to` bare: a directory that
  // was renamed or swapped since it was opened cannot redirect the move.
  // Without ReplaceIfExists the system refuses a name that stands. Where
  // the system takes no directory handle there (wine turns the bare name
  // into a path of the current directory first), `into`'s path is named.
  Status MoveEntry(const Directory& dir, const std::string& from, const Directory& into,
                   const std::string& to) override {
    std::wstring wide;
    const std::wstring to_path = EntryPath(into, to);
    if (to_path.empty() || !ToWide(to, wide)) return ErrorStatus(ERROR_INVALID_NAME);
    ScopedHandle source(OpenEntry(EntryPath(dir, from), DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                                  kShareAll, FILE_FLAG_OPEN_REPARSE_POINT));
    if (!source.valid()) return LastErrorStatus();
    Status moved = RenameWithoutReplacing(source.get(), Native(into.handle()), wide);
    if (static_cast<DWORD>(moved.code()) == ERROR_INVALID_PARAMETER) {
      moved = RenameWithoutReplacing(source.get(), nullptr, to_path);
    }
    return moved;
  }

  Status ShareFileSystem(const Directory& a, const Directory& b, bool& same) override {
    BY_HANDLE_FILE_INFORMATION first;
    BY_HANDLE_FILE_INFORMATION second;
    if (!GetFileInformationByHandle(Native(a.handle()), &first) ||
        !GetFileInformationByHandle(Native(b.handle()), &second)) {
      return LastErrorStatus();
    }
    same = first.dwVolumeSerialNumber == second.dwVolumeSerialNumber;
    return Status();
  }

  // Closes the file and renames it in one: the rename goes through the very
  // handle that wrote it, which no other program could rename or remove
  // while it was open (it shares no deletion), so no other file can stand at
  // `from` in its place. Windows reports a failed write at the write, never
  // at the close, so the close may come after.
  Placement PlaceFile(FileHandle file, const Directory& dir, const std::string&,
                      const std::string& to) override {
    Placement placement;
    const std::wstring to_path = EntryPath(dir, to);
    placement.renamed = to_path.empty() ? ErrorStatus(ERROR_INVALID_NAME)
                                        : RenameOpenEntry(Native(file), to_path);
    placement.closed = CloseFile(file);
    return placement;
  }

  // Directories have no locks here: the claim is a named mutex whose name
  // is the directory's identity (volume and file number), which every run
  // on this computer asks for, whatever path or spelling it reached the
  // directory by. Only the first to create it holds it; it goes with the
  // last handle, so also when a run is killed.
  Status LockDirectory(const Directory& dir) override {
    const std::wstring name = LockName(dir.identity());
    HANDLE lock = CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD error = GetLastError();
    if (lock == nullptr) {
      // Made by another user's run, which this one may not open.
      if (error == ERROR_ACCESS_DENIED) return Status::Error(ErrorKind::kBusy, static_cast<int>(error));
      return Status();  // no claim possible: the run goes on without one, as on POSIX
    }
    if (error == ERROR_ALREADY_EXISTS) {
      CloseHandle(lock);
      return Status::Error(ErrorKind::kBusy, static_cast<int>(error));
    }
    std::lock_guard<std::mutex> guard(locks_mutex_);
    HANDLE& held = locks_[dir.handle()];
    if (held != nullptr) CloseHandle(held);
    held = lock;
    return Status();
  }
  void UnlockDirectory(const Directory& dir) override { ReleaseLock(dir.handle()); }

  // Permissions are inherited from the target directory: nothing to narrow.
  Status NarrowAccess(const Directory&, const std::string&, const Access&,
                      const Access&) override {
    return Status();
  }

  // --- Files -------------------------------------------------------------
  Status OpenForReading(const Directory& dir, const std::string& name, LinkMode mode,
                        FileHandle& file, FileState& state) override {
    const DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN |
                        (mode == LinkMode::kNoFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    ScopedHandle handle(CreateFileW(EntryPath(dir, name).c_str(), GENERIC_READ, kShareAll,
                                    nullptr, OPEN_EXISTING, flags, nullptr));
    if (!handle.valid()) {
      const DWORD error = GetLastError();
      // A directory opened without backup semantics reports access denied.
      if (error == ERROR_ACCESS_DENIED) {
        DirectoryEntry entry;
        if (StatWide(EntryPath(dir, name), mode, entry).ok() &&
            entry.Kind == EntryKind::kDirectory) {
          return Status::Error(ErrorKind::kIsADirectory, static_cast<int>(error));
        }
      }
      return ErrorStatus(error);
    }
    Examined examined;
    if (Status status = ExamineHandle(handle.get(), examined); !status.ok()) return status;
    if ((examined.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Status::Error(ErrorKind::kIsADirectory, ERROR_DIRECTORY);
    }
    if (mode == LinkMode::kNoFollow &&
        IsNameSurrogate(examined.Attributes, ReparseTag(handle.get(), examined.Attributes))) {
      return ErrorStatus(kErrorStoppedOnSymlink);
    }
    if (GetFileType(handle.get()) != FILE_TYPE_DISK) return ErrorStatus(ERROR_INVALID_FUNCTION);
    Describe(examined, state);
    file = AsFile(handle.release());
    return Status();
  }

  // A new file takes the permissions the target directory lets it inherit.
  // Windows has no file without a name: every copy takes a temporary name.
  Status CreateUnnamedFile(const Directory&, const Access&, FileHandle&) override {
    return ErrorStatus(ERROR_NOT_SUPPORTED);
  }
  Status NameFile(FileHandle, const Directory&, const std::string&) override {
    return ErrorStatus(ERROR_NOT_SUPPORTED);
  }

  Status CreateNewFile(const Directory& dir, const std::string& name, const Access&,
                       FileHandle& file) override {
    const std::wstring wide = EntryPath(dir, name);
    if (wide.empty()) return ErrorStatus(ERROR_INVALID_NAME);
    // With DELETE access, so that PlaceFile renames this very handle; others
    // may read it, but neither rename nor remove it while it is open.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE | GENERIC_READ | DELETE,
                                FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastErrorStatus();
    file = AsFile(handle);
    return Status();
  }

  Status Examine(FileHandle file, FileState& state) override {
    Examined examined;
    if (Status status = ExamineHandle(Native(file), examined); !status.ok()) return status;
    Describe(examined, state);
    return Status();
  }

  // Reserves the room, without moving the end of the file where the system
  // can.
  Status Presize(FileHandle file, uint64_t size) override {
    if (size == 0) return Status();
    FILE_ALLOCATION_INFO allocation;
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (SetFileInformationByHandle(Native(file), FileAllocationInfo, &allocation,
                                   sizeof allocation)) {
      return Status();
    }
    if (!IsUnsupported(GetLastError())) return LastErrorStatus();
    // Where the room cannot be reserved alone, the size takes it, as it does
    // on POSIX; the copy writes every byte up to it.
    return SetSize(file, size);
  }

  // Files here carry no holes the copy could keep: all of a file is data.
  Status FindData(FileHandle file, uint64_t from, uint64_t& start, uint64_t& end) override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(Native(file), &size)) return LastErrorStatus();
    const uint64_t length = static_cast<uint64_t>(size.QuadPart);
    start = std::min(from, length);
    end = length;
    return Status();
  }

  Status SeekTo(FileHandle file, uint64_t offset) override {
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(Native(file), distance, nullptr, FILE_BEGIN)) return LastErrorStatus();
    return Status();
  }

  Status SetSize(FileHandle file, uint64_t size) override {
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(Native(file), FileEndOfFileInfo, &end, sizeof end)) {
      return LastErrorStatus();
    }
    return Status();
  }

  Status Read(FileHandle file, void* buffer, uint32_t count, uint32_t& transferred) override {
    DWORD got = 0;
    transferred = 0;
    if (!ReadFile(Native(file), buffer, count, &got, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) return Status();
      return ErrorStatus(error);
    }
    transferred = got;
    return Status();
  }

  Status Write(FileHandle file, const void* buffer, uint32_t count,
               uint32_t& transferred) override {
    DWORD put = 0;
    transferred = 0;
    if (!WriteFile(Native(file), buffer, count, &put, nullptr)) return LastErrorStatus();
    transferred = put;
    return Status();
  }

  // The system copies only whole files by name, never between two open
  // handles, so the caller reads and writes.
  Status CopyRange(FileHandle, FileHandle, uint32_t, uint32_t& transferred) override {
    transferred = 0;
    return Status::Error(ErrorKind::kOther, ERROR_NOT_SUPPORTED);
  }

  // The system has no call to send a range of a file ahead while it stays
  // open; its lazy writer and cache manager decide alone.
  Status StartWriting(FileHandle, uint64_t, uint64_t) override { return Status(); }
  Status ReleaseWritten(FileHandle, uint64_t, uint64_t) override { return Status(); }

  Status SetLastWriteTime(FileHandle file, DosDateTime time) override {
    FILETIME written;
    if (!FromDosDateTime(time, written)) return LastErrorStatus();
    if (!SetFileTime(Native(file), nullptr, nullptr, &written)) return LastErrorStatus();
    return Status();
  }

  Status SetLastWriteTimeWithAccess(FileHandle file, DosDateTime time) override {
    FILETIME written;
    if (!FromDosDateTime(time, written)) return LastErrorStatus();
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    if (!SetFileTime(Native(file), nullptr, &now, &written)) return LastErrorStatus();
    return Status();
  }

  // The system sets the attribute again on every change of the file, so only
  // a change between `seen` and now has to be looked for. A file with
  // several names keeps it: the attribute belongs to all of them.
  Status ClearArchive(const Directory& dir, const std::string& name,
                      const FileState& seen) override {
    if (seen.Links > 1) return Status();
    ScopedHandle handle(OpenEntry(EntryPath(dir, name), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                  kShareAll, 0));
    if (!handle.valid()) return LastErrorStatus();
    Examined examined;
    if (Status status = ExamineHandle(handle.get(), examined); !status.ok()) return status;
    FileState now;
    Describe(examined, now);
    if (now.Identity != seen.Identity || now.Size != seen.Size ||
        now.ModifiedSeconds != seen.ModifiedSeconds ||
        now.ModifiedNanoseconds != seen.ModifiedNanoseconds || now.Links > 1) {
      return Status::Error(ErrorKind::kChanged);
    }
    if ((examined.Attributes & FILE_ATTRIBUTE_ARCHIVE) == 0) return Status();
    return SetAttributes(handle.get(),
                         examined.Attributes & kSettableAttributes & ~FILE_ATTRIBUTE_ARCHIVE);
  }

  // Owners, mode bits and extended attributes are POSIX notions: a run that
  // keeps metadata says once that they cannot be kept here.
  Status SetOwner(const ObjectRef&, uint32_t, uint32_t) override { return NotKeptHere(); }
  Status SetMode(const ObjectRef&, uint32_t) override { return NotKeptHere(); }
  Status ListAttributes(const ObjectRef&, std::vector<std::string>& names) override {
    names.clear();
    return Status();
  }
  Status ReadAttribute(const ObjectRef&, const std::string&, std::string&) override {
    return NotKeptHere();
  }
  Status WriteAttribute(const ObjectRef&, const std::string&, const std::string&) override {
    return NotKeptHere();
  }
  Status RemoveAttribute(const ObjectRef&, const std::string&) override { return NotKeptHere(); }
  Status DirectoryTime(const Directory&, ExactTime&) override { return NotKeptHere(); }
  Status SetDirectoryTime(const Directory&, const ExactTime&) override { return NotKeptHere(); }
  Status LinkFile(const std::string&, const Directory&, const std::string&) override {
    return NotKeptHere();
  }
  static Status NotKeptHere() { return Status::Error(ErrorKind::kOther, ERROR_NOT_SUPPORTED); }

  Status CloseFile(FileHandle file) override {
    if (!CloseHandle(Native(file))) return LastErrorStatus();
    return Status();
  }

  Status SetLastWriteTimeOf(const Directory& dir, const std::string& name,
                            DosDateTime time) override {
    FILETIME written;
    if (!FromDosDateTime(time, written)) return LastErrorStatus();
    ScopedHandle handle(OpenEntry(EntryPath(dir, name), FILE_WRITE_ATTRIBUTES, kShareAll,
                                  FILE_FLAG_OPEN_REPARSE_POINT));
    if (!handle.valid()) return LastErrorStatus();
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    if (!SetFileTime(handle.get(), nullptr, &now, &written)) return LastErrorStatus();
    return Status();
  }

  // A file's identity is its number in the volume's own table, kept whether
  // the file is open or not.
  Status HoldIdentity(FileHandle, FileHandle& holder) override {
    holder = kNoFile;
    return Status();
  }

  bool AllowsConcurrentCalls() override { return true; }

  Status IsRemoteStorage(const std::string& path, bool& remote) override {
    std::wstring wide;
    if (!ToWide(path, wide)) return Status::Error(ErrorKind::kOther);
    std::wstring volume(wide.size() + 2, L'\0');
    if (!GetVolumePathNameW(wide.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) {
      return LastErrorStatus();
    }
    remote = GetDriveTypeW(volume.c_str()) == DRIVE_REMOTE;
    return Status();
  }

  Status OpenChangeWatch(const Directory& root, std::unique_ptr<ChangeWatch>& watch) override {
    return win32::OpenDirectoryWatch(Native(root.handle()), {this, &interrupt_event}, watch);
  }

  // --- Paths, text, clock ------------------------------------------------
  // The system's own resolution: a bare drive "X:" means that drive's
  // current directory.
  std::string FullPath(const std::string& path) override {
    std::wstring wide;
    if (path.empty() || !ToWide(path, wide)) return path;
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
      DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()),
                                      buffer.data(), nullptr);
      if (length == 0) return path;
      if (length < buffer.size()) {
        std::string full = ToUtf8(std::wstring_view(buffer.data(), length));
        const char last = path.back();
        if ((last == '\\' || last == '/') && !full.empty() && full.back() != '\\') full += '\\';
        return full;
      }
      buffer.resize(length + 1);
    }
  }

  // By the table the file systems compare names with, not by the user's
  // language.
  // The system's words in the language of its messages, as a log of the
  // same machine reads best.
  std::string ErrorText(int code) override {
    if (code == 0) return {};
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) return {};
    std::wstring words(text, length);
    LocalFree(text);
    // The text ends with a line end of its own, and may hold more.
    for (wchar_t& c : words) {
      if (c == L'\r' || c == L'\n') c = L' ';
    }
    while (!words.empty() && (words.back() == L' ' || words.back() == L'.')) words.pop_back();
    return ToUtf8(words);
  }

  std::string UpperCase(const std::string& name) override {
    std::wstring wide;
    constexpr size_t kLongest = 0x7FFF;  // a UNICODE_STRING counts bytes in 16 bits
    if (!ToWide(name, wide) || wide.empty() || wide.size() > kLongest) return AsciiUpperCase(name);
    std::wstring upper(wide.size(), L'\0');
    UNICODE_STRING from{static_cast<USHORT>(wide.size() * sizeof(wchar_t)),
                        static_cast<USHORT>(wide.size() * sizeof(wchar_t)), wide.data()};
    UNICODE_STRING to{0, static_cast<USHORT>(upper.size() * sizeof(wchar_t)), upper.data()};
    if (!NT_SUCCESS(RtlUpcaseUnicodeString(&to, &from, FALSE))) return AsciiUpperCase(name);
    upper.resize(to.Length / sizeof(wchar_t));
    return ToUtf8(upper);
  }

  std::string LowerCase(const std::string& name) override {
    std::wstring wide;
    if (!ToWide(name, wide) || wide.empty() || wide.size() > INT_MAX) return AsciiLowerCase(name);
    std::wstring lower(wide.size(), L'\0');
    const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(),
                                     static_cast<int>(wide.size()), lower.data(),
                                     static_cast<int>(lower.size()), nullptr, nullptr, 0);
    if (length <= 0) return AsciiLowerCase(name);
    lower.resize(static_cast<size_t>(length));
    return ToUtf8(lower);
  }

  LocalTime LocalNow() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    LocalTime moment;
    moment.year = now.wYear;
    moment.month = now.wMonth;
    moment.day = now.wDay;
    moment.hour = now.wHour;
    moment.minute = now.wMinute;
    moment.second = now.wSecond;
    return moment;
  }

  uint32_t MonotonicMilliseconds() override { return static_cast<uint32_t>(GetTickCount64()); }

  // The processors of the process's affinity mask, within its group.
  unsigned UsableProcessors() override {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }

  // --- The process -------------------------------------------------------
  void WatchForInterrupts() override {
    static std::once_flag made;
    std::call_once(made, [] { interrupt_event = CreateEventW(nullptr, TRUE, FALSE, nullptr); });
    SetConsoleCtrlHandler(RecordInterrupt, TRUE);
  }

  int PendingInterrupt() override { return pending_interrupt; }

  void EndByInterrupt(int) override { ExitProcess(kInterruptedExitCode); }
  void WaitForInterrupt(uint32_t milliseconds) override {
    if (pending_interrupt != 0) return;
    // The console's handler sets the event, which stays set.
    if (HANDLE wake = interrupt_event.load()) {
      WaitForSingleObject(wake, milliseconds);
    } else {
      Sleep(milliseconds);
    }
  }

  bool WriteStandardOutput(const char* data, size_t size) override {
    return WriteText(GetStdHandle(STD_OUTPUT_HANDLE), unfinished_, data, size);
  }
  bool WriteStandardError(const char* data, size_t size) override {
    return WriteText(GetStdHandle(STD_ERROR_HANDLE), unfinished_error_, data, size);
  }

  bool StandardOutputIsConsole() override {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  }

  InputLine ReadStandardInputLine() override {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
      char c;
      DWORD got = 0;
      if (!ReadFile(in, &c, 1, &got, nullptr)) {
        const DWORD error = GetLastError();
        return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? InputLine::kEndOfInput
                                                                       : InputLine::kFailed;
      }
      if (got == 0) return InputLine::kEndOfInput;
      if (c == '\n') return InputLine::kRead;
    }
  }

 private:
  std::string unfinished_;
  // The claims LockDirectory holds, by the directory they claim.
  std::mutex locks_mutex_;
  std::map<DirHandle, HANDLE> locks_;

  void ReleaseLock(DirHandle dir) {
    HANDLE lock = nullptr;
    {
      std::lock_guard<std::mutex> guard(locks_mutex_);
      auto it = locks_.find(dir);
      if (it == locks_.end()) return;
      lock = it->second;
      locks_.erase(it);
    }
    CloseHandle(lock);
  }

  // In the namespace of all sessions, so that a scheduled run and a user's
  // run see each other.
  static std::wstring LockName(FileIdentity identity) {
    wchar_t name[80];
    swprintf(name, sizeof name / sizeof name[0], L"Global\\Ramifexor.Directory.%016llx.%016llx",
             static_cast<unsigned long long>(identity.device),
             static_cast<unsigned long long>(identity.inode));
    return name;
  }

  std::string unfinished_error_;

  // Describes one listed record and appends it; entries that vanished
  // before a link could be followed are left out.
  // Lists `dir` through its open handle, from the start every time, with
  // the information class whose records are `Info`.
  template <typename Info>
  static Status ListWith(const Directory& dir, DWORD volume, FILE_INFO_BY_HANDLE_CLASS restart,
                         FILE_INFO_BY_HANDLE_CLASS next, std::vector<DirectoryEntry>& entries) {
    const HANDLE handle = Native(dir.handle());
    alignas(8) static thread_local unsigned char buffer[64 * 1024];
    FILE_INFO_BY_HANDLE_CLASS kind = restart;
    for (;;) {
      if (!GetFileInformationByHandleEx(handle, kind, buffer, sizeof buffer)) {
        const DWORD error = GetLastError();
        if (error == ERROR_NO_MORE_FILES) return Status();
        return ErrorStatus(error);
      }
      kind = next;
      for (size_t offset = 0;;) {
        const auto* found = reinterpret_cast<const Info*>(buffer + offset);
        if (Status status = AddEntry(dir, volume, *found, entries); !status.ok()) return status;
        if (found->NextEntryOffset == 0) break;
        offset += found->NextEntryOffset;
      }
    }
  }

  // Whether the listed entry `name` of `dir`, of `examined`, is a pipe or a
  // device shown as an empty file; only an empty file can be one, and only
  // such a file costs an open.
  static bool IsListedSpecialFile(const Directory& dir, const std::string& name,
                                  const Examined& examined) {
    if ((examined.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || examined.Size != 0) return false;
    std::wstring wide;
    if (!ToWide(name, wide)) return false;
    ScopedHandle handle(OpenInside(Native(dir.handle()), wide, FILE_READ_ATTRIBUTES, kShareAll,
                                   FILE_OPEN_REPARSE_POINT | FILE_NON_DIRECTORY_FILE));
    return handle.valid() && IsSpecialFile(handle.get(), examined);
  }

  template <typename Info>
  static Status AddEntry(const Directory& dir, DWORD volume, const Info& found,
                         std::vector<DirectoryEntry>& entries) {
    DirectoryEntry entry;
    entry.Name = ToUtf8(std::wstring_view(found.FileName, found.FileNameLength / sizeof(WCHAR)));
    if (entry.Name == "." || entry.Name == "..") {
      entry.Attributes = kAttributeDirectory;
      entry.Kind = EntryKind::kDirectory;
      entries.push_back(std::move(entry));
      return Status();
    }
    // For a reparse point the record's EaSize holds its tag.
    const DWORD tag = (found.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? found.EaSize : 0;
    if (IsNameSurrogate(found.FileAttributes, tag)) {
      Status status = StatWide(EntryPath(dir, entry.Name), LinkMode::kFollow, entry);
      if (status.IsNotFound()) return Status();
      if (!status.ok()) return status;
      // The listing knows it is a link even where an open of the entry
      // itself does not tell (wine).
      entry.IsLink = true;
      entries.push_back(std::move(entry));
      return Status();
    }
    Examined examined;
    examined.Attributes = found.FileAttributes;
    examined.Written = found.LastWriteTime.QuadPart;
    examined.Size = static_cast<uint64_t>(found.EndOfFile.QuadPart);
    examined.Special = IsSpecialEntryTag(tag) || IsListedSpecialFile(dir, entry.Name, examined);
    if constexpr (requires { found.FileId; }) {
      examined.Identity = {volume, static_cast<uint64_t>(found.FileId.QuadPart)};
    } else {
      DirectoryEntry itself;
      Status status = StatWide(EntryPath(dir, entry.Name), LinkMode::kNoFollow, itself);
      if (status.IsNotFound()) return Status();  // vanished since it was listed
      if (!status.ok()) return status;
      examined.Identity = itself.Identity;
    }
    Describe(examined, entry);
    entries.push_back(std::move(entry));
    return Status();
  }
};

}  // namespace

bool SystemIgnoresNameCase() { return true; }

std::unique_ptr<Platform> NewSystemPlatform() { return std::make_unique<Win32Platform>(); }

// The command line as the system keeps it, split by the program's own rules.
std::vector<std::string> ProgramParameters(int, char**, CommandLineSplitter split) {
  return split(ToUtf8(GetCommandLineW()));
}

namespace {

// Overwrites every occurrence of `secret` in `text` with blanks; where there
// is none (quotes inside the parameter), all of `text`. Returns nothing: the
// parameters have been copied already.
template <typename Char>
void WipeOccurrences(Char* text, std::basic_string_view<Char> secret) {
  if (text == nullptr || secret.empty()) return;
  std::basic_string_view<Char> view(text);
  size_t at = view.find(secret);
  if (at == view.npos) {
    std::fill(text, text + view.size(), static_cast<Char>(' '));
    return;
  }
  for (; at != view.npos; at = view.find(secret, at + 1)) {
    std::fill(text + at, text + at + secret.size(), static_cast<Char>(' '));
  }
}

}  // namespace

// The system keeps the command line twice (wide and ANSI), and the C runtime
// made its own argument copies from it.
void WipeProgramParameter(int argc, char** argv, size_t, const std::string& text) {
  std::wstring wide;
  if (!ToWide(text, wide)) return;
  WipeOccurrences<wchar_t>(GetCommandLineW(), wide);
  int needed = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                   nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return;
  std::string ansi(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), ansi.data(), needed,
                      nullptr, nullptr);
  WipeOccurrences<char>(GetCommandLineA(), ansi);
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).find(ansi) != std::string_view::npos) {
      std::memset(argv[i], 0, std::strlen(argv[i]));
    }
  }
}

void InitializeProcess() {
  // No message box for a drive without a medium: the call fails instead.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

}  // namespace ramifexor
