# The dynamic stitcher: facade, per-frame step, blender job and stabilisation-flow maps. The
# per-frame step runs on the render thread, the job on the "DynamicStitcher" worker.
find_package(OpenCV REQUIRED COMPONENTS core)
find_package(Eigen3 REQUIRED NO_MODULE)
vlm_add_library(zelrender_dynamic_stitcher
  SOURCES StitchStillvane.cc DynamicStitcher.cc DynamicStitcherJob.cc
          DynamicStitcherStillvane.cc
  DEPS zelrender_stitch_maps zelrender_stitch_state zelrender_stitch_map_convert stillvane
       zelrender_stabilizer zelrender_image_util zelrender_media_texture
       zelrender_texture_frame zelrender_cuda_util zelrender_type_names oryol_gfx oryol_app
       lens lumo_metal av_toolbox kerfabase kerfa_logging opencv_core Eigen3::Eigen)

# The facade and per-frame step over a recording blender and stabilisation-flow system: modes,
# caches, intervals, the job's results, stabilisation maps and refused footage (the job runs
# on its worker: under TSan too).
vlm_add_test(zelrender_dynamic_stitcher_test
  SOURCES test/dynamic_stitcher_test.cc
          ${CMAKE_SOURCE_DIR}/cmake/test_support/vlm_test/serial_opencv_under_tsan.cc
  DEPS zelrender_dynamic_stitcher lens av_toolbox
  TSAN)

# 10,000 asynchronous frames with repeats, size changes, stabiliser swaps and render-thread
# set-up and side-data calls beside the job (run again under TSan).
vlm_add_test(zelrender_dynamic_stitcher_stress_test
  SOURCES test/dynamic_stitcher_stress_test.cc
          ${CMAKE_SOURCE_DIR}/cmake/test_support/vlm_test/serial_opencv_under_tsan.cc
  DEPS zelrender_dynamic_stitcher lens av_toolbox
  TSAN)

# The seamless blender behind the facade: synchronous and asynchronous maps of one frame.
vlm_add_test(zelrender_dynamic_stitcher_real_blender_test
  SOURCES test/dynamic_stitcher_real_blender_test.cc
  DEPS zelrender_dynamic_stitcher lens av_toolbox opencv_imgproc)

# The seamless blender's maps against a panorama: fisheye frames rendered from a scene on the
# sphere with the offset's lens curve (side by side and one frame per lens), each lens's map read
# through cv::remap away from the seam; the asynchronous job agrees with the synchronous path.
vlm_add_test(zelrender_dynamic_stitcher_accuracy_test
  SOURCES test/dynamic_stitcher_accuracy_test.cc
  DEPS zelrender_dynamic_stitcher lens av_toolbox opencv_imgproc)

# Render-thread ms per frame of the asynchronous path beside ffmpeg's v360, and the fisheye
# alpha map.
vlm_add_bench(zelrender_dynamic_stitcher_bench
  SOURCES bench/dynamic_stitcher_bench.cc
  DEPS zelrender_dynamic_stitcher lens av_toolbox)
