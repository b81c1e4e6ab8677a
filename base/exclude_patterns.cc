#include "base/exclude_patterns.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/utf8.h"

namespace ramifexor {
namespace {

// ---- Characters -----------------------------------------------------------

// A byte that is not part of a valid UTF-8 sequence is a character of its
// own, outside Unicode so that it only ever equals the same byte.
constexpr uint32_t kStrayByte = 0x110000;

struct Decoded {
  uint32_t code;
  size_t length;
};

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The character at `at` (< text.size()); never reads past the end, and
// refuses overlong forms, surrogates and values above U+10FFFF, so that
// every text is cut into characters one way only.
Decoded DecodeAt(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  const Decoded stray{kStrayByte + lead, 1};
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  uint32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return stray;
  }
  if (text.size() - at < length) return stray;
  if (byte(1) < low || byte(1) > high) return stray;
  for (size_t i = 1; i < length; ++i) {
    if (!IsContinuation(byte(i))) return stray;
    code = code << 6 | (byte(i) & 0x3F);
  }
  return {code, length};
}

// One rule of the case folding: the letters lo..hi map to letter + delta;
// with `alternate` only every second one, starting at lo (the pairs of
// capital and small letters side by side).
struct FoldRule {
  uint32_t lo, hi;
  int32_t delta;
  bool alternate;
};

// Every rule maps a two-byte letter to a two-byte letter and no letter that
// is the result of a rule is mapped again: folding keeps the length of every
// character in bytes, never turns a non-ASCII character into an ASCII one,
// and folding twice changes nothing. The matcher relies on all three.
constexpr FoldRule kFoldRules[] = {
    {0x00C0, 0x00D6, 32, false}, {0x00D8, 0x00DE, 32, false},  // Latin-1
    {0x0100, 0x012F, 1, true},   {0x0132, 0x0137, 1, true},    // Latin Extended-A
    {0x0139, 0x0148, 1, true},   {0x014A, 0x0177, 1, true},
    {0x0178, 0x0178, -121, false}, {0x0179, 0x017E, 1, true},
    {0x0386, 0x0386, 38, false}, {0x0388, 0x038A, 37, false},  // Greek
    {0x038C, 0x038C, 64, false}, {0x038E, 0x038F, 63, false},
    {0x0391, 0x03A1, 32, false}, {0x03A3, 0x03AB, 32, false},
    {0x03C2, 0x03C2, 1, false},
    {0x0400, 0x040F, 80, false}, {0x0410, 0x042F, 32, false},  // Cyrillic
    {0x0460, 0x0481, 1, true},   {0x048A, 0x04BF, 1, true},
    {0x04C0, 0x04C0, 15, false}, {0x04C1, 0x04CE, 1, true},
    {0x04D0, 0x052F, 1, true},
};

bool RuleTakes(const FoldRule& rule, uint32_t code) {
  return code >= rule.lo && code <= rule.hi && (!rule.alternate || (code - rule.lo) % 2 == 0);
}

uint32_t Fold(uint32_t code) {
  if (code < 0x80) return code >= 'A' && code <= 'Z' ? code + 32 : code;
  if (code < 0xC0 || code > 0x052F) return code;
  for (const FoldRule& rule : kFoldRules)
    if (RuleTakes(rule, code)) return static_cast<uint32_t>(static_cast<int32_t>(code) + rule.delta);
  return code;
}

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Whether `text` and `folded` (already folded) are the same characters
// once `text` is folded too. Both are cut into characters the same way.
bool FoldedEqual(std::string_view text, std::string_view folded, bool ignore_case) {
  if (!ignore_case) return text == folded;
  if (text.size() != folded.size()) return false;
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      if (FoldAscii(text[i]) != folded[i]) return false;
      ++i;
      continue;
    }
    const Decoded a = DecodeAt(text, i);
    const Decoded b = DecodeAt(folded, i);
    if (a.length != b.length || Fold(a.code) != b.code) return false;
    i += a.length;
  }
  return true;
}

