#include "core/FastHash.h"

#include <cstring>

namespace qs {

namespace {

std::uint64_t load64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

std::uint64_t rotl(std::uint64_t v, int k) { return (v << k) | (v >> (64 - k)); }

std::uint64_t avalanche(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

}  // namespace

std::uint64_t fastHash(const void* data, std::size_t size, std::uint64_t seed) {
  // Four independent lanes keep the multiplier busy; corruption, not an
  // attacker, is what this guards against.
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint64_t h[4] = {seed ^ 0x243F6A8885A308D3ull, seed ^ 0x13198A2E03707344ull,
                        seed ^ 0xA4093822299F31D0ull, seed ^ 0x082EFA98EC4E6C89ull};
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32)
    for (int k = 0; k < 4; ++k) h[k] = rotl((h[k] ^ load64(p + i + 8 * k)) * kMul, 31);
  std::uint64_t tail = 0;
  for (int shift = 0; i < size; ++i, shift = (shift + 8) % 64) {
    tail ^= static_cast<std::uint64_t>(p[i]) << shift;
    if (shift == 56) h[0] = rotl((h[0] ^ tail) * kMul, 31), tail = 0;
  }
  std::uint64_t out = avalanche(tail ^ size);
  for (int k = 0; k < 4; ++k) out = avalanche(out ^ h[k]);
  return out;
}

}  // namespace qs
