/*
 * Makes pairs of synthetic images whose true motion is known and measures how far a computed flow
 * lies from it. Both images of a pair are cut from one larger texture, so content that moves in at
 * a border is real texture and not fill. The two measures read the flow as two-channel float and
 * skip a border of the given margin.
 */
#include "textured_pair.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace lumo {
namespace flow {
namespace testing {

namespace {
// The flows under test run on their caller's thread. OpenCV's own worker pool runs on TBB, which
// the thread sanitizer does not see into, so the tests keep OpenCV's calls on the calling thread.
class SerialOpenCv : public ::testing::Environment {
 public:
  // Zero makes OpenCV run its parallel loops sequentially.
  void SetUp() override { cv::setNumThreads(0); }
};
::testing::Environment* const kSerialOpenCv =
    ::testing::AddGlobalTestEnvironment(new SerialOpenCv);
}  // namespace

cv::Mat MakeTexture(cv::Size size, unsigned seed, double blur_sigma) {
  cv::RNG rng(seed);
  cv::Mat noise(size, CV_32F);
  rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
  // An empty kernel size makes OpenCV derive it from blur_sigma.
  cv::GaussianBlur(noise, noise, cv::Size(0, 0), blur_sigma);
  cv::Mat out;
  // Blurring narrows the range of the noise, so the stretch to 0..255 has to come after it.
  cv::normalize(noise, out, 0, 255, cv::NORM_MINMAX, CV_8U);
  return out;
}

void MakeShiftedPair(cv::Size size, cv::Point shift, unsigned seed, cv::Mat* first,
                     cv::Mat* second, double blur_sigma) {
  // Keeps both crops inside the texture. A shift of (3, -5) gives a margin of 6, and second then
  // starts at (3, 11).
  const int margin = std::max(std::abs(shift.x), std::abs(shift.y)) + 1;
  const cv::Mat big =
      MakeTexture(cv::Size(size.width + 2 * margin, size.height + 2 * margin), seed, blur_sigma);
  // second(x, y) = big(x + margin - shift) = first(x - shift).
  *first = big(cv::Rect(margin, margin, size.width, size.height)).clone();
  *second =
      big(cv::Rect(margin - shift.x, margin - shift.y, size.width, size.height)).clone();
}

void MakeSubpixelPair(cv::Size size, cv::Point2f shift, unsigned seed, cv::Mat* first,
                      cv::Mat* second, double blur_sigma) {
  const float largest = std::max(std::fabs(shift.x), std::fabs(shift.y));
  // The 4 extra pixels keep the bicubic samples of the crop off the reflected border; a largest
  // shift of 1.5 gives 6.
  const int margin = static_cast<int>(std::ceil(largest)) + 4;
  const cv::Mat big =
      MakeTexture(cv::Size(size.width + 2 * margin, size.height + 2 * margin), seed, blur_sigma);
  // Without WARP_INVERSE_MAP: moved(x, y) = big(x - shift.x, y - shift.y).
  const cv::Mat translation = (cv::Mat_<double>(2, 3) << 1, 0, shift.x, 0, 1, shift.y);
  cv::Mat moved;
  cv::warpAffine(big, moved, translation, big.size(), cv::INTER_CUBIC, cv::BORDER_REFLECT_101);
  const cv::Rect roi(margin, margin, size.width, size.height);
  *first = big(roi).clone();
  *second = moved(roi).clone();
}

double InteriorEndpointError(const cv::Mat& flow, cv::Point2f expected, int margin) {
  double sum = 0.0;
  int count = 0;
  for (int y = margin; y < flow.rows - margin; ++y)
    for (int x = margin; x < flow.cols - margin; ++x) {
      const cv::Vec2f f = flow.at<cv::Vec2f>(y, x);
      sum += std::hypot(f[0] - expected.x, f[1] - expected.y);
      ++count;
    }
  // A margin that leaves no pixels gives 0 instead of a division by zero.
  return count > 0 ? sum / count : 0.0;
}

float InteriorMedian(const cv::Mat& flow, int channel, int margin) {
  std::vector<float> values;
  for (int y = margin; y < flow.rows - margin; ++y)
    for (int x = margin; x < flow.cols - margin; ++x)
      values.push_back(flow.at<cv::Vec2f>(y, x)[channel]);
  if (values.empty()) return 0.0f;
  // A partial sort is enough for the middle element. With an even count this is the upper of the
  // two middle values: 3 for 1, 2, 3, 4.
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

}  // namespace testing
}  // namespace flow
}  // namespace lumo
