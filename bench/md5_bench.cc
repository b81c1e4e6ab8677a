// Throughput of our MD5 against OpenSSL's on the same buffer. OpenSSL is only
// the yardstick here; the tool itself never links it.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "transfer/md5.h"

namespace {

// Big enough that call overhead and padding are noise, small enough to stay
// mostly in the outer caches, as a 1 MiB read chunk does.
constexpr size_t kBufferSize = 8u << 20;

const std::vector<uint8_t>& Data() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> bytes(kBufferSize);
    uint32_t x = 0x12345678;
    for (uint8_t& byte : bytes) {
      x = x * 1664525u + 1013904223u;
      byte = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
  }();
  return data;
}

void BM_Md5Ours(benchmark::State& state) {
  const std::vector<uint8_t>& data = Data();
  uint8_t digest[16];
  for (auto _ : state) {
    ramifexor::MD5_CTX context;
    ramifexor::MD5Init(&context);
    ramifexor::MD5Update(&context, data.data(), static_cast<uint32_t>(data.size()));
    ramifexor::MD5Final(digest, &context);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
}

void BM_Md5OpenSSL(benchmark::State& state) {
  const std::vector<uint8_t>& data = Data();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) {
    state.SkipWithError("EVP_MD_CTX_new failed");
    return;
  }
  for (auto _ : state) {
    if (EVP_DigestInit_ex(context, EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(context, data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(context, digest, &length) != 1) {
      state.SkipWithError("EVP digest failed");
      break;
    }
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(context);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
}

// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// so both see the same machine conditions.
BENCHMARK(BM_Md5Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5OpenSSL)->Unit(benchmark::kMillisecond);

}  // namespace