// FNV-1a over the folded bytes: since folding keeps every character's
// length, the folded bytes can be hashed as they are made.
uint64_t HashFolded(std::string_view text, bool ignore_case) {
  uint64_t hash = 14695981039346656037ull;
  const auto add = [&](unsigned char byte) { hash = (hash ^ byte) * 1099511628211ull; };
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (!ignore_case || lead < 0x80) {
      add(ignore_case ? static_cast<unsigned char>(FoldAscii(text[i])) : lead);
      ++i;
      continue;
    }
    const Decoded d = DecodeAt(text, i);
    const uint32_t code = Fold(d.code);
    if (d.length == 2) {  // the only length folding changes the value of
      add(static_cast<unsigned char>(0xC0 | code >> 6));
      add(static_cast<unsigned char>(0x80 | (code & 0x3F)));
    } else {
      for (size_t k = 0; k < d.length; ++k) add(static_cast<unsigned char>(text[i + k]));
    }
    i += d.length;
  }
  return hash;
}

// The UTF-8 text of a character DecodeAt gave (a stray byte as itself).
void AppendCharacter(std::string& out, uint32_t code) {
  if (code >= kStrayByte) {
    out += static_cast<char>(code - kStrayByte);
  } else {
    AppendUtf8(static_cast<char32_t>(code), out);
  }
}

// ---- Compiled form --------------------------------------------------------

enum class TokenKind : uint8_t { kLiteral, kAny, kStar, kSet };

struct Token {
  TokenKind kind;
  uint32_t code = 0;  // kLiteral: the folded character; kSet: the set's index
};

struct CharSet {
  bool negated = false;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;  // as written, not folded
};

// How one part of a path is matched, the common shapes without the token
// loop.
enum class Shape : uint8_t { kLiteral, kSuffix, kTokens };

struct Segment {
  bool any_directories = false;  // "**": any number of whole parts
  Shape shape = Shape::kTokens;
  std::string literal;  // kLiteral: the folded part; kSuffix: what follows the '*'
  std::vector<Token> tokens;
  // kTokens: the literal text every match begins and ends with, to refuse
  // most names before the token loop.
  std::string head, tail;
};

// A set of byte values, for the first and the last byte a name may have.
class ByteSet {
 public:
  static ByteSet All() {
    ByteSet set;
    set.bits_.fill(~uint64_t{0});
    return set;
  }
  void Add(unsigned char byte) { bits_[byte >> 6] |= uint64_t{1} << (byte & 63); }
  bool Has(unsigned char byte) const { return bits_[byte >> 6] >> (byte & 63) & 1; }

 private:
  std::array<uint64_t, 4> bits_{};
};

struct Pattern {
  // The bytes a name this pattern matches may begin and end with: a test
  // of two bits before any other work.
  ByteSet first_bytes = ByteSet::All();
  ByteSet last_bytes = ByteSet::All();
  bool negated = false;
  bool directories_only = false;
  bool anchored = false;
  bool fixed_depth = true;  // no "**": matches paths of segments.size() parts only
  std::string ascii_prefix;  // folded ASCII text every matching path begins with
  // A part of a directory that every matching path passes through: the
  // first literal part before the last part of the pattern, if any. (A
  // trailing "**" always follows a part of its own, so that such a literal
  // part never takes the entry's name.)
  size_t required_directory = SIZE_MAX;  // an index into segments
  std::vector<Segment> segments;
};

// Pattern numbers by a folded key: a name, an extension, a first directory.
// Open addressing in a power-of-two table: a lookup is a hash, a mask and
// mostly one comparison.
class KeyIndex {
 public:
  void Add(std::string key, uint32_t pattern, bool ignore_case) {
    const uint64_t hash = HashFolded(key, ignore_case);
    if (const Entry* found = Find(hash, key, false)) {
      const_cast<Entry*>(found)->patterns.push_back(pattern);
      return;
    }
    entries_.push_back({hash, std::move(key), {pattern}});
    if (slots_.size() < 2 * entries_.size()) {
      size_t size = 16;
      while (size < 4 * entries_.size()) size *= 2;  // a power of two: masks index it
      Rehash(size);
    } else {
      Place(entries_.size() - 1);
    }
  }
  // The pattern numbers for `text`, in the order added; null when none.
  const std::vector<uint32_t>* Find(std::string_view text, bool ignore_case) const {
    if (entries_.empty()) return nullptr;
    const Entry* found = Find(HashFolded(text, ignore_case), text, ignore_case);
    return found == nullptr ? nullptr : &found->patterns;
  }

