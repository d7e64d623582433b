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
#include "equi_test_util.h"
#include "test_support/render_object_test_support.h"
#include "vlm_test/log_capture.h"

using namespace Oryol;
using namespace zelrender;
namespace zt = zelrender::test;
using namespace equi_test;

namespace {

RenderModelType TypeOf(RenderModelType::Type t) { return RenderModelType(t); }

// Supplies ctx and gfx() to the tests that draw. The factory and slice tests below use plain TEST
// instead, because they never add an object to a scene.
class EquiObjectGLTest : public gfx_test::AppGfxTest {
 protected:
  EquiObjectGLTest() : AppGfxTest(64) {}
};

}  // namespace

// Each object is created but not drawn, so this covers only what CreateObject carries over from
// the model type: the box filter settings, the mesh density and the latitude limit. The name
// expected for each type is its class name.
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
    // The size check together with the three keys means there is one program for each texture
    // format and no other entry.
    const auto setups = object->GetShaderSetups();
    EXPECT_EQ(setups.size(), 3u);
    for (const char* key : {"RGB", "NV12", "YUV"}) EXPECT_EQ(setups.count(key), 1u) << key;
  }
}

// Type 0 is none of 3, 12 and 15, so the factory's check ends the process instead of returning
// null; the message is matched as well.
TEST(EquiRenderObjectDeathTest, OtherTypesStop) {
  EXPECT_DEATH(EquiRenderObject::CreateObject(RenderModelType(0), VideoStream::Main),
               "RenderModelType is not EquiRenderObject");
}

TEST(EquiRenderObject, MercatorSizesAndSliceLimit) {
  // At 60 degrees 1 / cos is 2 and tan is sqrt(3), so the full height is 2 ln(3.732), about 2.634.
  EXPECT_NEAR(MercatorPlaneRenderObject::GetYSize(kPi / 3), 2 * std::log(2 + std::sqrt(3.0)),
              1e-5);
  EXPECT_EQ(MercatorPlaneRenderObject::GetXSize(6.25f), 6.25f);
  struct Case {
    uint32_t slices, stacks, fitting;
  };
  // 65536 vertices at most: (slices + 1) (stacks + 1).
  const Case cases[] = {{100, 50, 100}, {1284, 50, 1284}, {1285, 50, 1284},
                        {5000, 255, 255}, {4000000000u, 0, 65535}};
  // With 50 stacks there are 51 rows of vertices: 1285 columns make 65535 and fit, 1286 make 65586
  // and do not, so 1285 slices drop to 1284. With 255 stacks, 65536 / 256 leaves 256 columns,
  // hence 255 slices.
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
  // Half the Mercator height: for 1.2 it is ln(2.760 + 2.572), about 1.674, so the picture's v
  // from 0 to 1 spans heights -1.674 to 1.674.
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
    // The rotation turns the sphere, so a fragment's direction has to go back through the inverse
    // to find the texel that was turned into its place.
    const glm::mat4 inverse = glm::inverse(c.rotation);
    const cv::Mat expected =
        mercator ? Reference(pano, w, h, inverse,
                             [&](float u, float v) {
                               // Inverse Mercator: atan(sinh y) is the latitude from the equator,
                               // while Direction counts its angle from +y, hence pi / 2 minus it.
                               // At v = 1, y is 1.674, the latitude is 1.2 again and the angle
                               // from +y about 0.371.
                               const float y = (v - 0.5f) * 2 * half;
                               return Direction(kPi / 2 - std::atan(std::sinh(y)), 2 * kPi * u);
                             })
                 : Reference(pano, w, h, inverse, [](float u, float v) {
                     // v = 0 is the pole at -y. SampleOf flips the rows once more, so without a
                     // rotation the first read-back row shows the panorama's row 0.
                     return Direction((1 - v) * kPi, 2 * kPi * u);
                   });
    double worst = 0;
    // This call also fills worst, so it must come before the check below, which shows how large
    // the biggest difference was.
    EXPECT_EQ(OutlierShare(out, expected, &worst), 0.0);
    EXPECT_LE(worst, 2.0);
  }
}

// 16 bytes hold the four floats of a quaternion, while 12 bytes hold only three and must be
// refused.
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
    // The cast holds because the sphere type was requested; the mesh and orientation getters exist
    // only on this class.
    auto* sphere = static_cast<EquiSphereRenderObject*>(object.get());
    zt::OffscreenScene scene(&ctx);
    ASSERT_EQ(scene.Add(object), 0);
    EXPECT_EQ(sphere->MeshSlices(), 100u);
    // Four halves make a unit quaternion (4 x 0.25 = 1), a turn of 120 degrees about (1, 1, 1),
    // which cannot be mistaken for the identity.
    const float wxyz[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    std::vector<uint8_t> bytes(c.bytes);
    // The size of a case may not exceed the 16 bytes of wxyz, since that many are read from it.
    std::memcpy(bytes.data(), wxyz, c.bytes);
    auto frame = zt::FrameOf({zt::MediaTextureFromMat(gfx(), DirectionPanorama(64, 32), "RGB")});
    frame->AddSideData(std::make_shared<ImageCPUData>(ImageCPUData::Usage::RotationQuaternion,
                                                      1, 1, std::move(bytes)));
    bool answer = false;
    const std::string log = vlm_test::CapturedLog(
        [&] { answer = sphere->UpdateMediaTextures(frame, vlm::IdxTimed(0, 0.0)); });
    // Orientation data of the wrong size makes the whole update return false, even though the
    // frame's texture is the same in both cases.
    EXPECT_EQ(answer, c.accepted);
    EXPECT_EQ(vlm_test::Contains(log, "please check data size.expect 4 float data"), !c.accepted);
    const glm::quat pending = sphere->GetPendingOrientation();
    if (c.accepted) {
      EXPECT_EQ(pending, glm::quat(0.5f, 0.5f, 0.5f, 0.5f));
      // The next draw uses it once.
      scene.Render(32, 32);
      // Drawing resets the pending orientation to the identity, so one frame's turn does not carry
      // over to later draws.
      EXPECT_EQ(sphere->GetPendingOrientation(), glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    } else {
      // Refused data leaves the identity in place; the three floats that did arrive are not used.
      EXPECT_EQ(pending, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    }
  }
}
