# The stitch path's side-data records and its frame hand-over to the blender; they run on the
# render thread or the blender job's worker.
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
vlm_add_library(zelrender_stitch_maps
  SOURCES StitchSideData.cc StitchFrameHandover.cc
  DEPS zelrender_stitch_state zelrender_stitch_map_convert zelrender_media_texture av_toolbox
       kerfa_logging opencv_core opencv_imgproc)

# Side-data records and caches, and the frame hand-over, over a recording blender.
vlm_add_test(zelrender_stitch_maps_test
  SOURCES test/stitch_side_data_test.cc test/stitch_frame_handover_test.cc
  DEPS zelrender_stitch_maps av_toolbox)

# The side-data getters beside a job thread that uses the blender (run again under TSan).
vlm_add_test(zelrender_stitch_maps_concurrency_test
  SOURCES test/stitch_side_data_concurrency_test.cc
          ${CMAKE_SOURCE_DIR}/cmake/test_support/vlm_test/serial_opencv_under_tsan.cc
  DEPS zelrender_stitch_maps
  TSAN)
