#include "transfer/md5.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>

#include "base/interrupt.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "transfer/progress.h"

namespace ramifexor {
namespace {

// Reads one little-endian message word. On a little-endian host the memcpy
// compiles to a plain (unaligned) load, usually folded into the add of the
// step that uses it.
inline uint32_t LoadWord(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
  } else {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
}

inline void StoreWord(uint8_t* p, uint32_t word) {
  p[0] = static_cast<uint8_t>(word);
  p[1] = static_cast<uint8_t>(word >> 8);
  p[2] = static_cast<uint8_t>(word >> 16);
  p[3] = static_cast<uint8_t>(word >> 24);
}

// The four round functions, written so that the dependency on `b` (the value
// the previous step just produced) comes as late as possible: the message
// word and the constant are added first, and only the last one or two
// operations wait for `b`.

// F(b, c, d) = (b & c) | (~b & d), as a select through XOR: one operation fewer.
inline void StepF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t, int s) {
  a += x + t;
  a += d ^ (b & (c ^ d));
  a = std::rotl(a, s) + b;
}

// G(b, c, d) = (b & d) | (c & ~d). The two halves never share a set bit, so
// they may be added separately; ~d & c does not depend on b and is added
// while b is still being computed.
inline void StepG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t, int s) {
  a += x + t;
  a += ~d & c;
  a += d & b;
  a = std::rotl(a, s) + b;
}

inline void StepH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t, int s) {
  a += x + t;
  a += (c ^ d) ^ b;
  a = std::rotl(a, s) + b;
}

inline void StepI(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t, int s) {
  a += x + t;
  a += c ^ (b | ~d);
  a = std::rotl(a, s) + b;
}

