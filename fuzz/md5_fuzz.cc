// MD5 fed in pieces whose sizes the input chooses gives the digest of the
// whole message at once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "transfer/md5.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first bytes, up to a zero byte, are the piece sizes; the rest is the message.
  size_t sizes_end = 0;
  while (sizes_end < size && sizes_end < 64 && data[sizes_end] != 0) ++sizes_end;
  const size_t message_start = sizes_end < size ? sizes_end + 1 : size;
  const uint8_t* message = data + message_start;
  const size_t length = size - message_start;

  uint8_t whole[16];
  ramifexor::MD5_CTX context;
  ramifexor::MD5Init(&context);
  ramifexor::MD5Update(&context, message, static_cast<uint32_t>(length));
  ramifexor::MD5Final(whole, &context);

  uint8_t pieces[16];
  ramifexor::MD5Init(&context);
  size_t done = 0;
  for (size_t i = 0; done < length; ++i) {
    // The sizes repeat; every third piece is seven times as long, so that
    // pieces both smaller and larger than a 64-byte block occur.
    size_t piece = sizes_end == 0 ? length : data[i % sizes_end] * (i % 3 == 0 ? 7 : 1);
    piece = std::min(piece, length - done);
    ramifexor::MD5Update(&context, message + done, static_cast<uint32_t>(piece));
    done += piece;
  }
  ramifexor::MD5Final(pieces, &context);
  FUZZ_CHECK(std::memcmp(whole, pieces, sizeof whole) == 0);
  return 0;
}
