# The render loop HybridRender: the render thread's per-tick intake from a frame source, the
# scene renderer or capturer draw and the commit into the engine widget. It sees the sources
# through the header-only interface, so each program links its own sequence source.
vlm_add_library(zelrender_hybrid_render
  SOURCES HybridRender.cc
  DEPS oryol_app oryol_input oryol_control zelrender_shader_cacher
  PRIVATE_DEPS zelrender_capturer zelrender_scene_renderer zelrender_render_model
               zelrender_media_texture oryol_gfx glm::glm kerfa_logging)

# In a real window (an OryolWidget) under the test command's Xvfb; not under ThreadSanitizer,
# since Qt's hand-over of events between threads is invisible to it.
find_package(Qt5 COMPONENTS Gui Widgets REQUIRED)
set(_zr_app_test_dir ${CMAKE_SOURCE_DIR}/zeloryol/code/Modules/Core/App/test)
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
vlm_add_test(zelrender_hybrid_render_test
  SOURCES test/hybrid_render_test.cc ${_zr_app_test_dir}/app_test_env.cc
  DEPS zelrender_hybrid_render zelrender_sequence_source zelrender_capturer
       zelrender_render_model zelrender_effect_filters oryol_widget av_toolbox Qt5::Widgets
       ${OpenCV_LIBS}
       # The models' sticker images reach the photo asset, whose trailer needs a serializer.
       "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>"
  XVFB)
if(TARGET zelrender_hybrid_render_test)
  target_include_directories(zelrender_hybrid_render_test PRIVATE ${_zr_app_test_dir})
endif()

# The loop's threads without a widget (a GL context reports the view), under ThreadSanitizer
# too.
vlm_add_test(zelrender_hybrid_render_thread_test
  SOURCES test/hybrid_render_thread_test.cc ${_zr_app_test_dir}/app_test_env.cc
  DEPS zelrender_hybrid_render zelrender_sequence_source zelrender_render_model
       zelrender_effect_filters zelrender_underwater_filter zelrender_media_texture av_toolbox
       Qt5::Gui Qt5::Widgets
       # The models' sticker images reach the photo asset, whose trailer needs a serializer.
       "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>"
  TSAN XVFB)
if(TARGET zelrender_hybrid_render_thread_test)
  target_include_directories(zelrender_hybrid_render_thread_test PRIVATE ${_zr_app_test_dir})
endif()

# Frames per second of pre-decoded 3840 x 1920 NV12 frames in a 1280 x 720 window (a plane
# model sampling NV12 directly) beside mpv playing the same frames as a rawvideo file, in the
# same X server with the same llvmpipe threads.
vlm_add_bench(zelrender_hybrid_render_bench
  SOURCES bench/hybrid_render_bench.cc
  DEPS zelrender_hybrid_render zelrender_sequence_source zelrender_render_model
       zelrender_media_texture zelrender_programs oryol_engine_render oryol_widget av_toolbox
       Qt5::Widgets
       # The models' sticker images reach the photo asset, whose trailer needs a serializer.
       "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>")
