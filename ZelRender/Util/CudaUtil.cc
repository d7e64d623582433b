/*
 * Loads the CUDA driver and runtime entry points into two process-wide tables and uses the
 * driver's table to push and pop contexts on the calling thread. Calls that need a table first go
 * through LoadCuda, which does the loading once, so cu and curt are settled before they are read.
 * Each table is either complete or null, so one pointer test is enough before using an entry.
 * Reading the context out of a frame needs neither table.
 */
#include "Util/CudaUtil.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
}

namespace zelrender {

// Both are assigned only inside LoadCuda's call_once; code that reads them without passing through
// it first may still see null.
CudaDriverTable* cu = nullptr;
CudaRuntimeTable* curt = nullptr;

namespace {

// Pairs an exported name with the byte offset of its slot, so that one loop can fill either table
// type.
struct Symbol {
  const char* name;
  size_t offset;
};

// The member name doubles as the lookup string, so it must be spelled exactly like the exported
// symbol, including any _v2. A member without an entry in the list below would stay null.
#define ZR_CU(name) {#name, offsetof(CudaDriverTable, name)}
// The driver's lookup order, which is not the table order.
const Symbol kDriverSymbols[] = {
    ZR_CU(cuInit),           ZR_CU(cuDeviceGetCount),    ZR_CU(cuDeviceGet),
    ZR_CU(cuDeviceGetName),  ZR_CU(cuDeviceComputeCapability), ZR_CU(cuCtxCreate_v2),
    ZR_CU(cuCtxSetLimit),    ZR_CU(cuCtxPushCurrent_v2), ZR_CU(cuCtxPopCurrent_v2),
    ZR_CU(cuCtxGetCurrent),  ZR_CU(cuCtxSetCurrent),     ZR_CU(cuCtxGetDevice),
    ZR_CU(cuCtxDestroy_v2),  ZR_CU(cuMemAlloc_v2),       ZR_CU(cuMemFree_v2),
    ZR_CU(cuMemcpy2D_v2),    ZR_CU(cuGetErrorName),      ZR_CU(cuGetErrorString),
};
#undef ZR_CU

#define ZR_CURT(name) {#name, offsetof(CudaRuntimeTable, name)}
const Symbol kRuntimeSymbols[] = {
    ZR_CURT(cudaGraphicsUnregisterResource), ZR_CURT(cudaGraphicsGLRegisterImage),
    ZR_CURT(cudaGraphicsMapResources),       ZR_CURT(cudaGraphicsSubResourceGetMappedArray),
    ZR_CURT(cudaGraphicsResourceGetMappedPointer), ZR_CURT(cudaMalloc),
    ZR_CURT(cudaMemcpy2DToArray),            ZR_CURT(cudaMemcpy2DFromArray),
    ZR_CURT(cudaGraphicsUnmapResources),     ZR_CURT(cudaCreateTextureObject),
    ZR_CURT(cudaDestroyTextureObject),       ZR_CURT(cudaGetDeviceProperties),
    ZR_CURT(cudaMemGetInfo),
};
#undef ZR_CURT

// A zero-filled table with every symbol, or null after one "Cannot load" line.
template <typename Table, size_t N>
Table* LoadTable(const char* library, const Symbol (&symbols)[N]) {
  auto* table = static_cast<Table*>(std::calloc(1, sizeof(Table)));
  if (table == nullptr) return nullptr;
  void* handle = dlopen(library, RTLD_LAZY);
  // Serves as both stop flag and message text: the library name when dlopen fails, otherwise the
  // first symbol that is not found.
  const char* missing = handle == nullptr ? library : nullptr;
  for (size_t i = 0; missing == nullptr && i < N; i++) {
    void* entry = dlsym(handle, symbols[i].name);
    if (entry == nullptr) {
      missing = symbols[i].name;
    } else {
      *reinterpret_cast<void**>(reinterpret_cast<char*>(table) + symbols[i].offset) = entry;
    }
  }
  if (missing != nullptr) {
    std::fprintf(stderr, "Cannot load %s\n", missing);
    // Library and table go together, so no entry point is left referring to a closed library.
    if (handle != nullptr) dlclose(handle);
    std::free(table);
    return nullptr;
  }
  // The library stays open along with the table, because its entries point into the library's
  // code.
  table->handle = handle;
  return table;
}

std::once_flag loadOnce;

void LoadCuda() {
  std::call_once(loadOnce, [] {
    // The two loads are independent: without the runtime, curt is null but contexts can still be
    // pushed and popped.
    cu = LoadTable<CudaDriverTable>("libcuda.so.1", kDriverSymbols);
    curt = LoadTable<CudaRuntimeTable>("libcudart.so.8.0.61", kRuntimeSymbols);
  });
}

using CUresult = int;
using CUcontext = void*;

}  // namespace

void* CudaUtil::CudaContextFromFrame(AVFrame* frame) {
  if (frame == nullptr || frame->format != AV_PIX_FMT_CUDA || frame->hw_frames_ctx == nullptr) {
    return nullptr;
  }
  // For a hardware frame, the data of the hw_frames_ctx buffer reference is an AVHWFramesContext,
  // which leads on to the device.
  const auto* frames = reinterpret_cast<const AVHWFramesContext*>(frame->hw_frames_ctx->data);
  if (frames == nullptr || frames->device_ctx == nullptr) return nullptr;
  // The CUDA device context starts with its CUcontext (no CUDA headers here).
  const void* hwctx = frames->device_ctx->hwctx;
  return hwctx != nullptr ? *static_cast<void* const*>(hwctx) : nullptr;
}

bool CudaUtil::CudaPushContext(void* context) {
  LoadCuda();
  if (cu == nullptr) return false;
  CUcontext current = nullptr;
  reinterpret_cast<CUresult (*)(CUcontext*)>(cu->cuCtxGetCurrent)(&current);
  reinterpret_cast<CUresult (*)(CUcontext)>(cu->cuCtxPushCurrent_v2)(context);
  return true;
}

bool CudaUtil::LoadLibraries() {
  LoadCuda();
  return cu != nullptr && curt != nullptr;
}

int CudaUtil::CudaPopContext() {
  LoadCuda();
  if (cu == nullptr) return 0;
  CUcontext popped = nullptr;
  reinterpret_cast<CUresult (*)(CUcontext*)>(cu->cuCtxPopCurrent_v2)(&popped);
  return 0;
}

}  // namespace zelrender
