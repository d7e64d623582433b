// The dynamic-vertex dual-lens sphere and plane without GL: mesh counts and the unused column,
// lens UVs, slices fitted to 16-bit indices, models without a right lens, culling against the
// view, update triggers, row times per lens and the seam slerp under a scripted stabiliser,
// quaternion-count errors, parameter blocks, rotation states and the program set-ups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <glm/gtc/matrix_transform.hpp>
#include <opencv2/core.hpp>
#include <set>
#include <string>

#include "Engine/Base/Camera.h"
#include "Engine/Base/Frustum.h"
#include "RenderModel/QuaternionUtil.h"
#include "RenderObject/Fisheye/DynamicVertexDoubleFisheyeObjects.h"
#include "fisheye_test_support.h"
#include "iosource/test/media_test_support.h"
#include "lens/offset.h"
#include "test_support/render_object_test_support.h"
#include "twolens_stitcher/TemplateBlender/TemplateBlender.h"

namespace zelrender {
namespace {

using test::TwoLensModel;
using vlm::test::LogCapture;

// Seam band width in degrees, which also turns up unchanged in the parameter blocks checked below.
constexpr float kBlend = 10.0f;

// The left lens looks along -z, the right one (after its half turn) along +z.
FisheyeObjectSetup LensSetup(ImageLayout layout = ImageLayout::Single) {
  FisheyeObjectSetup s;
  s.fisheyeModel = TwoLensModel();
  // DoubleFisheyeLensMatrix adds the half turn for the right lens, so the lens's own yaw is
  // cleared. The expected directions and UV centres in these tests depend on it.
  s.fisheyeModel->lenses[1].yaw = 0.0f;
  s.imageLayout = layout;
  return s;
}

// Until the model carries its seam values the tests set them on the object.
class Sphere : public DynamicVertexDoubleFisheyeRenderObject {
 public:
  explicit Sphere(const FisheyeObjectSetup& s, DoubleFisheyeSeam seam = {kBlend, false, false})
      : DynamicVertexDoubleFisheyeRenderObject(s, "sphere") {
    // Has to be in place before the mesh is set up, because the mirrored flag of the seam goes
    // into the left lens's UVs.
    seam_ = seam;
  }
};

class Plane : public DynamicVertexDoubleFisheyeStitchObject {
 public:
  explicit Plane(const FisheyeObjectSetup& s, DoubleFisheyeSeam seam = {kBlend, false, false})
      : DynamicVertexDoubleFisheyeStitchObject(s, "plane") {
    seam_ = seam;
  }
};

// The scripted per-vertex stabiliser of the single-lens tests, with a time per lens.
class TwoLensScript : public TwoLensVertexStabilization {
 public:
  // The frame is ignored: a test fixes the two lens times directly. Giving them different values
  // shows which lens a vertex was timed for.
  double LensTimeMs(int lens, const vlm::IdxTimed&) override { return lensTimeMs[lens]; }
  double GyroTimeMs(const vlm::IdxTimed& f) override { return script.GyroTimeMs(f); }
  double SweepTimeMs() override { return script.SweepTimeMs(); }
  bool OutOfBoundary(const vlm::IdxTimed& f) override { return script.OutOfBoundary(f); }
  glm::quat StabilizationQuat(double t) override { return script.StabilizationQuat(t); }
  glm::quat DirectionalQuat(double t) override { return script.DirectionalQuat(t); }
  std::vector<glm::quat> Quaternions(const std::vector<double>& t) override {
    return script.Quaternions(t);
  }

