# The plane object dewarping one 2880 x 2880 fisheye into 3840 x 1920 beside FFmpeg's v360.
if(VLM_BUILD_BENCH)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZR_FISHEYE_BENCH_AV REQUIRED IMPORTED_TARGET libavfilter libavutil libswscale)
  find_library(ZR_FISHEYE_BENCH_LIBYUV yuv REQUIRED)
  vlm_add_bench(zelrender_single_fisheye_dewarp_bench
    SOURCES bench/single_fisheye_dewarp_bench.cc
    DEPS zelrender_fisheye_render_object zelrender_render_object_test_support
         zelrender_texture_loaders oryol_gfx_gl Qt5::Gui ${OpenCV_LIBS}
         PkgConfig::ZR_FISHEYE_BENCH_AV ${ZR_FISHEYE_BENCH_LIBYUV} zelrender_image_util
         zelrender_image_asset zelrender_extra_info_asset extra_info_pb)
endif()
