// The exclude-pattern matcher. The input is pattern lines, a NUL byte, then
// paths below the root, one a line (a trailing '/' makes a directory); the
// first byte chooses case folding. Beside running clean under the
// sanitizers: a refused line adds nothing; a plain name matches exactly that
// name at any depth; the exception "!P" as the last line takes back all that
// P matches and leaves the rest to the lines before it; when folding case,
// ASCII capitals in a path change nothing; and on ASCII input every answer
// is the one of a plain reference matcher written from the rules alone,
// without indexes or shortcuts.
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

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// ---- The reference: ASCII only, dynamic programming over plain tokens. ----

struct RefToken {
  enum Kind { kChar, kAny, kStar, kSet } kind;
  char c = 0;
  bool negated = false;
  std::vector<std::pair<char, char>> ranges = {};
};

struct RefPattern {
  bool negated = false, directories_only = false, anchored = false;
  std::vector<std::vector<RefToken>> parts;  // an empty part stands for "**"
};

// Tokens of one part; false where the part cannot be a pattern.
bool RefPart(std::string_view text, std::vector<RefToken>& tokens) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '*') {
      tokens.push_back({RefToken::kStar});
    } else if (c == '?') {
      tokens.push_back({RefToken::kAny});
    } else if (c == '\\') {
      tokens.push_back({RefToken::kChar, text[++i]});
    } else if (c != '[') {
      tokens.push_back({RefToken::kChar, c});
    } else {
      RefToken set{RefToken::kSet};
      ++i;
      if (i < text.size() && (text[i] == '!' || text[i] == '^')) set.negated = true, ++i;
      const size_t first = i;
      for (;; ++i) {
        if (i >= text.size()) return false;
        if (text[i] == ']' && i > first) break;
        if (text[i] == '[' && i + 1 < text.size() && text[i + 1] == ':') return false;
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        const char lo = text[i];
        char hi = lo;
        if (i + 2 < text.size() && text[i + 1] == '-' && text[i + 2] != ']') {
          i += 2;
          if (text[i] == '\\' && i + 1 < text.size()) ++i;
          hi = text[i];
          if (static_cast<unsigned char>(hi) < static_cast<unsigned char>(lo)) return false;
        }
        set.ranges.emplace_back(lo, hi);
      }
      tokens.push_back(std::move(set));
    }
  }
  return true;
}

// The pattern of a line: false when refused, `pattern` empty of parts when
// the line is a comment or blank.
bool RefLine(std::string_view line, RefPattern& pattern) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto quoted_last = [](std::string_view t) {
    size_t n = 0;
    while (n + 1 < t.size() && t[t.size() - 2 - n] == '\\') ++n;
    return n % 2 == 1;
  };
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t') && !quoted_last(line))
    line.remove_suffix(1);
  if (line.empty() || line.front() == '#') return true;
  size_t backslashes = 0;
  while (backslashes < line.size() && line[line.size() - 1 - backslashes] == '\\') ++backslashes;
  if (backslashes % 2 == 1) return false;
  if (line.front() == '!') pattern.negated = true, line.remove_prefix(1);
  if (line.empty()) return false;
  if (line.back() == '/' && !quoted_last(line)) pattern.directories_only = true, line.remove_suffix(1);
  if (!line.empty() && line.front() == '/') pattern.anchored = true, line.remove_prefix(1);
  if (line.empty()) return false;
  std::vector<std::string_view> texts;
  size_t start = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == '/') {
      texts.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  texts.push_back(line.substr(start));
  std::vector<std::string_view> parts;
  for (std::string_view t : texts) {
    if (t.empty()) return false;
    if (t == "**" && !parts.empty() && parts.back() == "**") continue;
    parts.push_back(t);
  }
  if (parts.size() > 1) pattern.anchored = true;
  if (parts.size() == 2 && parts[0] == "**") pattern.anchored = false, parts.erase(parts.begin());
  for (std::string_view t : parts) {
    std::vector<RefToken> tokens;
    if (!(pattern.anchored && t == "**") && !RefPart(t, tokens)) return false;
    if (pattern.anchored && t == "**") tokens.clear();
    else if (tokens.empty()) return false;
    pattern.parts.push_back(std::move(tokens));
  }
  return true;
}

