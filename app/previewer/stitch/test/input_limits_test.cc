// The limits on outside sizes and the lens image reader that checks them before decoding.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <png.h>

#include "hostile_images.h"
#include "stitch/input_limits.h"
#include "stitch/lens_image.h"
#include "stitch/stitch_param.h"
#include "vlm_test/log_capture.h"
#include "vlm_test/test_support.h"

namespace {

using vlm_test::CapturedLog;
using vlm_test::Contains;

// The bundled six-lens rig's offset.
std::string SixLensOffset() {
  std::ifstream in(std::string(VLM_SOURCE_DIR) + "/examples/previewer_job/job.xml.in");
  const std::string job((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t begin = job.find("<pano>") + 6;
  return job.substr(begin, job.find("</pano>") - begin);
}

TEST(InputLimits, OutputSizes) {
  const struct {
    int64_t width, height;
    bool refused;
  } cases[] = {
      {800, 400, false},    {1, 1, false},         {16384, 8192, false}, {16385, 8192, true},
      {16384, 8193, true},  {100000, 960, true},   {0, 0, false},        {800, -1, true},
      {-800, 400, true},
  };
  for (const auto& c : cases) {
    const std::string problem = input_limits::outputSizeProblem(c.width, c.height);
    EXPECT_EQ(!problem.empty(), c.refused) << c.width << " x " << c.height << ": " << problem;
    if (c.refused) {
      EXPECT_TRUE(Contains(problem, "16384 x 8192")) << problem;
    }
  }
}

TEST(InputLimits, ImageSizes) {
  const struct {
    int64_t width, height;
    bool refused;
  } cases[] = {
      {16384, 16384, false}, {16384, 16385, true}, {60000, 60000, true},
      {65535, 4096, false},  {1 << 28, 1, false},  {1 << 28, 2, true},
      {0, 0, false},  // no size given: the decoder decides
  };
  for (const auto& c : cases) {
    const std::string problem = input_limits::imageSizeProblem("lens image x", c.width, c.height);
    EXPECT_EQ(!problem.empty(), c.refused) << c.width << " x " << c.height << ": " << problem;
    if (c.refused) {
      EXPECT_TRUE(Contains(problem, "268435456 pixels")) << problem;
    }
  }
}

TEST(InputLimits, LensCounts) {
  const std::string six = SixLensOffset();
  const struct {
    int lensCount;
    std::string offset;
    const char* problem;  // a part of the reason, or nullptr when accepted
  } cases[] = {
      {6, six, nullptr},
      {6, "", nullptr},           // calibration makes the offset
      {6, "not an offset", nullptr},  // the engines report it
      {1000, six, "outside 1 to 8"},
      {0, "", "outside 1 to 8"},
      {9, "", "outside 1 to 8"},
      {2, six, "differs from the offset's 6 lenses"},
      {8, six, "differs from the offset's 6 lenses"},
  };
  for (const auto& c : cases) {
    const std::string problem = input_limits::lensCountProblem(c.lensCount, c.offset);
    if (c.problem == nullptr) {
      EXPECT_EQ(problem, "") << c.lensCount;
    } else {
      EXPECT_TRUE(Contains(problem, c.problem)) << c.lensCount << ": " << problem;
    }
  }
}

TEST(InputLimits, RefusalIsLoggedAndHandedToTheAskingThreadOnce) {
  std::string log = CapturedLog([] { EXPECT_EQ(input_limits::refuse("too big", 1003), 1003); });
  EXPECT_TRUE(Contains(log, "too big")) << log;
  EXPECT_EQ(input_limits::takeRefusal(), "too big");
  EXPECT_EQ(input_limits::takeRefusal(), "");
}

TEST(LensImage, ReadsRefusesAndReports) {
  vlm_test::TempDir dir("lens_image");
  stitch_test::WriteBytes(dir / "whole.jpg", stitch_test::Encoded(".jpg"));
  stitch_test::WriteBytes(dir / "whole.png", stitch_test::Encoded(".png"));
  stitch_test::WriteCutShort(dir / "cut.jpg", ".jpg", 0.5);
  stitch_test::WriteCutShort(dir / "cut.png", ".png", 0.5);
  stitch_test::WriteOversizeJpeg(dir / "huge.jpg", 60000, 60000);
  stitch_test::WriteOversizePng(dir / "huge.png", 60000, 60000);
  std::ofstream(dir / "text.jpg") << "not an image";
  const struct {
    const char* name;
    bool decoded;
    const char* refusal;  // part of the refusal, or nullptr
    const char* warning;  // part of the W record, or nullptr
  } cases[] = {
      {"whole.jpg", true, nullptr, nullptr},
      {"whole.png", true, nullptr, nullptr},
      {"cut.jpg", true, nullptr, "Premature end of JPEG file"},
      {"cut.png", false, nullptr, "decoded only in part"},
      {"huge.jpg", false, "60000 x 60000 pixels is over the limit of 268435456", nullptr},
      {"huge.png", false, "60000 x 60000 pixels is over the limit of 268435456", nullptr},
      {"text.jpg", false, nullptr, nullptr},
      {"missing.jpg", false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    std::string refusal;
    cv::Mat image;
    const std::string log = CapturedLog([&] { image = readLensImage(path, &refusal); });
    EXPECT_EQ(!image.empty(), c.decoded);
    if (c.decoded) {
      EXPECT_EQ(image.type(), CV_8UC3);
    }
    if (c.refusal) {
      EXPECT_TRUE(Contains(refusal, c.refusal)) << refusal;
      EXPECT_TRUE(Contains(refusal, path)) << refusal;
    } else {
      EXPECT_EQ(refusal, "");
    }
    if (c.warning) {
      EXPECT_TRUE(Contains(log, c.warning)) << log;
      EXPECT_TRUE(Contains(log, path)) << log;
    } else {
      EXPECT_FALSE(Contains(log, "decoded only in part")) << log;
    }
  }
}

// PNG photos of every layout and awkward sizes read as OpenCV's colour reading gives them.
TEST(LensImage, PngReadsAsOpenCvReadsIt) {
  vlm_test::TempDir dir("lens_image_png");
  const struct {
    int type;
    cv::Size size;
  } cases[] = {{CV_8UC3, {1, 1}},   {CV_8UC3, {3, 5}},    {CV_8UC3, {67, 9}},
               {CV_8UC3, {640, 7}}, {CV_8UC4, {1, 1}},    {CV_8UC4, {33, 17}},
               {CV_8UC1, {31, 4}},  {CV_16UC3, {13, 6}},  {CV_16UC1, {9, 9}},
               {CV_16UC4, {7, 3}}};
  cv::RNG rng(111);
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.type) + "_" + std::to_string(c.size.width) + "x" +
                             std::to_string(c.size.height) + ".png";
    SCOPED_TRACE(name);
    cv::Mat picture(c.size, c.type);
    rng.fill(picture, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(c.type) == CV_8U ? 256 : 65536);
    const std::string path = dir / name;
    ASSERT_TRUE(cv::imwrite(path, picture));
    const cv::Mat expected = cv::imread(path, cv::IMREAD_COLOR);
    std::string refusal;
    const cv::Mat got = readLensImage(path, &refusal);
    EXPECT_EQ(refusal, "");
    ASSERT_EQ(got.type(), expected.type());
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0);
  }
}

// The cache answers as the reader does, read after read (the warning logged each time), keeps
// the pictures that decoded, and reads a file again once it has changed.
TEST(LensImage, CacheAnswersAsTheReaderAndSeesChangedFiles) {
  vlm_test::TempDir dir("lens_image_cache");
  stitch_test::WriteBytes(dir / "whole.png", stitch_test::Encoded(".png"));
  stitch_test::WriteCutShort(dir / "cut.jpg", ".jpg", 0.5);
  stitch_test::WriteCutShort(dir / "cut.png", ".png", 0.5);
  stitch_test::WriteOversizePng(dir / "huge.png", 60000, 60000);
  const struct {
    const char* name;
    bool kept;
  } cases[] = {{"whole.png", true}, {"cut.jpg", true}, {"cut.png", false},
               {"huge.png", false}, {"missing.jpg", false}};
  LensImageCache cache;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    std::string expectedRefusal;
    cv::Mat expected;
    const std::string expectedLog =
        CapturedLog([&] { expected = readLensImage(path, &expectedRefusal); });
    std::vector<cv::Mat> reads;
    for (int round = 0; round < 2; ++round) {
      std::string refusal;
      cv::Mat image;
      const std::string log = CapturedLog([&] { image = cache.read(path, &refusal); });
      EXPECT_EQ(refusal, expectedRefusal) << round;
      EXPECT_EQ(Contains(log, "decoded only in part") || Contains(log, "Premature end"),
                Contains(expectedLog, "decoded only in part") ||
                    Contains(expectedLog, "Premature end"))
          << round << log;
      ASSERT_EQ(image.empty(), expected.empty()) << round;
      if (!image.empty()) {
        EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0) << round;
      }
      reads.push_back(image);
    }
    EXPECT_EQ(!reads[0].empty() && reads[0].data == reads[1].data, c.kept);
  }
  EXPECT_EQ(cache.size(), 2u);

  // Another picture under the same name is decoded anew.
  const std::string path = dir / "whole.png";
  const cv::Mat before = cache.read(path, nullptr);
  cv::Mat other = before.clone();
  other.setTo(cv::Scalar(7, 77, 177));
  cv::imwrite(path, other);
  const cv::Mat after = cache.read(path, nullptr);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(cv::norm(after, other, cv::NORM_INF), 0);
  EXPECT_GT(cv::norm(before, other, cv::NORM_INF), 0);

  cache.keepOnly({path});
  EXPECT_EQ(cache.size(), 1u);
  cache.keepOnly({});
  EXPECT_EQ(cache.size(), 0u);
}

