// The fisheye fusion facade: opening, the probes, and the "!impl_" answers of an unopened one.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fisheye_image_fusion/fisheye_image_fusion.h"
#include "fisheye_image_fusion/fisheye_image_fusion_base.h"

namespace lumo {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(FisheyeImageFusion, OpenTable) {
  struct Case {
    int algo;
    eComputeType type;
    int code;
    const char* message;
    bool logged;
    bool opened;
  };
  // The algorithm is checked before the compute type: ALGO_MVC with METAL gets the algorithm's
  // message, not kErrUnsupport. An unsupported type comes back with an empty message and no log
  // line.
  const Case cases[] = {
      {ImageFusion2::ALGO_MLP, CPU, kErrInvalidParam, "ImageFusion2::Algo::ALGO_MGP != fusion_algo",
       true, false},
      {ImageFusion2::ALGO_MVC, METAL, kErrInvalidParam,
       "ImageFusion2::Algo::ALGO_MGP != fusion_algo", true, false},
      {ImageFusion2::ALGO_MGP, METAL, kErrUnsupport, "", false, false},
      {ImageFusion2::ALGO_MGP, VULKAN, kErrUnsupport, "", false, false},
      {ImageFusion2::ALGO_MGP, CPU, 0, "", false, true},
  };
  for (const Case& c : cases) {
    FisheyeImageFusion facade;
    CaptureStderr();
    const aError err = facade.Open(static_cast<ImageFusion2::Algo>(c.algo), c.type);
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(err.code, c.code) << c.algo << " " << c.type;
    EXPECT_EQ(err.message, c.message);
    EXPECT_EQ(err.module, "lumo");
    // For an empty message this looks for the bare prefix, which must be absent.
    EXPECT_EQ(log.find(std::string("lumo: Open: ") + c.message) != std::string::npos, c.logged)
        << log;
    if (!c.logged) {
      EXPECT_EQ(log, "");
    }
    EXPECT_EQ(static_cast<bool>(facade.impl()), c.opened);
    if (!c.opened) {
      CaptureStderr();
      // A refused Open leaves no back end behind, so the facade answers as if it had never been
      // opened.
      const aError init = facade.Init(64, 32);
      GetCapturedStderr();
      EXPECT_EQ(init.code, kErrUninited);
      EXPECT_EQ(init.message, "!impl_");
    }
  }
}

TEST(FisheyeImageFusion, SecondOpenChangesNothing) {
  FisheyeImageFusion facade;
  ASSERT_EQ(facade.Open(ImageFusion2::ALGO_MGP, CPU).code, 0);
  const auto* first = facade.impl().get();
  // The second Open asks for CUDA and gets code 0, yet the CPU back end stays. Code 0 therefore
  // does not mean that the requested type is in use; compute_type() tells that.
  EXPECT_EQ(facade.Open(ImageFusion2::ALGO_MGP, CUDA).code, 0);
  EXPECT_EQ(facade.impl().get(), first);
  EXPECT_EQ(facade.compute_type(), CPU);
  EXPECT_EQ(facade.impl()->fusion_algo_, ImageFusion2::ALGO_MGP);
  EXPECT_EQ(facade.impl()->compute_type_, CPU);
}

TEST(FisheyeImageFusion, ComputeTypeSupport) {
  EXPECT_TRUE(FisheyeImageFusion::IsComputeTypeSupport(CPU));
  // For both checks to hold, CPU must be none of these values.
  for (int t : {0, 2, 3, 4, 5, 6, 7, 8})
    EXPECT_FALSE(FisheyeImageFusion::IsComputeTypeSupport(static_cast<eComputeType>(t))) << t;
}

TEST(FisheyeImageFusion, UnopenedFacadeReportsNoBackEnd) {
  FisheyeImageFusion facade;
  // Both outputs start at 3, so a write to the left one by any of the calls shows in the check
  // after the loop.
  cv::Mat l(1, 1, CV_32FC3, cv::Scalar::all(3)), r = l.clone();
  const cv::Mat map(4, 8, CV_32FC2);
  const std::vector<cv::Mat> frame{cv::Mat(8, 8, CV_8UC3)};
  // The four GetColorRatioMap overloads log the same name. Null buffers will do, as the missing
  // back end is reported before a buffer is used.
  const struct {
    const char* function;
    std::function<aError()> call;
  } calls[] = {
      {"SetFish2SphereMap", [&] { return facade.SetFish2SphereMap(map, map); }},
      {"Init", [&] { return facade.Init(8, 4); }},
      {"GetColorRatioMap", [&] { return facade.GetColorRatioMap(frame, frame, l, r); }},
      {"GetColorRatioMap", [&] { return facade.GetColorRatioMap(frame, l, r); }},
      {"GetColorRatioMap", [&] { return facade.GetColorRatioMap(nullptr, nullptr, l, r); }},
      {"GetColorRatioMap", [&] { return facade.GetColorRatioMap(nullptr, l, r); }},
  };
  for (const auto& c : calls) {
    CaptureStderr();
    const aError err = c.call();
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(err.code, kErrUninited) << c.function;
    EXPECT_EQ(err.message, "!impl_");
    EXPECT_NE(log.find(std::string("lumo: ") + c.function + ": !impl_"), std::string::npos) << log;
  }
  EXPECT_EQ(l.at<cv::Vec3f>(0, 0)[0], 3.0f);
  // The setters return nothing, so the log line is the only sign a caller gets that the value went
  // nowhere.
  const struct {
    const char* function;
    std::function<void()> call;
  } setters[] = {
      {"SetPixelFormat", [&] { facade.SetPixelFormat(NV12); }},
      {"SetColorRange", [&] { facade.SetColorRange(FULL); }},
      {"SetYuvEncode", [&] { facade.SetYuvEncode(BT709); }},
  };
  for (const auto& s : setters) {
    CaptureStderr();
    s.call();
    const std::string log = GetCapturedStderr();
    EXPECT_NE(log.find(std::string("lumo: ") + s.function + ": !impl_"), std::string::npos) << log;
  }
}

TEST(FisheyeImageFusion, SettersReachTheBackEnd) {
  FisheyeImageFusion facade;
  ASSERT_EQ(facade.Open(ImageFusion2::ALGO_MGP, CPU).code, 0);
  // A new back end starts at -1, and GetColorRatioMap refuses frames while that value stands.
  EXPECT_EQ(facade.impl()->pixel_format_, -1);
  EXPECT_EQ(facade.impl()->color_range_, VIDEO);
  // The setters need an open facade but no Init; the values go straight to the back end's fields.
  facade.SetPixelFormat(YUV420);
  facade.SetColorRange(FULL);
  facade.SetYuvEncode(BT709);
  EXPECT_EQ(facade.impl()->pixel_format_, YUV420);
  EXPECT_EQ(facade.impl()->color_range_, FULL);
  EXPECT_EQ(facade.impl()->yuv_encode_, BT709);
  // Init and SetFish2SphereMap are the back end's.
  EXPECT_EQ(facade.SetFish2SphereMap(cv::Mat(), cv::Mat()).message, "!initialized_");
  // The answer above, "!initialized_" rather than "!impl_", came from the back end, which looks
  // for a finished Init before it looks at the maps, empty as they are.
  ASSERT_EQ(facade.Init(64, 32).code, 0);
  EXPECT_EQ(facade.impl()->map_width_, 64);
}

}  // namespace
}  // namespace lumo
