# The option vocabulary, the crop of padded copies, the GPU buffer wrappers and the buffer
# queue. The types and converters run anywhere; the wrappers and the queue on the render thread.
find_package(OpenGL REQUIRED)
find_library(ZR_ALGO_LIBYUV yuv REQUIRED)

vlm_add_library(zelrender_algo_types
  SOURCES AlgoTypes.cc
  DEPS kerfa_logging)

vlm_add_library(zelrender_algo_buffers
  SOURCES AlgoUtil.cc BufferPadding.cc BufferWrapper.cc CVPixelBufferWrapper.cc
          OpenGLTextureWrapper.cc AccelerationBuffer.cc AcclerationBufferQueue.cc
  DEPS zelrender_algo_types zelrender_texture_frame zelrender_gpu_sync zelrender_image_util
       twolens_seamless_blender lumo_utils oryol_app oryol_gfx_gl platform_corevideo_gl
       platform_system_gl kerfa_logging
  PRIVATE_DEPS ${ZR_ALGO_LIBYUV})

# The photo assets below the image helpers take their protobuf serializer from the program:
# the test programs link the previewer's.
set(ZR_ALGO_PB "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>")

# The tables, the converters and the crop matrices: no GL.
vlm_add_test(zelrender_algo_types_test
  SOURCES test/algo_types_test.cc
  DEPS zelrender_algo_buffers ${ZR_ALGO_PB})

# The wrappers and the queue on an offscreen engine under the test command's Xvfb.
find_package(Qt5 COMPONENTS Gui REQUIRED)
set(ZR_ALGO_GFX_TEST_DIR ${CMAKE_SOURCE_DIR}/zeloryol/code/Modules/Gfx/private/test)
vlm_add_test(zelrender_algo_buffers_test
  SOURCES ${ZR_ALGO_GFX_TEST_DIR}/gfx_test_env.cc test/buffer_wrapper_test.cc
          test/buffer_queue_test.cc
  DEPS zelrender_algo_buffers ${ZR_ALGO_PB} Qt5::Gui ${ZR_ALGO_LIBYUV}
  XVFB)
if(TARGET zelrender_algo_buffers_test)
  target_include_directories(zelrender_algo_buffers_test PRIVATE ${ZR_ALGO_GFX_TEST_DIR})
endif()

# Queue blit + fetch + download of a 3840 x 1920 frame beside one glReadPixels of the target.
if(VLM_BUILD_BENCH)
  vlm_add_bench(zelrender_algo_buffers_bench
    SOURCES bench/buffer_queue_bench.cc
    DEPS zelrender_algo_buffers ${ZR_ALGO_PB} av_toolbox Qt5::Gui OpenGL::GL)
endif()