  // Holds the scripted answers and records the time list of each Quaternions call in queries, so
  // that tests can check what was asked for as well as what came out.
  test::ScriptedVertexStabilization script;
  double lensTimeMs[2] = {100.0, 100.0};
};

// A turn about y whose angle grows with the time: every row time gives its own rotation.
glm::quat TurnAt(double t) {
  // The angle in radians is the time in milliseconds divided by 1000, so 100 ms turns by 0.1. All
  // turns share one axis, which makes the halfway rotation between two times simply the one at
  // their mean.
  return glm::angleAxis(static_cast<float>(t * 1e-3), glm::vec3(0, 1, 0));
}

Oryol::PerspectiveCamera Camera(float fov = 1.0f) {
  return Oryol::PerspectiveCamera(fov, 1.5f, "cam", glm::vec3(0, 1, 0));
}

void ExpectNearMat(const glm::mat3& a, const glm::mat3& b, float tol, const std::string& what) {
  // glm matrices are indexed by column first, so the two digits in a failure message are column
  // and row.
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(a[c][r], b[c][r], tol) << what << " " << c << r;
  }
}

TEST(DoubleFisheyeSphereTest, DefaultMeshCountsAndUnusedLastColumn) {
  Sphere sphere(LensSetup());
  ASSERT_TRUE(sphere.SetupDynamicDoubleFisheyeSphere());
  // 100 slices and 50 stacks give 101 x 51 = 5151 vertices and 100 x 50 x 2 = 10000 triangles, or
  // 30000 indices.
  EXPECT_EQ(sphere.Positions().size(), 5151u);
  EXPECT_EQ(sphere.LeftUVs().size(), 5151u);
  EXPECT_EQ(sphere.RightUVs().size(), 5151u);
  EXPECT_EQ(sphere.VertexRotations().size(), 5151u);
  EXPECT_EQ(sphere.Triangles().size(), 10000u);
  EXPECT_EQ(sphere.IndexCount(), 30000);
  std::set<int> columns;
  for (const auto& t : sphere.Triangles()) {
    // Vertices are stored ring by ring, 101 to a ring, so the remainder is the column. Column 100
    // repeats the position of column 0 and must not be used by any triangle.
    for (uint16_t i : t) columns.insert(i % 101);
  }
  EXPECT_EQ(columns.size(), 100u);
  EXPECT_EQ(columns.count(100), 0u);
  // The first ring's closing pair uses column 0 again.
  const auto& last = sphere.Triangles()[198];
  // Triangles 198 and 199 close the gap between column 99 and column 0: 200 is column 99 of the
  // second ring (101 + 99), and 101 is that ring's column 0.
  EXPECT_EQ(last, (std::array<uint16_t, 3>{99, 0, 200}));
  EXPECT_EQ(sphere.Triangles()[199], (std::array<uint16_t, 3>{0, 101, 200}));
  EXPECT_EQ(sphere.Triangles()[0], (std::array<uint16_t, 3>{0, 1, 101}));
  EXPECT_EQ(sphere.Triangles()[1], (std::array<uint16_t, 3>{1, 102, 101}));
  // Ring 0 is the +y pole; theta 0 of the equator points to +z, a quarter turn to -x.
  EXPECT_NEAR(sphere.Positions()[0].y, 1.0f, 1e-6f);
  // Ring 25 of the 50 stacks is the equator, so 25 * 101 is its first vertex.
  EXPECT_NEAR(sphere.Positions()[25 * 101].z, 1.0f, 1e-6f);
  EXPECT_NEAR(sphere.Positions()[25 * 101 + 25].x, -1.0f, 1e-6f);
  for (const auto& r : sphere.VertexRotations()) ASSERT_EQ(r, glm::mat3(1.0f));
}

TEST(DoubleFisheyeSphereTest, LensUVsFollowBothLensModelsAndTheLayout) {
  const struct {
    ImageLayout layout;
    bool mirrored;
  } rows[] = {{ImageLayout::Single, false},
              {ImageLayout::SideBySideFisheye, false},
              {ImageLayout::Single, true}};
  for (const auto& r : rows) {
    FisheyeObjectSetup s = LensSetup(r.layout);
    Sphere sphere(s, {kBlend, false, r.mirrored});
    ASSERT_TRUE(sphere.SetupDynamicDoubleFisheyeSphere());
    const glm::mat4 left = DoubleFisheyeLensMatrix(s.fisheyeModel->lenses[0], false);
    const glm::mat4 right = DoubleFisheyeLensMatrix(s.fisheyeModel->lenses[1], true);
    // Mirroring is applied to the left lens only; the right lens's transform is asked for with
    // false in every row.
    const glm::mat3 tl = s.imageLayout.ResolveFisheyeUVTransform(0, r.mirrored);
    const glm::mat3 tr = s.imageLayout.ResolveFisheyeUVTransform(1, false);
    // Samples the first vertex on the +y pole, one in between, the equator vertex facing -z (25 *
    // 101 + 50 = 2575) and the very last one.
    for (size_t k : {size_t{0}, size_t{1234}, size_t{2575}, size_t{5150}}) {
      const glm::vec3 p = sphere.Positions()[k];
      float u = 0, v = 0;
      s.fisheyeModel->MapLeftUV(left * glm::vec4(p, 0), &u, &v);
      // The third component is 1 so that the layout's 3x3 transform can shift the coordinates as
      // well as scale them.
      const glm::vec3 el = tl * glm::vec3(u, v, 1);
      EXPECT_FLOAT_EQ(sphere.LeftUVs()[k].x, el.x) << k;
      EXPECT_FLOAT_EQ(sphere.LeftUVs()[k].y, el.y) << k;
      s.fisheyeModel->MapRightUV(right * glm::vec4(p, 0), &u, &v);
      const glm::vec3 er = tr * glm::vec3(u, v, 1);
      EXPECT_FLOAT_EQ(sphere.RightUVs()[k].x, er.x) << k;
      EXPECT_FLOAT_EQ(sphere.RightUVs()[k].y, er.y) << k;
    }
  }
  // Each lens sees its own circle centre along its axis.
  Sphere sphere(LensSetup());
  ASSERT_TRUE(sphere.SetupDynamicDoubleFisheyeSphere());
  // Half way round the equator looks along -z into the left lens, and column 0 looks along +z into
  // the right one. In the side-by-side picture their circle centres are at u = 0.25 and 0.75.
  const size_t back = 25 * 101 + 50, front = 25 * 101;
  EXPECT_NEAR(sphere.LeftUVs()[back].x, 0.25f, 1e-4f);
  EXPECT_NEAR(sphere.LeftUVs()[back].y, 0.5f, 1e-4f);
  EXPECT_NEAR(sphere.RightUVs()[front].x, 0.75f, 1e-4f);
  EXPECT_NEAR(sphere.RightUVs()[front].y, 0.5f, 1e-4f);
}

TEST(DoubleFisheyeObjectsTest, SlicesReducedToFit16BitIndices) {
  FisheyeObjectSetup s = LensSetup();
  // With 101 rings, 16-bit indices can address at most 648 columns: 648 * 101 = 65448 fits into
  // 65536, while 649 * 101 = 65549 does not. One column is the unused repeat, which leaves 647
  // slices.
  s.sphereSlices = 1000;
  s.sphereStacks = 100;
  Sphere sphere(s);
  LogCapture capture;
  ASSERT_TRUE(sphere.SetupDynamicDoubleFisheyeSphere());
  const std::string log = capture.Stop();
  EXPECT_NE(log.find("1000 slices x 100 stacks do not fit 16-bit indices, using 647 slices"),
            std::string::npos)
      << log;
  EXPECT_EQ(sphere.Positions().size(), 648u * 101u);
  for (const auto& t : sphere.Triangles()) {
    // An index that had wrapped at 16 bits would still be a valid number, so the vertex count and
    // the reduced slice count are checked along with this range.
    for (uint16_t i : t) ASSERT_LT(i, sphere.Positions().size());
  }
  // The plane follows the same limit but speaks of columns in its message.
  Plane plane(s);
  LogCapture planeLog;
  ASSERT_TRUE(plane.SetupDynamicDoubleFisheyePlane());
  EXPECT_NE(planeLog.Stop().find("using 647 columns"), std::string::npos);
  EXPECT_EQ(plane.VertexDirections().size(), 648u * 101u);
}

TEST(DoubleFisheyeSphereTest, CountsWithoutTrianglesBuildNothing) {
  // Zero or negative slices and zero stacks each leave no triangles. Setup must then return false
  // and leave the object empty instead of half built.
  const struct { int slices, stacks; } rows[] = {{0, 50}, {-3, 50}, {100, 0}};
  for (const auto& r : rows) {
    FisheyeObjectSetup s = LensSetup();
    s.sphereSlices = r.slices;
    s.sphereStacks = static_cast<uint8_t>(r.stacks);
    Sphere sphere(s);
    LogCapture capture;
    EXPECT_FALSE(sphere.SetupDynamicDoubleFisheyeSphere()) << r.slices << " " << r.stacks;
    EXPECT_NE(capture.Stop().find("has no triangles"), std::string::npos);
    EXPECT_TRUE(sphere.Positions().empty());
    EXPECT_EQ(sphere.IndexCount(), 0);
  }
}

TEST(DoubleFisheyeObjectsTest, FewerThanTwoLensesBuildsAndDrawsNothing) {
  for (size_t lenses : {size_t{0}, size_t{1}}) {
    FisheyeObjectSetup s = LensSetup();
    s.fisheyeModel->lenses.resize(lenses);
    Sphere sphere(s);
    Oryol::PerspectiveCamera cam = Camera();
    LogCapture capture;
    EXPECT_FALSE(sphere.SetupDynamicDoubleFisheyeSphere());
    // After a failed setup the object must still take the usual frame calls, including a null
    // stabiliser, without building, updating or drawing.
    sphere.UpdateWithSource(nullptr, {0, 0.0}, glm::mat4(1.0f), &cam, true);
    sphere.UpdateParams(&cam, true);
    sphere.Draw();
    Plane plane(s);
    EXPECT_FALSE(plane.SetupDynamicDoubleFisheyePlane());
    plane.UpdateWithSource(nullptr, {0, 0.0}, true);
    plane.UpdateParams(&cam, true);
    plane.Draw();
    const std::string log = capture.Stop();
    const std::string error =
        "render model setup error, single fisheye offset but use double fisheye model";
    EXPECT_NE(log.find(error), std::string::npos) << log;
    // Searches again just past the first hit, so the message has to appear at least twice, once
    // for the sphere and once for the plane.
    EXPECT_NE(log.find(error, log.find(error) + 1), std::string::npos) << "plane: " << log;
    EXPECT_FALSE(sphere.LensesValid());
    EXPECT_FALSE(plane.LensesValid());
    // With invalid lenses the null frame must be refused with false.
    EXPECT_FALSE(sphere.UpdateMediaTextures(nullptr, vlm::IdxTimed{0, 0.0}));
    EXPECT_FALSE(plane.UpdateMediaTextures(nullptr, vlm::IdxTimed{0, 0.0}));
    EXPECT_EQ(sphere.IndexCount(), 0);
    EXPECT_TRUE(sphere.Positions().empty());
    EXPECT_TRUE(plane.VertexDirections().empty());
    EXPECT_EQ(sphere.UpdateCount(), 0);
    EXPECT_EQ(plane.UpdateCount(), 0);
  }
}

TEST(DoubleFisheyeSphereTest, UpdateTriggers) {
  Sphere sphere(LensSetup());
  ASSERT_TRUE(sphere.SetupDynamicDoubleFisheyeSphere());
  Oryol::PerspectiveCamera cam = Camera();
  const glm::mat4 view(1.0f);
  const vlm::IdxTimed frame{3, 0.1};
  // The steps share one sphere and one camera, so each expected count builds on those before it
  // and their order matters.
  sphere.UpdateWithSource(nullptr, frame, view, &cam, false);  // the first sync changes
  EXPECT_EQ(sphere.UpdateCount(), 1);
  sphere.UpdateWithSource(nullptr, frame, view, &cam, false);  // now the view is recorded
  EXPECT_EQ(sphere.UpdateCount(), 2);
  const int count = sphere.IndexCount();
  // A new frame matters only to a stabiliser, which would give new row times. With none, and with
  // the same view, the indices and rotations are still right and the update is skipped.
  sphere.UpdateWithSource(nullptr, frame, view, &cam, true);  // a new frame, no stabiliser
  EXPECT_EQ(sphere.UpdateCount(), 2);
  EXPECT_EQ(sphere.IndexCount(), count);
  // Each change stays on the camera for the following rows. The second call after each one must
  // not update again, which shows that the new value was recorded. The fov step of 1e-5 is ten
  // times the tolerance checked further down.
  const struct {
    const char* change;
    void (*apply)(Oryol::PerspectiveCamera&);
  } changes[] = {
      {"fov", [](Oryol::PerspectiveCamera& c) { c.SetFov(c.GetFov() + 1e-5f); }},
      {"aspect", [](Oryol::PerspectiveCamera& c) { c.SetAspect(2.0f); }},
      {"near", [](Oryol::PerspectiveCamera& c) { c.SetNear(c.GetNear() * 2.0f); }},
      {"far", [](Oryol::PerspectiveCamera& c) { c.SetFar(c.GetFar() * 2.0f); }},
      {"zoom", [](Oryol::PerspectiveCamera& c) { c.SetZoom(1.5f); }},
  };
  int expected = 2;
  for (const auto& c : changes) {
    c.apply(cam);
    sphere.UpdateWithSource(nullptr, frame, view, &cam, false);
    EXPECT_EQ(sphere.UpdateCount(), ++expected) << c.change;
    sphere.UpdateWithSource(nullptr, frame, view, &cam, false);
    EXPECT_EQ(sphere.UpdateCount(), expected) << c.change;
  }
  cam.SetFov(cam.GetFov() + 5e-7f);  // within 1e-6: unchanged
  sphere.UpdateWithSource(nullptr, frame, view, &cam, false);
  EXPECT_EQ(sphere.UpdateCount(), expected);
  sphere.UpdateWithSource(nullptr, frame, glm::rotate(view, 0.2f, glm::vec3(0, 1, 0)), &cam, false);
  EXPECT_EQ(sphere.UpdateCount(), ++expected);
  TwoLensScript source;
  // The view is the one just recorded, so the new frame together with the stabiliser is the only
  // reason left for an update.
  sphere.UpdateWithSource(&source, frame, glm::rotate(view, 0.2f, glm::vec3(0, 1, 0)), &cam, true);
  EXPECT_EQ(sphere.UpdateCount(), ++expected) << "a new frame with a stabiliser";
  sphere.UpdateWithSource(&source, frame, glm::rotate(view, 0.2f, glm::vec3(0, 1, 0)), &cam, false);
  EXPECT_EQ(sphere.UpdateCount(), expected);
  // Without a perspective camera there is nothing to cull against: no update.
  Oryol::Camera* none = nullptr;
  // The view differs from the recorded one and the frame is new, either of which would otherwise
  // cause an update. The missing camera takes precedence.
  sphere.UpdateWithSource(&source, frame, view, none, true);
  EXPECT_EQ(sphere.UpdateCount(), expected);
}

TEST(DoubleFisheyeSphereTest, CullsAgainstTheViewWithTolerance) {
  // Culling on, culling off, and culling with a stabiliser, whose rotation has to enter the
  // frustum.
  const struct {
    bool culling;
    bool stabilised;
  } rows[] = {{true, false}, {false, false}, {true, true}};
  for (const auto& r : rows) {
    Sphere sphere(LensSetup());
    sphere.SetFrustumCullingEnable(r.culling);
    ASSERT_TRUE(sphere.SetupDynamicDoubleFisheyeSphere());
    Oryol::PerspectiveCamera cam = Camera(0.8f);
    cam.SetNear(0.1f);
    cam.SetFar(100.0f);
    const glm::mat4 view = glm::rotate(glm::mat4(1.0f), 0.5f, glm::vec3(1, 0, 0));
    TwoLensScript source;
    source.script.stabilization = glm::angleAxis(0.7f, glm::vec3(0, 1, 0));
    sphere.UpdateWithSource(r.stabilised ? &source : nullptr, {0, 0.0}, view, &cam, true);
    // A second camera with the same numbers supplies the expected projection, so the expectation
    // does not read anything back from the camera handed to the sphere.
    Oryol::PerspectiveCamera p(0.8f, 1.5f, "p", glm::vec3(0, 1, 0));
    p.SetNear(0.1f);
    p.SetFar(100.0f);
    const glm::mat4 s =
        r.stabilised ? RotationMatrixOf(source.script.stabilization) : glm::mat4(1.0f);
    // Putting the stabilisation to the right of the view moves the frustum into the sphere's own
    // frame, where the stored positions can be tested without rotating them.
    const Oryol::FrustumT<float> frustum(p.GetProjectionMatrix() * view * s);
    std::vector<uint16_t> expected;
    for (const auto& t : sphere.Triangles()) {
      bool in = !r.culling;
      // A triangle is kept as soon as one corner is inside the frustum widened by 0.2. With
      // culling off it starts out as kept. Kept triangles stay in mesh order, since the index
      // lists are compared element by element.
      for (uint16_t v : t) in = in || frustum.ContainsWithTolerance(sphere.Positions()[v], 0.2f);
      if (in) expected.insert(expected.end(), t.begin(), t.end());
    }
    EXPECT_EQ(sphere.Indices(), expected);
    EXPECT_EQ(sphere.IndexCount(), static_cast<int>(expected.size()));
    if (r.culling) {
      EXPECT_LT(expected.size(), 30000u);
      EXPECT_GT(expected.size(), 0u);
    } else {
      EXPECT_EQ(expected.size(), 30000u);
    }
    // Every used vertex was timed exactly once (twice in the seam band).
    if (r.stabilised) {
      // The set removes the repeats: neighbouring triangles share vertices, but a vertex is timed
      // once however many triangles use it.
      std::set<uint16_t> used(expected.begin(), expected.end());
      size_t records = 0;
      for (uint16_t v : used) {
        const float z = sphere.Positions()[v].z;
        // Within 0.05 of z = 0 a vertex belongs to both lenses and needs a row time from each.
        records += (z > 0.05f || z < -0.05f) ? 1 : 2;
      }
      // All times of an update go to the stabiliser in one call.
      ASSERT_EQ(source.script.queries.size(), 1u);
      EXPECT_EQ(source.script.queries[0].size(), records);
    }
  }
}

TEST(DoubleFisheyeSphereTest, RowTimesPerLensAndSeamSlerp) {
  Sphere sphere(LensSetup());
  // With culling off every vertex that a triangle uses gets a time, so the whole mesh can be
  // checked in one update.
  sphere.SetFrustumCullingEnable(false);
  ASSERT_TRUE(sphere.SetupDynamicDoubleFisheyeSphere());
  Oryol::PerspectiveCamera cam = Camera();
  TwoLensScript source;
  source.lensTimeMs[0] = 100.0;
  source.lensTimeMs[1] = 140.0;
  source.script.sweepMs = 30.0;
  source.script.rotationAt = TurnAt;
  sphere.UpdateWithSource(&source, {0, 0.0}, glm::mat4(1.0f), &cam, true);
  ASSERT_EQ(source.script.queries.size(), 1u);
  const std::vector<double>& times = source.script.queries[0];
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));

  // A multiset, because different vertices can have the same row time and each of them counts. Its
  // sorted order is also the order in which the times must have been asked for.
  std::multiset<double> expectedTimes;
  size_t seamVertices = 0;
  std::vector<char> used(sphere.Positions().size(), 0);
  for (const auto& t : sphere.Triangles()) {
    for (uint16_t v : t) used[v] = 1;
  }
  for (size_t k = 0; k < used.size(); ++k) {
    if (!used[k]) {
      EXPECT_EQ(sphere.VertexRotations()[k], glm::mat3(1.0f)) << "column 100 untouched";
      continue;
    }
    const float z = sphere.Positions()[k].z;
    // The lens time is the middle of the sweep, so the first row comes half a sweep earlier. With
    // 30 ms, the left lens runs from 85 at v = 0 through 100 to 115 at v = 1, and the right lens
    // from 125 to 155.
    const double tL = static_cast<double>(sphere.LeftUVs()[k].y) * 30.0 + (100.0 - 15.0);
    const double tR = static_cast<double>(sphere.RightUVs()[k].y) * 30.0 + (140.0 - 15.0);
    glm::mat3 expected;
    if (z > 0.05f) {
      expectedTimes.insert(tR);
      expected = glm::mat3(RotationMatrixOf(TurnAt(tR)));
    } else if (z < -0.05f) {
      expectedTimes.insert(tL);
      expected = glm::mat3(RotationMatrixOf(TurnAt(tL)));
    } else {
      ++seamVertices;
      expectedTimes.insert(tL);
      expectedTimes.insert(tR);
      // The weight goes from 0 at z = -0.05 through 0.5 at z = 0 to 1 at z = 0.05. The rotation
      // therefore joins the single-lens rotations on both sides without a jump.
      const float w = (z + 0.05f) * 10.0f;
      expected = glm::mat3(RotationMatrixOf(SeamSlerp(TurnAt(tL), TurnAt(tR), w)));
    }
    ExpectNearMat(sphere.VertexRotations()[k], expected, 1e-6f, std::to_string(k));
  }
  EXPECT_GT(seamVertices, 0u);
  ASSERT_EQ(times.size(), expectedTimes.size());
  size_t i = 0;
  for (double t : expectedTimes) EXPECT_DOUBLE_EQ(times[i++], t);

  // A vertex at z = 0 turns halfway between its two row orientations.
  const size_t equatorSide = 25 * 101 + 25;  // theta a quarter turn: (-1, 0, ~0)
  ASSERT_NEAR(sphere.Positions()[equatorSide].z, 0.0f, 1e-6f);
  const double tL = static_cast<double>(sphere.LeftUVs()[equatorSide].y) * 30.0 + 85.0;
  const double tR = static_cast<double>(sphere.RightUVs()[equatorSide].y) * 30.0 + 125.0;
  // Both turns are about y, so halfway is the turn by the mean time. With both v at 0.5 the times
  // are 100 and 140 ms and the angle is 0.12 radians.
  const glm::quat half = glm::angleAxis(static_cast<float>((tL + tR) * 0.5e-3), glm::vec3(0, 1, 0));
  ExpectNearMat(sphere.VertexRotations()[equatorSide], glm::mat3(RotationMatrixOf(half)), 1e-5f,
                "halfway");
}

