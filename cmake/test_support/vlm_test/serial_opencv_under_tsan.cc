// OpenCV's own worker threads are not instrumented: under ThreadSanitizer the tests keep OpenCV
// on the calling thread, so the sanitizer sees every hand-over of our own loops and tasks.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "kerfabase/parallel_rows.h"

namespace {

class SerialOpenCvUnderTsan : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!kerfa::ParallelOnStdThreads()) return;
    cv::setNumThreads(1);
    // OpenCV makes the operators behind its matrix expressions on first use, behind an unfenced
    // pointer check; when two flow tasks make that first use at once the sanitizer reports the
    // library's race. The main thread makes them before any test starts a thread.
    cv::Mat a = cv::Mat::zeros(2, 2, CV_32F) + cv::Mat::ones(2, 2, CV_32F);
    a = cv::Mat::eye(2, 2, CV_32F) * 2.0 - a;
    a = cv::abs(a).mul(a) / 3.0;
    const cv::Mat b = a != 0;
    (void)b;
  }
};

::testing::Environment* const kSerialOpenCv =
    ::testing::AddGlobalTestEnvironment(new SerialOpenCvUnderTsan);

}  // namespace
