#include "platform/win32/text.h"

#include <windows.h>

#include "platform/utf8.h"


namespace ramifexor::win32 {

namespace {

// One code point of generalised UTF-8 at `pos`: the surrogates U+D800 to
// U+DFFF are allowed as 3-byte sequences, so that a name with an unpaired
// surrogate survives the way through UTF-8. False for anything else that is
// not UTF-8.
bool DecodeOne(std::string_view text, size_t& pos, char32_t& code) {
  const unsigned char lead = static_cast<unsigned char>(text[pos]);
  int extra;
  if (lead < 0x80) {
    extra = 0;
  } else if (lead >= 0xC2 && lead < 0xE0) {
    extra = 1;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    extra = 2;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    extra = 3;
  } else {
    return false;
  }
  if (text.size() - pos <= static_cast<size_t>(extra)) return false;
  code = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[pos + static_cast<size_t>(i)]);
    if ((next & 0xC0) != 0x80) return false;
    code = code << 6 | (next & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[extra] || code > 0x10FFFF) return false;
  pos += static_cast<size_t>(extra) + 1;
  return true;
}

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c < 0xE000; }

}  // namespace

bool ToWide(std::string_view utf8, std::wstring& wide) {
  wide.clear();
  wide.reserve(utf8.size());
  char32_t previous = 0;
  for (size_t pos = 0; pos < utf8.size();) {
    char32_t code;
    if (!DecodeOne(utf8, pos, code)) {
      wide.clear();
      return false;
    }
    // A pair written as two surrogates would give a second spelling of
    // the character it stands for: only its one 4-byte form is taken.
    if (IsLowSurrogate(code) && IsHighSurrogate(previous)) {
      wide.clear();
      return false;
    }
    previous = code;
    if (code >= 0x10000) {
      code -= 0x10000;
      wide += static_cast<wchar_t>(0xD800 + (code >> 10));
      wide += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
    } else {
      wide += static_cast<wchar_t>(code);
    }
  }
  return true;
}

std::string ToUtf8(std::wstring_view wide) {
  std::string utf8;
  utf8.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t code = static_cast<char16_t>(wide[i]);
    if (IsHighSurrogate(code) && i + 1 < wide.size() &&
        IsLowSurrogate(static_cast<char16_t>(wide[i + 1]))) {
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<char16_t>(wide[i + 1]) - 0xDC00);
      ++i;
    }
    // An unpaired surrogate keeps its own 3-byte form, so that the name
    // can be opened again and stays apart from every other name.
    AppendUtf8(code, utf8);
  }
  return utf8;
}

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

std::wstring SystemPath(const std::string& path) {
  std::wstring wide;
  if (!ToWide(path, wide)) return std::wstring();
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  if (wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0) return wide;
  if (wide.size() >= 3 && wide[1] == L':' && IsSeparator(wide[2])) return L"\\\\?\\" + wide;
  if (wide.size() >= 2 && IsSeparator(wide[0]) && IsSeparator(wide[1])) {
    return L"\\\\?\\UNC\\" + wide.substr(2);
  }
  return wide;
}

}  // namespace ramifexor::win32