TEST(DoubleFisheyeObjectsTest, SeamSlerpCases) {
  const glm::quat id(1, 0, 0, 0);
  const glm::quat quarter = glm::angleAxis(1.5707964f, glm::vec3(0, 1, 0));
  // Results are compared component by component, so the sign counts although q and -q are the same
  // rotation. In the "shorter arc" row the negated end must be flipped back before mixing;
  // otherwise the path would go the long way round.
  const struct {
    const char* name;
    glm::quat a, b;
    float w;
    glm::quat expected;
  } rows[] = {
      {"start", id, quarter, 0.0f, id},
      {"end", id, quarter, 1.0f, quarter},
      {"halfway", id, quarter, 0.5f, glm::angleAxis(0.7853982f, glm::vec3(0, 1, 0))},
      {"shorter arc", id, -quarter, 0.5f, glm::angleAxis(0.7853982f, glm::vec3(0, 1, 0))},
      // Nearly equal: the unnormalised linear mix.
      {"linear", id, glm::quat(0.9999999f, 0.0003f, 0, 0), 0.5f,
       glm::quat(0.99999995f, 0.00015f, 0, 0)},
  };
  for (const auto& r : rows) {
    const glm::quat q = SeamSlerp(r.a, r.b, r.w);
    EXPECT_NEAR(q.w, r.expected.w, 1e-6f) << r.name;
    EXPECT_NEAR(q.x, r.expected.x, 1e-6f) << r.name;
    EXPECT_NEAR(q.y, r.expected.y, 1e-6f) << r.name;
    EXPECT_NEAR(q.z, r.expected.z, 1e-6f) << r.name;
  }
}

