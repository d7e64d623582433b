// The single-lens sphere and plane objects drawn on llvmpipe from a fisheye picture the test
// makes, beside a CPU reference that maps every output pixel's direction through the lens
// matrix and FisheyeImageModel::MapUV and samples the picture with cv::remap.
#include <gtest/gtest.h>

#include <cmath>
#include <glm/gtc/quaternion.hpp>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <unistd.h>

#include "Engine/Base/Camera.h"
#include "Engine/Render/RenderObjectGroup.h"
#include "Gfx/Gfx.h"
#include "RenderObject/Fisheye/DynamicVertexSingleFisheyeRenderObject.h"
#include "RenderObject/Fisheye/DynamicVertexSingleFisheyeStitchObject.h"
#include "RenderObject/Fisheye/PovFisheyeObjects.h"
#include "iosource/test/media_test_support.h"
#include "vlm_test/test_support.h"
#include "app_gfx_test.h"
#include "fisheye_test_support.h"
#include "test_support/render_object_test_support.h"

using namespace zelrender;
namespace zt = zelrender::test;

namespace {

constexpr int kPicture = 512;

// One equidistant lens filling a square picture: circle radius 250 px for 200 degrees.
FisheyeObjectSetup OneLens() {
  auto model = std::make_shared<FisheyeModel>();
  model->lensType = 12;
  FisheyeImageModel m;
  m.a1 = 1.0f;
  m.normalizer = 100.0f;
  m.fov = 200.0f;
  m.width = kPicture;
  m.height = kPicture;
  m.centerX = kPicture / 2.0f;
  m.centerY = kPicture / 2.0f;
  m.radius = 250.0f;
  model->lenses.push_back(m);
  FisheyeObjectSetup s;
  s.fisheyeModel = model;
  s.preferDynamicVertex = false;
  return s;
}

// A smooth picture, so that the per-vertex lens coordinates of the meshes stay close to the
// per-pixel reference.
cv::Mat Picture() { return zt::GradientRgb(kPicture, kPicture); }

double Psnr(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  d.convertTo(d, CV_64F);
  d = d.mul(d);
  const double n = cv::countNonZero(mask) * 3.0;
  cv::Mat masked;
  d.copyTo(masked, mask);
  const double mse = cv::sum(masked.reshape(1))[0] / std::max(1.0, n);
  return mse <= 1e-12 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Reads the picture where direction d (content sphere) lands; black outside the lens range.
void Reference(const FisheyeObjectSetup& setup, const glm::vec3& d, float* x, float* y, bool* in) {
  const glm::mat3 lens = SingleFisheyeLensMatrix(setup, 0);
  const FisheyeImageModel m = setup.SingleFisheyeImageModel(0);
  const auto z = setup.SingleFisheyeZRange(0);
  const float a = std::atan2(std::sqrt(d.x * d.x + d.y * d.y), d.z);
  *in = a >= z.first && a <= z.second;
  float u = 0, v = 0;
  m.MapUV(glm::vec4(lens * d, 0.0f), &u, &v);
  // Sphere objects sample with v mirrored; row 0 of the picture is v = 0.
  *x = u * kPicture - 0.5f;
  *y = (1.0f - v) * kPicture - 0.5f;
}

cv::Mat RemapReference(const cv::Mat& picture, const cv::Mat& mapX, const cv::Mat& mapY,
                       const cv::Mat& inside) {
  cv::Mat out;
  cv::remap(picture, out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  out.setTo(cv::Scalar(0, 0, 0), ~inside);
  return out;
}

cv::Mat Rgb(const cv::Mat& rgba) {
  cv::Mat rgb;
  cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
  return rgb;
}

class SingleFisheyeGLTest : public gfx_test::AppGfxTest {
 protected:
  SingleFisheyeGLTest() : AppGfxTest(64) {}
};

}  // namespace

TEST_F(SingleFisheyeGLTest, PlaneBesideRemapReference) {
  const FisheyeObjectSetup setup = OneLens();
  const cv::Mat picture = Picture();
  zt::OffscreenScene scene(&ctx);
  auto plane = std::make_shared<DynamicVertexSingleFisheyeStitchObject>(setup, 6.2831855f, 0,
                                                                        "plane");
  ASSERT_EQ(scene.Add(plane), 0);
  const auto texture = zt::MediaTextureFromMat(gfx(), picture, "RGB");  // held weakly
  ASSERT_TRUE(plane->UpdateMediaTextures(zt::FrameOf({texture}), vlm::IdxTimed(0, 0.0)));
  const int w = 256, h = 128;
  const cv::Mat out = Rgb(scene.Render(w, h));
  // Read-back row 0 is the bottom: v = 0 of the grid.
  cv::Mat mapX(h, w, CV_32F), mapY(h, w, CV_32F), inside(h, w, CV_8U);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const float u = (c + 0.5f) / w, v = (r + 0.5f) / h;
      const float phi = (1.0f - v) * 3.1415927f;
      const float theta = u * 6.2831855f;
      const glm::vec3 d(-std::sin(phi) * std::sin(theta), std::cos(phi), std::sin(phi) * std::cos(theta));
      bool in = false;
      Reference(setup, d, &mapX.at<float>(r, c), &mapY.at<float>(r, c), &in);
      inside.at<uint8_t>(r, c) = in ? 255 : 0;
    }
  }
  const cv::Mat expected = RemapReference(picture, mapX, mapY, inside);
  // Away from the lens edge, where a grid cell straddles black and picture.
  cv::Mat core;
  cv::erode(inside, core, cv::Mat::ones(5, 5, CV_8U));
  cv::Mat outsideCore;
  cv::erode(~inside, outsideCore, cv::Mat::ones(5, 5, CV_8U));
  const double psnr = Psnr(out, expected, core);
  RecordProperty("psnr_db", std::to_string(psnr));
  EXPECT_GE(psnr, 35.0);
  EXPECT_GT(cv::countNonZero(core), w * h / 4);
  cv::Mat black;
  cv::inRange(out, cv::Scalar(0, 0, 0), cv::Scalar(0, 0, 0), black);
  cv::Mat stray;
  cv::bitwise_and(outsideCore, ~black, stray);
  EXPECT_EQ(cv::countNonZero(stray), 0);
}