 private:
  struct Entry {
    uint64_t hash;
    std::string key;
    std::vector<uint32_t> patterns;
  };
  static constexpr uint32_t kEmpty = UINT32_MAX;

  const Entry* Find(uint64_t hash, std::string_view text, bool ignore_case) const {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask; slots_[i] != kEmpty; i = (i + 1) & mask) {
      const Entry& entry = entries_[slots_[i]];
      if (entry.hash == hash && FoldedEqual(text, entry.key, ignore_case)) return &entry;
    }
    return nullptr;
  }
  void Place(size_t entry) {
    const size_t mask = slots_.size() - 1;
    size_t i = entries_[entry].hash & mask;
    while (slots_[i] != kEmpty) i = (i + 1) & mask;
    slots_[i] = static_cast<uint32_t>(entry);
  }
  void Rehash(size_t size) {
    slots_.assign(size, kEmpty);
    for (size_t e = 0; e < entries_.size(); ++e) Place(e);
  }

  std::vector<Entry> entries_;
  std::vector<uint32_t> slots_;  // indexes into entries_, kEmpty where none
};

// ---- Parsing --------------------------------------------------------------

// The pattern text of a line: the CR of a CR LF line and unquoted trailing
// blanks dropped.
std::string_view TrimLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
    size_t backslashes = 0;
    while (backslashes + 1 < line.size() && line[line.size() - 2 - backslashes] == '\\')
      ++backslashes;
    if (backslashes % 2 == 1) break;  // quoted: part of the name
    line.remove_suffix(1);
  }
  return line;
}

bool EndsInLoneBackslash(std::string_view text) {
  size_t backslashes = 0;
  while (backslashes < text.size() && text[text.size() - 1 - backslashes] == '\\') ++backslashes;
  return backslashes % 2 == 1;
}

// The parts of a pattern between unquoted '/'.
std::vector<std::string_view> SplitParts(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '/') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(text.substr(start));
  return parts;
}

class SegmentParser {
 public:
  SegmentParser(std::string_view text, bool ignore_case, std::vector<CharSet>& sets)
      : text_(text), ignore_case_(ignore_case), sets_(sets) {}

  // Empty on success, else why the part cannot be a pattern.
  std::string Parse(Segment& segment) {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '*') {
        ++at_;
        if (segment.tokens.empty() || segment.tokens.back().kind != TokenKind::kStar)
          segment.tokens.push_back({TokenKind::kStar});
      } else if (c == '?') {
        ++at_;
        segment.tokens.push_back({TokenKind::kAny});
      } else if (c == '[') {
        std::string error = ParseSet(segment);
        if (!error.empty()) return error;
      } else {
        if (c == '\\') ++at_;  // never the last byte: refused before
        const uint32_t code = Next();
        segment.tokens.push_back({TokenKind::kLiteral, ignore_case_ ? Fold(code) : code});
      }
    }
    return {};
  }

 private:
  uint32_t Next() {
    const Decoded d = DecodeAt(text_, at_);
    at_ += d.length;
    return d.code;
  }

  std::string ParseSet(Segment& segment) {
    const size_t open = at_++;
    CharSet set;
    if (at_ < text_.size() && (text_[at_] == '!' || text_[at_] == '^')) {
      set.negated = true;
      ++at_;
    }
    const size_t first = at_;
    for (;;) {
      if (at_ >= text_.size()) return "the '[' at column " + std::to_string(open + 1) + " is never closed";
      if (text_[at_] == ']' && at_ > first) break;
      if (text_[at_] == '[' && at_ + 1 < text_.size() && text_[at_ + 1] == ':')
        return "character classes such as [:digit:] are not supported; quote the '[' as \\[ for a literal one";
      const uint32_t lo = SetCharacter();
      uint32_t hi = lo;
      if (at_ + 1 < text_.size() && text_[at_] == '-' && text_[at_ + 1] != ']') {
        ++at_;
        hi = SetCharacter();
        if (hi < lo) return "the range in the '[' at column " + std::to_string(open + 1) + " runs backwards";
      }
      set.ranges.emplace_back(lo, hi);
    }
    ++at_;
    segment.tokens.push_back({TokenKind::kSet, static_cast<uint32_t>(sets_.size())});
    sets_.push_back(std::move(set));
    return {};
  }

  // One character of a set; `\` quotes it. The caller has checked that one
  // is there.
  uint32_t SetCharacter() {
    if (text_[at_] == '\\' && at_ + 1 < text_.size()) ++at_;
    return Next();
  }

  std::string_view text_;
  bool ignore_case_;
  std::vector<CharSet>& sets_;
  size_t at_ = 0;
};

