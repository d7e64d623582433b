# The two-lens stitch fusion: per-lens colour-ratio maps of a frame group for the dual-fisheye
# render objects. Render thread.
find_package(OpenCV REQUIRED COMPONENTS core imgproc stitching)
find_package(TBB REQUIRED)
vlm_add_library(zelrender_stitch_fusion
  SOURCES StitchFusion.cc StitchFusionImpl.cc
  DEPS lumo_fisheye_image_fusion lumo_utils zelrender_media_texture zelrender_image_util
       zelrender_cuda_util av_toolbox platform_corevideo kerfabase kerfa_logging opencv_core)

# Lens frames made by the test from a synthetic two-lens scene. Under ThreadSanitizer too: the
# map conversion runs in row bands and stage frames are read under the sample's lock.
vlm_add_test(zelrender_stitch_fusion_test
  SOURCES test/stitch_fusion_test.cc
          ${PROJECT_SOURCE_DIR}/cmake/test_support/vlm_test/serial_opencv_under_tsan.cc
  DEPS zelrender_stitch_fusion lumo_fisheye_image_fusion kerfabase opencv_imgproc
  TSAN)

# Fusion per frame group beside OpenCV's block gain compensator on the same lens pair.
vlm_add_bench(zelrender_stitch_fusion_bench
  SOURCES bench/stitch_fusion_bench.cc
  DEPS zelrender_stitch_fusion lumo_fisheye_image_fusion kerfabase opencv_imgproc opencv_stitching
       TBB::tbb)
