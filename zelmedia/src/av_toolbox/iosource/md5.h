// RFC 1321 MD5, for the cache keys of GenerateMD5HashKey.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vlm {

struct Md5Context {
  uint32_t state[4];
  uint64_t bit_count;
  uint8_t buffer[64];
};

void md5_init(Md5Context* ctx);
void md5_update(Md5Context* ctx, const uint8_t* data, size_t length);
void md5_final(Md5Context* ctx, uint8_t digest[16]);
// One 64-byte block into the state.
void md5_transform(uint32_t state[4], const uint8_t block[64]);

}  // namespace vlm
