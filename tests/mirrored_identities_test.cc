// What mirrored names stand for: found again by identity however many there
// are, the first noted for an identity staying, in the order noted.
#include <string>

#include <gtest/gtest.h>

#include "sync/folded_names.h"

namespace ramifexor::testing {
namespace {

// Identities that differ in the device alone, or in the inode alone, and
// enough of them for the table to grow many times over.
FileIdentity IdentityOf(uint64_t i) { return {i % 3, i / 3}; }
std::string SourceName(uint64_t i) { return "entry-with-a-long-name-" + std::to_string(i); }
std::string TargetName(uint64_t i) { return i % 2 == 0 ? SourceName(i) : "T" + std::to_string(i); }

TEST(MirroredIdentities, FindsEveryNotedIdentityWithItsNames) {
  constexpr uint64_t kCount = 5000;
  MirroredIdentities mirrored;
  for (uint64_t i = 0; i < kCount; ++i) {
    mirrored.emplace(IdentityOf(i), {SourceName(i), TargetName(i)});
    // Noted again under other names: the first stays.
    mirrored.emplace(IdentityOf(i), {"other", "other"});
  }
  ASSERT_EQ(mirrored.size(), kCount);
  for (uint64_t i = 0; i < kCount; ++i) {
    const auto names = mirrored.find(IdentityOf(i));
    ASSERT_TRUE(names) << i;
    EXPECT_EQ(names->source_name, SourceName(i));
    EXPECT_EQ(names->target_name, TargetName(i));
    // In the order noted.
    EXPECT_EQ(mirrored.identity(i), IdentityOf(i));
    EXPECT_EQ(mirrored.names(i).target_name, TargetName(i));
  }
  EXPECT_FALSE(mirrored.find(IdentityOf(kCount)));
  EXPECT_FALSE(MirroredIdentities().find(IdentityOf(0)));
}

}  // namespace
}  // namespace ramifexor::testing
