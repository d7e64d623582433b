/*
 * Checks a build of HDRProHandle without learned-model support. A table pairs a method's name with
 * a lambda that calls it and answers whether the failure value came back; one loop runs the rows
 * and also requires an error record naming the method.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Algo/HDRProHandle.h"

namespace zelrender {
namespace {

TEST(HDRProHandlePlayer, EveryCallIsRefusedWithARecord) {
  // Built with a real copy mode, so the NONE expected from GetCopyMode below cannot simply be the
  // mode handed in here.
  HDRProHandle handle(CopyMode::DOUBLEBUFFER_COPY);
  const cv::Mat frame(8, 8, CV_8UC4, cv::Scalar::all(7));
  float dst[4] = {};
  // What counts as a refusal depends on the return type: false, a non-zero code, a zero size,
  // nullptr, an invalid texture id or CopyMode::NONE. `what` must spell the method exactly,
  // because it is also searched for in the record.
  const struct {
    const char* what;
    std::function<bool()> refused;
  } calls[] = {
      {"InitGPUResource", [&] { return !handle.InitGPUResource(nullptr, 8, 8); }},
      {"RunModel", [&] { return handle.RunModel(frame, dst, 4) != 0; }},
      {"LoadModel", [&] { return !handle.LoadModel("/nonexistent/model.onnx"); }},
      {"GetChannelWidth", [&] { return handle.GetChannelWidth() == 0; }},
      {"GetChannelHeight", [&] { return handle.GetChannelHeight() == 0; }},
      {"GetChannelDepth", [&] { return handle.GetChannelDepth() == 0; }},
      {"RedChannelDataPtr", [&] { return handle.RedChannelDataPtr() == nullptr; }},
      {"GreenChannelDataPtr", [&] { return handle.GreenChannelDataPtr() == nullptr; }},
      {"BlueChannelDataPtr", [&] { return handle.BlueChannelDataPtr() == nullptr; }},
      {"ChannelDataBytes", [&] { return handle.ChannelDataBytes() == 0; }},
      {"GuideData", [&] { return handle.GuideData() == nullptr; }},
      {"GetRenderTexture", [&] { return !handle.GetRenderTexture().IsValid(); }},
      {"GetWidth", [&] { return handle.GetWidth() == 0; }},
      {"GetHeight", [&] { return handle.GetHeight() == 0; }},
      {"GetCopyMode", [&] { return handle.GetCopyMode() == CopyMode::NONE; }},
  };
  for (const auto& c : calls) {
    testing::internal::CaptureStderr();
    const bool refused = c.refused();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(refused) << c.what;
    EXPECT_NE(err.find(std::string("HDRProHandle::") + c.what +
                       ": learned-model support is not built into the player"),
              std::string::npos)
        << c.what << ": " << err;
  }
}

}  // namespace
}  // namespace zelrender