TEST(DoubleFisheyeObjectsTest, QuaternionCountErrors) {
  // delta is how many quaternions too many or too few the stabiliser returns. The sphere insists
  // on the exact number, while the plane refuses a short list but accepts a longer one. Keeping
  // means that the error is logged and the old rotations stay.
  const struct {
    int delta;
    bool sphereKeeps, planeKeeps;
  } rows[] = {{-1, true, true}, {1, false, true}, {0, false, false}};
  for (const auto& r : rows) {
    Sphere sphere(LensSetup());
    ASSERT_TRUE(sphere.SetupDynamicDoubleFisheyeSphere());
    Plane plane(LensSetup());
    ASSERT_TRUE(plane.SetupDynamicDoubleFisheyePlane());
    Oryol::PerspectiveCamera cam = Camera();
    TwoLensScript source;
    source.script.sweepMs = 10.0;
    // A first update without a stabiliser gives both objects a complete state, which a refused
    // update can then be compared with.
    sphere.UpdateWithSource(nullptr, {0, 0.0}, glm::mat4(1.0f), &cam, false);
    plane.UpdateWithSource(nullptr, {0, 0.0}, false);
    const auto sphereRotations = sphere.VertexRotations();
    const auto planeRotations = plane.VertexRotations();
    const int count = sphere.IndexCount();

    source.script.stabilization = glm::angleAxis(0.3f, glm::vec3(1, 0, 0));
    source.script.countDelta = r.delta;
    // The turned view asks for a fresh cull. An unchanged index count therefore shows that a
    // refused update leaves the indices alone too, so they stay matched to the old rotations.
    const glm::mat4 turned = glm::rotate(glm::mat4(1.0f), 2.0f, glm::vec3(0, 1, 0));
    LogCapture capture;
    sphere.UpdateWithSource(&source, {1, 0.0}, turned, &cam, true);
    plane.UpdateWithSource(&source, {1, 0.0}, true);
    const std::string log = capture.Stop();
    ASSERT_EQ(source.script.queries.size(), 2u);
    // The sphere is updated first, so its times are in queries[0] and the plane's in queries[1].
    const size_t ns = source.script.queries[0].size(), np = source.script.queries[1].size();
    const std::string sphereError =
        "expect quat list size: " + std::to_string(ns) + ", got: " + std::to_string(ns + r.delta);
    const std::string planeError =
        "failed get quat list from stabilizer, expect: " + std::to_string(np) +
        ", got: " + std::to_string(np + r.delta);
    EXPECT_EQ(log.find(sphereError) != std::string::npos, r.sphereKeeps) << log;
    EXPECT_EQ(log.find(planeError) != std::string::npos, r.planeKeeps) << log;
    EXPECT_EQ(sphere.VertexRotations() == sphereRotations, r.sphereKeeps) << r.delta;
    if (r.sphereKeeps) {
      EXPECT_EQ(sphere.IndexCount(), count);
    }
    EXPECT_EQ(plane.VertexRotations() == planeRotations, r.planeKeeps) << r.delta;
  }
}

