# Meshes from Wavefront OBJ (tinyobjloader) and from the binary mesh format, and the two
# icospheres compiled into the program, written as byte arrays by a generator at build time.
find_package(tinyobjloader REQUIRED)

add_executable(zelrender_icosphere_gen ${CMAKE_CURRENT_LIST_DIR}/tools/icosphere_gen.cc)
set(_zr_ico_cc ${CMAKE_CURRENT_BINARY_DIR}/IcoSphereMeshes.cc)
add_custom_command(
  OUTPUT ${_zr_ico_cc}
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:zelrender_icosphere_gen> ${_zr_ico_cc}
  DEPENDS zelrender_icosphere_gen
  COMMENT "Writing the embedded icospheres")

vlm_add_library(zelrender_model_importer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModelImporter.cc ${_zr_ico_cc}
  INCLUDE ${zelrender_root}
  DEPS kerfabase
  PRIVATE_DEPS tinyobjloader::tinyobjloader)

vlm_add_test(zelrender_model_importer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/model_importer_test.cc
  DEPS zelrender_model_importer)

vlm_add_fuzzer(zelrender_model_importer_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test/model_importer_fuzzer.cc
  DEPS zelrender_model_importer)
