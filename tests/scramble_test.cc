#include "transfer/scramble.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ramifexor {
namespace {

// The keystream exactly as defined, one byte at a time: position i = k + 1
// takes table entry i mod 256, the passphrase weight W and, unless i is a
// multiple of the passphrase length L, passphrase byte i mod L (from 1).
void ReferenceScramble(uint8_t* buffer, uint32_t count, const std::string& passphrase) {
  const size_t length = passphrase.size();
  auto p = [&](size_t m) { return static_cast<uint8_t>(passphrase[m - 1]); };
  uint8_t weight = 0;
  for (size_t j = 1; j <= length; ++j) weight = static_cast<uint8_t>(weight + j * p(j));
  for (size_t k = 0; k < count; ++k) {
    const size_t i = k + 1;
    uint8_t key = ContentScrambleTable[i % 256];
    if (length != 0) {
      const size_t m = i % length;
      key ^= weight ^ (m != 0 ? p(m) : 0);
    }
    buffer[k] ^= key;
  }
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

std::string RandomPassphrase(size_t size, uint32_t seed) {
  const std::vector<uint8_t> bytes = RandomBytes(size, seed);
  return std::string(bytes.begin(), bytes.end());
}

uint32_t Fnv1a(const std::array<uint8_t, 256>& table) {
  uint32_t hash = 0x811C9DC5u;
  for (uint8_t b : table) hash = (hash ^ b) * 0x01000193u;
  return hash;
}

TEST(ScrambleTablesTest, DigestsArePinned) {
  // The tables belong to the scrambled format: if either digest changes,
  // no tree scrambled by an earlier build can be turned back.
  EXPECT_EQ(Fnv1a(ContentScrambleTable), 0xAC5F7970u);
  EXPECT_EQ(Fnv1a(NameSubstitutionTable), 0x0C87115Fu);
}

TEST(ScrambleBufferTest, EmptyPassphraseXorsTableAndChangesEveryByte) {
  const std::vector<uint8_t> original = RandomBytes(600, 1);
  std::vector<uint8_t> buffer = original;
  ScrambleBuffer(buffer.data(), static_cast<uint32_t>(buffer.size()), "");
  for (size_t k = 0; k < buffer.size(); ++k) {
    ASSERT_NE(buffer[k], original[k]) << "k=" << k;
    ASSERT_EQ(buffer[k] ^ original[k], ContentScrambleTable[(k + 1) % 256]) << "k=" << k;
  }
  // Position 0 is i = 1; table entry 0 is first used at k = 255, and k = 256
  // wraps around to entry 1.
  EXPECT_EQ(buffer[255] ^ original[255], ContentScrambleTable[0]);
  EXPECT_EQ(buffer[256] ^ original[256], ContentScrambleTable[1]);
}

TEST(ScrambleBufferTest, OneBytePassphraseActsOnlyThroughWeight) {
  for (const std::string passphrase : {"x", "\xC3"}) {
    std::vector<uint8_t> buffer(300, 0);
    ScrambleBuffer(buffer.data(), static_cast<uint32_t>(buffer.size()), passphrase);
    const uint8_t weight = static_cast<uint8_t>(passphrase[0]);
    for (size_t k = 0; k < buffer.size(); ++k)
      ASSERT_EQ(buffer[k], ContentScrambleTable[(k + 1) % 256] ^ weight) << "k=" << k;
  }
}

TEST(ScrambleBufferTest, PassphraseByteIsDroppedWhereThePositionIsAMultipleOfItsLength) {
  // W = 1*'a' + 2*'b' + 3*'c' = 590, which is 78 mod 256.
  const uint8_t weight = 78;
  std::vector<uint8_t> buffer(7, 0);
  ScrambleBuffer(buffer.data(), 7, "abc");
  const auto& t = ContentScrambleTable;
  const std::vector<uint8_t> expected = {
      static_cast<uint8_t>(t[1] ^ weight ^ 'a'), static_cast<uint8_t>(t[2] ^ weight ^ 'b'),
      static_cast<uint8_t>(t[3] ^ weight),       static_cast<uint8_t>(t[4] ^ weight ^ 'a'),
      static_cast<uint8_t>(t[5] ^ weight ^ 'b'), static_cast<uint8_t>(t[6] ^ weight),
      static_cast<uint8_t>(t[7] ^ weight ^ 'a'),
  };
  EXPECT_EQ(buffer, expected);
}

TEST(ScrambleBufferTest, TouchesOnlyTheFirstCountBytes) {
  const std::vector<uint8_t> original = RandomBytes(100, 2);
  for (uint32_t count : {0u, 1u, 37u, 64u, 99u}) {
    for (const std::string passphrase : {"", "key", "a much longer passphrase"}) {
      std::vector<uint8_t> buffer = original;
      std::vector<uint8_t> expected = original;
      ScrambleBuffer(buffer.data(), count, passphrase);
      ReferenceScramble(expected.data(), count, passphrase);
      EXPECT_EQ(buffer, expected) << "count=" << count << " passphrase=" << passphrase;
    }
  }
}

TEST(ScrambleBufferTest, EveryCallRestartsTheKeystream) {
  // A block scrambled on its own equals the start of a longer scramble, no
  // matter what was scrambled before or where the block sits in memory.
  std::vector<uint8_t> whole(1000, 0);
  ScrambleBuffer(whole.data(), 1000, "restart");
  std::vector<uint8_t> other(1001, 0);
  ScrambleBuffer(other.data(), 1000, "something else");
  std::vector<uint8_t> part(501, 0);
  ScrambleBuffer(part.data() + 1, 500, "restart");
  EXPECT_TRUE(std::equal(part.begin() + 1, part.end(), whole.begin()));
}

// Passphrase lengths exercising both ways the stream is applied (a whole
// period tile, and the two layers for periods too long to tile), bytes above
// 127, and buffer sizes around 8, 64, 256 and the period.
TEST(ScrambleBufferTest, MatchesReferenceAndRestoresForManyShapes) {
  const std::vector<std::string> passphrases = {
      "",
      "1",
      "\xFF\x80\x01",
      "8 bytes!",
      "thirteen byte",
      RandomPassphrase(256, 3),
      RandomPassphrase(257, 4),   // period 65792: applied in layers
      RandomPassphrase(1000, 5),  // period 8000
      RandomPassphrase(70000, 6),
      RandomPassphrase(100001, 7),
  };
  const std::vector<uint32_t> counts = {1, 7, 9, 63, 65, 255, 256, 257, 3329, 8001,
                                        65536 * 3 + 5, 300017};
  for (const std::string& passphrase : passphrases) {
    for (uint32_t count : counts) {
      SCOPED_TRACE(::testing::Message() << "passphrase length " << passphrase.size()
                                      << ", count " << count);
      const std::vector<uint8_t> original = RandomBytes(count + 1, count);
      // Offset by one so the wide XOR sees an unaligned buffer.
      std::vector<uint8_t> buffer = original;
      std::vector<uint8_t> expected = original;
      ScrambleBuffer(buffer.data() + 1, count, passphrase);
      ReferenceScramble(expected.data() + 1, count, passphrase);
      ASSERT_EQ(buffer, expected);
      ScrambleBuffer(buffer.data() + 1, count, passphrase);
      ASSERT_EQ(buffer, original);
    }
  }
}

// A buffer scrambled piece by piece, each piece at its position, equals the
// buffer scrambled in one call, whichever way the stream is applied.
TEST(ScrambleBufferTest, PiecesAtTheirPositionsMatchOneCall) {
  const std::vector<uint32_t> cuts = {0, 1, 255, 257, 8192, 8193, 65795, 100000, 300017};
  const std::vector<uint8_t> original = RandomBytes(cuts.back(), 10);
  for (const std::string& passphrase :
       {std::string(), std::string("thirteen byte"), RandomPassphrase(257, 4),
        RandomPassphrase(70000, 6)}) {
    SCOPED_TRACE(::testing::Message() << "passphrase length " << passphrase.size());
    std::vector<uint8_t> whole = original;
    ScrambleBuffer(whole.data(), cuts.back(), passphrase);
    std::vector<uint8_t> pieces = original;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      ScrambleBuffer(pieces.data() + cuts[i], cuts[i + 1] - cuts[i], passphrase, cuts[i]);
    }
    ASSERT_TRUE(pieces == whole);
  }
}

TEST(ScrambleBufferTest, FullBlockMatchesReference) {
  constexpr uint32_t kBlock = 8u << 20;
  const std::vector<uint8_t> original = RandomBytes(kBlock, 8);
  // Period 256, 3328 and 18176.
  for (const std::string& passphrase : {std::string(), std::string("thirteen byte"),
                                        RandomPassphrase(71, 9)}) {
    std::vector<uint8_t> buffer = original;
    std::vector<uint8_t> expected = original;
    ScrambleBuffer(buffer.data(), kBlock, passphrase);
    ReferenceScramble(expected.data(), kBlock, passphrase);
    ASSERT_TRUE(buffer == expected) << "passphrase length " << passphrase.size();
  }
}

TEST(NameSubstitutionTableTest, SwapsDigitsAndLettersInPairsAndKeepsEverythingElse) {
  const auto& table = NameSubstitutionTable;
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const uint8_t s = table[b];
    EXPECT_EQ(table[s], b);  // its own inverse
    if (b >= '0' && b <= '9') {
      EXPECT_TRUE(s >= '0' && s <= '9');
      EXPECT_NE(s, b);
    } else if (b >= 'a' && b <= 'z') {
      EXPECT_TRUE(s >= 'a' && s <= 'z');
      EXPECT_NE(s, b);
      EXPECT_EQ(table[b - 'a' + 'A'], s - 'a' + 'A');  // same pairs in both cases
    } else if (b >= 'A' && b <= 'Z') {
      EXPECT_TRUE(s >= 'A' && s <= 'Z');
      EXPECT_NE(s, b);
    } else {
      EXPECT_EQ(s, b);
    }
  }
}

TEST(ScrambleName, LeavesNameAloneWhenOptionIsOff) {
  EXPECT_EQ(ScrambleName("Report 2024.txt", false), "Report 2024.txt");
}

TEST(ScrambleName, SubstitutesEachByteAndRestoresWhenAppliedTwice) {
  const std::string name = "Report 2024 final.TXT \xC3\xA9-_~";
  const std::string scrambled = ScrambleName(name, true);
  ASSERT_EQ(scrambled.size(), name.size());
  EXPECT_NE(scrambled, name);
  for (size_t j = 0; j < name.size(); ++j)
    EXPECT_EQ(static_cast<uint8_t>(scrambled[j]),
              NameSubstitutionTable[static_cast<uint8_t>(name[j])]);
  EXPECT_EQ(ScrambleName(scrambled, true), name);
  EXPECT_EQ(ScrambleName("", true), "");
}

}  // namespace
}  // namespace ramifexor
