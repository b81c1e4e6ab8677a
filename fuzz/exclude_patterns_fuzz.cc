// The exclude-pattern matcher. The input is pattern lines, a NUL byte, then
// paths below the root, one a line (a trailing '/' makes a directory); the
// first byte chooses case folding. Beside running clean under the
// sanitizers: a refused line adds nothing; a plain name matches exactly that
// name at any depth; the exception "!P" as the last line takes back all that
// P matches and leaves the rest to the lines before it; when folding case,
// ASCII capitals in a path change nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/exclude_patterns.h"
#include "fuzz/fuzz_support.h"

namespace {

using ramifexor::EntryKind;
using ramifexor::ExcludePatterns;

struct Entry {
  std::string directory, name;
  EntryKind kind;
};

std::vector<std::string> Lines(std::string_view text, size_t most) {
  std::vector<std::string> lines;
  while (lines.size() < most) {
    const size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<Entry> Entries(std::string_view text) {
  std::vector<Entry> entries;
  for (std::string line : Lines(text, 12)) {
    EntryKind kind = EntryKind::kFile;
    if (!line.empty() && line.back() == '/') {
      kind = EntryKind::kDirectory;
      line.pop_back();
    }
    const size_t slash = line.rfind('/');
    Entry entry{slash == std::string::npos ? "" : line.substr(0, slash), line.substr(slash + 1), kind};
    if (!entry.name.empty()) entries.push_back(std::move(entry));
  }
  return entries;
}

// A line that is nothing but a name: no character with a meaning.
bool PlainName(std::string_view line) {
  if (line.empty() || line.front() == '#' || line.front() == '!') return false;
  if (line.back() == ' ' || line.back() == '\t' || line.back() == '\r') return false;
  return line.find_first_of("*?[\\/") == std::string_view::npos;
}

// Whether the line is a pattern rather than a comment or a blank line.
bool IsPattern(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const size_t last = line.find_last_not_of(" \t");
  return last != std::string_view::npos && line.front() != '#';
}

std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool ignore_case = data[0] & 1;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t split = input.find('\0');
  const std::vector<std::string> lines = Lines(input.substr(0, split), 40);
  const std::vector<Entry> entries =
      Entries(split == std::string_view::npos ? std::string_view() : input.substr(split + 1));

  ExcludePatterns all(ignore_case);
  std::vector<std::string> taken;
  for (const std::string& line : lines) {
    if (all.Add(line).empty()) taken.push_back(line);
  }
  // The same set without the refused lines.
  ExcludePatterns again(ignore_case);
  for (const std::string& line : taken) FUZZ_CHECK(again.Add(line).empty());
  for (const Entry& e : entries) {
    FUZZ_CHECK(all.Excludes(e.directory, e.name, e.kind) == again.Excludes(e.directory, e.name, e.kind));
    if (ignore_case) {
      FUZZ_CHECK(all.Excludes(e.directory, e.name, e.kind) ==
                 all.Excludes(AsciiLower(e.directory), AsciiLower(e.name), e.kind));
    }
  }

  for (const std::string& line : taken) {
    if (!PlainName(line)) continue;
    ExcludePatterns one(ignore_case);
    FUZZ_CHECK(one.Add(line).empty());
    for (const Entry& e : entries) {
      FUZZ_CHECK(one.Excludes(e.directory, line, e.kind));
      if (!ignore_case) FUZZ_CHECK(one.Excludes(e.directory, e.name, e.kind) == (e.name == line));
    }
  }

  // The last pattern taken back by the same pattern after '!'.
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    if (!IsPattern(*it)) continue;
    const std::string& last = *it;
    if (last.front() == '!') break;
    ExcludePatterns only(ignore_case), undone(ignore_case);
    FUZZ_CHECK(only.Add(last).empty());
    for (const std::string& line : taken) FUZZ_CHECK(undone.Add(line).empty());
    FUZZ_CHECK(undone.Add("!" + last).empty());
    for (const Entry& e : entries) {
      const bool expected = only.Excludes(e.directory, e.name, e.kind)
                                ? false
                                : all.Excludes(e.directory, e.name, e.kind);
      FUZZ_CHECK(undone.Excludes(e.directory, e.name, e.kind) == expected);
    }
    break;
  }
  return 0;
}
