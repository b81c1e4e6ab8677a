// MD5 message digest (RFC 1321) and the digest of a whole file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace ramifexor {

class Progress;

struct MD5_CTX {
  uint32_t state[4];   // A, B, C, D
  uint32_t count[2];   // message length in bits, low word first
  uint8_t buffer[64];  // input not yet transformed
};

void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const uint8_t* input, uint32_t inputLen);
// Writes the digest and wipes the context.
void MD5Final(uint8_t digest[16], MD5_CTX* context);

// MD5 of the whole content of the file `Name` in `dir`, read through `files`
// (with kNoFollow a link there is not read); an interrupt `process` records
// ends the reading (RunInterrupted). Returns true when the
// file was read completely. On failure `Digest` holds the digest of empty
// input. What was read counts towards `shown`, where given.
bool DigestFile(FileSystem& files, ProcessServices& process, const Directory& dir,
                const std::string& Name, LinkMode mode, uint8_t Digest[16],
                Progress* shown = nullptr);

// 32 lower-case hexadecimal digits, high nibble first.
std::string DigestToHex(const uint8_t Digest[16]);

}  // namespace ramifexor
