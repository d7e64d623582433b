# The render capturer: the loop's frame grabber, over the scene renderer and the texture readers.
vlm_add_library(zelrender_capturer
  SOURCES RenderCapturer.cc
  DEPS zelrender_scene_renderer zelrender_texture_reader zelrender_render_model
       zelrender_render_models zelrender_media_texture av_toolbox oryol_engine_render oryol_app
       glm::glm
  PRIVATE_DEPS kerfa_logging)

# On an offscreen Gfx under the test command's Xvfb; its default framebuffer is the window.
vlm_add_test(zelrender_capturer_test
  SOURCES ${ZR_GFX_TEST_DIR}/gfx_test_env.cc test/render_capturer_test.cc
  DEPS zelrender_capturer Qt5::Gui
       # The models' sticker images reach the photo asset, whose trailer needs a serializer.
       "$<LINK_GROUP:RESCAN,zelrender_extra_info_asset,extra_info_pb>"
  XVFB)
if(TARGET zelrender_capturer_test)
  target_include_directories(zelrender_capturer_test PRIVATE ${ZR_GFX_TEST_DIR})
endif()
