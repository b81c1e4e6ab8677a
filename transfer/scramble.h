// Reversible scrambling of file content and names.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ramifexor {

// Both tables are part of the scrambled file format: a tree scrambled by one
// build can be turned back only by a build with the same tables. Never change
// them; tests pin their digests.
extern const std::array<uint8_t, 256> ContentScrambleTable;
extern const std::array<uint8_t, 256> NameSubstitutionTable;

// The keystream of one passphrase, laid out once for pieces of up to
// `longest` bytes each, which Apply scrambles at any position.
class Scrambler {
 public:
  Scrambler(const std::string& Passphrase, uint32_t longest);
  // As ScrambleBuffer, for `Count` up to `longest` bytes.
  void Apply(uint8_t* Buffer, uint32_t Count, uint32_t Position) const;

 private:
  size_t length_ = 0;   // of the passphrase
  size_t period_ = 0;   // of the whole stream where it is one tile, else 0
  size_t stretch_ = 0;  // bytes XORed from one phase of the tile or layers
  std::vector<uint8_t> tile_;
  std::vector<uint8_t> table_layer_;
  std::vector<uint8_t> phrase_layer_;
};

// XORs the first `Count` bytes of `Buffer` with the keystream of `Passphrase`
// from its position `Position` on: bytes scrambled piece by piece, each at
// its offset, come out as if scrambled in one call from position 0. Applying
// it twice restores the bytes.
void ScrambleBuffer(uint8_t* Buffer, uint32_t Count, const std::string& Passphrase,
                    uint32_t Position = 0);

// `Name` through NameSubstitutionTable when `ScrambleNames` (the option) is
// on, else unchanged. Keeps the length; its own inverse.
std::string ScrambleName(const std::string& Name, bool ScrambleNames);

}  // namespace ramifexor
