// Scrambling rides on every copied block, so it is measured against the copy
// itself: memcpy of the same block is the yardstick.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "transfer/scramble.h"
#include "transfer/transfer_file.h"

namespace {

constexpr uint32_t kBlock = 8u << 20;  // one transfer block

std::vector<uint8_t> Filled(uint8_t seed) {
  std::vector<uint8_t> block(kBlock);
  for (uint32_t j = 0; j < kBlock; ++j) block[j] = static_cast<uint8_t>(j * 131u + seed);
  return block;
}

// As the copy does it: the keystream laid out once for the file (here, for
// every block), then the block piece by piece, each at its position.
void ScrambleBlock(benchmark::State& state, const std::string& passphrase) {
  std::vector<uint8_t> block = Filled(1);
  for (auto _ : state) {
    const ramifexor::Scrambler scrambler(passphrase, ramifexor::ScramblePieceSize);
    for (uint32_t at = 0; at < kBlock; at += ramifexor::ScramblePieceSize) {
      scrambler.Apply(block.data() + at, ramifexor::ScramblePieceSize, at);
    }
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

void BM_ScrambleNoPassphrase(benchmark::State& state) { ScrambleBlock(state, ""); }
void BM_Scramble8BytePassphrase(benchmark::State& state) { ScrambleBlock(state, "8 bytes!"); }
// Period lcm(256, 13) = 3328: the stream does not line up with words.
void BM_Scramble13BytePassphrase(benchmark::State& state) {
  ScrambleBlock(state, "thirteen byte");
}
// Period too long to tile: applied in two layers.
void BM_Scramble70000BytePassphrase(benchmark::State& state) {
  ScrambleBlock(state, std::string(69999, 'p') + "q");
}

void BM_Memcpy(benchmark::State& state) {
  const std::vector<uint8_t> source = Filled(2);
  std::vector<uint8_t> target(kBlock);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), kBlock);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_ScrambleNoPassphrase);
BENCHMARK(BM_Scramble8BytePassphrase);
BENCHMARK(BM_Scramble13BytePassphrase);
BENCHMARK(BM_Scramble70000BytePassphrase);

}  // namespace