// Pictures decoded ahead answer each read as the reader does, the warning logged by the read
// and not before, and the ones the cache does not keep are read anew; a file rewritten after
// the decode ahead is read as it now is.
TEST(LensImage, DecodedAheadAnswersAsTheReader) {
  vlm_test::TempDir dir("lens_image_ahead");
  stitch_test::WriteBytes(dir / "whole.png", stitch_test::Encoded(".png"));
  stitch_test::WriteBytes(dir / "whole.jpg", stitch_test::Encoded(".jpg"));
  stitch_test::WriteCutShort(dir / "cut.jpg", ".jpg", 0.5);
  stitch_test::WriteCutShort(dir / "cut.png", ".png", 0.5);
  stitch_test::WriteOversizePng(dir / "huge.png", 60000, 60000);
  cv::Mat grey(48, 64, CV_8UC1);
  cv::randu(grey, 0, 255);
  cv::imwrite(dir / "grey.png", grey);
  const struct {
    const char* name;
    bool kept;
  } cases[] = {{"whole.png", true}, {"whole.jpg", true}, {"cut.jpg", true},   {"grey.png", true},
               {"cut.png", false},  {"huge.png", false}, {"missing.jpg", false}};
  std::vector<std::string> paths;
  for (const auto& c : cases) paths.push_back(dir / c.name);
  LensImageCache cache;
  const std::string aheadLog = CapturedLog([&] { cache.prefetch(paths); });
  EXPECT_FALSE(Contains(aheadLog, "decoded only in part")) << aheadLog;
  for (size_t k = 0; k < paths.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    std::string expectedRefusal;
    cv::Mat expected;
    const std::string expectedLog =
        CapturedLog([&] { expected = readLensImage(paths[k], &expectedRefusal); });
    const bool warned = Contains(expectedLog, "decoded only in part");
    std::vector<cv::Mat> reads;
    for (int round = 0; round < 2; ++round) {
      std::string refusal;
      cv::Mat image;
      const std::string log = CapturedLog([&] { image = cache.read(paths[k], &refusal); });
      EXPECT_EQ(refusal, expectedRefusal) << round;
      EXPECT_EQ(Contains(log, "decoded only in part"), warned) << round << log;
      ASSERT_EQ(image.empty(), expected.empty()) << round;
      if (!image.empty()) {
        EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0) << round;
      }
      reads.push_back(image);
    }
    EXPECT_EQ(!reads[0].empty() && reads[0].data == reads[1].data, cases[k].kept);
  }
  EXPECT_EQ(cache.size(), 4u);

  // Kept pictures are not decoded again ahead; a rewritten one is.
  const std::string path = dir / "whole.png";
  const cv::Mat before = cache.read(path, nullptr);
  cache.prefetch({path});
  EXPECT_EQ(cache.read(path, nullptr).data, before.data);
  cv::Mat other = before.clone();
  other.setTo(cv::Scalar(7, 77, 177));
  cv::imwrite(path, other);
  cache.prefetch({path});
  cv::imwrite(path, before);
  const cv::Mat after = cache.read(path, nullptr);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(cv::norm(after, before, cv::NORM_INF), 0);
  EXPECT_NE(after.data, before.data);

  // Dropping pictures and ending the cache wait for decodes still under way.
  cache.prefetch(paths);
  cache.keepOnly({path});
  EXPECT_EQ(cache.size(), 1u);
  LensImageCache abandoned;
  abandoned.prefetch(paths);
}