// The fast shape of a part, and for anchored patterns the ASCII text before
// its first wildcard.
void ClassifySegment(Segment& segment) {
  const std::vector<Token>& tokens = segment.tokens;
  const auto literal_from = [&](size_t begin, std::string& out) {
    for (size_t i = begin; i < tokens.size(); ++i) {
      if (tokens[i].kind != TokenKind::kLiteral) return false;
      AppendCharacter(out, tokens[i].code);
    }
    return true;
  };
  std::string text;
  if (literal_from(0, text)) {
    segment.shape = Shape::kLiteral;
    segment.literal = std::move(text);
    return;
  }
  text.clear();
  // "*" + literal, with the literal beginning where a character begins in
  // any name: at an ASCII character or a lead byte.
  if (tokens.size() >= 2 && tokens[0].kind == TokenKind::kStar && literal_from(1, text) &&
      !IsContinuation(static_cast<unsigned char>(text[0]))) {
    segment.shape = Shape::kSuffix;
    segment.literal = std::move(text);
    return;
  }
  for (size_t i = 0; i < tokens.size() && tokens[i].kind == TokenKind::kLiteral; ++i)
    AppendCharacter(segment.head, tokens[i].code);
  size_t first = tokens.size();
  while (first > 0 && tokens[first - 1].kind == TokenKind::kLiteral) --first;
  literal_from(first, segment.tail);
  // Compared at the end of a name, the tail must begin where a character
  // begins in every name.
  if (!segment.tail.empty() && IsContinuation(static_cast<unsigned char>(segment.tail[0])))
    segment.tail.clear();
}

// The bytes a text the part matches may begin (or end) with, as far as its
// first (or last) token tells; all bytes where it does not tell cheaply.
ByteSet EdgeBytes(const Segment& segment, const std::vector<CharSet>& sets, bool first, bool ignore_case) {
  if (segment.tokens.empty()) return ByteSet::All();
  const Token& token = first ? segment.tokens.front() : segment.tokens.back();
  ByteSet bytes;
  const auto add_ascii = [&](uint32_t c) {
    bytes.Add(static_cast<unsigned char>(c));
    if (ignore_case && c >= 'a' && c <= 'z') bytes.Add(static_cast<unsigned char>(c - 32));
    if (ignore_case && c >= 'A' && c <= 'Z') bytes.Add(static_cast<unsigned char>(c + 32));
  };
  if (token.kind == TokenKind::kLiteral && token.code < 0x80) {
    add_ascii(token.code);
    return bytes;
  }
  if (token.kind == TokenKind::kSet && !sets[token.code].negated) {
    for (const auto& [lo, hi] : sets[token.code].ranges) {
      if (hi >= 0x80) return ByteSet::All();
      for (uint32_t c = lo; c <= hi; ++c) add_ascii(c);
    }
    return bytes;
  }
  return ByteSet::All();
}

