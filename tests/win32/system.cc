// The test helpers that need the system, on Windows.
#include <windows.h>

#include <cstdint>
#include <stdexcept>

#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

// MultiByteToWideChar runs twice, first to count the characters and then to fill the string. It
// fails on a length of zero, so empty text returns early. The size is passed explicitly, so no
// terminator is counted or written.
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

// FILETIME counts 100-nanosecond ticks since 1601, time_t seconds since 1970.
constexpr int64_t kTicksPerSecond = 10000000;
// The 134774 days from 1601 to 1970, times 86400 seconds, times the ticks in a second.
constexpr int64_t kTicksBefore1970 = 116444736000000000;

// The 64-bit count is split into halves: for `when` 0 it is 0x019DB1DED53E8000, so the high half
// is 0x019DB1DE and the low half 0xD53E8000.
FILETIME ToFileTime(time_t when) {
  const uint64_t ticks = static_cast<uint64_t>(when * kTicksPerSecond + kTicksBefore1970);
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
int64_t Ticks(const FILETIME& time) {
  return static_cast<int64_t>(static_cast<uint64_t>(time.dwHighDateTime) << 32 |
                              time.dwLowDateTime);
}

// Describes a link itself, not its target. On false, `data` is not filled, so callers must check
// before reading it.
bool Attributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  return GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

// Owns one handle and closes it exactly once; a copy would close it twice. CreateFileW reports
// failure as INVALID_HANDLE_VALUE while other calls leave null, so both count as holding nothing.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  // The caller writes straight over the member, so use this only while no handle is held, or the
  // old one leaks.
  HANDLE* out() { return &handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  void Close() {
    if (valid()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

// One parameter as the C runtime's parser splits it back: quoted where it
// holds a blank or a quote or is empty, backslashes doubled only before a
// quote.
std::wstring Quoted(const std::wstring& parameter) {
  if (!parameter.empty() && parameter.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return parameter;
  }
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : parameter) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // The n backslashes before a quote become 2n, plus one to escape the quote itself: a\"b is
    // written as a\\\"b.
    if (c == L'"') backslashes = 2 * backslashes + 1;
    quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// The built program, which the build puts beside the test program.
std::wstring BinaryPath() {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    // A truncated path returns the full buffer size, so only a smaller length is complete;
    // otherwise the buffer grows from 260 to 520 and so on.
    if (length < self.size()) {
      self.resize(length);
      break;
    }
    self.resize(self.size() * 2);
  }
  return self.substr(0, self.find_last_of(L"\\/") + 1) + Wide(RAMIFEXOR_BINARY_NAME);
}

}  // namespace

void SetModified(const std::string& path, time_t when) {
  // Backup semantics are needed to open a directory, and the reparse flag opens a link rather than
  // its target. Asking only for attribute access also works on read-only files.
  Handle file(CreateFileW(Wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                          nullptr));
  const FILETIME time = ToFileTime(when);
  // The null leaves the creation time alone; last access and last write both become `when`.
  if (!file.valid() || !SetFileTime(file.get(), nullptr, &time, &time)) {
    throw std::runtime_error("SetFileTime failed on " + path);
  }
}

time_t Modified(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!Attributes(path, data)) return -1;
  // Division truncates toward zero: half a second before 1970 is -5000000 ticks, which gives 0
  // with a negative remainder and so becomes -1.
  const int64_t since_1970 = Ticks(data.ftLastWriteTime) - kTicksBefore1970;
  // Whole seconds, rounded down also before 1970.
  return static_cast<time_t>(since_1970 / kTicksPerSecond -
                             (since_1970 % kTicksPerSecond < 0 ? 1 : 0));
}

// Keeps the full 100-nanosecond time, so it tells apart changes that Modified rounds into the same
// second.
std::string EntryMetadata(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!Attributes(path, data)) return "";
  return std::to_string(data.dwFileAttributes) + " " + std::to_string(Ticks(data.ftLastWriteTime));
}

bool TryMakeLink(const std::string&, const std::string&) {
  // The standard library of MinGW takes a link for what it leads to: a tree
  // with links could be neither compared nor removed safely, and wine makes
  // none anyway. Tests with links run on POSIX.
  return false;
}

std::string WhyArchiveMarkStays() {
  return RunningUnderWine() ? WineCannotProve("it cannot clear the archive attribute") : "";
}

ProcessResult RunBinary(const std::vector<std::string>& parameters, const std::string& input,
                        const std::string& stdout_path, bool as_nobody,
                        unsigned long descriptor_limit) {
  ProcessResult result;
  if (as_nobody || descriptor_limit != 0) {
    ADD_FAILURE() << "another user and a descriptor limit exist on POSIX only";
    return result;
  }
  // CreateProcessW gets no separate program name below, so it takes the program from this first
  // quoted part.
  std::wstring command = Quoted(BinaryPath());
  for (const std::string& parameter : parameters) command += L" " + Quoted(Wide(parameter));

  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle in_read, in_write, out_read, out_write;
  // Both ends are created inheritable, then the parent's end is taken back. A child holding the
  // write end of its own input would never see that input end.
  if (!CreatePipe(in_read.out(), in_write.out(), &inherited, 0) ||
      !SetHandleInformation(in_write.get(), HANDLE_FLAG_INHERIT, 0)) {
    ADD_FAILURE() << "no pipe for standard input";
    return result;
  }
  // With a file as output, `out_read` stays invalid, the read loop is skipped and `result.output`
  // gets nothing.
  if (stdout_path.empty()) {
    if (!CreatePipe(out_read.out(), out_write.out(), &inherited, 0) ||
        !SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0)) {
      ADD_FAILURE() << "no pipe for standard output";
      return result;
    }
  } else {
    *out_write.out() = CreateFileW(Wide(stdout_path).c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!out_write.valid()) {
      ADD_FAILURE() << "cannot create " << stdout_path;
      return result;
    }
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read.get();
  startup.hStdOutput = out_write.get();
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  // CreateProcessW may modify the command line, so it needs a writable buffer.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    ADD_FAILURE() << "cannot start the program: error " << GetLastError();
    return result;
  }
  Handle child(process.hProcess);
  CloseHandle(process.hThread);
  // Only the child holds these ends now: its end of input and of output
  // come when it closes them.
  in_read.Close();
  out_write.Close();

  // The input is small enough for the pipe's buffer, so writing it all
  // before reading cannot stall either side.
  DWORD written = 0;
  if (!input.empty()) {
    ::WriteFile(in_write.get(), input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  }
  in_write.Close();
  if (out_read.valid()) {
    char buffer[65536];
    DWORD got = 0;
    // Once the child's end is closed and the pipe is drained, ReadFile fails, which ends the loop.
    while (::ReadFile(out_read.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
      result.output.append(buffer, got);
    }
  }
  // Waiting comes after reading: a child blocked on a full output pipe would never exit.
  WaitForSingleObject(child.get(), INFINITE);
  DWORD code = 0;
  if (GetExitCodeProcess(child.get(), &code)) result.exit_code = static_cast<int>(code);
  return result;
}

// Tests for the Administrators group. Only an enabled membership counts, so an administrator's
// process that is not elevated gets false.
bool IsRoot() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                0, 0, 0, 0, 0, &administrators)) {
    return false;
  }
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
  FreeSid(administrators);
  return member != FALSE;
}

// Wine's ntdll exports this function and Windows' own does not. GetModuleHandleW takes no
// reference, so nothing is released.
bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace ramifexor::testing
