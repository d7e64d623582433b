// Test support for the render objects and the parts built on them: media textures made from a
// cv::Mat (RGB, NV12 or three-plane YUV), a scene with one camera drawn into an offscreen pass
// and read back (RGBA8 or RGBA32F), a scripted stabiliser, and a counter of the GPU fences the
// objects signal. Render thread (the test's thread) with the context current.
#pragma once

#include <atomic>
#include <cstdint>
#include <glm/gtc/quaternion.hpp>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "Engine/Base/Camera.h"
#include "Engine/Render/RenderObjectGroup.h"
#include "Gfx/GfxTypes.h"
#include "Stabilization/Stabilizer/Stabilizer.h"

namespace Oryol {
class AppContext;
class Gfx;
}  // namespace Oryol

namespace zelrender {

class FrameTextureData;
class MediaTexture;
class TextureFrame;

namespace test {

// An 8-bit RGB picture (CV_8UC3, R first) as a media texture of `layout`: "RGB" (RGBA8), "NV12"
// (video-range BT.601 planes from cv::cvtColor) or "YUV" (three planes, the same). Row 0 of
// the picture is v = 0. Even sides for the YUV layouts.
std::shared_ptr<MediaTexture> MediaTextureFromMat(Oryol::Gfx& gfx, const cv::Mat& rgb,
                                                  const std::string& layout);
// The planes the YUV layouts upload, as cv::cvtColor gives them (I420: Y, then U, then V),
// and what cv::cvtColor turns them back into: the reference of a YUV draw.
cv::Mat I420FromRgb(const cv::Mat& rgb);
cv::Mat RgbFromI420(const cv::Mat& i420);
// A smooth test picture: red along x, green along y, blue on a diagonal.
cv::Mat GradientRgb(int width, int height);

// A media texture over `frame` whose engine textures could not be made (the texture pool was
// full while it was built): GetTexture is invalid. The pool is free again afterwards.
std::shared_ptr<MediaTexture> InvalidMediaTexture(Oryol::Gfx& gfx,
                                                  const std::shared_ptr<TextureFrame>& frame);

// A frame record of the given textures, in order.
std::shared_ptr<FrameTextureData> FrameOf(const std::vector<std::shared_ptr<MediaTexture>>& textures);

// A scene holding one render object, with an orthographic camera at z = 1 looking at the quad
// (or a perspective camera the test sets up), drawn into a fresh pass of the asked format.
class OffscreenScene {
 public:
  explicit OffscreenScene(Oryol::AppContext* context);
  ~OffscreenScene();

  // Adds `object` below the scene and initialises both; returns the object's Init result.
  int Add(const std::shared_ptr<Oryol::RenderObject>& object);
  // Draws the scene with `camera` (the orthographic one when null) into a w x h target of
  // RGBA8 (CV_8UC4) or RGBA32F (CV_32FC4). Rows as GL reads them: row 0 at the bottom, which
  // is where v = 0 of a plane object lands. `result` gets the scene's OnRender result.
  cv::Mat Render(int w, int h, Oryol::PixelFormat::Code format = Oryol::PixelFormat::RGBA8,
                 Oryol::Camera* camera = nullptr, int* result = nullptr);

  Oryol::OrthographicCamera& Ortho() { return *ortho_; }
  Oryol::Scene& GetScene() { return *scene_; }

 private:
  Oryol::AppContext* context_;
  std::shared_ptr<Oryol::Scene> scene_;
  std::shared_ptr<Oryol::OrthographicCamera> ortho_;
};

// A stabiliser whose answers the test writes.
class ScriptedStabilizer : public Stabilizer {
 public:
  glm::quat GetStabilizationQuatAt(double timeMs) override;
  glm::quat GetDirectionalQuatAt(double timeMs) override;
  glm::mat4 GetStabilizationMatrixAt(double timeMs) override;
  glm::mat4 GetDirectionalMatrixAt(double timeMs) override;
  // lensTimeOffsetMs + the frame's time.
  double GetLensTimeMs(int lensIndex, const vlm::IdxTimed& frame) override;
  bool CheckVersion(int64_t lastVersion, int64_t* currentVersion) override;
  int GetStabType() override { return stabType; }

  // Moves the state number CheckVersion reports.
  void ChangeData() { version++; }

  glm::quat stabilization{1.0f, 0.0f, 0.0f, 0.0f};
  glm::quat directional{1.0f, 0.0f, 0.0f, 0.0f};
  double lensTimeOffsetMs = 0.0;
  int stabType = 4;
  int64_t version = 0;
  std::vector<double> askedTimesMs;  // every time an orientation was asked for
};

// Counts the GPU fences made (each texture signalled consumed makes one) while installed.
// One at a time; the real GL table is back after destruction.
class FenceCounter {
 public:
  FenceCounter();
  ~FenceCounter();
  FenceCounter(const FenceCounter&) = delete;
  FenceCounter& operator=(const FenceCounter&) = delete;
  uint64_t Count() const;
  void Reset();
};

}  // namespace test
}  // namespace zelrender
