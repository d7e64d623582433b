// The equirectangular objects drawn on llvmpipe and read back: the plane and Mercator
// re-projections (with a sphere rotation) beside cv::remap with maps from the projection
// formulas, the factory's choice by type, the 16-bit slice limit, and the frame orientation
// side data of the sphere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <glm/gtc/matrix_transform.hpp>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "Gfx/Gfx.h"
#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/ImageCPUData.h"
#include "MediaTexture/MediaTexture.h"
#include "RenderObject/Equirectangular/EquiRenderObject.h"
#include "app_gfx_test.h"
#include "test_support/render_object_test_support.h"
#include "vlm_test/log_capture.h"

using namespace Oryol;
using namespace zelrender;
namespace zt = zelrender::test;

namespace {

constexpr float kPi = 3.14159265358979f;

// The panorama of the direction itself: (R, G, B) = 128 + 100 (sin phi cos theta,
// sin phi sin theta, cos phi), continuous over the seam and the poles. Row 0 is v = 0.
cv::Mat DirectionPanorama(int w, int h) {
  cv::Mat m(h, w, CV_8UC3);
  for (int r = 0; r < h; ++r) {
    const float phi = (r + 0.5f) / h * kPi;
    for (int c = 0; c < w; ++c) {
      const float theta = (c + 0.5f) / w * 2 * kPi;
      m.at<cv::Vec3b>(r, c) = cv::Vec3b(cv::saturate_cast<uchar>(128 + 100 * std::sin(phi) * std::cos(theta)),
                                        cv::saturate_cast<uchar>(128 + 100 * std::sin(phi) * std::sin(theta)),
                                        cv::saturate_cast<uchar>(128 + 100 * std::cos(phi)));
    }
  }
  return m;
}

// The panorama texel position the flat programs sample for the direction d. The base's UV
// transform of a spherically mapped texture flips v, so latitude phi lands on picture row
// (1 - phi / pi) h.
cv::Point2f SampleOf(const glm::vec3& d, int pw, int ph) {
  const float phi = std::atan2(std::sqrt(d.x * d.x + d.z * d.z), d.y);
  float theta = std::atan2(-d.x, d.z);
  if (theta <= 0) theta += 2 * kPi;
  return {theta / (2 * kPi) * pw - 0.5f, (1 - phi / kPi) * ph - 0.5f};
}

// cv::remap of the panorama into w x h read-back rows (row 0 = v at the bottom), the direction
// of each (u, v) given by `direction` and turned by `inverseRotation`.
template <typename F>
cv::Mat Reference(const cv::Mat& pano, int w, int h, const glm::mat4& inverseRotation,
                  F direction) {
  cv::Mat map(h, w, CV_32FC2);
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      const glm::vec3 d = direction((i + 0.5f) / w, (j + 0.5f) / h);
      const glm::vec3 dr = glm::vec3(inverseRotation * glm::vec4(d, 0.0f));
      const cv::Point2f p = SampleOf(dr, pano.cols, pano.rows);
      map.at<cv::Vec2f>(j, i) = cv::Vec2f(p.x, p.y);
    }
  }
  cv::Mat out;
  cv::remap(pano, out, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_WRAP);
  return out;
}

glm::vec3 Direction(float phi, float theta) {
  return {-std::sin(phi) * std::sin(theta), std::cos(phi), std::sin(phi) * std::cos(theta)};
}

// Differences above 2 levels, in per mille of the samples.
double OutlierShare(const cv::Mat& a, const cv::Mat& b, double* worst) {
  std::vector<cv::Mat> pa, pb;
  cv::split(a, pa);
  cv::split(b, pb);
  *worst = 0;
  int outliers = 0;
  for (size_t ch = 0; ch < pa.size(); ++ch) {
    cv::Mat d;
    cv::absdiff(pa[ch], pb[ch], d);
    double w = 0;
    cv::minMaxLoc(d, nullptr, &w);
    *worst = std::max(*worst, w);
    outliers += cv::countNonZero(d > 2);
  }
  return 1000.0 * outliers / double(a.total() * pa.size());
}

