// What the list-only tests share: a preview's console read as the real
// run's, and files with an old last-write time.
#pragma once

#include <ctime>
#include <string>

#include "platform/path.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {

// The console up to the summary, as the real run would show it: the
// preview's announcement dropped and its copy outcome read as "ok".
inline std::string AsRealTranscript(std::string preview) {
  const std::string announcement =
      ConsoleText("Nur Liste: es wird nichts ver\xC3\xA4ndert.") + "\r\n";
  size_t at = preview.find(announcement);
  if (at != std::string::npos) preview.erase(at, announcement.size());
  for (size_t pos; (pos = preview.find("wird kopiert\r\n")) != std::string::npos;) {
    preview.replace(pos, 12, "ok");
  }
  return preview.substr(0, preview.find("Fertig."));
}

inline std::string UpToSummary(const std::string& console) {
  return console.substr(0, console.find("Fertig."));
}

inline void Old(const std::string& path, const std::string& content, time_t when = 1000000000) {
  WriteFile(path, content);
  SetModified(path, when);
}

}  // namespace ramifexor::testing
