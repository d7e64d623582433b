// The limits on outside sizes and the lens image reader that checks them before decoding.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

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
  // Reading the example job keeps this offset the same as the one users start from; VLM_SOURCE_DIR
  // must be defined by the build as a string literal.
  std::ifstream in(std::string(VLM_SOURCE_DIR) + "/examples/previewer_job/job.xml.in");
  const std::string job((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The 6 is the length of the opening tag, so begin is the first character after it.
  const size_t begin = job.find("<pano>") + 6;
  return job.substr(begin, job.find("</pano>") - begin);
}

// The lens photos the reader and the cache are tried on: whole, cut short, over the size
// limit, not an image, and a grey PNG.
void WriteLensFiles(const vlm_test::TempDir& dir) {
  stitch_test::WriteBytes(dir / "whole.jpg", stitch_test::Encoded(".jpg"));
  stitch_test::WriteBytes(dir / "whole.png", stitch_test::Encoded(".png"));
  // Both formats are cut because they end differently: the reader returns a picture with a warning
  // for the JPEG and no picture for the PNG.
  stitch_test::WriteCutShort(dir / "cut.jpg", ".jpg", 0.5);
  stitch_test::WriteCutShort(dir / "cut.png", ".png", 0.5);
  stitch_test::WriteOversizeJpeg(dir / "huge.jpg", 60000, 60000);
  stitch_test::WriteOversizePng(dir / "huge.png", 60000, 60000);
  std::ofstream(dir / "text.jpg") << "not an image";
  // A single-channel source checks that a picture decoded ahead comes out like one from the
  // reader.
  cv::Mat grey(48, 64, CV_8UC1);
  cv::randu(grey, 0, 255);
  cv::imwrite(dir / "grey.png", grey);
}

// Each side has its own limit, and the limit itself is still accepted. 100000 x 960 is only 96
// million pixels, fewer than the 134 million of 16384 x 8192, yet it is refused for its width.
// Zero sizes pass here and negative ones do not.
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

// Here the product counts, not the sides: 16384 x 16384 is 268435456, exactly the limit, and 65535
// x 4096 falls 4096 pixels short of it, while one more row on the square is refused. 60000 x 60000
// is 3.6 billion, more than a signed 32-bit product can hold, hence the 64-bit sizes.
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

// The range of 1 to 8 is checked first, so 1000 lenses are reported as out of range although they
// also differ from the offset. The comparison with the offset follows, and applies only when a
// lens count can be read from it.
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
  // refuse returns the code it was given, so a caller can log, store the reason and return in a
  // single statement.
  std::string log = CapturedLog([] { EXPECT_EQ(input_limits::refuse("too big", 1003), 1003); });
  EXPECT_TRUE(Contains(log, "too big")) << log;
  EXPECT_EQ(input_limits::takeRefusal(), "too big");
  // Taking the reason clears it, so an old refusal cannot be mistaken for the reason of a later
  // failure.
  EXPECT_EQ(input_limits::takeRefusal(), "");
}

// The reader has separate channels for its outcomes. A size over the limit fills the refusal,
// damaged data is logged as a warning, and a file that is missing or no image just gives an empty
// picture with no refusal. A picture and a warning can come together, as for the cut JPEG.
TEST(LensImage, ReadsRefusesAndReports) {
  vlm_test::TempDir dir("lens_image");
  WriteLensFiles(dir);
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
    // Declared anew for each file, so a reason left from the one before cannot satisfy the check.
    std::string refusal;
    cv::Mat image;
    const std::string log = CapturedLog([&] { image = readLensImage(path, &refusal); });
    EXPECT_EQ(!image.empty(), c.decoded);
    if (c.decoded) {
      EXPECT_EQ(image.type(), CV_8UC3);
    }
    if (c.refusal) {
      EXPECT_TRUE(Contains(refusal, c.refusal)) << refusal;
      // Both refusal and warning must name the file, since a job reads several lens photos.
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
  // A fixed seed gives the same pictures on each run, so a failure can be repeated.
  cv::RNG rng(111);
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.type) + "_" + std::to_string(c.size.width) + "x" +
                             std::to_string(c.size.height) + ".png";
    SCOPED_TRACE(name);
    cv::Mat picture(c.size, c.type);
    // The upper bound is exclusive, so 256 and 65536 cover the full range of 8-bit and 16-bit
    // samples.
    rng.fill(picture, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(c.type) == CV_8U ? 256 : 65536);
    const std::string path = dir / name;
    ASSERT_TRUE(cv::imwrite(path, picture));
    const cv::Mat expected = cv::imread(path, cv::IMREAD_COLOR);
    std::string refusal;
    const cv::Mat got = readLensImage(path, &refusal);
    EXPECT_EQ(refusal, "");
    // Type and size are asserted first because cv::norm throws on pictures that do not match in
    // them.
    ASSERT_EQ(got.type(), expected.type());
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0);
  }
}

