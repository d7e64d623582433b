# The GPU sync event over the engine's fence. Any thread; the GL calls need a current context
# that shares objects with the signalling one.
vlm_add_library(zelrender_gpu_sync
  SOURCES GPUSyncEvent.cc
  DEPS oryol_gfx_gl kerfa_logging)

# Over a scripted GL fence table: the states, the time-outs and the lock between threads.
vlm_add_test(zelrender_gpu_sync_test
  SOURCES test/gpu_sync_event_test.cc
  DEPS zelrender_gpu_sync
  TSAN)

# On a real offscreen context under the test command's Xvfb.
find_package(Qt5 COMPONENTS Gui REQUIRED)
vlm_add_test(zelrender_gpu_sync_gl_test
  SOURCES test/gpu_sync_event_gl_test.cc
  DEPS zelrender_gpu_sync Qt5::Gui
  XVFB)