cv::Mat Rgb(const cv::Mat& rgba) {
  cv::Mat rgb;
  cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
  return rgb;
}

RenderModelType TypeOf(RenderModelType::Type t) { return RenderModelType(t); }

class EquiObjectGLTest : public gfx_test::AppGfxTest {
 protected:
  EquiObjectGLTest() : AppGfxTest(64) {}
};

}  // namespace

TEST(EquiRenderObject, CreateObjectByType) {
  struct Case {
    RenderModelType::Type type;
    const char* name;
  };
  const Case cases[] = {{RenderModelType::SPHERE_EQUIRECTANGULAR, "EquiSphereRenderObject"},
                        {RenderModelType::PLANE_EQUIRECTANGULAR, "EquiPlaneRenderObject"},
                        {RenderModelType::PLANE_MERCATOR, "MercatorPlaneRenderObject"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderModelType type = TypeOf(c.type);
    type.fixedBoxFilteringSize = 3.5f;
    type.fractionalFilteringBox = 1;
    const auto object = EquiRenderObject::CreateObject(type, VideoStream::Main);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->Name(), c.name);
    EXPECT_EQ(object->fixedBoxFilteringSize_, 3.5f);
    EXPECT_EQ(object->preciseBoxFiltering_, 1);
    EXPECT_EQ(object->ObjectSetup().radius, 1.0f);
    EXPECT_EQ(object->ObjectSetup().slices, uint32_t(type.GetSphereSlices()));
    EXPECT_EQ(object->ObjectSetup().stacks, type.GetSphereStacks());
    EXPECT_EQ(object->ObjectSetup().maxVerticalAngle, type.GetMaxVerticalAngle());
    EXPECT_TRUE(object->IsSphericalMapping());
    EXPECT_FALSE(object->IsFisheyeObject());
    const auto setups = object->GetShaderSetups();
    EXPECT_EQ(setups.size(), 3u);
    for (const char* key : {"RGB", "NV12", "YUV"}) EXPECT_EQ(setups.count(key), 1u) << key;
  }
}

TEST(EquiRenderObjectDeathTest, OtherTypesStop) {
  EXPECT_DEATH(EquiRenderObject::CreateObject(RenderModelType(0), VideoStream::Main),
               "RenderModelType is not EquiRenderObject");
}

TEST(EquiRenderObject, MercatorSizesAndSliceLimit) {
  EXPECT_NEAR(MercatorPlaneRenderObject::GetYSize(kPi / 3), 2 * std::log(2 + std::sqrt(3.0)),
              1e-5);
  EXPECT_EQ(MercatorPlaneRenderObject::GetXSize(6.25f), 6.25f);
  struct Case {
    uint32_t slices, stacks, fitting;
  };
  // 65536 vertices at most: (slices + 1) (stacks + 1).
  const Case cases[] = {{100, 50, 100}, {1284, 50, 1284}, {1285, 50, 1284},
                        {5000, 255, 255}, {4000000000u, 0, 65535}};
  for (const Case& c : cases) {
    EXPECT_EQ(EquiSphereRenderObject::FittingSlices(c.slices, c.stacks), c.fitting)
        << c.slices << " x " << c.stacks;
  }
}