std::string AsciiPrefix(const std::vector<Segment>& segments) {
  std::string prefix;
  for (size_t s = 0; s < segments.size(); ++s) {
    if (s > 0) prefix += '/';
    if (segments[s].any_directories) return prefix;
    for (const Token& token : segments[s].tokens) {
      if (token.kind != TokenKind::kLiteral || token.code >= 0x80) return prefix;
      prefix += static_cast<char>(token.code);
    }
  }
  return prefix;
}

// ---- Matching -------------------------------------------------------------

// Whether one of the parts of `directory` is `literal` (folded).
bool HasPart(std::string_view directory, std::string_view literal, bool ignore_case) {
  while (!directory.empty()) {
    const size_t slash = directory.find('/');
    if (FoldedEqual(directory.substr(0, slash), literal, ignore_case)) return true;
    if (slash == std::string_view::npos) break;
    directory.remove_prefix(slash + 1);
  }
  return false;
}

bool SetHolds(const CharSet& set, uint32_t code, bool ignore_case) {
  const auto in_ranges = [&](uint32_t c) {
    for (const auto& [lo, hi] : set.ranges)
      if (c >= lo && c <= hi) return true;
    return false;
  };
  bool held = in_ranges(code);
  if (!held && ignore_case) {
    // Every letter of the character's case class: its small form and the
    // capitals that fold to it.
    const uint32_t folded = Fold(code);
    held = in_ranges(folded);
    if (!held && folded >= 'a' && folded <= 'z') held = in_ranges(folded - 32);
    for (const FoldRule& rule : kFoldRules) {
      if (held) break;
      const uint32_t capital = static_cast<uint32_t>(static_cast<int32_t>(folded) - rule.delta);
      if (RuleTakes(rule, capital)) held = in_ranges(capital);
    }
  }
  return held != set.negated;
}

// One part of a path against the tokens of a part of a pattern: '*' by
// backtracking to the last star only, which suffices as every other token
// takes exactly one character.
bool MatchTokens(const std::vector<Token>& tokens, const std::vector<CharSet>& sets,
                 std::string_view text, bool ignore_case) {
  size_t t = 0, at = 0;
  size_t star_token = SIZE_MAX, star_at = 0;
  while (at < text.size()) {
    if (t < tokens.size()) {
      const Token& token = tokens[t];
      if (token.kind == TokenKind::kStar) {
        star_token = ++t;
        star_at = at;
        continue;
      }
      const auto lead = static_cast<unsigned char>(text[at]);
      const Decoded d = lead < 0x80 ? Decoded{lead, 1} : DecodeAt(text, at);
      bool taken = false;
      switch (token.kind) {
        case TokenKind::kLiteral: taken = (ignore_case ? Fold(d.code) : d.code) == token.code; break;
        case TokenKind::kAny: taken = true; break;
        case TokenKind::kSet: taken = SetHolds(sets[token.code], d.code, ignore_case); break;
        case TokenKind::kStar: break;
      }
      if (taken) {
        ++t;
        at += d.length;
        continue;
      }
    }
    if (star_token == SIZE_MAX) return false;
    star_at += DecodeAt(text, star_at).length;  // the star takes one more character
    // Before an ASCII literal, straight on to where the text has it: the
    // ASCII bytes of UTF-8 are whole characters.
    if (star_token < tokens.size() && tokens[star_token].kind == TokenKind::kLiteral &&
        tokens[star_token].code < 0x80) {
      const char wanted = static_cast<char>(tokens[star_token].code);
      while (star_at < text.size() && (ignore_case ? FoldAscii(text[star_at]) : text[star_at]) != wanted)
        ++star_at;
      if (star_at == text.size()) return false;
    }
    at = star_at;
    t = star_token;
  }
  while (t < tokens.size() && tokens[t].kind == TokenKind::kStar) ++t;
  return t == tokens.size();
}