TEST_F(SingleFisheyeGLTest, SphereBesideRemapReference) {
  const FisheyeObjectSetup setup = OneLens();
  const cv::Mat picture = Picture();
  zt::OffscreenScene scene(&ctx);
  auto sphere =
      std::make_shared<DynamicVertexSingleFisheyeRenderObject>(setup, 0, "sphere");
  ASSERT_EQ(scene.Add(sphere), 0);
  const auto texture = zt::MediaTextureFromMat(gfx(), picture, "RGB");  // held weakly
  ASSERT_TRUE(sphere->UpdateMediaTextures(zt::FrameOf({texture}), vlm::IdxTimed(0, 0.0)));
  const int w = 192, h = 128;
  const float fov = 1.2f, aspect = float(w) / h;
  Oryol::PerspectiveCamera camera(fov, aspect, "camera", glm::vec3(0, 1, 0));
  camera.SetNear(0.01f);
  camera.SetFar(100.0f);
  // Turned half a turn about y to look along +z, the lens axis; a little up and right so the
  // lens edge crosses the view.
  const glm::quat turn = glm::angleAxis(3.1415927f + 0.6f, glm::vec3(0, 1, 0)) *
                         glm::angleAxis(0.3f, glm::vec3(1, 0, 0));
  camera.SetTransformMatrix(glm::mat4_cast(turn));
  const cv::Mat out = Rgb(scene.Render(w, h, Oryol::PixelFormat::RGBA8, &camera));
  cv::Mat mapX(h, w, CV_32F), mapY(h, w, CV_32F), inside(h, w, CV_8U);
  const float t = std::tan(fov / 2.0f);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const float x = ((c + 0.5f) / w * 2.0f - 1.0f) * t * aspect;
      const float y = ((r + 0.5f) / h * 2.0f - 1.0f) * t;
      const glm::vec3 d = turn * glm::normalize(glm::vec3(x, y, -1.0f));
      bool in = false;
      Reference(setup, d, &mapX.at<float>(r, c), &mapY.at<float>(r, c), &in);
      inside.at<uint8_t>(r, c) = in ? 255 : 0;
    }
  }
  const cv::Mat expected = RemapReference(picture, mapX, mapY, inside);
  cv::Mat core;
  cv::erode(inside, core, cv::Mat::ones(5, 5, CV_8U));
  EXPECT_GT(cv::countNonZero(core), w * h / 4);
  const double psnr = Psnr(out, expected, core);
  RecordProperty("psnr_db", std::to_string(psnr));
  EXPECT_GE(psnr, 35.0);
  EXPECT_GT(sphere->VisibleIndexCount(), 0);
  EXPECT_LT(sphere->VisibleIndexCount(), static_cast<int>(3 * sphere->Faces().size()));
}

