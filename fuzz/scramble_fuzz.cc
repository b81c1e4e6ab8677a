// Name and content scrambling: each is its own inverse, and a scrambled name
// keeps its length.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "transfer/scramble.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte chooses how much of the rest is the passphrase.
  if (size == 0) return 0;
  const size_t phrase_length = std::min<size_t>(data[0], size - 1);
  const std::string phrase(reinterpret_cast<const char*>(data + 1), phrase_length);
  const std::string name(reinterpret_cast<const char*>(data + 1 + phrase_length),
                         size - 1 - phrase_length);

  const std::string scrambled = ramifexor::ScrambleName(name, true);
  FUZZ_CHECK(scrambled.size() == name.size());
  FUZZ_CHECK(ramifexor::ScrambleName(scrambled, true) == name);
  FUZZ_CHECK(ramifexor::ScrambleName(name, false) == name);

  std::vector<uint8_t> content(name.begin(), name.end());
  const uint32_t count = static_cast<uint32_t>(content.size());
  ramifexor::ScrambleBuffer(content.data(), count, phrase);
  ramifexor::ScrambleBuffer(content.data(), count, phrase);
  FUZZ_CHECK(std::string(content.begin(), content.end()) == name);
  return 0;
}
