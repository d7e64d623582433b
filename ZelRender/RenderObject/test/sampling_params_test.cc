// The sampling parameters every render object feeds its program: the UV transform (rotation
// about the centre, flips, the texture's own matrix) and the orthographic box-filter size.
#include <gtest/gtest.h>

#include <cmath>
#include <glm/gtc/matrix_transform.hpp>
#include <memory>

#include "Engine/Base/Camera.h"
#include "probe_objects.h"

using namespace Oryol;
using namespace zelrender;
using zelrender::test::PlaneProbe;
using zelrender::test::SphereProbe;

namespace {

// The point gets z 0 and w 1, so a matrix's translation takes part. The result is not divided by
// w, which suits the affine matrices used here.
glm::vec2 Apply(const glm::mat4& m, float u, float v) {
  const glm::vec4 r = m * glm::vec4(u, v, 0.0f, 1.0f);
  return {r.x, r.y};
}

// glm indexes the column first, so a failure prints the column and then the row.
void ExpectMat(const glm::mat4& a, const glm::mat4& b) {
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(a[c][r], b[c][r], 1e-6f) << c << "," << r;
  }
}

glm::mat4 Flip() { return uvmath::VerticalFlip(); }

}  // namespace

TEST(UVTransform, RotationFlipsAndTextureMatrix) {
  // Scaling about the origin instead of the centre makes the order of products visible. Through
  // half * r90 the point (1, 0.5) goes to (0.5, 1) and then (0.25, 1); the other way round it
  // would end at (0.5, 0.5).
  glm::mat4 half(1.0f);  // u' = 0.5 u
  half[0][0] = 0.5f;
  struct Case {
    const char* name;
    bool sphere;
    float rotation;
    bool upsideDown, ignoreRotation;
    glm::mat4 uv;
    glm::mat4 expected;
  };
  const glm::mat4 id(1.0f);
  const glm::mat4 r90 = uvmath::RotationAboutCentre(3.1415927f / 2);
  // Products act from right to left on a coordinate: rotation first, then the flip or the texture
  // matrix. A sphere carries one flip without being asked, so upside down multiplies in a second
  // one. An ignored rotation leaves the plane with the identity even though 90 is set.
  const Case cases[] = {
      {"plane, nothing", false, 0, false, false, id, id},
      {"sphere, nothing", true, 0, false, false, id, Flip()},
      {"plane, rotation 90", false, 90, false, false, id, r90},
      {"plane, upside down", false, 90, true, false, id, Flip() * r90},
      {"plane, rotation ignored", false, 90, false, true, id, id},
      {"sphere, upside down", true, 0, true, false, id, Flip() * Flip()},
      {"plane, texture matrix first", false, 90, false, false, half, half * r90},
      {"sphere, texture matrix", true, 0, false, false, half, half * Flip()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetPicture exists only on the probes, so each branch calls it on the concrete type before
    // the object moves into the base pointer. The query below then goes through the base as
    // ordinary callers would.
    std::unique_ptr<TextureRenderObject> object;
    if (c.sphere) {
      auto s = std::make_unique<SphereProbe>();
      s->SetPicture(c.rotation, c.upsideDown, c.uv);
      object = std::move(s);
    } else {
      auto p = std::make_unique<PlaneProbe>();
      p->SetPicture(c.rotation, c.upsideDown, c.uv);
      object = std::move(p);
    }
    object->ignorePictureRotation_ = c.ignoreRotation;
    ExpectMat(object->GetUVTransformMatrix(), c.expected);
  }
  // Rotation 90 keeps the centre and takes (1, 0.5) to (0.5, 1).
  const glm::vec2 centre = Apply(r90, 0.5f, 0.5f), edge = Apply(r90, 1.0f, 0.5f);
  // These check r90 itself, since the table above uses the same helper for its expected values and
  // could not notice a wrong centre or direction.
  EXPECT_NEAR(centre.x, 0.5f, 1e-6f);
  EXPECT_NEAR(centre.y, 0.5f, 1e-6f);
  EXPECT_NEAR(edge.x, 0.5f, 1e-6f);
  EXPECT_NEAR(edge.y, 1.0f, 1e-6f);
}

// The expected size is texels per pixel: the picture side that runs along the viewport's height,
// divided by 1000 pixels and by the zoom. For 4000 texels at zoom 3 that is 1.333 when precise and
// 1 as an integer quotient. With 500 texels the integer quotient is 0, which means no filtering.
TEST(BoxFilterSize, OrthographicCases) {
  struct Case {
    const char* name;
    float zoom;
    // Nonzero keeps the fraction of the quotient.
    int precise;
    // Zero means no fixed size; another value is returned as it stands, whatever the zoom.
    float fixed;
    float rotation;
    bool ignoreRotation;
    float cameraRoll;  // degrees about z
    int w, h;
    float expected;
  };
  // A camera roll of 90 either way and a picture rotation of 90 or 270 each put the 8000 side
  // along the viewport's height, giving 8 in place of 4.
  const Case cases[] = {
      {"zoom 1", 1, 0, 0, 0, false, 0, 4000, 4000, 4.0f},
      {"zoom 3, integer quotient", 3, 0, 0, 0, false, 0, 4000, 4000, 1.0f},
      {"zoom 3, precise", 3, 1, 0, 0, false, 0, 4000, 4000, 1.333f},
      {"rolled camera uses the width", 1, 0, 0, 0, false, 90, 8000, 4000, 8.0f},
      {"rolled the other way", 1, 0, 0, 0, false, -90, 8000, 4000, 8.0f},
      {"upright camera uses the height", 1, 0, 0, 0, false, 0, 8000, 4000, 4.0f},
      {"rotation 90 swaps the sides", 1, 0, 0, 90, false, 0, 8000, 4000, 8.0f},
      {"rotation 270 swaps the sides", 1, 0, 0, 270, false, 0, 8000, 4000, 8.0f},
      {"rotation ignored", 1, 0, 0, 90, true, 0, 8000, 4000, 4.0f},
      {"fixed size", 3, 1, 3.5f, 0, false, 0, 4000, 4000, 3.5f},
      {"fewer texels than pixels", 1, 0, 0, 0, false, 0, 500, 500, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto scene = std::make_shared<Scene>("scene", glm::vec3(0, 1, 0));
    // This entry is the viewport height the quotient divides by. The object reaches it through its
    // scene, so it must be added as a child before the query.
    scene->renderViewport_[3] = 1000;
    auto object = std::make_shared<PlaneProbe>();
    scene->AddChild(object);
    OrthographicCamera camera;
    camera.zoom_ = c.zoom;
    camera.rotation_ = glm::angleAxis(glm::radians(c.cameraRoll), glm::vec3(0, 0, 1));
    // The probe stores a bare pointer, so the camera has to live until the size has been read.
    object->SetCamera(&camera);
    object->SetPicture(c.rotation, false);
    object->ignorePictureRotation_ = c.ignoreRotation;
    object->preciseBoxFiltering_ = c.precise;
    object->fixedBoxFilteringSize_ = c.fixed;
    const glm::vec2 s = object->GetFilteringBoxSize(c.w, c.h);
    EXPECT_NEAR(s.x, c.expected, 1e-3f);
    // The box is square, and both components must be the very same value, hence no tolerance.
    EXPECT_EQ(s.x, s.y);
  }
}

// Each step takes away one thing the orthographic form needs, and each must answer zero. The
// viewport height goes to 0 only once an orthographic camera is set, so that the height alone
// decides the result.
TEST(BoxFilterSize, ZeroWithoutAnOrthographicCameraOrAViewport) {
  auto scene = std::make_shared<Scene>("scene", glm::vec3(0, 1, 0));
  scene->renderViewport_[3] = 1000;
  auto object = std::make_shared<PlaneProbe>();
  scene->AddChild(object);
  EXPECT_EQ(object->GetFilteringBoxSize(4000, 4000), glm::vec2(0.0f));  // no camera
  PerspectiveCamera perspective(1.0f, 1.0f, "p", glm::vec3(0, 1, 0));
  object->SetCamera(&perspective);
  EXPECT_EQ(object->GetFilteringBoxSize(4000, 4000), glm::vec2(0.0f));
  OrthographicCamera ortho;
  object->SetCamera(&ortho);
  scene->renderViewport_[3] = 0;
  EXPECT_EQ(object->GetFilteringBoxSize(4000, 4000), glm::vec2(0.0f));
  PlaneProbe alone;  // outside any scene
  alone.SetCamera(&ortho);
  EXPECT_EQ(alone.GetFilteringBoxSize(4000, 4000), glm::vec2(0.0f));
}

TEST(TextureNames, DefaultNamingFollowsTheSetUps) {
  PlaneProbe one;
  EXPECT_EQ(one.TextureNames(), (std::vector<std::string>{"samplerImage"}));
  // Only the count differs from PlaneProbe, so the second name comes from the base's default
  // naming.
  struct Two : PlaneProbe {
    int RequiredTextureCount() override { return 2; }
  } two;
  EXPECT_EQ(two.TextureNames(), (std::vector<std::string>{"samplerImage", "samplerImageRight"}));
  struct None : PlaneProbe {
    int RequiredTextureCount() override { return 0; }
  } none;
  // A count of zero is a valid request with an empty answer, unlike a count above two, which ends
  // the process in the death test below.
  EXPECT_TRUE(none.TextureNames().empty());
  // Bind slots per layout, and the sub-plane samplers only where declared.
  EXPECT_EQ(one.TextureIndices("RGB"), (std::vector<int>{0}));
  // NV12 has one sub-plane, so index 1 finds no sampler; YUV has two, and the second sits in slot
  // 2. A layout without a set-up, such as OES here, gives an empty list.
  EXPECT_EQ(one.TextureIndicesSubPlane("NV12", 0), (std::vector<int>{1}));
  EXPECT_TRUE(one.TextureIndicesSubPlane("NV12", 1).empty());
  EXPECT_EQ(one.TextureIndicesSubPlane("YUV", 1), (std::vector<int>{2}));
  EXPECT_TRUE(one.TextureIndices("OES").empty());
}

TEST(TextureNamesDeathTest, NoUsableSamplerIsAFailedCheck) {
  struct Three : PlaneProbe {
    // Default names exist for up to two textures, so a third has none to take.
    int RequiredTextureCount() override { return 3; }
  } three;
  EXPECT_DEATH(three.TextureNames(), "no pre-defined texture name, require override");
  struct Empty : PlaneProbe {
    std::map<std::string, ShaderSetup> GetShaderSetups() override { return {}; }
  } empty;
  EXPECT_DEATH(empty.TextureNames(), "shaderSetups.empty");
}

TEST(BindTexture, StagesAndRefusals) {
  PlaneProbe object;
  // No texture stands behind this id. Binding only records it in the draw state, so the test needs
  // no graphics context.
  const Id texture(1, 0, 1);
  object.SetLayout("OES");
  EXPECT_FALSE(object.BindTexture(ShaderStage::FS, "samplerImage", texture));  // no set-up
  object.SetLayout("NV12");
  EXPECT_FALSE(object.BindTexture(ShaderStage::FS, "nothing", texture));
  EXPECT_FALSE(object.BindTexture(ShaderStage::FS, "samplerImage", Id::InvalidId()));
  // The sub-plane sampler of NV12 is declared at slot 1, so that is where the id must land.
  EXPECT_TRUE(object.BindTexture(ShaderStage::FS, "samplerImage_sub0", texture));
  EXPECT_EQ(object.State().FSTexture[1], texture);
  EXPECT_FALSE(object.BindTexture(ShaderStage::VS, "samplerImage", texture));  // a fragment name

  struct VertexSampler : PlaneProbe {
    std::map<std::string, ShaderSetup> GetShaderSetups() override {
      ShaderSetup s = NormalProgram::Setup();
      // Slot 3 is free in the fragment stage too, so the checks below can tell that the stage
      // picks the array and the slot only the place in it.
      s.AddTexture("heights", TextureType::Texture2D, ShaderStage::VS, 3);
      return {{"RGB", s}};
    }
  } vs;
  vs.SetLayout("RGB");
  EXPECT_TRUE(vs.BindTexture(ShaderStage::VS, "heights", texture));
  EXPECT_EQ(vs.State().VSTexture[3], texture);
  EXPECT_FALSE(vs.State().FSTexture[3].IsValid());
  // The name exists, but a stage that is neither vertex nor fragment has no array to bind into.
  EXPECT_FALSE(vs.BindTexture(ShaderStage::InvalidShaderStage, "heights", texture));
}