TEST(DoubleFisheyeSphereTest, ParameterBlocksByLayout) {
  // With one texture the blend width is in the third place after two flags; with two textures
  // there is one flag and the width moves up to the second place. A wrong layout choice would make
  // the shader read a flag as the width.
  const struct {
    ImageLayout layout;
    bool narrowing;
    bool twoTextures;
    glm::vec4 fs;
  } rows[] = {
      {ImageLayout::Single, false, false, {0, 0, kBlend, 0}},
      {ImageLayout::Layout1, true, false, {1, 1, kBlend, 0}},
      {ImageLayout::SideBySideFisheye, true, true, {1, kBlend, 0, 0}},
      {ImageLayout::LeftHalf, false, false, {0, 0, kBlend, 0}},
      {ImageLayout::BottomHalf, false, false, {0, 0, kBlend, 0}},
  };
  for (const auto& r : rows) {
    Sphere sphere(LensSetup(r.layout), {kBlend, r.narrowing, false});
    // Before setup the matrices are the identity and the fragment vector is zero. The layout's
    // values arrive only with FillParams.
    EXPECT_EQ(sphere.VSParam().mvp, glm::mat4(1.0f));
    EXPECT_EQ(sphere.VSParam().blendFrame, glm::mat4(1.0f));
    EXPECT_EQ(sphere.FSParam(), glm::vec4(0.0f));
    ASSERT_TRUE(sphere.SetupDynamicDoubleFisheyeSphere());
    sphere.FillParams();
    EXPECT_EQ(sphere.TwoTextures(), r.twoTextures);
    EXPECT_EQ(sphere.RequiredTextureCount(), r.twoTextures ? 2 : 1);
    EXPECT_EQ(sphere.FSParam(), r.fs) << int(r.layout.GetValue());
    const auto setups = sphere.GetShaderSetups();
    ASSERT_EQ(setups.size(), 3u);
    // The map is keyed by the pixel format of the incoming texture, and the program name is the
    // family name plus that format, with no suffix for RGB.
    const std::string base = r.twoTextures ? "DynamicVertexDoubleFisheye2TexturesRenderProgram"
                                           : "DynamicVertexDoubleFisheyeRenderProgram";
    EXPECT_EQ(setups.at("RGB").Locator.Location.AsString(), base);
    EXPECT_EQ(setups.at("NV12").Locator.Location.AsString(), base + "_NV12");
    EXPECT_EQ(setups.at("YUV").Locator.Location.AsString(), base + "_YUV");
  }
}