bool RefChar(const RefToken& token, char c, bool ignore_case) {
  switch (token.kind) {
    case RefToken::kChar: return ignore_case ? Lower(token.c) == Lower(c) : token.c == c;
    case RefToken::kAny: return true;
    case RefToken::kStar: return false;
    case RefToken::kSet: break;
  }
  const auto in = [&](char x) {
    for (const auto& [lo, hi] : token.ranges)
      if (static_cast<unsigned char>(x) >= static_cast<unsigned char>(lo) &&
          static_cast<unsigned char>(x) <= static_cast<unsigned char>(hi))
        return true;
    return false;
  };
  bool held = in(c);
  if (ignore_case && !held) {
    const char lower = Lower(c);
    const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 32) : lower;
    held = in(lower) || in(upper);
  }
  return held != token.negated;
}

bool RefGlob(const std::vector<RefToken>& tokens, std::string_view text, bool ignore_case) {
  // can[t][i]: tokens from t on match text from i on.
  std::vector<std::vector<char>> can(tokens.size() + 1, std::vector<char>(text.size() + 1, 0));
  can[tokens.size()][text.size()] = 1;
  for (size_t t = tokens.size(); t-- > 0;) {
    for (size_t i = text.size() + 1; i-- > 0;) {
      if (tokens[t].kind == RefToken::kStar) {
        can[t][i] = can[t + 1][i] || (i < text.size() && can[t][i + 1]);
      } else {
        can[t][i] = i < text.size() && RefChar(tokens[t], text[i], ignore_case) && can[t + 1][i + 1];
      }
    }
  }
  return can[0][0];
}

bool RefMatches(const RefPattern& pattern, const Entry& e, bool ignore_case) {
  if (pattern.directories_only && e.kind != EntryKind::kDirectory) return false;
  if (!pattern.anchored) return RefGlob(pattern.parts[0], e.name, ignore_case);
  std::vector<std::string_view> path;
  std::string_view rest = e.directory;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    path.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  path.push_back(e.name);
  const auto& parts = pattern.parts;
  // can[p][i]: parts from p on match path parts from i on. A trailing "**"
  // needs at least one part.
  std::vector<std::vector<char>> can(parts.size() + 1, std::vector<char>(path.size() + 1, 0));
  can[parts.size()][path.size()] = 1;
  for (size_t p = parts.size(); p-- > 0;) {
    for (size_t i = path.size() + 1; i-- > 0;) {
      if (parts[p].empty()) {
        const bool last = p + 1 == parts.size();
        can[p][i] = (!last && can[p + 1][i]) ||
                    (i < path.size() && (can[p][i + 1] || (last && i + 1 == path.size())));
      } else {
        can[p][i] = i < path.size() && RefGlob(parts[p], path[i], ignore_case) && can[p + 1][i + 1];
      }
    }
  }
  return can[0][0];
}

bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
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

  // The reference, on ASCII input with well-formed directories.
  bool ascii = true;
  for (const std::string& line : lines) ascii = ascii && IsAscii(line);
  for (const Entry& e : entries) {
    ascii = ascii && IsAscii(e.directory) && IsAscii(e.name);
    ascii = ascii && e.directory.find("//") == std::string::npos && !e.directory.starts_with("/") &&
            !e.directory.ends_with("/");
  }
  if (ascii) {
    std::vector<RefPattern> reference;
    for (const std::string& line : lines) {
      RefPattern pattern;
      const bool accepted = RefLine(line, pattern);
      FUZZ_CHECK(accepted == ExcludePatterns().Add(line).empty());
      if (accepted && !pattern.parts.empty()) reference.push_back(std::move(pattern));
    }
    for (const Entry& e : entries) {
      bool excluded = false;
      for (const RefPattern& pattern : reference)
        if (RefMatches(pattern, e, ignore_case)) excluded = !pattern.negated;
      FUZZ_CHECK(all.Excludes(e.directory, e.name, e.kind) == excluded);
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
