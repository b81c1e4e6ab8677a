// The rules of /M that need no real file system: which attributes go, what
// a copy that does not belong to its source's owner may carry, and which
// attributes an up-to-date copy loses.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/console.h"
#include "platform/path.h"
#include "tests/memory_file_system.h"
#include "tests/test_tree.h"
#include "transfer/metadata.h"

namespace ramifexor::testing {
namespace {

// Each name is asked for twice, first as if the copy belonged to its source's owner and then as if
// it did not, so a rule that ignored the flag would fail the second expectation. Only the two
// POSIX access list rows give different answers. The last two rows check that a namespace is
// matched whole: "users.x" must not pass for "user.", and a bare name has no namespace.
TEST(Metadata, CarriesTheNamespacesAProcessMayWriteAndAccessListsOnlyWithTheOwner) {
  struct Case {
    const char* name;
    bool with_owner;
    bool without_owner;
  } cases[] = {
      {"user.mime", true, true},
      {"security.selinux", true, true},
      {"trusted.overlay", true, true},
      {"system.posix_acl_access", true, false},
      {"system.posix_acl_default", true, false},
      {"system.nfs4_acl", false, false},
      {"ramifexor", false, false},
      {"users.x", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CarriesAttribute(c.name, true), c.with_owner) << c.name;
    EXPECT_EQ(CarriesAttribute(c.name, false), c.without_owner) << c.name;
  }
}

// The members are initialised in the order they are declared, and each builds on earlier ones:
// test needs memory, and run needs test and limits. Reordering them would make run refer to
// objects that do not exist yet. A copied Fixture would still point at the limits of the first
// one, so each test makes its own in place.
struct Fixture {
  MemoryPlatform memory;
  TestRun test{memory};
  LimitNotes limits;
  RunContext run{.files = test.run.files,
                 .process = test.run.process,
                 .options = test.run.options,
                 .counts = test.run.counts,
                 .out = test.run.out,
                 .limits = &limits};
  std::string source_name = "s";
  std::string copy_name = "c";

  Fixture() {
    memory.AddFile(MemoryPlatform::Path("d/s"), "x");
    memory.AddFile(MemoryPlatform::Path("d/c"), "x");
  }
  Directory dir() { return OpenDir(MemoryPlatform::Path("d"), memory); }
  // An ASSERT that fails here leaves only this helper. The test itself goes on, and its later
  // expectations then fail as well.
  void Write(Directory& d, const std::string& name, const std::string& attribute,
             const std::string& value) {
    ASSERT_TRUE(memory.WriteAttribute({.dir = &d, .name = &name}, attribute, value).ok());
  }
  // The order is whatever the platform lists. The tests compare it with sorted names, so they rely
  // on a sorted listing.
  std::vector<std::string> Names(Directory& d, const std::string& name) {
    std::vector<std::string> names;
    EXPECT_TRUE(memory.ListAttributes({.dir = &d, .name = &name}, names).ok());
    return names;
  }
};

TEST(Metadata, AnUpToDateCopyTakesTheSourcesAttributesAndLosesTheOthers) {
  Fixture f;
  Directory d = f.dir();
  f.Write(d, f.source_name, "user.keep", "1");
  f.Write(d, f.source_name, "system.posix_acl_access", "acl");
  f.Write(d, f.copy_name, "user.keep", "old");
  f.Write(d, f.copy_name, "user.gone", "2");
  f.Write(d, f.copy_name, "system.fs_own", "3");  // the file system's own: stays
  // Source and copy differ in mode, in one attribute's value and in which attributes exist, so one
  // pass has to cover replacing, adding and removing.
  const MetadataOutcome outcome =
      CarryMetadata(f.run, {.source = {.dir = &d, .name = &f.source_name},
                            .source_access = {0640, 7, 9},
                            .copy = {.dir = &d, .name = &f.copy_name},
                            .copy_access = {0644, 0, 0},
                            .copy_path = "c"});
  EXPECT_TRUE(outcome.differed);
  EXPECT_TRUE(outcome.owner_kept);
  // "user.gone" is missing because the source does not have it. "system.fs_own" is missing there
  // too, but it is not an attribute that gets carried and so may not be removed either. The access
  // list came over because the owner was kept.
  EXPECT_EQ(f.Names(d, f.copy_name),
            (std::vector<std::string>{"system.fs_own", "system.posix_acl_access", "user.keep"}));
  std::string value;
  ASSERT_TRUE(f.memory.ReadAttribute({.dir = &d, .name = &f.copy_name}, "user.keep", value).ok());
  EXPECT_EQ(value, "1");
  DirectoryEntry copy;
  ASSERT_TRUE(f.memory.StatEntry(d, f.copy_name, LinkMode::kNoFollow, copy).ok());
  EXPECT_EQ(copy.Permissions, (Access{0640, 7, 9}));

  // Nothing differs any more: a second pass finds nothing to do.
  const MetadataOutcome again =
      CarryMetadata(f.run, {.source = {.dir = &d, .name = &f.source_name},
                            .source_access = {0640, 7, 9},
                            .copy = {.dir = &d, .name = &f.copy_name},
                            .copy_access = copy.Permissions,
                            .copy_path = "c"});
  // The copy still has "system.fs_own", which the source lacks. That must not count as a
  // difference, or an up-to-date copy would be reported as changed on every run.
  EXPECT_FALSE(again.differed);
}

TEST(Metadata, ACopyOfAnotherOwnerKeepsItsModeAndTakesNoAccessList) {
  Fixture f;
  Directory d = f.dir();
  f.Write(d, f.source_name, "system.posix_acl_access", "acl");
  f.Write(d, f.source_name, "user.keep", "1");
  // This has to come before CarryMetadata, whose attempt to hand over the owner is then refused.
  f.memory.DenyOwnerChanges();
  // Mode 04777 contains the set-user-ID bit and write permission for everyone. Carried onto a copy
  // that belongs to someone else, it would grant that other owner's rights, so the copy must stay
  // at 0644.
  const MetadataOutcome outcome =
      CarryMetadata(f.run, {.source = {.dir = &d, .name = &f.source_name},
                            .source_access = {04777, 7, 9},
                            .copy = {.dir = &d, .name = &f.copy_name},
                            .copy_access = {0644, 0, 0},
                            .copy_path = "c"});
  EXPECT_FALSE(outcome.owner_kept);
  // The refused owner holds back the access list alone; the user attribute is still carried.
  EXPECT_EQ(f.Names(d, f.copy_name), (std::vector<std::string>{"user.keep"}));
  DirectoryEntry copy;
  ASSERT_TRUE(f.memory.StatEntry(d, f.copy_name, LinkMode::kNoFollow, copy).ok());
  EXPECT_EQ(copy.Permissions.bits, 0644u);  // as made: no set-id bit, nothing wider
}

}  // namespace
}  // namespace ramifexor::testing