TEST(DoubleFisheyeObjectsTest, BlendFrameIsTheTransposedImuRotation) {
  // The test offset's lens type has no IMU-to-body rotation: identity.
  EXPECT_EQ(BlendFrameMatrix(test::OffsetV1()), glm::mat4(1.0f));
  // An empty offset string must also fall back to the identity.
  EXPECT_EQ(BlendFrameMatrix(""), glm::mat4(1.0f));
  // A lens type with a body frame and a turned first lens: columns are the rows of R.
  vlm::Offset offset;
  offset.setCircleNum(2);
  offset.setLensType({33, 33});
  offset.setVersion(1);
  offset.setSize({3040, 3040}, {1520, 1520});
  offset.setCircle({760.0f, 2280.0f}, {760.0f, 760.0f}, {750.0f, 750.0f});
  offset.setEuler({12.0f, 0.0f}, {3.0f, 0.0f}, {0.0f, 180.0f});
  std::string text;
  // The offset is written out as text so that BlendFrameMatrix and TemplateBlender start from
  // exactly the same string, which allows the exact comparison below.
  offset.getOffset(text);
  cv::Mat r;
  vlm::stitcher::TemplateBlender::getRotationFromIMUToBody(text, r);
  ASSERT_EQ(r.rows, 3);
  ASSERT_EQ(r.cols, 3);
  // Reading with at<float> needs this element type.
  r.convertTo(r, CV_32F);
  const glm::mat4 m = BlendFrameMatrix(text);
  // An identity would mean that the fallback was taken.
  EXPECT_NE(m, glm::mat4(1.0f));
  for (int c = 0; c < 3; ++c) {
    // glm's first index is the column and OpenCV's is the row, so equal index pairs mean that the
    // matrix is transposed. For a rotation the transpose is also the inverse.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(m[c][k], r.at<float>(c, k)) << c << k;
    EXPECT_EQ(m[c][3], 0.0f);
  }
  EXPECT_EQ(m[3], glm::vec4(0, 0, 0, 1));
}

TEST(DoubleFisheyeSphereTest, RotationState) {
  Sphere sphere(LensSetup());
  Oryol::PerspectiveCamera cam = Camera();
  cam.rotation_ = glm::angleAxis(0.4f, glm::vec3(0, 1, 0));
  const glm::mat4 sphereRotation = glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(1, 0, 0));
  sphere.SetSphereRotation(sphereRotation);
  const glm::quat q = sphere.ComputeRotationState(&cam);
  // The camera's turn enters inverted and is applied after the sphere's own rotation, hence -0.4
  // on the left.
  const glm::quat e =
      glm::angleAxis(-0.4f, glm::vec3(0, 1, 0)) * glm::angleAxis(0.3f, glm::vec3(1, 0, 0));
  // q and -q are the same rotation, so the absolute value of the dot product is compared with 1.
  EXPECT_NEAR(std::fabs(glm::dot(q, e)), 1.0f, 1e-6f);

  Plane plane(LensSetup());
  plane.SetSphereRotation(sphereRotation);
  // The plane has no camera to take into account, so its state is the sphere rotation alone.
  const glm::quat p = plane.ComputeRotationState();
  EXPECT_NEAR(std::fabs(glm::dot(p, glm::angleAxis(0.3f, glm::vec3(1, 0, 0)))), 1.0f, 1e-6f);
  // Without a stabiliser the whole-frame stabilisation is the identity either way.
  EXPECT_EQ(plane.FrameStabilization(true), glm::mat4(1.0f));
  EXPECT_EQ(plane.FrameStabilization(false), glm::mat4(1.0f));
}

