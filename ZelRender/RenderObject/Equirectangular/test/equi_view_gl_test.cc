// The equirectangular objects seen as a viewer sees them: the sphere from its centre through a
// perspective camera (the colour at known view directions names the direction shown; turning
// the camera or the sphere moves the picture), and the sphere, plane and Mercator outputs
// beside FFmpeg's v360 filter on the same panorama.
#include <gtest/gtest.h>

#include <cmath>
#include <glm/gtc/quaternion.hpp>
#include <memory>
#include <opencv2/core.hpp>
#include <string>

#include "Gfx/Gfx.h"
#include "MediaTexture/MediaTexture.h"
#include "RenderObject/Equirectangular/EquiRenderObject.h"
#include "app_gfx_test.h"
#include "equi_test_util.h"
#include "test_support/render_object_test_support.h"

using namespace Oryol;
using namespace zelrender;
namespace zt = zelrender::test;
using namespace equi_test;

namespace {

glm::quat Turn(float degrees, const glm::vec3& axis) {
  return glm::angleAxis(glm::radians(degrees), axis);
}
const glm::vec3 kX(1, 0, 0), kY(0, 1, 0), kZ(0, 0, 1);

class EquiViewGLTest : public gfx_test::AppGfxTest {
 protected:
  EquiViewGLTest() : AppGfxTest(64) {}

  // `pano` drawn by a new object of `type` turned by `sphere`, seen by `camera` (the scene's
  // orthographic camera when null): RGB rows as read back, row 0 at the bottom.
  cv::Mat Draw(const RenderModelType& type, const cv::Mat& pano, const glm::quat& sphere,
               Camera* camera, int w, int h) {
    std::shared_ptr<EquiRenderObject> object =
        EquiRenderObject::CreateObject(type, VideoStream::Main);
    object->SetSphereRotation(glm::mat4_cast(sphere));
    zt::OffscreenScene scene(&ctx);
    EXPECT_EQ(scene.Add(object), 0);
    const auto texture = zt::MediaTextureFromMat(gfx(), pano, "RGB");
    EXPECT_TRUE(object->UpdateMediaTextures(zt::FrameOf({texture}), vlm::IdxTimed(0, 0.0)));
    return Rgb(scene.Render(w, h, PixelFormat::RGBA8, camera));
  }
};

}  // namespace

