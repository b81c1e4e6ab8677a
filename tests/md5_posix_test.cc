// MD5 against an independent implementation: coreutils md5sum.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/md5_fixture.h"

namespace ramifexor {
namespace {

using namespace md5_testing;

// Every length up to a few blocks, so each padding case (index below 56,
// 56..63, exactly at a block end) occurs with every tail length, checked
// against an independent implementation: coreutils md5sum.
TEST_F(Md5FileTest, AgreesWithMd5sumForEveryLength) {
  if (std::system("command -v md5sum >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "md5sum is not installed";
  }
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  // Many whole blocks at once, which skip the context buffer.
  for (size_t n : {1000, 4096 + 7, 65536 + 1}) lengths.push_back(n);

  std::map<std::string, std::string> ours;  // file name -> digest
  std::string command = "cd '" + dir_.string() + "' && md5sum";
  for (size_t n : lengths) {
    const std::string name = "len" + std::to_string(n);
    const std::vector<uint8_t> data = PseudoRandom(n, static_cast<uint32_t>(n) + 7);
    WriteFile(dir_ / name, data);
    ours[name] = Md5Hex(data);
    command += " " + name;
  }

  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[4096];
  while (size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, got);
  ASSERT_EQ(::pclose(pipe), 0) << output;

  std::istringstream lines(output);
  std::string digest, name;
  size_t checked = 0;
  while (lines >> digest >> name) {
    ASSERT_TRUE(ours.count(name)) << name;
    EXPECT_EQ(ours[name], digest) << name;
    ++checked;
  }
  EXPECT_EQ(checked, lengths.size());
}

}  // namespace
}  // namespace ramifexor