TEST(DoubleFisheyePlaneTest, GridDirectionsAndParameters) {
  Plane plane(LensSetup(), {kBlend, false, true});
  for (int i = 0; i < DynamicVertexDoubleFisheyeStitchObject::kVSParamVec4; ++i) {
    // Before setup every group of four vectors in the block holds the columns of an identity
    // matrix.
    EXPECT_EQ(plane.VSParam()[i], glm::mat4(1.0f)[i % 4]) << i;
  }
  ASSERT_TRUE(plane.SetupDynamicDoubleFisheyePlane());
  ASSERT_EQ(plane.VertexDirections().size(), 5151u);
  const struct {
    int column, row;
    glm::vec3 direction;
  } rows[] = {{50, 25, {0, 0, -1}},
              {0, 25, {0, 0, 1}},
              {25, 25, {-1, 0, 0}},
              {50, 50, {0, 1, 0}},
              {50, 0, {0, -1, 0}}};
  for (const auto& r : rows) {
    const glm::vec3 d = plane.VertexDirections()[static_cast<size_t>(r.row * 101 + r.column)];
    EXPECT_NEAR(d.x, r.direction.x, 1e-6f) << r.column << " " << r.row;
    EXPECT_NEAR(d.y, r.direction.y, 1e-6f) << r.column << " " << r.row;
    EXPECT_NEAR(d.z, r.direction.z, 1e-6f) << r.column << " " << r.row;
  }
  plane.FillParams();
  const FisheyeImageModel& l = plane.ObjectSetup().fisheyeModel->lenses[0];
  const FisheyeImageModel& q = plane.ObjectSetup().fisheyeModel->lenses[1];
  const glm::vec4* p = plane.VSParam();
  // Vectors 16 to 19 are packed tightly: the left lens's coefficients, fov and circle, then only
  // the circle of the right lens. The shader reads them by position, so moving one value here
  // means moving it in the shader as well.
  EXPECT_EQ(p[16], glm::vec4(l.a0, l.a1, l.a2, l.a3));
  EXPECT_EQ(p[17], glm::vec4(l.a4, l.fov, kBlend, 5760.0f));
  EXPECT_EQ(p[18], glm::vec4(2880.0f, l.centerX, l.centerY, l.radius));
  EXPECT_EQ(p[19], glm::vec4(q.centerX, q.centerY, q.radius, 1.0f));
  for (int c = 0; c < 3; ++c) {
    // The 3x3 lens matrices are sent as three columns padded to four components, the left one from
    // vector 0 and the right one from vector 4.
    EXPECT_EQ(p[c], glm::vec4(plane.LeftLensMatrix()[c], 0.0f));
    EXPECT_EQ(p[4 + c], glm::vec4(plane.RightLensMatrix()[c], 0.0f));
  }
  EXPECT_EQ(plane.FSParam(), glm::vec4(1.0f, 1.0f, kBlend, 0.0f));
  EXPECT_EQ(plane.GetShaderSetups().at("YUV").Locator.Location.AsString(),
            "DynamicVertexDoubleFisheyeStitchProgram_YUV");
  Plane two(LensSetup(ImageLayout::SideBySideFisheye));
  EXPECT_EQ(two.RequiredTextureCount(), 2);
  EXPECT_EQ(two.GetShaderSetups().at("NV12").Locator.Location.AsString(),
            "DynamicVertexDoubleFisheye2TexturesStitchProgram_NV12");
}

TEST(DoubleFisheyePlaneTest, RecordsPerLensByBlendAlphaAndLaterTimeWins) {
  // A normal band and a band of no width. The second must give every vertex to exactly one lens.
  const struct { float blend; } rows[] = {{kBlend}, {0.0f}};
  for (const auto& r : rows) {
    Plane plane(LensSetup(), {r.blend, false, false});
    ASSERT_TRUE(plane.SetupDynamicDoubleFisheyePlane());
    // The sphere rotation, stabilisation and directional rotation each use a different axis, so
    // leaving one out or applying them in the wrong order changes the result.
    plane.SetSphereRotation(glm::rotate(glm::mat4(1.0f), 0.2f, glm::vec3(0, 1, 0)));
    TwoLensScript source;
    source.lensTimeMs[0] = 50.0;
    source.lensTimeMs[1] = 80.0;
    source.script.sweepMs = 20.0;
    source.script.stabilization = glm::angleAxis(0.1f, glm::vec3(0, 0, 1));
    source.script.directional = glm::angleAxis(0.05f, glm::vec3(1, 0, 0));
    source.script.rotationAt = TurnAt;
    plane.UpdateWithSource(&source, {0, 0.0}, true);
    ASSERT_EQ(source.script.queries.size(), 1u);
    const auto& times = source.script.queries[0];
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));

    const FisheyeModel& model = *plane.ObjectSetup().fisheyeModel;
    const glm::quat ref = InverseOf(source.script.directional * source.script.stabilization);
    const glm::quat sInv = InverseOf(QuatFromRotationMatrix(glm::mat3(plane.GetSphereRotation())));
    const glm::quat qL = QuatFromRotationMatrix(plane.LeftLensMatrix());
    const glm::quat qQ = QuatFromRotationMatrix(plane.RightLensMatrix());
    std::multiset<double> expected;
    size_t both = 0;
    for (size_t k = 0; k < plane.VertexDirections().size(); ++k) {
      // Takes the grid direction back through the sphere rotation and then through both frame
      // rotations, to where the lenses were pointing. The seam test and the row lookups use this
      // direction, not the one on the grid.
      const glm::vec3 w = ref * (sInv * plane.VertexDirections()[k]);
      const float a = std::atan2(std::sqrt(w.x * w.x + w.y * w.y), -w.z) * 57.29578f;
      // A plain linear weight, used only to decide which lenses are needed. With blend 10, a = 88
      // gives 0.7 and needs both, while a = 84 gives 1.1, is clamped to 1 and needs only the left.
      // With blend 0, an angle off 90 divides to plus or minus infinity, which clamps to 1 or 0.
      float alpha = (r.blend * 0.5f + (90.0f - a)) / r.blend;
      alpha = alpha < 0.0f ? 0.0f : alpha;
      alpha = alpha > 1.0f ? 1.0f : alpha;
      double last = -1e300;
      float v = 0;
      if (alpha != 0.0f) {
        model.MapLeftUV(glm::vec4(qL * w, 0), nullptr, &v);
        // 40 is the left time 50 less half of the 20 ms sweep, and the right lens starts at 80 -
        // 10 = 70 in the same way. The product is taken in float before widening; doing it in
        // double would change the last digits that the exact comparison below looks at.
        const double t = static_cast<double>(v * 20.0f) + 40.0;
        expected.insert(t);
        last = t;
      }
      if (alpha != 1.0f) {
        model.MapRightUV(glm::vec4(qQ * w, 0), nullptr, &v);
        const double t = static_cast<double>(v * 20.0f) + 70.0;
        expected.insert(t);
        // A vertex that both lenses need gets the rotation of the later time rather than a mix as
        // on the sphere. With v in 0 to 1 the left lens ends at 60 and the right starts at 70, so
        // the right time wins here.
        last = std::max(last, t);
        both += alpha != 0.0f;
      }
      // The directional rotation is applied after the row's own rotation.
      const glm::mat3 rot(RotationMatrixOf(source.script.directional * TurnAt(last)));
      ExpectNearMat(plane.VertexRotations()[k], rot, 1e-6f, std::to_string(k));
    }
    EXPECT_EQ(both > 0, r.blend > 0.0f) << "blend band records both lenses";
    ASSERT_EQ(times.size(), expected.size());
    size_t i = 0;
    for (double t : expected) EXPECT_DOUBLE_EQ(times[i++], t);
  }
}