// An 8-bit PNG of `image` (RGB from BGR, or RGBA from BGRA) written by libpng with one row
// filter, interlaced or not, with a text chunk or not.
void WritePng(const std::string& path, const cv::Mat& image, int filter, bool interlaced,
              bool text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  const int channels = image.channels();
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.cols),
               static_cast<png_uint_32>(image.rows), 8,
               channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);
  // Small chunks: the picture's data comes in many IDAT chunks.
  png_set_compression_buffer_size(png, 1000);
  if (text) {
    png_text note{};
    note.compression = PNG_TEXT_COMPRESSION_NONE;
    note.key = const_cast<char*>("Comment");
    note.text = const_cast<char*>("lens");
    png_set_text(png, info, &note, 1);
  }
  png_write_info(png, info);
  png_set_bgr(png);
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < image.rows; ++y) {
      png_write_row(png, const_cast<png_bytep>(image.ptr<png_byte>(y)));
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// PNGs of every row filter, colour type and shape the writers give (and a few that take the
// long way round) read as OpenCV reads them; a damaged check value is complained about.
TEST(LensImage, PngsOfEveryFilterReadAsOpenCvReadsThem) {
  vlm_test::TempDir dir("lens_image_png_filters");
  const struct {
    const char* name;
    int filter;
    int channels;
    cv::Size size;
    bool interlaced, text;
  } cases[] = {{"none", PNG_FILTER_NONE, 3, {67, 41}, false, false},
               {"sub", PNG_FILTER_SUB, 3, {67, 41}, false, false},
               {"up", PNG_FILTER_UP, 3, {67, 41}, false, false},
               {"average", PNG_FILTER_AVG, 3, {67, 41}, false, false},
               {"paeth", PNG_FILTER_PAETH, 3, {67, 41}, false, false},
               {"adaptive", PNG_ALL_FILTERS, 3, {301, 97}, false, false},
               {"sub then others", PNG_FILTER_SUB | PNG_FILTER_PAETH | PNG_FILTER_UP, 3, {129, 64},
                false, false},
               {"alpha sub", PNG_FILTER_SUB, 4, {67, 41}, false, false},
               {"alpha paeth", PNG_FILTER_PAETH, 4, {67, 41}, false, false},
               {"alpha adaptive", PNG_ALL_FILTERS, 4, {130, 57}, false, false},
               {"one pixel", PNG_ALL_FILTERS, 3, {1, 1}, false, false},
               {"one column", PNG_FILTER_AVG, 3, {1, 33}, false, false},
               {"interlaced", PNG_ALL_FILTERS, 3, {67, 41}, true, false},
               {"with text", PNG_FILTER_SUB, 3, {67, 41}, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat image(c.size, CV_8UC(c.channels));
    // Noisy ramps on the right, noise of the whole range on the left: every filter meets
    // small and large differences, and the predictors' ties.
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
    for (int y = 0; y < image.rows; ++y) {
      uchar* row = image.ptr<uchar>(y);
      for (int x = image.cols * c.channels / 2; x < image.cols * c.channels; ++x) {
        row[x] = static_cast<uchar>(row[x] / 6 + 3 * x + 5 * y);
      }
    }
    const std::string path = dir / (std::string(c.name) + ".png");
    ASSERT_NO_FATAL_FAILURE(WritePng(path, image, c.filter, c.interlaced, c.text));
    const cv::Mat expected = cv::imread(path, cv::IMREAD_COLOR);
    ASSERT_FALSE(expected.empty());
    std::string refusal;
    cv::Mat got;
    const std::string log = CapturedLog([&] { got = readLensImage(path, &refusal); });
    EXPECT_EQ(refusal, "");
    EXPECT_FALSE(Contains(log, "decoded only in part")) << log;
    ASSERT_EQ(got.type(), CV_8UC3);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0);

    // The last byte of the first IDAT chunk's check value, flipped.
    std::ifstream in(path, std::ios::binary);
    std::vector<uchar> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    const auto lengthAt = [&bytes](size_t at) {
      return (size_t{bytes[at]} << 24) | (size_t{bytes[at + 1]} << 16) |
             (size_t{bytes[at + 2]} << 8) | bytes[at + 3];
    };
    size_t at = 8;
    while (at + 8 < bytes.size() &&
           std::string(bytes.begin() + at + 4, bytes.begin() + at + 8) != "IDAT") {
      at += 12 + lengthAt(at);
    }
    ASSERT_LT(at + 8, bytes.size());
    bytes[at + 11 + lengthAt(at)] ^= 0x5A;
    const std::string damaged = dir / (std::string(c.name) + "_crc.png");
    stitch_test::WriteBytes(damaged, bytes);
    const std::string damagedLog = CapturedLog([&] { readLensImage(damaged, &refusal); });
    EXPECT_TRUE(Contains(damagedLog, "decoded only in part")) << damagedLog;
  }
}

}  // namespace