// Runs `blocks` consecutive 64-byte blocks through the compression function.
// The state stays in registers from one block to the next, and the words are
// read straight from `data`, which needs no alignment.
void Transform(uint32_t state[4], const uint8_t* data, size_t blocks) {
  uint32_t a = state[0];
  uint32_t b = state[1];
  uint32_t c = state[2];
  uint32_t d = state[3];
  for (; blocks > 0; --blocks, data += 64) {
    const uint8_t* const p = data;
    auto X = [p](int i) { return LoadWord(p + 4 * i); };
    const uint32_t aa = a, bb = b, cc = c, dd = d;

    StepF(a, b, c, d, X(0), 0xd76aa478, 7);
    StepF(d, a, b, c, X(1), 0xe8c7b756, 12);
    StepF(c, d, a, b, X(2), 0x242070db, 17);
    StepF(b, c, d, a, X(3), 0xc1bdceee, 22);
    StepF(a, b, c, d, X(4), 0xf57c0faf, 7);
    StepF(d, a, b, c, X(5), 0x4787c62a, 12);
    StepF(c, d, a, b, X(6), 0xa8304613, 17);
    StepF(b, c, d, a, X(7), 0xfd469501, 22);
    StepF(a, b, c, d, X(8), 0x698098d8, 7);
    StepF(d, a, b, c, X(9), 0x8b44f7af, 12);
    StepF(c, d, a, b, X(10), 0xffff5bb1, 17);
    StepF(b, c, d, a, X(11), 0x895cd7be, 22);
    StepF(a, b, c, d, X(12), 0x6b901122, 7);
    StepF(d, a, b, c, X(13), 0xfd987193, 12);
    StepF(c, d, a, b, X(14), 0xa679438e, 17);
    StepF(b, c, d, a, X(15), 0x49b40821, 22);

    StepG(a, b, c, d, X(1), 0xf61e2562, 5);
    StepG(d, a, b, c, X(6), 0xc040b340, 9);
    StepG(c, d, a, b, X(11), 0x265e5a51, 14);
    StepG(b, c, d, a, X(0), 0xe9b6c7aa, 20);
    StepG(a, b, c, d, X(5), 0xd62f105d, 5);
    StepG(d, a, b, c, X(10), 0x02441453, 9);
    StepG(c, d, a, b, X(15), 0xd8a1e681, 14);
    StepG(b, c, d, a, X(4), 0xe7d3fbc8, 20);
    StepG(a, b, c, d, X(9), 0x21e1cde6, 5);
    StepG(d, a, b, c, X(14), 0xc33707d6, 9);
    StepG(c, d, a, b, X(3), 0xf4d50d87, 14);
    StepG(b, c, d, a, X(8), 0x455a14ed, 20);
    StepG(a, b, c, d, X(13), 0xa9e3e905, 5);
    StepG(d, a, b, c, X(2), 0xfcefa3f8, 9);
    StepG(c, d, a, b, X(7), 0x676f02d9, 14);
    StepG(b, c, d, a, X(12), 0x8d2a4c8a, 20);

    StepH(a, b, c, d, X(5), 0xfffa3942, 4);
    StepH(d, a, b, c, X(8), 0x8771f681, 11);
    StepH(c, d, a, b, X(11), 0x6d9d6122, 16);
    StepH(b, c, d, a, X(14), 0xfde5380c, 23);
    StepH(a, b, c, d, X(1), 0xa4beea44, 4);
    StepH(d, a, b, c, X(4), 0x4bdecfa9, 11);
    StepH(c, d, a, b, X(7), 0xf6bb4b60, 16);
    StepH(b, c, d, a, X(10), 0xbebfbc70, 23);
    StepH(a, b, c, d, X(13), 0x289b7ec6, 4);
    StepH(d, a, b, c, X(0), 0xeaa127fa, 11);
    StepH(c, d, a, b, X(3), 0xd4ef3085, 16);
    StepH(b, c, d, a, X(6), 0x04881d05, 23);
    StepH(a, b, c, d, X(9), 0xd9d4d039, 4);
    StepH(d, a, b, c, X(12), 0xe6db99e5, 11);
    StepH(c, d, a, b, X(15), 0x1fa27cf8, 16);
    StepH(b, c, d, a, X(2), 0xc4ac5665, 23);

    StepI(a, b, c, d, X(0), 0xf4292244, 6);
    StepI(d, a, b, c, X(7), 0x432aff97, 10);
    StepI(c, d, a, b, X(14), 0xab9423a7, 15);
    StepI(b, c, d, a, X(5), 0xfc93a039, 21);
    StepI(a, b, c, d, X(12), 0x655b59c3, 6);
    StepI(d, a, b, c, X(3), 0x8f0ccc92, 10);
    StepI(c, d, a, b, X(10), 0xffeff47d, 15);
    StepI(b, c, d, a, X(1), 0x85845dd1, 21);
    StepI(a, b, c, d, X(8), 0x6fa87e4f, 6);
    StepI(d, a, b, c, X(15), 0xfe2ce6e0, 10);
    StepI(c, d, a, b, X(6), 0xa3014314, 15);
    StepI(b, c, d, a, X(13), 0x4e0811a1, 21);
    StepI(a, b, c, d, X(4), 0xf7537e82, 6);
    StepI(d, a, b, c, X(11), 0xbd3af235, 10);
    StepI(c, d, a, b, X(2), 0x2ad7d2bb, 15);
    StepI(b, c, d, a, X(9), 0xeb86d391, 21);

    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

constexpr uint8_t kPadding[64] = {0x80};

// Digesting a file takes this much memory for its reads.
constexpr uint32_t kReadChunk = 1u << 20;

// Feeds the whole content of the file at `path` into `context`. False when
// the file could not be opened or a read failed.
bool UpdateFromFile(FileSystem& files, ProcessServices& process, const Directory& dir,
                    const std::string& name, LinkMode mode, MD5_CTX* context, Progress* progress) {
  FileHandle handle = kNoFile;
  FileState state;
  if (!files.OpenForReading(dir, name, mode, handle, state).ok()) return false;
  OwnedFile file(files, handle);
  // Not mapped into memory: a mapped file that another process shortens
  // meanwhile kills the reader with SIGBUS, whereas read() just ends early.
  // A small file gets a small buffer: a large one would cost a mapping of
  // its own on every call.
  const uint32_t chunk = static_cast<uint32_t>(
      std::min<uint64_t>(kReadChunk, (state.Size / 4096 + 1) * 4096));
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(chunk);
  uint64_t total = 0;
  for (;;) {
    StopIfInterrupted(process);
    // Never more than one byte past the size seen at the open: a file that
    // grows meanwhile (a log being written) is not chased, and that byte
    // tells it from one that ended.
    const uint32_t ask = static_cast<uint32_t>(std::min<uint64_t>(chunk, state.Size - total + 1));
    uint32_t got = 0;
    if (!files.Read(file.get(), buffer.get(), ask, got).ok()) return false;
    if (got == 0) return true;
    if (got > ask) return false;  // never from a sound platform
    if (total + got > state.Size) return false;
    MD5Update(context, buffer.get(), got);
    total += got;
    if (progress != nullptr) {
      progress->Add(got);
      if (progress->active()) progress->Update(process.MonotonicMilliseconds());
    }
    // A short read that completes the size seen at the open is the end.
    if (got < ask && total == state.Size) return true;
  }
}

}  // namespace

void MD5Init(MD5_CTX* context) {
  context->count[0] = context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

void MD5Update(MD5_CTX* context, const uint8_t* input, uint32_t inputLen) {
  uint32_t index = (context->count[0] >> 3) & 0x3F;

  // The bit count is 64 bits wide, kept as two words.
  const uint32_t bits = inputLen << 3;
  context->count[0] += bits;
  if (context->count[0] < bits) context->count[1]++;
  context->count[1] += inputLen >> 29;

  const uint32_t partLen = 64 - index;
  uint32_t i = 0;
  if (inputLen >= partLen) {
    std::memcpy(&context->buffer[index], input, partLen);
    Transform(context->state, context->buffer, 1);
    i = partLen;
    // Whole blocks go straight from the caller's memory, never via the buffer.
    const uint32_t blocks = (inputLen - i) / 64;
    Transform(context->state, input + i, blocks);
    i += blocks * 64;
    index = 0;
  }
  // The rest waits in the buffer for more input or for MD5Final.
  if (inputLen > i) std::memcpy(&context->buffer[index], input + i, inputLen - i);
}

void MD5Final(uint8_t digest[16], MD5_CTX* context) {
  // The length as it stood before the padding, low word first.
  uint8_t bits[8];
  StoreWord(bits, context->count[0]);
  StoreWord(bits + 4, context->count[1]);

  // Pad to 56 mod 64 so the length fills the last block exactly.
  const uint32_t index = (context->count[0] >> 3) & 0x3f;
  const uint32_t padLen = (index < 56) ? (56 - index) : (120 - index);
  MD5Update(context, kPadding, padLen);
  MD5Update(context, bits, 8);

  for (int i = 0; i < 4; ++i) StoreWord(digest + 4 * i, context->state[i]);

  // Leave nothing of the message behind. Written through a volatile pointer
  // so the compiler cannot drop the stores as dead.
  volatile uint8_t* wipe = reinterpret_cast<volatile uint8_t*>(context);
  for (size_t i = 0; i < sizeof *context; ++i) wipe[i] = 0;
}

bool DigestFile(FileSystem& files, ProcessServices& process, const Directory& dir,
                const std::string& Name, LinkMode mode, uint8_t Digest[16], Progress* shown) {
  MD5_CTX context;
  MD5Init(&context);
  const bool complete = UpdateFromFile(files, process, dir, Name, mode, &context, shown);
  // A partial digest would look like a valid one; report that of nothing.
  if (!complete) MD5Init(&context);
  MD5Final(Digest, &context);
  return complete;
}

std::string DigestToHex(const uint8_t Digest[16]) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(32, '0');
  for (int i = 0; i < 16; ++i) {
    hex[2 * i] = kDigits[Digest[i] >> 4];
    hex[2 * i + 1] = kDigits[Digest[i] & 0x0F];
  }
  return hex;
}

}  // namespace ramifexor