TEST(DoubleFisheyePlaneTest, UpdateTriggersAndIdentityWithoutStabiliser) {
  Plane plane(LensSetup());
  ASSERT_TRUE(plane.SetupDynamicDoubleFisheyePlane());
  plane.UpdateWithSource(nullptr, {0, 0.0}, false);  // first sync
  EXPECT_EQ(plane.UpdateCount(), 1);
  for (const glm::mat3& m : plane.VertexRotations()) ASSERT_EQ(m, glm::mat3(1.0f));
  // Neither a new frame without a stabiliser nor a stabiliser without a new frame is enough; the
  // plane updates again only when both come together.
  plane.UpdateWithSource(nullptr, {1, 0.0}, true);
  EXPECT_EQ(plane.UpdateCount(), 1);
  TwoLensScript source;
  plane.UpdateWithSource(&source, {2, 0.0}, false);
  EXPECT_EQ(plane.UpdateCount(), 1);
  plane.UpdateWithSource(&source, {2, 0.0}, true);
  EXPECT_EQ(plane.UpdateCount(), 2);
  ASSERT_EQ(source.script.queries.size(), 1u);
  // The plane is not culled, so every vertex asks for at least one time and those in the blend
  // band ask for two.
  EXPECT_GE(source.script.queries[0].size(), 5151u) << "every vertex re-timed";
}

TEST(DoubleFisheyeProgramsTest, SetupsDeclareBlocksAndSamplers) {
  using Setup = Oryol::ShaderSetup (*)();
  // One program from each of the four families, chosen so that all three pixel formats, and with
  // them all three sampler counts, occur.
  const struct {
    Setup setup;
    const char* name;
    uint32_t vsHash, vsSize, fsHash;
    int samplers;
  } rows[] = {
      {DynamicVertexDoubleFisheyeRenderProgram::Setup, "DynamicVertexDoubleFisheyeRenderProgram",
       double_fisheye::kSphereVSParamHash, double_fisheye::kSphereVSParamSize,
       double_fisheye::kFSParamHash, 2},
      {DynamicVertexDoubleFisheye2TexturesRenderProgram_NV12::Setup,
       "DynamicVertexDoubleFisheye2TexturesRenderProgram_NV12", double_fisheye::kSphereVSParamHash,
       double_fisheye::kSphereVSParamSize, 0x193c7c6f, 4},
      {DynamicVertexDoubleFisheyeStitchProgram_YUV::Setup,
       "DynamicVertexDoubleFisheyeStitchProgram_YUV", double_fisheye::kPlaneVSParamHash, 448,
       double_fisheye::kFSParamHash, 6},
      {DynamicVertexDoubleFisheye2TexturesStitchProgram::Setup,
       "DynamicVertexDoubleFisheye2TexturesStitchProgram", double_fisheye::kPlaneVSParamHash, 448,
       double_fisheye::kFSParamHash, 2},
  };
  const std::set<uint32_t> theirs = {0x9d16e7c6, 0xa5d7a353, 0x193c7c6f, 0x9ad44a8d,
                                     0xd8981b4f, 0x36197ebf, 0x6cafa8a9, 0xc50efb75};
  // The two layout hashes defined for these programs must differ from every value in the list, so
  // that a block cannot be taken for one with another layout.
  for (uint32_t ours : {double_fisheye::kFSParamHash, double_fisheye::kPlaneVSParamHash}) {
    EXPECT_EQ(theirs.count(ours), 0u);
  }
  // Left samplers come before right ones. The one-texture programs declare the right-hand samplers
  // too, so the count depends on the pixel format and not on the number of textures.
  const std::vector<std::string> order = {"samplerImage",           "samplerImage_sub0",
                                          "samplerImage_sub1",      "samplerImageRight",
                                          "samplerImageRight_sub0", "samplerImageRight_sub1"};
  for (const auto& r : rows) {
    const Oryol::ShaderSetup s = r.setup();
    EXPECT_EQ(s.Locator.Location.AsString(), r.name);
    ASSERT_EQ(s.NumUniformBlocks(), 3) << r.name;
    EXPECT_EQ(s.UniformBlockLayoutHash(0), r.vsHash) << r.name;
    EXPECT_EQ(s.UniformBlockByteSize(0), r.vsSize) << r.name;
    // Block 1 is the same for all programs: its hash and its 160 bytes do not vary with the
    // family. The fragment block that follows is a single vector of 16 bytes.
    EXPECT_EQ(s.UniformBlockLayoutHash(1), 0x9ad44a8du) << r.name;
    EXPECT_EQ(s.UniformBlockByteSize(1), 160u) << r.name;
    EXPECT_EQ(s.UniformBlockLayoutHash(2), r.fsHash) << r.name;
    EXPECT_EQ(s.UniformBlockByteSize(2), 16u) << r.name;
    EXPECT_EQ(s.UniformBlockBindSlot(2), 1) << r.name;
    ASSERT_EQ(s.NumTextures(), r.samplers) << r.name;
    // Each lens has one sampler for RGB, two for NV12 and three for YUV. The smaller sets skip the
    // unused names but keep the left-then-right order.
    const std::vector<std::string> expected =
        r.samplers == 2   ? std::vector<std::string>{order[0], order[3]}
        : r.samplers == 4 ? std::vector<std::string>{order[0], order[1], order[3], order[4]}
                          : order;
    for (int i = 0; i < r.samplers; ++i) {
      EXPECT_EQ(s.TexName(i).AsString(), expected[static_cast<size_t>(i)]) << r.name;
      // The position in the list is also the bind slot, so the slots have no gaps even where names
      // were skipped.
      EXPECT_EQ(s.TexBindSlot(i), i) << r.name;
    }
    const std::string fs = s.FragmentShaderSource(Oryol::ShaderLang::GLSL330).AsCStr();
    // The marker stands in the shared shader text where each variant's picture read goes, so
    // finding it here would mean that it had not been replaced.
    EXPECT_EQ(fs.find("@PICTURE_FETCH@"), std::string::npos) << r.name;
    // rfind with position 0 only matches at the very start. GLSL wants the version line before any
    // other statement.
    EXPECT_EQ(fs.rfind("#version 330", 0), 0u) << r.name;
  }
}

}  // namespace
}  // namespace zelrender
