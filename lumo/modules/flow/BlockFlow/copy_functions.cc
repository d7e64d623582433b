#include "flow/BlockFlow/copy_functions.h"

#include <map>
#include <tuple>

#include "flow/BlockFlow/block_sizes.h"

namespace lumo {
namespace block_flow {

copy_function_t GetCopyFunction(int width, int height, int pixelSize, arch_t /*arch*/) {
  using CopyKey = std::tuple<int, int, int, int>;  // width, height, pixel size, arch
  // Built on every call: the registry is asked only while a block plane is set up.
  std::map<CopyKey, copy_function_t> table;
#define BLOCK_FLOW_ADD_COPY(w, h) table[CopyKey(w, h, 1, ARCH_NONE)] = &Copy_C<w, h, unsigned char>;
  BLOCK_FLOW_KERNEL_SIZES(BLOCK_FLOW_ADD_COPY)
#undef BLOCK_FLOW_ADD_COPY
  const auto it = table.find(CopyKey(width, height, pixelSize, ARCH_NONE));
  return it == table.end() ? nullptr : it->second;
}

}  // namespace block_flow
}  // namespace lumo