namespace {

// The sphere camera of the point-of-view tests: 4:3 unless told otherwise, looking along +z.
std::unique_ptr<Oryol::PerspectiveCamera> PovCamera(float aspect) {
  auto camera = std::make_unique<Oryol::PerspectiveCamera>(1.2f, aspect, "camera", glm::vec3(0, 1, 0));
  camera->SetNear(0.01f);
  camera->SetFar(100.0f);
  camera->SetTransformMatrix(glm::mat4_cast(glm::angleAxis(3.1415927f + 0.4f, glm::vec3(0, 1, 0))));
  return camera;
}

// As the render models draw: the before-render step (where the point-of-view objects render
// their own pass) ahead of the target's pass, then the draw. Rows bottom first.
cv::Mat RenderLikeAModel(Oryol::Gfx& gfx, zt::OffscreenScene& scene, int w, int h,
                         Oryol::Camera* camera) {
  using namespace Oryol;
  const ResourceLabel label = gfx.PushResourceLabel();
  const Id target = gfx.CreateResource(TextureSetup::RenderTarget2D(w, h, PixelFormat::RGBA8,
                                                                    PixelFormat::None));
  const Id pass = gfx.CreateResource(PassSetup::From(target));
  gfx.PopResourceLabel();
  Scene& s = scene.GetScene();
  s.renderViewport_[0] = 0;
  s.renderViewport_[1] = 0;
  s.renderViewport_[2] = w;
  s.renderViewport_[3] = h;
  gfx.BeginFrame();
  s.OnBeforeRender(camera, glm::vec4(0.0f, 0.0f, float(w), float(h)));
  gfx.BeginPass(pass, PassAction::Clear(glm::vec4(0.0f)));
  s.OnRender(camera);
  s.OnAfterRender(camera);
  gfx.EndPass();
  cv::Mat out(h, w, CV_8UC4);
  gfx.ReadFrame(0, 0, w, h, PixelFormat::RGBA8, out.data, pass);
  gfx.CommitFrame();
  gfx.DestroyResources(label);
  return Rgb(out);
}

FisheyeObjectSetup PovSetup() {
  FisheyeObjectSetup s = OneLens();
  s.povMode = 1;
  return s;
}

}  // namespace

TEST_F(SingleFisheyeGLTest, PovDrawsNothingWithoutAPass) {
  zt::OffscreenScene scene(&ctx);
  auto pov = std::make_shared<PovDynamicVertexSingleFisheyeRenderObject>(PovSetup(), 0, "pov");
  ASSERT_EQ(scene.Add(pov), 0);
  const auto texture = zt::MediaTextureFromMat(gfx(), Picture(), "RGB");  // held weakly
  ASSERT_TRUE(pov->UpdateMediaTextures(zt::FrameOf({texture}), vlm::IdxTimed(0, 0.0)));
  auto camera = PovCamera(1.3344f);  // 0.0011 off 4:3
  vlm::test::LogCapture capture;
  const cv::Mat out = RenderLikeAModel(gfx(), scene, 160, 90, camera.get());
  const std::string log = capture.Stop();
  EXPECT_NE(log.find("pov mode: 1 not support camera aspect: 1.3344"), std::string::npos) << log;
  EXPECT_FALSE(pov->Remapper().HasRenderedPass());
  EXPECT_EQ(pov->Remapper().MapBuilds(), 0);
  EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);  // the cleared target only
}

