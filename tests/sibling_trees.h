// Trees of sibling directory pairs that keep several threads busy, and a
// target an earlier run left behind, shared by the tests that compare runs
// on one thread and on several.
#pragma once

#include <ctime>
#include <string>

#include "tests/test_tree.h"

namespace ramifexor::testing {

// Eight sibling pairs with a little below each, a marker that skips one.
inline void ManySiblings(const std::string& src) {
  for (int d = 0; d < 8; ++d) {
    const std::string dir = src / ("d" + std::to_string(d));
    for (int f = 0; f < 5; ++f) {
      WriteFile(dir / ("f" + std::to_string(f)), std::string(f * 100, static_cast<char>('a' + d)));
    }
    WriteFile(dir / "deeper/more/last.txt", "deep " + std::to_string(d));
  }
  WriteFile(src / "d3/ignore.ramifexor", "");
  WriteFile(src / "top.txt", "top");
}

// What an earlier run left: older copies, orphans, dead branches, a
// protected directory, a file where a directory belongs.
inline void OldTarget(const std::string& dst) {
  const time_t old = LocalTime(2020, 1, 1, 12, 0, 0);
  for (int d = 0; d < 8; d += 2) {
    const std::string dir = dst / ("d" + std::to_string(d));
    WriteFile(dir / "f1", std::string(100, static_cast<char>('a' + d)));
    SetModified(dir / "f1", old);
    WriteFile(dir / "orphan.txt", "orphan");
    WriteFile(dir / "gone/deep/x.txt", "dead branch");
  }
  WriteFile(dst / "d4/ramifexor.nodelete", "");
  // A file where a directory belongs: that pair cannot be made.
  WriteFile(dst / "d5", "in the way");
}

}  // namespace ramifexor::testing
