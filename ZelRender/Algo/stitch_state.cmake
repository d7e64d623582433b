# The stitcher's state and result records, its map conversions and the blender set-up.
# The conversions run on any thread; the stitcher on the render thread and its job worker.
find_package(OpenCV REQUIRED COMPONENTS core)
find_package(glm REQUIRED)
vlm_add_library(zelrender_stitch_map_convert
  SOURCES CvUtil.cc DynamicStitcherMaps.cc
  DEPS zelrender_media_texture kerfa_logging opencv_core glm::glm)

vlm_add_library(zelrender_stitch_state
  SOURCES StitchBlender.cc StitcherImpl.cc DynamicStitcherBlender.cc
  DEPS zelrender_stitch_map_convert zelrender_stitch_fusion zelrender_algo_buffers
       twolens_seamless_blender zelrender_stabilization_util zelrender_type_names
       zelrender_cuda_util av_toolbox kerfabase kerfa_logging lumo_metal opencv_core glm::glm)

# The three conversions on small maps, and buffers of any claimed size.
vlm_add_test(zelrender_stitch_map_convert_test
  SOURCES test/stitch_map_convert_test.cc
  DEPS zelrender_stitch_map_convert av_toolbox)

# The blender set-up over a recording blender (order, arguments, re-init rules, failures), and
# one real seamless blender made from a synthetic offset.
vlm_add_test(zelrender_stitch_state_test
  SOURCES test/stitcher_blender_test.cc
  DEPS zelrender_stitch_state lens av_toolbox)

# The conversions at 200 × 100 and 3840 × 1920 beside cv::merge, cv::transform, cv::mixChannels.
vlm_add_bench(zelrender_stitch_map_convert_bench
  SOURCES bench/stitch_map_convert_bench.cc
  DEPS zelrender_stitch_map_convert opencv_core)
