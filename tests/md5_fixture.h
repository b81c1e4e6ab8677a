// What the digest tests share: content, digests of it, and a fresh
// directory per test.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_tree.h"
#include "transfer/md5.h"

namespace ramifexor::md5_testing {

namespace fs = std::filesystem;

inline constexpr char kEmptyDigest[] = "d41d8cd98f00b204e9800998ecf8427e";

inline std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Deterministic content that has no period a block boundary could hide behind.
inline std::vector<uint8_t> PseudoRandom(size_t size, uint32_t seed = 1) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed;
  for (uint8_t& byte : bytes) {
    x = x * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

// Digest of `data` handed over in pieces of `piece` bytes (all at once for 0).
inline std::string Md5Hex(const std::vector<uint8_t>& data, size_t piece = 0) {
  MD5_CTX context;
  MD5Init(&context);
  if (piece == 0) piece = data.size();
  for (size_t at = 0; at < data.size(); at += piece) {
    const size_t n = std::min(piece, data.size() - at);
    MD5Update(&context, data.data() + at, static_cast<uint32_t>(n));
  }
  uint8_t digest[16];
  MD5Final(digest, &context);
  return DigestToHex(digest);
}

inline void WriteFile(const fs::path& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  ASSERT_TRUE(out.good()) << path;
}

// A fresh directory per test, removed afterwards.
class Md5FileTest : public ::testing::Test {
 protected:
  testing::TempDir temp_;
  fs::path dir_ = testing::FsPath(temp_.path());
};

}  // namespace ramifexor::md5_testing
