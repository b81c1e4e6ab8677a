// Text at the Win32 boundary: the program keeps UTF-8 inside and speaks
// UTF-16 to the system.
#pragma once

#include <string>
#include <string_view>

namespace ramifexor::win32 {

// Names on Windows are UTF-16 that need not be valid: an unpaired surrogate
// is kept in the 3-byte form UTF-8 would give it (generalised UTF-8), so
// that every name has exactly one byte form and the way back gives the same
// name.
//
// UTF-16 form of `utf8`; false (and `wide` empty) for invalid UTF-8, and for
// a surrogate pair spelt as two 3-byte forms.
bool ToWide(std::string_view utf8, std::wstring& wide);
// UTF-8 form of `wide`, unpaired surrogates as their own 3-byte forms.
std::string ToUtf8(std::wstring_view wide);

// The form of the absolute `path` the wide file calls take: with the
// "\\?\" prefix (UNC paths as "\\?\UNC\server\share"), so that length limits
// and the ANSI code page do not apply. Paths that are not absolute are
// returned as they are. Empty for invalid UTF-8.
std::wstring SystemPath(const std::string& path);

}  // namespace ramifexor::win32
