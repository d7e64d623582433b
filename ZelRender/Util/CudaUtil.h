// CUDA context push and pop around GPU work on frames decoded on NVIDIA hardware. The driver
// ("libcuda.so.1") and runtime ("libcudart.so.8.0.61") are opened by name on the first push or
// pop; without them both calls do nothing. Any thread: a context stack is per thread.
#pragma once

extern "C" {
struct AVFrame;
}

namespace zelrender {

class CudaUtil {
 public:
  // The CUDA context behind a frame in AV_PIX_FMT_CUDA, otherwise null. Loads nothing.
  static void* CudaContextFromFrame(AVFrame* frame);
  // Whether the driver is there; if so the context is pushed onto this thread's stack.
  static bool CudaPushContext(void* context);
  // Pops this thread's current context when the driver is there; always 0.
  static int CudaPopContext();
  // Opens both libraries once per process (also done by the first push or pop); whether both
  // tables are there.
  static bool LoadLibraries();
};

// The looked-up entry points in table order, then the library handle; callers cast an entry
// to its CUDA signature. Of the driver's only the context calls are used here.
struct CudaDriverTable {
  void* cuInit;
  void* cuDeviceGetCount;
  void* cuDeviceGet;
  void* cuDeviceGetName;
  void* cuDeviceComputeCapability;
  void* cuCtxCreate_v2;
  void* cuCtxSetLimit;
  void* cuCtxPushCurrent_v2;
  void* cuCtxPopCurrent_v2;
  void* cuCtxGetCurrent;
  void* cuCtxSetCurrent;
  void* cuCtxDestroy_v2;
  void* cuCtxGetDevice;
  void* cuMemAlloc_v2;
  void* cuMemFree_v2;
  void* cuMemcpy2D_v2;
  void* cuGetErrorName;
  void* cuGetErrorString;
  void* handle;
};

struct CudaRuntimeTable {
  void* cudaGraphicsUnregisterResource;
  void* cudaGraphicsGLRegisterImage;
  void* cudaGraphicsMapResources;
  void* cudaGraphicsSubResourceGetMappedArray;
  void* cudaGraphicsResourceGetMappedPointer;
  void* cudaMalloc;
  void* cudaMemcpy2DToArray;
  void* cudaMemcpy2DFromArray;
  void* cudaGraphicsUnmapResources;
  void* cudaCreateTextureObject;
  void* cudaDestroyTextureObject;
  void* cudaGetDeviceProperties;
  void* cudaMemGetInfo;
  void* handle;
};

// Null when the library or any of its symbols is missing; filled on the first push or pop.
extern CudaDriverTable* cu;
extern CudaRuntimeTable* curt;

}  // namespace zelrender