bool MatchSegment(const Segment& segment, const std::vector<CharSet>& sets, std::string_view text,
                  bool ignore_case) {
  switch (segment.shape) {
    case Shape::kLiteral: return FoldedEqual(text, segment.literal, ignore_case);
    case Shape::kSuffix:
      return text.size() >= segment.literal.size() &&
             FoldedEqual(text.substr(text.size() - segment.literal.size()), segment.literal, ignore_case);
    case Shape::kTokens: break;
  }
  const std::string& head = segment.head;
  const std::string& tail = segment.tail;
  if (text.size() < head.size() || !FoldedEqual(text.substr(0, head.size()), head, ignore_case))
    return false;
  if (text.size() < tail.size() ||
      !FoldedEqual(text.substr(text.size() - tail.size()), tail, ignore_case))
    return false;
  return MatchTokens(segment.tokens, sets, text, ignore_case);
}

// The path of an entry below the root, `directory` + '/' + `name`, walked
// part by part without joining it. A position is an offset into that joined
// text; End() is past the name.
class EntryPath {
 public:
  EntryPath(std::string_view directory, std::string_view name) : directory_(directory), name_(name) {}

  size_t NamePosition() const { return directory_.empty() ? 0 : directory_.size() + 1; }
  size_t End() const { return NamePosition() + 1; }
  // The part at `position` (< End()) and the position after it.
  std::string_view PartAt(size_t position, size_t& next) const {
    if (position >= NamePosition()) {
      next = End();
      return name_;
    }
    size_t end = directory_.find('/', position);
    if (end == std::string_view::npos) end = directory_.size();
    next = end + 1;
    return directory_.substr(position, end - position);
  }
  size_t Parts() const {
    if (directory_.empty()) return 1;
    return static_cast<size_t>(std::count(directory_.begin(), directory_.end(), '/')) + 2;
  }
  // Whether the joined path begins with `prefix` (folded ASCII).
  bool BeginsWith(std::string_view prefix, bool ignore_case) const {
    const size_t base = NamePosition();
    if (prefix.size() > base + name_.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      char c;
      if (i < base) {
        c = i < directory_.size() ? directory_[i] : '/';
      } else {
        c = name_[i - base];
      }
      if ((ignore_case ? FoldAscii(c) : c) != prefix[i]) return false;
    }
    return true;
  }

 private:
  std::string_view directory_;
  std::string_view name_;
};

// The parts of an anchored pattern against the parts of the path: "**" by
// backtracking to the last one only, as '*' within a part.
bool MatchAnchored(const Pattern& pattern, const std::vector<CharSet>& sets, const EntryPath& path,
                   bool ignore_case) {
  const std::vector<Segment>& segments = pattern.segments;
  size_t s = 0, at = 0;
  size_t star_segment = SIZE_MAX, star_at = 0;
  while (at < path.End()) {
    if (s < segments.size()) {
      if (segments[s].any_directories) {
        star_segment = ++s;
        star_at = at;
        continue;
      }
      size_t next = 0;
      if (MatchSegment(segments[s], sets, path.PartAt(at, next), ignore_case)) {
        ++s;
        at = next;
        continue;
      }
    }
    if (star_segment == SIZE_MAX) return false;
    path.PartAt(star_at, star_at);  // "**" takes one more part
    at = star_at;
    s = star_segment;
  }
  while (s < segments.size() && segments[s].any_directories) ++s;
  return s == segments.size();
}

}  // namespace

struct ExcludePatterns::Compiled {
  bool ignore_case = false;
  std::vector<Pattern> patterns;
  std::vector<CharSet> sets;
  KeyIndex names;        // by the literal last part
  KeyIndex extensions;   // by the text after the last '.' of a "*..." last part
  KeyIndex first_parts;  // anchored, by a literal first part
  std::vector<uint32_t> others;  // the rest, in the order added

