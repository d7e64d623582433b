// The driver on its own stitch thread, as the GUI runs it: calibration (a frame captured per
// lens, one circle search per lens, joined), frame loading and the CPU blend, twice, with the
// results read after the join. A video job, so that no image codec is touched: the first use of
// OpenCV's codecs initialises GDAL, whose own lock order ThreadSanitizer reports.
#include "stitch/previewerex.h"

#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "kerfabase/parallel_rows.h"
#include "stitch/lens_image.h"

#include "stitch/stitch_param.h"
#include "stitch_test_util.h"
#include "template_blender_rig.h"
#include "vlm_test/test_support.h"

namespace {

TEST(PreviewOnStitchThread, CalibratedPreviewsAreRaceFree) {
  // The OpenCL runtime stays unloaded: the probes answer false and the CPU back end blends.
  setenv("OPENCV_OPENCL_RUNTIME", "disabled", 1);
  vlm_test::TempDir dir("h50_thread");
  tb_test::RingLayout layout;
  layout.frameSize = 256;
  std::string files;
  const std::vector<cv::Mat> frames = tb_test::renderRing(layout, 1000);
  for (size_t i = 0; i < frames.size(); ++i) {
    const std::string raw = dir / ("lens" + std::to_string(i) + ".bgr");
    const std::string video = dir / ("lens" + std::to_string(i) + ".mp4");
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(frames[i].data),
               static_cast<std::streamsize>(frames[i].total() * frames[i].elemSize()));
    ASSERT_EQ(vlm_test::RunProgram({"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-y", "-f",
                                    "rawvideo", "-pix_fmt", "bgr24", "-s", "256x256", "-r", "25",
                                    "-stream_loop", "24", "-i", raw, "-c:v", "libx264",
                                    "-pix_fmt", "yuv420p", video}),
              0);
    files += "<file src=\"" + video + "\"/>";
  }
  stitch_test::Job job;
  job.inputAttrs = "type=\"video\" lensCount=\"6\"";
  job.inputBody = "<videoGroup>" + files + "</videoGroup>";
  job.blendAttrs = "useOpticalFlow=\"0\"";
  job.blendBody = "<calibration lensVersion=\"7\" lensType=\"1\" captureTime=\"0.4\"/>";
  job.middle = "<gyro enable=\"0\"><timeOffset>0</timeOffset></gyro>";
  job.outputAttrs = "dst=\"" + (dir / "out.mp4") + "\" width=\"400\" height=\"200\"";
  StitchParam param;
  ASSERT_TRUE(stitch_test::ParseInto(param, job.Text()).ok);

  PreviewerEx driver;
  int codes[2] = {-1, -1};
  cv::Mat previews[2], rotation;
  testing::internal::CaptureStdout();
  std::thread stitch([&] {
    for (int k = 0; k < 2; ++k) codes[k] = driver.GetPreviewImage(param, previews[k], rotation);
  });
  stitch.join();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(codes[0], 0) << out;
  EXPECT_EQ(codes[1], 0);
  EXPECT_EQ(param.blend.panoOffset.substr(0, 2), "6_");
  ASSERT_FALSE(previews[0].empty());
  EXPECT_EQ(previews[0].size(), cv::Size(400, 200));
  EXPECT_EQ(cv::norm(previews[0], previews[1], cv::NORM_INF), 0);
  EXPECT_NE(out.find("[[offset:" + param.blend.panoOffset + "]]"), std::string::npos);
}

// An 8-bit RGB PNG written with libpng itself, away from OpenCV's codecs.
void WritePlainPng(const std::string& path, int width, int height, int seed) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    for (size_t x = 0; x < row.size(); ++x) row[x] = static_cast<png_byte>(x * 7 + y * 3 + seed);
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// The driver's photo cache read from the loading workers at once: every read of a file gives
// the one picture kept for it.
TEST(LensPhotoCache, ConcurrentReadsShareOnePicturePerFile) {
  vlm_test::TempDir dir("h111_cache_threads");
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    paths.push_back(dir / ("lens" + std::to_string(i) + ".png"));
    ASSERT_NO_FATAL_FAILURE(WritePlainPng(paths.back(), 64, 32, i));
  }
  LensImageCache cache;
  const int reads = 24;
  std::vector<cv::Mat> got(reads);
  kerfa::ParallelForEach(0, reads, 1, [&](int k) {
    got[static_cast<size_t>(k)] = cache.read(paths[static_cast<size_t>(k % 3)], nullptr);
  });
  EXPECT_EQ(cache.size(), 3u);
  for (int k = 0; k < reads; ++k) {
    ASSERT_FALSE(got[static_cast<size_t>(k)].empty()) << k;
    // Red of column 2, row 1: byte 6 of that row.
    EXPECT_EQ(got[static_cast<size_t>(k)].at<cv::Vec3b>(1, 2)[2],
              static_cast<uchar>(6 * 7 + 3 + k % 3))
        << k;
    const cv::Mat again = cache.read(paths[static_cast<size_t>(k % 3)], nullptr);
    EXPECT_EQ(again.data, cache.read(paths[static_cast<size_t>(k % 3)], nullptr).data) << k;
  }
}

}  // namespace
