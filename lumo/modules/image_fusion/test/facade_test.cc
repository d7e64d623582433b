// Choosing an algorithm by number, and what the facade turns failures into.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "image_fusion/image_fusion2.h"

namespace lumo {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Looks for a part, not equality, so text logged around the expected words does not fail a check.
// An empty part matches every text.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each row builds a facade by number, then calls Init and GetRatioMapFast. The numbers 5 and -1
// still pass Init on CPU and are turned down only by the ratio call, while METAL has no algorithm
// and fails both.
TEST(ImageFusion2, ChoiceLineAndAlgorithm) {
  struct Case {
    eComputeType type;
    int algo;
    const char* line;
    int fast_code;  // GetRatioMapFast after Init on tiny panoramas
  };
  const Case cases[] = {
      {CPU, 0, "image fusion compute type:cpu alg:mlp", kErrNotImplement},
      {CPU, 1, "image fusion compute type:cpu alg:mgp", kErrException},  // bad mask size
      {CPU, 2, "image fusion compute type:cpu alg:mvc", kErrNotImplement},
      {CPU, 5, "image fusion compute type:cpu alg:unknown", kErrNotImplement},
      {CPU, -1, "image fusion compute type:cpu alg:unknown", kErrNotImplement},
      {METAL, 1, "image fusion compute type:metal alg:mgp", kErrUninited},
  };
  for (const Case& c : cases) {
    // Capture starts before construction because the constructor itself prints the choice line.
    CaptureStdout();
    ImageFusion2 facade(c.type, static_cast<ImageFusion2::Algo>(c.algo));
    const std::string out = GetCapturedStdout();
    EXPECT_TRUE(Contains(out, c.line)) << out;

    CaptureStderr();
    // Width comes first here but rows come first in cv::Mat, so 64, 32 matches the 32-row,
    // 64-column panoramas below.
    const aError init = facade.Init(64, 32);
    const std::string init_log = GetCapturedStderr();
    EXPECT_EQ(init.code, c.type == CPU ? kErrOk : kErrUninited) << c.line;

    cv::Mat left(32, 64, CV_8UC3, cv::Scalar::all(90)), right = left.clone();
    // The maps start at 7 so that a write by an algorithm that reports kErrNotImplement would
    // show.
    cv::Mat rl(32, 64, CV_32FC3, cv::Scalar::all(7)), rr = rl.clone();
    CaptureStderr();
    const aError fast = facade.GetRatioMapFast(left, right, rl, rr, cv::Mat(1, 1, CV_8UC1));
    const std::string fast_log = GetCapturedStderr();
    EXPECT_EQ(fast.code, c.fast_code) << c.line;
    EXPECT_EQ(fast.module, "lumo");
    if (c.fast_code == kErrNotImplement) {
      EXPECT_EQ(fast.message, "");
      EXPECT_EQ(fast_log, "");
      // countNonZero takes one channel only, so reshape(1) lays the three channels side by side
      // first.
      EXPECT_EQ(cv::countNonZero(rl.reshape(1) != 7), 0);  // outputs untouched
    }
    if (c.type != CPU) {
      EXPECT_EQ(init.message, "!algorithm_");
      EXPECT_TRUE(Contains(init_log, "lumo: Init: !algorithm_")) << init_log;
      EXPECT_TRUE(Contains(fast_log, "lumo: GetRatioMapFast: !algorithm_")) << fast_log;
    }
  }
}

// An algorithm whose operations throw what the test asks for.
class Throwing : public ImageFusionBase {
 public:
  // The thrower must hold a callable: calling an empty std::function throws
  // std::bad_function_call, which would hide the case under test.
  explicit Throwing(std::function<void()> thrower) : thrower_(std::move(thrower)) {}
  aError Init(int, int) override {
    thrower_();
    return aError();
  }
  aError GetRatioMap(cv::InputArray, cv::InputArray, cv::OutputArray, cv::OutputArray) override {
    return aError();
  }
  aError GetRatioMapFast(cv::InputArray, cv::InputArray, cv::OutputArray, cv::OutputArray,
                         const cv::Mat&) override {
    thrower_();
    // Reached only when the thrower returns normally, as the empty lambda does.
    return aError(-3, "passed on", "lumo");
  }

 private:
  std::function<void()> thrower_;
};

// A std::exception hands its what() text to message and log, while a thrown int carries no text
// and becomes "unknown". Both Init and GetRatioMapFast must convert it.
TEST(ImageFusion2, ExceptionsBecomeCodeMinus4) {
  struct Case {
    std::function<void()> thrower;
    std::string message;
    std::string log;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("abc"); }, "abc", "lumo: exception:abc"},
      {[] { throw 42; }, "unknown", "lumo: exception:unknown"},
  };
  for (const Case& c : cases) {
    ImageFusion2 facade(std::make_shared<Throwing>(c.thrower));
    CaptureStderr();
    const aError init = facade.Init(8, 4);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(init.code, kErrException);
    EXPECT_EQ(init.message, c.message);
    EXPECT_EQ(init.module, "lumo");
    EXPECT_TRUE(Contains(log, c.log)) << log;
    cv::Mat a, b;
    CaptureStderr();
    // Empty images are enough, since Throwing reads none of its arguments.
    const aError fast = facade.GetRatioMapFast(cv::Mat(), cv::Mat(), a, b, cv::Mat());
    EXPECT_TRUE(Contains(GetCapturedStderr(), c.log));
    EXPECT_EQ(fast.code, kErrException);
    EXPECT_EQ(fast.message, c.message);
  }
  // An algorithm's own error passes through unchanged, with no record of the facade.
  ImageFusion2 passing(std::make_shared<Throwing>([] {}));
  cv::Mat a, b;
  CaptureStderr();
  // Init is not called on this facade, so the expected -3 also shows that the call is forwarded
  // without it.
  const aError err = passing.GetRatioMapFast(cv::Mat(), cv::Mat(), a, b, cv::Mat());
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(err.code, -3);
  EXPECT_EQ(err.message, "passed on");
}

}  // namespace
}  // namespace lumo
