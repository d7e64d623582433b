// The checked image reader without GL: decoded pixels against what cv::imencode stored, and
// the refusals (sides over the limit before decoding, truncated or foreign bytes, no bytes).
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Util/Image/ImageResource.h"
#include "vlm_test/log_capture.h"
#include "vlm_test/test_support.h"

namespace zelrender {
namespace {

std::vector<uint8_t> Png(const cv::Mat& m) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(cv::imencode(".png", m, bytes));
  return bytes;
}

// A 9 x 6 BGRA picture and its 16-bit BGR form, seeded.
struct Pictures {
  cv::Mat bgra8 = cv::Mat(6, 9, CV_8UC4);
  cv::Mat bgr16 = cv::Mat(6, 9, CV_16UC3);
  Pictures() {
    cv::RNG rng(79);
    rng.fill(bgra8, cv::RNG::UNIFORM, 0, 256);
    rng.fill(bgr16, cv::RNG::UNIFORM, 0, 65536);
  }
};

// What the reader should give for a stored picture: RGB(A) order, the high byte of 16-bit
// samples (truncated, not rounded), alpha 255 where the picture has none.
std::vector<uint8_t> Expected(const cv::Mat& stored, int channels) {
  cv::Mat m(stored.size(), CV_8UC(stored.channels()));
  for (size_t k = 0; k < stored.total() * stored.channels(); ++k) {
    m.data[k] = stored.depth() == CV_16U ? uint8_t(stored.ptr<uint16_t>()[k] >> 8)
                                         : stored.data[k];
  }
  cv::Mat out;
  if (m.channels() == 4) {
    cv::cvtColor(m, out, channels == 4 ? cv::COLOR_BGRA2RGBA : cv::COLOR_BGRA2RGB);
  } else {
    cv::cvtColor(m, out, channels == 4 ? cv::COLOR_BGR2RGBA : cv::COLOR_BGR2RGB);
  }
  return std::vector<uint8_t>(out.datastart, out.dataend);
}

TEST(DecodeCheckedImageTest, DecodesInTheAskedChannels) {
  const Pictures p;
  struct Case {
    const char* name;
    const cv::Mat* stored;
    int channels;
    int maxSide;
  } cases[] = {
      {"8-bit RGBA", &p.bgra8, 4, 0},          {"8-bit alpha dropped", &p.bgra8, 3, 9},
      {"16-bit high bytes", &p.bgr16, 3, 100}, {"16-bit with alpha 255", &p.bgr16, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = Png(*c.stored);
    DecodedImage image;
    ASSERT_TRUE(DecodeCheckedImage(bytes.data(), bytes.size(), c.channels, c.maxSide, &image));
    ASSERT_NE(image.pixels, nullptr);
    ASSERT_EQ(image.width, 9);
    ASSERT_EQ(image.height, 6);
    ASSERT_EQ(image.channels, c.channels);
    const std::vector<uint8_t> got(image.pixels.get(), image.pixels.get() + 9 * 6 * c.channels);
    EXPECT_EQ(got, Expected(*c.stored, c.channels));
  }
}

TEST(DecodeCheckedImageTest, RefusalsAreLoggedAndLeaveTheOutputEmpty) {
  const Pictures p;
  const std::vector<uint8_t> png = Png(p.bgra8);
  const std::vector<uint8_t> truncated(png.begin(), png.begin() + long(png.size() / 2));
  const std::string junk = "not an image at all";
  struct Case {
    const char* name;
    const uint8_t* bytes;
    size_t size;
    int maxSide;
    const char* record;
  } cases[] = {
      {"wider than the limit", png.data(), png.size(), 8, "image of 9x6 exceeds the maximum texture size 8"},
      {"truncated", truncated.data(), truncated.size(), 0, "failed to load image with error: "},
      {"foreign bytes", reinterpret_cast<const uint8_t*>(junk.data()), junk.size(), 0,
       "failed to load image with error: "},
      {"no bytes", png.data(), 0, 0, "failed to load image with error: no data"},
      {"null", nullptr, 10, 0, "failed to load image with error: no data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage image;
    const std::string log = vlm_test::CapturedLog([&] {
      EXPECT_FALSE(DecodeCheckedImage(c.bytes, c.size, 4, c.maxSide, &image));
    });
    EXPECT_TRUE(vlm_test::Contains(log, c.record)) << log;
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.width, 0);
  }
}

// JPEGs go through libjpeg: colours in RGB(A) order, and damaged entropy-coded data (bytes the
// fuzzer found, on which stb's own decoder asserts and ends the process) answered, not fatal.
TEST(DecodeCheckedImageTest, JpegsDecodeAndDamagedOnesDoNotEndTheProcess) {
  cv::Mat bgr(12, 16, CV_8UC3, cv::Scalar(30, 120, 220));  // blue 30, green 120, red 220
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95}));
  for (int channels : {3, 4}) {
    SCOPED_TRACE(channels);
    DecodedImage image;
    ASSERT_TRUE(DecodeCheckedImage(jpeg.data(), jpeg.size(), channels, 16, &image));
    ASSERT_EQ(image.width, 16);
    ASSERT_EQ(image.height, 12);
    const uint8_t* px = image.pixels.get() + (5 * 16 + 7) * channels;
    EXPECT_NEAR(px[0], 220, 4);
    EXPECT_NEAR(px[1], 120, 4);
    EXPECT_NEAR(px[2], 30, 4);
    if (channels == 4) {
      EXPECT_EQ(px[3], 255);
    }
  }
  DecodedImage refused;
  EXPECT_FALSE(DecodeCheckedImage(jpeg.data(), jpeg.size(), 4, 15, &refused));

  std::ifstream file(std::string(VLM_SOURCE_DIR) +
                    "/ZelRender/Util/Image/fuzz/seeds/damaged_huffman.jpg", std::ios::binary);
  const std::string damaged((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(damaged.empty());
  DecodedImage image;
  if (DecodeCheckedImage(reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size(), 4, 0,
                         &image)) {
    EXPECT_EQ(image.width, 8);
    EXPECT_EQ(image.height, 8);
  } else {
    EXPECT_EQ(image.pixels, nullptr);
  }
}

}  // namespace
}  // namespace zelrender
