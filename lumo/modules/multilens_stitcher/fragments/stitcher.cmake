# The marker and direct offset refinement and the calibration facade, a library of its own on
# top of the automatic calibrator (Ceres and the SURF detector stay out of the stitch engine).
find_package(Ceres REQUIRED)
find_package(OpenCV REQUIRED COMPONENTS core imgproc calib3d features2d)

get_filename_component(stitcher_modules_root "${CMAKE_CURRENT_SOURCE_DIR}/.." ABSOLUTE)
vlm_add_library(multilens_stitcher_calibration
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/Stitcher2/MarkerStitcher/MarkerMatcher.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/Stitcher2/MarkerStitcher/MarkerOptimizer.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/Stitcher2/MarkerStitcher/MarkerStitcher.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/Stitcher/DirectStitcher.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/Stitcher/DirectOptimizer.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/Stitcher/StitcherManager.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/Stitcher/StitchManager.cc
  INCLUDE ${stitcher_modules_root}
  DEPS multilens_stitcher multilens_stitcher_autocalib multilens_stitcher_geometry lens
       kerfabase kerfa_logging Ceres::ceres opencv_core opencv_features2d
  PRIVATE_DEPS opencv_imgproc opencv_calib3d platform_xfeatures2d)

vlm_add_test(stitcher_calibration_test
  SOURCES
    test/marker_cost_function_test.cc
    test/marker_matcher_test.cc
    test/marker_optimizer_test.cc
    test/marker_stitcher_test.cc
    test/direct_refinement_test.cc
    test/stitcher_manager_test.cc
    test/stitcher_e2e_test.cc
    test/auto_calib_rig.cc
    test/marker_rig.cc
  DEPS multilens_stitcher_calibration lens opencv_imgproc opencv_calib3d
  TIMEOUT 900)
if(TARGET stitcher_calibration_test)
  target_include_directories(stitcher_calibration_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()

# The lens, view and Jacobian workers, also run under ThreadSanitizer.
vlm_add_test(stitcher_concurrency_test
  SOURCES
    test/stitcher_concurrency_test.cc
    test/auto_calib_rig.cc
    test/marker_rig.cc
    ${CMAKE_SOURCE_DIR}/cmake/test_support/vlm_test/serial_opencv_under_tsan.cc
  DEPS multilens_stitcher_calibration lens opencv_imgproc opencv_calib3d
  TSAN)
if(TARGET stitcher_concurrency_test)
  target_include_directories(stitcher_concurrency_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()

# The marker refinement beside Hugin's cpfind + autooptimiser, the cube-view sampler beside
# cv::remap.
vlm_add_bench(stitcher_bench
  SOURCES bench/stitcher_bench.cc test/auto_calib_rig.cc test/marker_rig.cc
  DEPS multilens_stitcher_calibration lens opencv_imgproc opencv_imgcodecs opencv_calib3d)
if(TARGET stitcher_bench)
  target_include_directories(stitcher_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()
