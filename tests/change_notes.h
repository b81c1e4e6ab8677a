// Notes of a change watch as tests show and look for them.
#pragma once

#include <string>
#include <vector>

#include "platform/change_watch.h"

namespace ramifexor::testing {

inline std::string Show(const ChangeNote& note) {
  static const char* const kNames[] = {"changed", "arrived", "left", "lost", "root gone"};
  return std::string(kNames[static_cast<int>(note.kind)]) + " '" + note.directory + "' '" +
         note.name + "'";
}

// One note a line, or " (none)".
inline std::string Show(const std::vector<ChangeNote>& notes) {
  std::string text;
  for (const ChangeNote& note : notes) text += "\n  " + Show(note);
  return text.empty() ? " (none)" : text;
}

// Whether `notes` hold one of `kind` for `name` in `directory`.
inline bool Has(const std::vector<ChangeNote>& notes, ChangeNote::Kind kind,
                const std::string& directory, const std::string& name) {
  for (const ChangeNote& note : notes) {
    if (note.kind == kind && note.directory == directory && note.name == name) return true;
  }
  return false;
}

// Whether `notes` hold a note like each of `expected` (kind, directory and
// name).
inline bool HasAll(const std::vector<ChangeNote>& notes,
                   const std::vector<ChangeNote>& expected) {
  for (const ChangeNote& want : expected) {
    if (!Has(notes, want.kind, want.directory, want.name)) return false;
  }
  return true;
}

}  // namespace ramifexor::testing
