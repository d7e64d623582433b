# The texture transfer the effect handles share: accelerator and transfer choice, the queue by
# copy mode and the roads of one frame. Render thread only.
find_package(OpenCV REQUIRED COMPONENTS core)
vlm_add_library(zelrender_effect_transfer
  SOURCES EffectTransfer.cc
  DEPS zelrender_algo_buffers zelrender_algo_types lumo_utils lumo_metal platform_corevideo
       kerfa_logging opencv_core
  PRIVATE_DEPS ${ZR_ALGO_LIBYUV})

# The choice, the capacities, the refused copy mode and the busy retry: no GL.
vlm_add_test(zelrender_effect_transfer_test
  SOURCES test/effect_transfer_test.cc
  DEPS zelrender_effect_transfer "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>")

# The CPU-memory road at 1920 x 1080 with a stub effect, direct and double-buffered, beside a
# bare read, swap and upload on the same context.
if(VLM_BUILD_BENCH)
  find_package(Qt5 COMPONENTS Gui REQUIRED)
  find_package(OpenGL REQUIRED)
  vlm_add_bench(zelrender_effect_transfer_bench
    SOURCES bench/effect_transfer_bench.cc
    DEPS zelrender_effect_transfer zelrender_algo_buffers
         "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>" av_toolbox Qt5::Gui
         OpenGL::GL ${ZR_ALGO_LIBYUV})
endif()
