# The stabilisation-path helpers that sit below the sensor-data records of
# ZelRender/Stabilization: the real frame rate of NTSC-style video. What reads those records
# (the gyro time converter, the offset utilities, the type names) is built later, from
# stabilization_data/.
vlm_add_library(zelrender_stabilizer_util
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StabilizerUtil.cc)

vlm_add_test(zelrender_stabilizer_util_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/stabilizer_util_test.cc
  DEPS zelrender_stabilizer_util)