  std::string Compile(std::string_view text, Pattern& pattern);
  void Index(uint32_t number);
  // The highest pattern number in `numbers` above `best` that matches.
  int64_t LastMatch(const std::vector<uint32_t>& numbers, int64_t best, std::string_view directory,
                    std::string_view name, EntryKind kind) const;
  bool Matches(const Pattern& pattern, std::string_view directory, std::string_view name,
               EntryKind kind) const;
};

// Whether the last character of `text` is quoted by a '\' before it.
bool LastIsQuoted(std::string_view text) {
  return text.size() >= 2 && EndsInLoneBackslash(text.substr(0, text.size() - 1));
}

std::string ExcludePatterns::Compiled::Compile(std::string_view text, Pattern& pattern) {
  if (EndsInLoneBackslash(text)) return "a lone '\\' at its end quotes nothing";
  if (text.front() == '!') {
    pattern.negated = true;
    text.remove_prefix(1);
    if (text.empty()) return "a '!' must be followed by the pattern it takes back";
  }
  if (text.back() == '/' && !LastIsQuoted(text)) {
    pattern.directories_only = true;
    text.remove_suffix(1);
  }
  if (!text.empty() && text.front() == '/') {
    pattern.anchored = true;
    text.remove_prefix(1);
  }
  if (text.empty()) return "a pattern of nothing but '/' matches no entry";
  std::vector<std::string_view> parts = SplitParts(text);
  for (std::string_view part : parts)
    if (part.empty()) return "an empty part (\"//\") matches no entry";
  // "**/**" is "**".
  parts.erase(std::unique(parts.begin(), parts.end(),
                          [](std::string_view a, std::string_view b) { return a == "**" && b == "**"; }),
              parts.end());
  if (parts.size() > 1) pattern.anchored = true;
  // A leading "**/" before a single name matches it at any depth: the same
  // as no '/' at all, and so found by the name's index.
  if (parts.size() == 2 && parts.front() == "**") {
    parts.erase(parts.begin());
    pattern.anchored = false;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    Segment segment;
    if (parts[i] == "**" && pattern.anchored) {
      pattern.fixed_depth = false;
      if (i + 1 == parts.size()) {
        // A trailing "/**" is everything inside, not the directory itself:
        // at least one more part.
        Segment one;
        one.tokens.push_back({TokenKind::kStar});
        pattern.segments.push_back(std::move(one));
      }
      segment.any_directories = true;
      pattern.segments.push_back(std::move(segment));
      continue;
    }
    std::string error = SegmentParser(parts[i], ignore_case, sets).Parse(segment);
    if (!error.empty()) return error;
    ClassifySegment(segment);
    pattern.segments.push_back(std::move(segment));
  }
  const Segment& last = pattern.segments.back();
  if (!last.any_directories) {
    if (!pattern.anchored) pattern.first_bytes = EdgeBytes(last, sets, true, ignore_case);
    pattern.last_bytes = EdgeBytes(last, sets, false, ignore_case);
  }
  if (pattern.anchored) {
    pattern.ascii_prefix = AsciiPrefix(pattern.segments);
    for (size_t i = 0; i + 1 < pattern.segments.size(); ++i) {
      if (pattern.segments[i].shape == Shape::kLiteral && !pattern.segments[i].any_directories) {
        pattern.required_directory = i;
        break;
      }
    }
  }
  return {};
}

// Each pattern is tried only on the names its index gives: by the name its
// last part must be, else by the extension a name must end with, else by
// the first directory of an anchored path; only the rest on every name.
// Matches checks all of a candidate; the index only narrows.
void ExcludePatterns::Compiled::Index(uint32_t number) {
  const Pattern& pattern = patterns[number];
  const Segment& last = pattern.segments.back();
  if (!last.any_directories && last.shape == Shape::kLiteral) {
    names.Add(last.literal, number, ignore_case);
    return;
  }
  const size_t dot = last.literal.rfind('.');
  if (!last.any_directories && last.shape == Shape::kSuffix && dot != std::string::npos) {
    extensions.Add(last.literal.substr(dot + 1), number, ignore_case);
    return;
  }
  const Segment& first = pattern.segments.front();
  if (pattern.anchored && !first.any_directories && first.shape == Shape::kLiteral) {
    first_parts.Add(first.literal, number, ignore_case);
    return;
  }
  others.push_back(number);
}