// Camera c at the centre turned by R, sphere turned by S: the pixel on the camera ray r shows
// the panorama at the direction S^-1 R r.
TEST_F(EquiViewGLTest, SphereShowsThePanoramaAtTheViewDirection) {
  const cv::Mat pano = SceneDirectionPanorama(512, 256);
  const int w = 96, h = 64;
  const float fov = glm::radians(70.0f), aspect = float(w) / h;
  struct Case {
    const char* name;
    glm::quat camera, sphere;
  };
  const glm::quat none(1, 0, 0, 0);
  const Case cases[] = {
      {"straight ahead", none, none},
      {"camera yawed 40 degrees left", Turn(40, kY), none},
      {"camera pitched 30 degrees up", Turn(30, kX), none},
      {"sphere yawed 40 degrees", none, Turn(40, kY)},
      {"both turned", Turn(-60, kY) * Turn(20, kX), Turn(15, kZ) * Turn(25, kY)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PerspectiveCamera camera(fov, aspect, "camera", kY);
    camera.rotation_ = c.camera;
    camera.SetLocalDirty();
    const cv::Mat out = Draw(RenderModelType(RenderModelType::SPHERE_EQUIRECTANGULAR), pano,
                             c.sphere, &camera, w, h);
    const glm::quat seen = glm::inverse(c.sphere) * c.camera;
    // The centre, then a quarter of the view to each side and up and down.
    const int pixels[][2] = {{48, 32}, {24, 32}, {72, 32}, {48, 16}, {48, 48}, {4, 60}};
    for (const auto& p : pixels) {
      const glm::vec3 ray = PerspectiveRay((p[0] + 0.5f) / w, (p[1] + 0.5f) / h, fov, aspect);
      const glm::vec3 shown = DecodeDirection(out.at<cv::Vec3b>(p[1], p[0]));
      EXPECT_LT(DegreesBetween(shown, seen * ray), 1.0f) << p[0] << ", " << p[1];
    }
    // Every pixel beside cv::remap through the same rays.
    const cv::Mat expected =
        Reference(pano, w, h, glm::mat4_cast(glm::inverse(c.sphere)),
                  [&](float u, float v) { return c.camera * PerspectiveRay(u, v, fov, aspect); });
    double worst = 0;
    EXPECT_EQ(OutlierShare(out, expected, &worst), 0.0);
    EXPECT_LE(worst, 2.0);
  }
}

// Turning the camera by R and the sphere by R^-1 show the same picture; a yaw turns the
// longitude seen at the centre by the same angle.
TEST_F(EquiViewGLTest, CameraAndSphereTurnsMoveThePictureAlike) {
  const cv::Mat pano = SceneDirectionPanorama(512, 256);
  const int w = 64, h = 64;
  const float fov = glm::radians(60.0f);
  for (const glm::quat& turn : {Turn(50, kY), Turn(-35, kX) * Turn(120, kY), Turn(30, kZ)}) {
    SCOPED_TRACE(glm::degrees(glm::angle(turn)));
    PerspectiveCamera turned(fov, 1.0f, "camera", kY);
    turned.rotation_ = turn;
    turned.SetLocalDirty();
    PerspectiveCamera still(fov, 1.0f, "camera", kY);
    const RenderModelType type(RenderModelType::SPHERE_EQUIRECTANGULAR);
    const cv::Mat byCamera = Draw(type, pano, glm::quat(1, 0, 0, 0), &turned, w, h);
    const cv::Mat bySphere = Draw(type, pano, glm::inverse(turn), &still, w, h);
    double worst = 0;
    EXPECT_EQ(OutlierShare(byCamera, bySphere, &worst), 0.0);
    EXPECT_LE(worst, 2.0);
  }
  // Straight ahead is longitude pi; a positive turn about +y looks 50 degrees to the left, at
  // longitude pi - 50 degrees.
  PerspectiveCamera camera(fov, 1.0f, "camera", kY);
  camera.rotation_ = Turn(50, kY);
  camera.SetLocalDirty();
  const cv::Mat out = Draw(RenderModelType(RenderModelType::SPHERE_EQUIRECTANGULAR), pano,
                           glm::quat(1, 0, 0, 0), &camera, w, h);
  const glm::vec3 centre = DecodeDirection(out.at<cv::Vec3b>(32, 32));
  float theta = std::atan2(-centre.x, centre.z);
  if (theta <= 0) theta += 2 * kPi;
  EXPECT_NEAR(glm::degrees(theta), 130.0f, 1.0f);
}

// A half panorama covers the longitudes pi/2 to 3 pi/2 only; behind the viewer the sphere has
// no content and the cleared target shows.
TEST_F(EquiViewGLTest, HalfPanoramaCoversTheFrontHalf) {
  const cv::Mat pano = SceneDirectionPanorama(256, 256, kPi / 2, kPi);
  RenderModelType type(RenderModelType::SPHERE_EQUIRECTANGULAR);
  type.inputEquiType = 1;
  const float fov = glm::radians(40.0f);
  struct Case {
    float yawDegrees;  // about +y: longitude pi - yaw at the centre
    bool covered;
  };
  const Case cases[] = {{0, true},    {75, true},    {-75, true},
                        {105, false}, {-105, false}, {180, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yawDegrees);
    PerspectiveCamera camera(fov, 1.0f, "camera", kY);
    camera.rotation_ = Turn(c.yawDegrees, kY);
    camera.SetLocalDirty();
    const cv::Mat out = Draw(type, pano, glm::quat(1, 0, 0, 0), &camera, 32, 32);
    const cv::Vec3b centre = out.at<cv::Vec3b>(16, 16);
    if (!c.covered) {
      EXPECT_EQ(centre, cv::Vec3b(0, 0, 0));
      continue;
    }
    const glm::vec3 ray = PerspectiveRay(16.5f / 32, 16.5f / 32, fov, 1.0f);
    EXPECT_LT(DegreesBetween(DecodeDirection(centre), Turn(c.yawDegrees, kY) * ray), 1.0f);
  }
}

// FFmpeg's v360 on the same panorama. Its pictures run top-down and ours bottom-up (row 0 is
// v = 0), so FFmpeg gets the panorama flipped and its result is flipped back. Its angles, in
// the scene's axes (x right, y up, looking down -z): yaw turns the view to the right, pitch
// up, roll clockwise, applied yaw outermost, so the view is turned by
// R = Ry(-yaw) Rx(pitch) Rz(-roll). An output pixel of direction d then shows the panorama at
// R d, which our objects show with the sphere rotation R^-1 (or, for the sphere, a camera
// turned by R). Both sample bilinearly, but FFmpeg's equirectangular input sits half a texel
// off in longitude (its own e -> e without a turn moves the picture by half a texel), and the
// seam and poles, the rounding of the weights and the sphere's facets differ a little: about
// 41 to 47 dB here. 35 dB (an RMS error of 4.5 levels) on a panorama with a 16-texel ripple
// leaves room for those and fails for a turn of a degree (about 31 dB) or a wrong axis or sign.
TEST_F(EquiViewGLTest, BesideFfmpegV360) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "no " << kFfmpeg << ": the v360 comparison needs it";
  const cv::Mat pano = RipplePanorama(512, 256);
  cv::Mat flipped;
  cv::flip(pano, flipped, 0);
  // Mercator heights -pi ... pi, as v360 draws them.
  const float mercatorAngle = std::atan(std::sinh(kPi));
  const float vfov = 60.0f;
  const int fw = 192, fh = 128;
  const float hfov = glm::degrees(2 * std::atan(std::tan(glm::radians(vfov / 2)) * fw / fh));
  struct Case {
    const char* name;
    RenderModelType::Type type;
    const char* projection;  // v360's output and its own options
    float yaw, pitch, roll;
    bool turnCamera;  // the sphere: turn the camera instead of the sphere
    int w, h;
  };
  const Case cases[] = {
      {"plane", RenderModelType::PLANE_EQUIRECTANGULAR, "e", 0, 0, 0, false, 512, 256},
      {"plane turned", RenderModelType::PLANE_EQUIRECTANGULAR, "e", 35, 20, 10, false, 512, 256},
      {"Mercator", RenderModelType::PLANE_MERCATOR, "mercator", 0, 0, 0, false, 512, 512},
      {"Mercator turned", RenderModelType::PLANE_MERCATOR, "mercator", -50, 15, 0, false, 512, 512},
      {"sphere, camera turned", RenderModelType::SPHERE_EQUIRECTANGULAR, "flat", 40, 25, 15, true,
       fw, fh},
      {"sphere turned", RenderModelType::SPHERE_EQUIRECTANGULAR, "flat", -70, -30, 0, false, fw,
       fh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool sphere = c.type == RenderModelType::SPHERE_EQUIRECTANGULAR;
    std::string filter = std::string("v360=e:") + c.projection +
                         ":interp=line:w=" + std::to_string(c.w) + ":h=" + std::to_string(c.h) +
                         ":yaw=" + std::to_string(c.yaw) + ":pitch=" + std::to_string(c.pitch) +
                         ":roll=" + std::to_string(c.roll);
    if (sphere) {
      filter += ":h_fov=" + std::to_string(hfov) + ":v_fov=" + std::to_string(vfov);
    }
    std::string log;
    cv::Mat theirs = RunFfmpegFilter(flipped, filter, c.w, c.h, &log);
    ASSERT_FALSE(theirs.empty()) << filter << ": " << log;
    cv::flip(theirs, theirs, 0);

    const glm::quat view = Turn(-c.yaw, kY) * Turn(c.pitch, kX) * Turn(-c.roll, kZ);
    RenderModelType type(c.type);
    type.maxVerticalAngle = mercatorAngle;
    PerspectiveCamera camera(glm::radians(vfov), float(c.w) / c.h, "camera", kY);
    if (c.turnCamera) {
      camera.rotation_ = view;
      camera.SetLocalDirty();
    }
    const glm::quat sphereTurn = c.turnCamera ? glm::quat(1, 0, 0, 0) : glm::inverse(view);
    const cv::Mat ours = Draw(type, pano, sphereTurn, sphere ? &camera : nullptr, c.w, c.h);
    EXPECT_GE(cv::PSNR(ours, theirs), 35.0) << filter;
  }
}
