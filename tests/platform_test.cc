// What every system's platform must do alike: the archive attribute.
#include <gtest/gtest.h>

#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

TEST(Attributes, ArchiveReturnsWhenContentOrTimeChanges) {
  TempDir dir;
  WriteFile(dir / "f", "abc");
  EXPECT_TRUE(CarriesArchiveMark(dir / "f"));
  if (!ClearArchiveMark(dir / "f")) GTEST_SKIP() << WhyArchiveMarkStays();
  SetModified(dir / "f", 1700000000);
  EXPECT_TRUE(CarriesArchiveMark(dir / "f"));
  ASSERT_TRUE(ClearArchiveMark(dir / "f"));
  WriteFile(dir / "f", "abcd");
  EXPECT_TRUE(CarriesArchiveMark(dir / "f"));
}

}  // namespace
}  // namespace ramifexor::testing
