#include "flow/BlockFlow/sad_functions.h"

#include <map>
#include <tuple>

#include "flow/BlockFlow/block_sizes.h"

namespace lumo {
namespace block_flow {

namespace {

unsigned int SadZero(const uint8_t*, int, const uint8_t*, int) { return 0; }

using SadKey = std::tuple<int, int, int, int>;  // width, height, bits, arch

}  // namespace

sad_function_t get_sad_function(int width, int height, int bits, arch_t arch) {
  if (bits >= 10 && bits <= 15) bits = 16;

  // Built on every call: the registry is asked only while a block plane is set up.
  std::map<SadKey, sad_function_t> table;
#define BLOCK_FLOW_ADD_C(w, h)                                       \
  table[SadKey(w, h, 8, ARCH_NONE)] = &Sad_C<w, h, uint8_t>;         \
  table[SadKey(w, h, 16, ARCH_NONE)] = &Sad_C<w, h, uint16_t>;
  BLOCK_FLOW_KERNEL_SIZES(BLOCK_FLOW_ADD_C)
#undef BLOCK_FLOW_ADD_C
#if defined(__SSE2__)
#define BLOCK_FLOW_ADD_SSE2(w, h) table[SadKey(w, h, 8, ARCH_SSE2)] = &::Sad_sse2<w, h>;
  BLOCK_FLOW_SSE2_SIZES(BLOCK_FLOW_ADD_SSE2)
#undef BLOCK_FLOW_ADD_SSE2
#endif
  table[SadKey(0, 0, 8, ARCH_NONE)] = &SadZero;
  table[SadKey(0, 0, 16, ARCH_NONE)] = &SadZero;

  const auto it = table.find(SadKey(width, height, bits, static_cast<int>(arch)));
  return it == table.end() ? nullptr : it->second;
}

}  // namespace block_flow
}  // namespace lumo