bool ExcludePatterns::Compiled::Matches(const Pattern& pattern, std::string_view directory,
                                        std::string_view name, EntryKind kind) const {
  if (pattern.directories_only && kind != EntryKind::kDirectory) return false;
  if (!pattern.anchored) return MatchSegment(pattern.segments.front(), sets, name, ignore_case);
  // The cheap refusals first: the text the path must begin with, the
  // name against the last part, a directory the path must pass through.
  const EntryPath path(directory, name);
  if (!path.BeginsWith(pattern.ascii_prefix, ignore_case)) return false;
  const Segment& last = pattern.segments.back();
  if (!last.any_directories && !MatchSegment(last, sets, name, ignore_case)) return false;
  if (pattern.required_directory != SIZE_MAX &&
      !HasPart(directory, pattern.segments[pattern.required_directory].literal, ignore_case))
    return false;
  if (pattern.fixed_depth && path.Parts() != pattern.segments.size()) return false;
  return MatchAnchored(pattern, sets, path, ignore_case);
}

int64_t ExcludePatterns::Compiled::LastMatch(const std::vector<uint32_t>& numbers, int64_t best,
                                             std::string_view directory, std::string_view name,
                                             EntryKind kind) const {
  const auto first = static_cast<unsigned char>(name.empty() ? 0 : name.front());
  const auto last = static_cast<unsigned char>(name.empty() ? 0 : name.back());
  for (auto it = numbers.rbegin(); it != numbers.rend() && static_cast<int64_t>(*it) > best; ++it) {
    const Pattern& pattern = patterns[*it];
    if (!name.empty() && (!pattern.first_bytes.Has(first) || !pattern.last_bytes.Has(last))) continue;
    if (Matches(pattern, directory, name, kind)) return *it;
  }
  return best;
}

ExcludePatterns::ExcludePatterns(bool ignore_case) : compiled_(std::make_unique<Compiled>()) {
  compiled_->ignore_case = ignore_case;
}
ExcludePatterns::~ExcludePatterns() = default;
ExcludePatterns::ExcludePatterns(ExcludePatterns&&) noexcept = default;
ExcludePatterns& ExcludePatterns::operator=(ExcludePatterns&&) noexcept = default;

std::string ExcludePatterns::Add(std::string_view line) {
  const std::string_view text = TrimLine(line);
  if (text.empty() || text.front() == '#') return {};
  Pattern pattern;
  std::string error = compiled_->Compile(text, pattern);
  if (!error.empty()) return error;
  compiled_->patterns.push_back(std::move(pattern));
  compiled_->Index(static_cast<uint32_t>(compiled_->patterns.size() - 1));
  return {};
}

bool ExcludePatterns::empty() const { return compiled_->patterns.empty(); }

bool ExcludePatterns::Excludes(std::string_view directory, std::string_view name, EntryKind kind) const {
  const Compiled& c = *compiled_;
  if (c.patterns.empty()) return false;
  int64_t best = -1;
  if (const std::vector<uint32_t>* named = c.names.Find(name, c.ignore_case))
    best = c.LastMatch(*named, best, directory, name, kind);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    if (const std::vector<uint32_t>* suffixed = c.extensions.Find(name.substr(dot + 1), c.ignore_case))
      best = c.LastMatch(*suffixed, best, directory, name, kind);
  }
  const std::string_view first_part = directory.empty() ? name : directory.substr(0, directory.find('/'));
  if (const std::vector<uint32_t>* below = c.first_parts.Find(first_part, c.ignore_case))
    best = c.LastMatch(*below, best, directory, name, kind);
  best = c.LastMatch(c.others, best, directory, name, kind);
  return best >= 0 && !c.patterns[static_cast<size_t>(best)].negated;
}

}  // namespace ramifexor
