#include "app/exclude_setup.h"

#include <string>
#include <string_view>

#include "base/failure_report.h"
#include "base/messages.h"
#include "platform/file.h"
#include "platform/path.h"

namespace ramifexor {
namespace {

// A pattern file larger than this is no list anybody wrote: reading on
// would only fill memory (a device that never ends, a wrong file).
constexpr uint64_t kLargestPatternFile = 16 << 20;

// Reads the file at `path` into `text`; empty, or why it cannot be read.
std::string ReadPatternFile(FileSystem& files, const std::string& path, std::string& text) {
  const std::string full = files.FullPath(path);
  const std::string name = full.substr(DirectoryPart(full).size());
  if (name.empty()) return ReasonOf(files, Status::Error(ErrorKind::kIsADirectory));
  Directory dir;
  if (Status opened = files.OpenDirectory(ParentPath(full), dir); !opened.ok()) {
    return ReasonOf(files, opened);
  }
  FileHandle handle = kNoFile;
  FileState state;
  if (Status opened = files.OpenForReading(dir, name, LinkMode::kFollow, handle, state);
      !opened.ok()) {
    return ReasonOf(files, opened);
  }
  OwnedFile file(files, handle);
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    uint32_t got = 0;
    if (Status read = files.Read(file.get(), buffer.data(), static_cast<uint32_t>(buffer.size()),
                                 got);
        !read.ok()) {
      return ReasonOf(files, read);
    }
    if (got == 0) return std::string();
    if (text.size() + got > kLargestPatternFile) return "larger than 16 MiB";
    text.append(buffer.data(), got);
  }
}

void WritePatternInvalid(Output& out, std::string_view pattern) {
  out.Write("\r\n" + Text(Message::kExcludePatternInvalid, {pattern}) + "\r\n");
}

// Adds the lines of `text`, read from `path`; false after saying which one
// is no pattern.
bool AddLines(Output& out, const std::string& path, std::string_view text, ExcludeRules& rules) {
  // Editors on Windows may begin a UTF-8 file with a byte order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (const std::string why = rules.Add(line); !why.empty()) {
      std::string_view shown = line;
      if (shown.ends_with('\r')) shown.remove_suffix(1);
      WritePatternInvalid(out, shown);
      out.WriteError(FailureLine("line " + std::to_string(number) + " of", path, why));
      return false;
    }
  }
  return true;
}

}  // namespace

bool CompileExcludes(FileSystem& files, Output& out, const std::vector<ExcludeSource>& sources,
                     ExcludeRules& rules) {
  for (const ExcludeSource& source : sources) {
    if (source.kind == ExcludeSource::Kind::kPattern) {
      if (const std::string why = rules.Add(source.text); !why.empty()) {
        WritePatternInvalid(out, source.text);
        out.WriteError(FailureLine("exclude pattern \"" + VisibleText(source.text) + "\": " + why));
        return false;
      }
      continue;
    }
    std::string text;
    if (const std::string why = ReadPatternFile(files, source.text, text); !why.empty()) {
      out.Write("\r\n" + Text(Message::kExcludeFileUnreadable, {source.text}) + "\r\n");
      out.WriteError(FailureLine("cannot read exclude file", source.text, why));
      return false;
    }
    if (!AddLines(out, source.text, text, rules)) return false;
  }
  return true;
}

}  // namespace ramifexor
