# The automatic calibration of the six-lens ring, a library of its own so that Ceres and the
# SURF detector stay out of the stitch engine.
find_package(Ceres REQUIRED)
find_package(OpenCV REQUIRED COMPONENTS core imgproc calib3d features2d)

get_filename_component(auto_calib_modules_root "${CMAKE_CURRENT_SOURCE_DIR}/.." ABSOLUTE)
vlm_add_library(multilens_stitcher_autocalib
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/AutoCalib/MultiCamAutoCalib.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/AutoCalib/overlap_matching.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/AutoCalib/optimizer/multi_fisheye_ba.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/AutoCalib/optimizer/rotation_refiner.cc
  INCLUDE ${auto_calib_modules_root}
  DEPS lens multilens_stitcher_ransac kerfa_logging Ceres::ceres Eigen3::Eigen opencv_core
       opencv_features2d
  PRIVATE_DEPS opencv_imgproc opencv_calib3d platform_xfeatures2d)

vlm_add_test(auto_calib_test
  SOURCES
    test/auto_calib_residual_test.cc
    test/auto_calib_optimizer_test.cc
    test/auto_calib_matching_test.cc
    test/auto_calib_calibrator_test.cc
    test/auto_calib_e2e_test.cc
    test/auto_calib_rig.cc
  DEPS multilens_stitcher_autocalib lens opencv_imgproc opencv_calib3d
  TIMEOUT 900)
if(TARGET auto_calib_test)
  target_include_directories(auto_calib_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()

find_package(TBB REQUIRED)
vlm_add_bench(auto_calib_bench
  SOURCES bench/auto_calib_bench.cc test/auto_calib_rig.cc
  DEPS multilens_stitcher_autocalib lens opencv_imgproc opencv_imgcodecs opencv_calib3d TBB::tbb)
if(TARGET auto_calib_bench)
  target_include_directories(auto_calib_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test)
endif()