TEST_F(SingleFisheyeGLTest, PovWidensThePassThroughTheMap) {
  const cv::Mat picture = Picture();
  const int w = 320, h = 180;
  auto camera = PovCamera(4.0f / 3.0f);
  // The 4:3 pass as the base object draws it on its own.
  cv::Mat pass;
  {
    zt::OffscreenScene scene(&ctx);
    auto plain = std::make_shared<DynamicVertexSingleFisheyeRenderObject>(OneLens(), 0, "plain");
    ASSERT_EQ(scene.Add(plain), 0);
    const auto texture = zt::MediaTextureFromMat(gfx(), picture, "RGB");
    ASSERT_TRUE(plain->UpdateMediaTextures(zt::FrameOf({texture}), vlm::IdxTimed(0, 0.0)));
    pass = Rgb(scene.Render(320, 240, Oryol::PixelFormat::RGBA8, camera.get()));
  }
  zt::OffscreenScene scene(&ctx);
  auto pov = std::make_shared<PovDynamicVertexSingleFisheyeRenderObject>(PovSetup(), 0, "pov");
  ASSERT_EQ(scene.Add(pov), 0);
  const auto texture = zt::MediaTextureFromMat(gfx(), picture, "RGB");
  ASSERT_TRUE(pov->UpdateMediaTextures(zt::FrameOf({texture}), vlm::IdxTimed(0, 0.0)));
  const cv::Mat out = RenderLikeAModel(gfx(), scene, w, h, camera.get());
  ASSERT_TRUE(pov->Remapper().HasRenderedPass());
  const PovSizes sizes = pov->Remapper().CachedSizes();
  EXPECT_EQ(sizes.renderWidth, 320.0f);
  EXPECT_EQ(sizes.renderHeight, 240.0f);
  EXPECT_EQ(sizes.fittedWidth, 320.0f);
  EXPECT_EQ(sizes.fittedHeight, 180.0f);

  // The map as the program reads it: texel (c, r) at texture coordinate ((c + 0.5) / 160, ...).
  std::vector<float> texels;
  ASSERT_TRUE(BuildPovCompressTexels(320, 240, &texels));
  cv::Mat map(90, 160, CV_32FC2);
  for (int r = 0; r < 90; ++r) {
    for (int c = 0; c < 160; ++c) {
      map.at<cv::Vec2f>(r, c) = {texels[(r * 160 + c) * 4], texels[(r * 160 + c) * 4 + 1]};
    }
  }
  cv::Mat mx(h, w, CV_32F), my(h, w, CV_32F);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const float u = (c + 0.5f) / w, v = (r + 0.5f) / h;
      mx.at<float>(r, c) = (u * 159.0f + 0.5f) - 0.5f;
      my.at<float>(r, c) = (v * 89.0f + 0.5f) - 0.5f;
    }
  }
  cv::Mat st;
  cv::remap(map, st, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  cv::Mat px(h, w, CV_32F), py(h, w, CV_32F);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      px.at<float>(r, c) = st.at<cv::Vec2f>(r, c)[0] * 320.0f - 0.5f;
      py.at<float>(r, c) = st.at<cv::Vec2f>(r, c)[1] * 240.0f - 0.5f;
    }
  }
  cv::Mat expected;
  cv::remap(pass, expected, px, py, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  cv::Mat all(h, w, CV_8U, cv::Scalar(255));
  const double psnr = Psnr(out, expected, all);

  RecordProperty("psnr_db", std::to_string(psnr));
  EXPECT_GE(psnr, 35.0);

  // The same viewport again: the map is kept and a pass of the same size comes back.
  const Oryol::Id first = pov->Remapper().Pass().passId;
  RenderLikeAModel(gfx(), scene, w, h, camera.get());
  EXPECT_EQ(pov->Remapper().MapBuilds(), 1);
  EXPECT_EQ(pov->Remapper().Pass().passId, first);
}

// Beside FFmpeg's v360 filter for an equidistant lens (circle radius half the picture for
// 200 degrees, as v360's fisheye input with ih_fov = iv_fov = 200). Conventions: the lens model
// measures its azimuth from picture x towards picture y and the sphere objects sample with v
// mirrored, so the peer is given the picture turned a quarter turn clockwise; the plane's grid
// starts at longitude 0 on the lens axis while v360 centres it, so our read-back (bottom row
// first, v = 0) is compared turned by half a width.
TEST_F(SingleFisheyeGLTest, PlaneBesideFfmpegV360) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/ffmpeg";
  vlm_test::TempDir dir("fisheye_v360");
  ASSERT_TRUE(dir.ok());
  FisheyeObjectSetup setup = OneLens();
  setup.fisheyeModel->lenses[0].radius = kPicture / 2.0f;
  const cv::Mat picture = Picture();
  cv::Mat turnedPicture, bgr;
  cv::rotate(picture, turnedPicture, cv::ROTATE_90_CLOCKWISE);
  cv::cvtColor(turnedPicture, bgr, cv::COLOR_RGB2BGR);
  ASSERT_TRUE(cv::imwrite(dir / "fisheye.png", bgr));
  const int w = 512, h = 256;
  ASSERT_TRUE(vlm::test::RunFFmpeg(
      {"-i", dir / "fisheye.png", "-vf",
       "v360=fisheye:e:ih_fov=200:iv_fov=200:interp=line:w=" + std::to_string(w) +
           ":h=" + std::to_string(h),
       "-pix_fmt", "rgb24", dir / "equi.png"},
      dir / "ffmpeg.log"));
  cv::Mat peer = cv::imread(dir / "equi.png");
  ASSERT_FALSE(peer.empty());
  cv::cvtColor(peer, peer, cv::COLOR_BGR2RGB);

  zt::OffscreenScene scene(&ctx);
  auto plane = std::make_shared<DynamicVertexSingleFisheyeStitchObject>(setup, 6.2831855f, 0,
                                                                        "plane");
  ASSERT_EQ(scene.Add(plane), 0);
  const auto texture = zt::MediaTextureFromMat(gfx(), picture, "RGB");
  ASSERT_TRUE(plane->UpdateMediaTextures(zt::FrameOf({texture}), vlm::IdxTimed(0, 0.0)));
  const cv::Mat ours = Rgb(scene.Render(w, h));
  cv::Mat turned;
  cv::hconcat(ours.colRange(w / 2, w), ours.colRange(0, w / 2), turned);
  // Both black outside 100 degrees of the axis; compare well inside it.
  cv::Mat inside(h, w, CV_8U, cv::Scalar(0));
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const float lon = ((c + 0.5f) / w - 0.5f) * 6.2831855f;
      const float lat = (0.5f - (r + 0.5f) / h) * 3.1415927f;
      const glm::vec3 d(std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon));
      inside.at<uint8_t>(r, c) = std::acos(d.z) < 1.6f ? 255 : 0;  // 92 degrees
    }
  }
  const double psnr = Psnr(turned, peer, inside);
  RecordProperty("psnr_db", std::to_string(psnr));
  EXPECT_GE(psnr, 35.0);
}

