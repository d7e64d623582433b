# The GPU services of the render path: the sync event over a GL fence and the feature probe
# (any thread; the event's GL calls need a current context that shares objects with the
# signalling one), and the CUDA context helpers over the libraries opened at run time.
find_package(Qt5 COMPONENTS Gui REQUIRED)
vlm_add_library(zelrender_gpu_sync
  SOURCES GPUSyncEvent.cc GPULimits.cc
  DEPS oryol_gfx_gl oryol_app kerfa_logging Qt5::Gui)

find_package(PkgConfig REQUIRED)
pkg_check_modules(ZR_CUDA_AV REQUIRED IMPORTED_TARGET libavutil)
vlm_add_library(zelrender_cuda_util
  SOURCES CudaUtil.cc
  DEPS PkgConfig::ZR_CUDA_AV ${CMAKE_DL_LIBS})

# Over a scripted GL fence table: the states, the time-outs and the lock between threads.
vlm_add_test(zelrender_gpu_sync_test
  SOURCES test/gpu_sync_event_test.cc
  DEPS zelrender_gpu_sync
  TSAN)

# On a real offscreen context under the test command's Xvfb.
vlm_add_test(zelrender_gpu_sync_gl_test
  SOURCES test/gpu_sync_event_gl_test.cc test/gpu_limits_test.cc
  DEPS zelrender_gpu_sync Qt5::Gui
  XVFB)

# Loading in child processes, with no library or with a fake driver built by the test.
vlm_add_test(zelrender_cuda_util_test
  SOURCES test/cuda_util_test.cc
  DEPS zelrender_cuda_util)