TEST_F(EquiObjectGLTest, PlanesBesideRemapOfTheFormulas) {
  const cv::Mat pano = DirectionPanorama(256, 128);
  const int w = 128, h = 64;
  // Yaw about y, then pitch about x: the sphere rotation the user's drag sets.
  const glm::mat4 rotation = glm::rotate(glm::mat4(1.0f), 0.6f, glm::vec3(0, 1, 0)) *
                             glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(1, 0, 0));
  const float maxAngle = 1.2f;
  const float half = std::log(1 / std::cos(maxAngle) + std::tan(maxAngle));
  struct Case {
    RenderModelType::Type type;
    glm::mat4 rotation;
  };
  const Case cases[] = {{RenderModelType::PLANE_EQUIRECTANGULAR, glm::mat4(1.0f)},
                        {RenderModelType::PLANE_EQUIRECTANGULAR, rotation},
                        {RenderModelType::PLANE_MERCATOR, glm::mat4(1.0f)},
                        {RenderModelType::PLANE_MERCATOR, rotation}};
  for (const Case& c : cases) {
    const bool mercator = c.type == RenderModelType::PLANE_MERCATOR;
    SCOPED_TRACE(mercator ? "Mercator" : "equirectangular");
    RenderModelType type = TypeOf(c.type);
    type.maxVerticalAngle = maxAngle;
    std::shared_ptr<EquiRenderObject> object = EquiRenderObject::CreateObject(type, VideoStream::Main);
    object->SetSphereRotation(c.rotation);
    zt::OffscreenScene scene(&ctx);
    ASSERT_EQ(scene.Add(object), 0);
    const auto texture = zt::MediaTextureFromMat(gfx(), pano, "RGB");
    ASSERT_TRUE(object->UpdateMediaTextures(zt::FrameOf({texture}), vlm::IdxTimed(0, 0.0)));
    const cv::Mat out = Rgb(scene.Render(w, h));
    const glm::mat4 inverse = glm::inverse(c.rotation);
    const cv::Mat expected =
        mercator ? Reference(pano, w, h, inverse,
                             [&](float u, float v) {
                               const float y = (v - 0.5f) * 2 * half;
                               return Direction(kPi / 2 - std::atan(std::sinh(y)), 2 * kPi * u);
                             })
                 : Reference(pano, w, h, inverse, [](float u, float v) {
                     return Direction((1 - v) * kPi, 2 * kPi * u);
                   });
    double worst = 0;
    EXPECT_EQ(OutlierShare(out, expected, &worst), 0.0);
    EXPECT_LE(worst, 2.0);
  }
}

TEST_F(EquiObjectGLTest, SphereOrientationSideData) {
  struct Case {
    size_t bytes;
    bool accepted;
  };
  const Case cases[] = {{16, true}, {12, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::shared_ptr<EquiRenderObject> object = EquiRenderObject::CreateObject(
        TypeOf(RenderModelType::SPHERE_EQUIRECTANGULAR), VideoStream::Main);
    auto* sphere = static_cast<EquiSphereRenderObject*>(object.get());
    zt::OffscreenScene scene(&ctx);
    ASSERT_EQ(scene.Add(object), 0);
    EXPECT_EQ(sphere->MeshSlices(), 100u);
    const float wxyz[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    std::vector<uint8_t> bytes(c.bytes);
    std::memcpy(bytes.data(), wxyz, c.bytes);
    auto frame = zt::FrameOf({zt::MediaTextureFromMat(gfx(), DirectionPanorama(64, 32), "RGB")});
    frame->AddSideData(std::make_shared<ImageCPUData>(ImageCPUData::Usage::RotationQuaternion,
                                                      1, 1, std::move(bytes)));
    bool answer = false;
    const std::string log = vlm_test::CapturedLog(
        [&] { answer = sphere->UpdateMediaTextures(frame, vlm::IdxTimed(0, 0.0)); });
    EXPECT_EQ(answer, c.accepted);
    EXPECT_EQ(vlm_test::Contains(log, "please check data size.expect 4 float data"), !c.accepted);
    const glm::quat pending = sphere->GetPendingOrientation();
    if (c.accepted) {
      EXPECT_EQ(pending, glm::quat(0.5f, 0.5f, 0.5f, 0.5f));
      // The next draw uses it once.
      scene.Render(32, 32);
      EXPECT_EQ(sphere->GetPendingOrientation(), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    } else {
      EXPECT_EQ(pending, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    }
  }
}