// The sphere object through a camera on the lens axis beside v360's flat output of the same
// fields of view, the picture handed to the peer as in the plane case (a quarter turn
// clockwise); the peer's rows match our read-back order (bottom row first).
TEST_F(SingleFisheyeGLTest, SphereBesideFfmpegV360Flat) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/ffmpeg";
  vlm_test::TempDir dir("fisheye_v360_flat");
  ASSERT_TRUE(dir.ok());
  FisheyeObjectSetup setup = OneLens();
  setup.fisheyeModel->lenses[0].radius = kPicture / 2.0f;
  const cv::Mat picture = Picture();
  cv::Mat turnedPicture, bgr;
  cv::rotate(picture, turnedPicture, cv::ROTATE_90_CLOCKWISE);
  cv::cvtColor(turnedPicture, bgr, cv::COLOR_RGB2BGR);
  ASSERT_TRUE(cv::imwrite(dir / "fisheye.png", bgr));
  const int w = 384, h = 256;
  const float vfov = 1.2f, aspect = float(w) / h;
  const double hfovDeg = 2.0 * std::atan(std::tan(vfov / 2.0) * aspect) * 180.0 / M_PI;
  const double vfovDeg = vfov * 180.0 / M_PI;
  ASSERT_TRUE(vlm::test::RunFFmpeg(
      {"-i", dir / "fisheye.png", "-vf",
       "v360=fisheye:flat:ih_fov=200:iv_fov=200:interp=line:h_fov=" + std::to_string(hfovDeg) +
           ":v_fov=" + std::to_string(vfovDeg) + ":w=" + std::to_string(w) +
           ":h=" + std::to_string(h),
       "-pix_fmt", "rgb24", dir / "flat.png"},
      dir / "ffmpeg.log"));
  cv::Mat peer = cv::imread(dir / "flat.png");
  ASSERT_FALSE(peer.empty());
  cv::cvtColor(peer, peer, cv::COLOR_BGR2RGB);

  zt::OffscreenScene scene(&ctx);
  auto sphere = std::make_shared<DynamicVertexSingleFisheyeRenderObject>(setup, 0, "sphere");
  ASSERT_EQ(scene.Add(sphere), 0);
  const auto texture = zt::MediaTextureFromMat(gfx(), picture, "RGB");
  ASSERT_TRUE(sphere->UpdateMediaTextures(zt::FrameOf({texture}), vlm::IdxTimed(0, 0.0)));
  Oryol::PerspectiveCamera camera(vfov, aspect, "camera", glm::vec3(0, 1, 0));
  camera.SetNear(0.01f);
  camera.SetFar(100.0f);
  camera.SetTransformMatrix(glm::mat4_cast(glm::angleAxis(3.1415927f, glm::vec3(0, 1, 0))));
  const cv::Mat ours = Rgb(scene.Render(w, h, Oryol::PixelFormat::RGBA8, &camera));
  // Our read-back as it comes (bottom row first) against the peer's rows.
  cv::Mat all(h, w, CV_8U, cv::Scalar(255));
  const double psnr = Psnr(ours, peer, all);
  RecordProperty("psnr_db", std::to_string(psnr));
  EXPECT_GE(psnr, 35.0);
}