// The cache answers as the reader does, read after read (the warning logged each time), keeps
// the pictures that decoded, and reads a file again once it has changed.
TEST(LensImage, CacheAnswersAsTheReaderAndSeesChangedFiles) {
  vlm_test::TempDir dir("lens_image_cache");
  WriteLensFiles(dir);
  const struct {
    const char* name;
    bool kept;
  } cases[] = {{"whole.png", true}, {"cut.jpg", true}, {"cut.png", false},
               {"huge.png", false}, {"missing.jpg", false}};
  LensImageCache cache;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    // The reader's own answer for the same file is the reference, so this test follows the reader
    // if its behaviour changes.
    std::string expectedRefusal;
    cv::Mat expected;
    const std::string expectedLog =
        CapturedLog([&] { expected = readLensImage(path, &expectedRefusal); });
    std::vector<cv::Mat> reads;
    // The first round has to decode; the second may be answered from memory and must look no
    // different to the caller.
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
    // Equal data pointers mean that both reads share one buffer, so the second did not decode.
    // Both pictures stay alive in the vector, so a fresh decode could not land at the same address
    // by chance.
    EXPECT_EQ(!reads[0].empty() && reads[0].data == reads[1].data, c.kept);
  }
  // Just whole.png and cut.jpg are kept; reads that gave no picture take no entry.
  EXPECT_EQ(cache.size(), 2u);

  // Another picture under the same name is decoded anew.
  const std::string path = dir / "whole.png";
  const cv::Mat before = cache.read(path, nullptr);
  // The returned picture shares its pixels with the cache, so painting it directly would change
  // the kept copy too; the clone is painted instead.
  cv::Mat other = before.clone();
  other.setTo(cv::Scalar(7, 77, 177));
  cv::imwrite(path, other);
  const cv::Mat after = cache.read(path, nullptr);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(cv::norm(after, other, cv::NORM_INF), 0);
  // Shows that the two pictures really differ, without which the match above would also hold for a
  // stale one.
  EXPECT_GT(cv::norm(before, other, cv::NORM_INF), 0);

  cache.keepOnly({path});
  EXPECT_EQ(cache.size(), 1u);
  // An empty list keeps nothing, so this empties the cache.
  cache.keepOnly({});
  EXPECT_EQ(cache.size(), 0u);
}

// Pictures decoded ahead answer each read as the reader does, the warning logged by the read
// and not before, and the ones the cache does not keep are read anew; a file rewritten after
// the decode ahead is read as it now is.
TEST(LensImage, DecodedAheadAnswersAsTheReader) {
  vlm_test::TempDir dir("lens_image_ahead");
  WriteLensFiles(dir);
  const struct {
    const char* name;
    bool kept;
  } cases[] = {{"whole.png", true}, {"whole.jpg", true}, {"cut.jpg", true},   {"grey.png", true},
               {"cut.png", false},  {"huge.png", false}, {"missing.jpg", false}};
  std::vector<std::string> paths;
  for (const auto& c : cases) paths.push_back(dir / c.name);
  LensImageCache cache;
  // The decoding may go on after prefetch returns. A damaged file is not reported at this point
  // but by the read that asks for it.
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
    // The first round can use the result decoded ahead. The second shows whether it was kept, and
    // that a picture not kept gives the same answer when read again.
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
  // The four kept are the two whole files, the cut JPEG and the grey PNG.
  EXPECT_EQ(cache.size(), 4u);

  // Kept pictures are not decoded again ahead; a rewritten one is.
  const std::string path = dir / "whole.png";
  const cv::Mat before = cache.read(path, nullptr);
  cache.prefetch({path});
  // The same buffer comes back, so prefetch left the kept picture in place.
  EXPECT_EQ(cache.read(path, nullptr).data, before.data);
  cv::Mat other = before.clone();
  other.setTo(cv::Scalar(7, 77, 177));
  cv::imwrite(path, other);
  cache.prefetch({path});
  // The file changes once more after the decode ahead was requested. Whichever contents that
  // decode saw, the read must return what is on disk now, which is the first picture again.
  cv::imwrite(path, before);
  const cv::Mat after = cache.read(path, nullptr);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(cv::norm(after, before, cv::NORM_INF), 0);
  // The pixels match the first picture but the buffer is new, so the file was decoded again. The
  // old buffer is still held by before, which rules out a reused address.
  EXPECT_NE(after.data, before.data);

  // Dropping pictures and ending the cache wait for decodes still under way.
  cache.prefetch(paths);
  // Called straight after prefetch, so some of the pictures to be dropped may still be decoding;
  // none of them may turn up in the cache afterwards.
  cache.keepOnly({path});
  EXPECT_EQ(cache.size(), 1u);
  // Destroyed at the closing brace right after its prefetch, with decodes possibly still running.
  // As the last object declared it goes first, while the paths and the directory it reads from
  // still exist.
  LensImageCache abandoned;
  abandoned.prefetch(paths);
}

}  // namespace
