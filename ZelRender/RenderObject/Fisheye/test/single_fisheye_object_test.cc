// The dynamic-vertex single-lens sphere and plane without GL: meshes and their counts, the lens
// matrix, rebuild triggers, culling, the sweep samples and the one sorted query, short lists;
// and the point-of-view sizing and map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <glm/gtc/matrix_transform.hpp>
#include <opencv2/core.hpp>
#include <set>

#include "Engine/Base/Camera.h"
#include "Engine/Base/Frustum.h"
#include "RenderModel/QuaternionUtil.h"
#include "RenderObject/Fisheye/DynamicVertexSingleFisheyeRenderObject.h"
#include "RenderObject/Fisheye/DynamicVertexSingleFisheyeStitchObject.h"
#include "RenderObject/Fisheye/PovFisheyeObjects.h"
#include "fisheye_test_support.h"
#include "iosource/test/media_test_support.h"
#include "isp/pov_compress_map.h"
#include "test_support/render_object_test_support.h"

namespace zelrender {
namespace {

using test::ScriptedVertexStabilization;
using test::TwoLensModel;
using vlm::test::LogCapture;

// The lens type can be varied, while the remaining fields keep their defaults. The counts and
// vertex indices below rest on the default grid of 100 slices by 50 stacks, so changing those
// defaults breaks them.
FisheyeObjectSetup LensSetup(int lensType = 12) {
  FisheyeObjectSetup s;
  s.fisheyeModel = TwoLensModel(lensType);
  return s;
}

// Fixes the object name and defaults to lens 0, so tests give only a setup, or a second argument
// when they need another lens.
class Sphere : public DynamicVertexSingleFisheyeRenderObject {
 public:
  Sphere(const FisheyeObjectSetup& s, size_t lens = 0)
      : DynamicVertexSingleFisheyeRenderObject(s, lens, "sphere") {}
};

// The UV sphere has one more vertex than cells in each direction: 101 x 51 = 5151 vertices and 100
// x 50 x 2 = 10000 triangles. The ico counts follow 10 * 4^n + 2 vertices and 20 * 4^n faces; 642
// and 1280 are n = 3, so level 0 is already subdivided three times and level 1 is n = 4.
TEST(SingleFisheyeSphereTest, MeshCountsAndLogLines) {
  const struct {
    bool ico;
    int level;
    size_t v, f;
    const char* line;
  } rows[] = {
      {false, 0, 5151, 10000, "use uv sphere, vertex count: 5151, face count: 10000"},
      {true, 0, 642, 1280, "use ico sphere, vertex count: 642, face count: 1280"},
      {true, 1, 2562, 5120, "use ico sphere, vertex count: 2562, face count: 5120"},
  };
  for (const auto& r : rows) {
    FisheyeObjectSetup s = LensSetup();
    s.useIcoSphere = r.ico;
    s.icoSphereDivideLevel = r.level;
    Sphere sphere(s);
    // The capture starts before the setup call because the mesh lines are logged during it, and
    // stops before the checks so the text is complete.
    LogCapture capture;
    ASSERT_TRUE(sphere.SetupDynamicSingleFisheyeSphere());
    const std::string log = capture.Stop();
    EXPECT_EQ(sphere.VertexPositions().size(), r.v);
    EXPECT_EQ(sphere.Faces().size(), r.f);
    // UVs and rotations run parallel to the positions, so one vertex index addresses all three
    // lists.
    EXPECT_EQ(sphere.VertexUVs().size(), r.v);
    EXPECT_EQ(sphere.VertexRotations().size(), r.v);
    EXPECT_NE(log.find(r.line), std::string::npos) << log;
    EXPECT_NE(log.find("mesh build cost: "), std::string::npos);
  }
  // The UV sphere's first row is the +y pole, its last the -y pole.
  Sphere uv(LensSetup());
  uv.SetupDynamicSingleFisheyeSphere();
  EXPECT_NEAR(uv.VertexPositions().front().y, 1.0f, 1e-6f);
  EXPECT_NEAR(uv.VertexPositions().back().y, -1.0f, 1e-6f);
}

// The rule is (slices + 1) * (stacks + 1) <= 65536, with the stacks kept and only the slices
// lowered. For 1000 x 100, 65536 / 101 is 648 whole columns of vertices, hence 647 slices. The
// rows {65535, 0} and {300, 255} hit 65536 exactly, and 100 x 50 passes unchanged.
TEST(SingleFisheyeSphereTest, SlicesReducedToFit16BitIndices) {
  const struct {
    int slices, stacks, expected;
  } rows[] = {{100, 50, 100}, {1000, 100, 647}, {65535, 0, 65535}, {300, 255, 255}};
  for (const auto& r : rows) {
    EXPECT_EQ(FitSlicesTo16BitIndices(r.slices, r.stacks), r.expected) << r.slices;
    EXPECT_LE((FitSlicesTo16BitIndices(r.slices, r.stacks) + 1) * (r.stacks + 1), 65536);
  }
  FisheyeObjectSetup s = LensSetup();
  s.sphereSlices = 1000;
  s.sphereStacks = 100;
  Sphere sphere(s);
  LogCapture capture;
  ASSERT_TRUE(sphere.SetupDynamicSingleFisheyeSphere());
  const std::string log = capture.Stop();
  // 648 x 101 = 65448 vertices, so the highest index still fits in a uint16_t.
  EXPECT_EQ(sphere.VertexPositions().size(), 648u * 101u);
  EXPECT_NE(log.find("1000 slices x 100 stacks do not fit 16-bit indices, using 647 slices"),
            std::string::npos)
      << log;
  // A face built from the requested 1000 slices instead of the reduced 647 would point past the
  // vertex list; this loop catches that.
  for (const auto& f : sphere.Faces()) {
    for (uint16_t i : f) ASSERT_LT(i, sphere.VertexPositions().size());
  }

  // The plane applies the same limit but words its log line with columns, so the search text
  // differs from the sphere's.
  FisheyeObjectSetup p = LensSetup();
  p.sphereSlices = 1000;
  p.sphereStacks = 100;
  DynamicVertexSingleFisheyeStitchObject plane(p, 6.2831855f, 0, "plane");
  LogCapture planeLog;
  ASSERT_TRUE(plane.SetupDynamicSingleFisheyePlane());
  EXPECT_NE(planeLog.Stop().find("using 647 columns"), std::string::npos);
  EXPECT_EQ(plane.VertexDirections().size(), 648u * 101u);
}

// Index 2 is the first one past a two-lens list, which tests the boundary itself; 7 is well beyond
// it. After the refused setup, updates must return false too.
TEST(SingleFisheyeObjectsTest, LensIndexOutsideTheListIsRefused) {
  Sphere sphere(LensSetup(), 2);
  LogCapture capture;
  EXPECT_FALSE(sphere.SetupDynamicSingleFisheyeSphere());
  const std::string log = capture.Stop();
  EXPECT_NE(log.find("fisheye index 2 outside the lens list of 2 lenses"), std::string::npos) << log;
  EXPECT_FALSE(sphere.LensValid());
  EXPECT_FALSE(sphere.UpdateMediaTextures(nullptr, vlm::IdxTimed{0, 0.0}));

  DynamicVertexSingleFisheyeStitchObject plane(LensSetup(), 6.2831855f, 7, "plane");
  LogCapture planeLog;
  EXPECT_FALSE(plane.SetupDynamicSingleFisheyePlane());
  EXPECT_NE(planeLog.Stop().find("fisheye index 7 outside the lens list of 2 lenses"),
            std::string::npos);
  EXPECT_FALSE(plane.UpdateMediaTextures(nullptr, vlm::IdxTimed{0, 0.0}));
}

// Only lens 1 of type 32 goes without the half turn; lens 0 of that type and both lenses of type
// 12 get it.
TEST(SingleFisheyeObjectsTest, LensMatrixHalfTurnRule) {
  // glm takes columns, so this sends x to y, y to z and z to x. In the products below the
  // rightmost matrix acts first: permute, then the half turn about z, then the lens rotation.
  const glm::mat3 permute(glm::vec3(0, 1, 0), glm::vec3(0, 0, 1), glm::vec3(1, 0, 0));
  const float c = std::cos(3.1415927f), s = std::sin(3.1415927f);
  const glm::mat3 half(glm::vec3(c, s, 0), glm::vec3(-s, c, 0), glm::vec3(0, 0, 1));
  const struct {
    int lensType;
    size_t index;
    bool halfTurn;
  } rows[] = {{32, 1, false}, {32, 0, true}, {12, 1, true}, {12, 0, true}};
  for (const auto& r : rows) {
    FisheyeObjectSetup setup = LensSetup(r.lensType);
    const glm::mat3 rot(setup.SingleFisheyeImageModel(static_cast<int>(r.index)).RotateMatrix());
    const glm::mat3 expected = r.halfTurn ? rot * half * permute : rot * permute;
    const glm::mat3 l = SingleFisheyeLensMatrix(setup, r.index);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(l[i][j], expected[i][j], 1e-6f) << r.lensType << " " << r.index;
      }
    }
  }
}

Oryol::PerspectiveCamera Camera(float fov = 1.0f) {
  return Oryol::PerspectiveCamera(fov, 1.5f, "cam", glm::vec3(0, 1, 0));
}

// Each step changes one input and checks that the count rises by exactly one, then usually repeats
// the call to show that it settles. The counts are cumulative, so a step inserted or moved shifts
// every later number.
TEST(SingleFisheyeSphereTest, RebuildTriggers) {
  Sphere sphere(LensSetup());
  ASSERT_TRUE(sphere.SetupDynamicSingleFisheyeSphere());
  Oryol::PerspectiveCamera cam = Camera();
  const glm::mat4 view(1.0f);
  // Every call gets this same frame index and time, so it is the last argument alone that
  // announces a new frame.
  const vlm::IdxTimed frame{3, 0.1};
  // The first sync always reports a change; that rebuild leaves the view unrecorded, so the
  // next call compares against the initial state (fov 0) and rebuilds once more.
  sphere.UpdateWithSource(nullptr, frame, view, &cam, false);
  EXPECT_EQ(sphere.RebuildCount(), 1);
  EXPECT_GT(sphere.VisibleIndexCount(), 0);
  // Without a source there is nothing to correct per vertex, so each rotation is the identity.
  for (const glm::mat3& r : sphere.VertexRotations()) ASSERT_EQ(r, glm::mat3(1.0f));
  sphere.UpdateWithSource(nullptr, frame, view, &cam, false);
  EXPECT_EQ(sphere.RebuildCount(), 2);
  sphere.UpdateWithSource(nullptr, frame, view, &cam, true);  // same view, no source
  EXPECT_EQ(sphere.RebuildCount(), 2);
  const glm::mat4 turned = glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(0, 1, 0));
  sphere.UpdateWithSource(nullptr, frame, turned, &cam, false);
  EXPECT_EQ(sphere.RebuildCount(), 3);
  // The view stays as it was, so the field of view alone must trigger this rebuild.
  cam.SetFov(1.2f);
  sphere.UpdateWithSource(nullptr, frame, turned, &cam, false);
  EXPECT_EQ(sphere.RebuildCount(), 4);
  sphere.UpdateWithSource(nullptr, frame, turned, &cam, false);
  EXPECT_EQ(sphere.RebuildCount(), 4);

  ScriptedVertexStabilization source;
  sphere.UpdateWithSource(&source, frame, turned, &cam, true);  // a new frame, per vertex
  EXPECT_EQ(sphere.RebuildCount(), 5);
  // The source is still present but no new frame is announced, so the rotations from the previous
  // call are kept.
  sphere.UpdateWithSource(&source, frame, turned, &cam, false);
  EXPECT_EQ(sphere.RebuildCount(), 5);
  // A change of the stabiliser link rebuilds once.
  sphere.SetStabilizer(std::make_shared<test::ScriptedStabilizer>());
  sphere.EnableStabilizer(true);
  sphere.UpdateWithSource(nullptr, frame, turned, &cam, false);
  EXPECT_EQ(sphere.RebuildCount(), 6);
  // The first data check after linking reports the data once.
  sphere.UpdateWithSource(nullptr, frame, turned, &cam, false);
  EXPECT_EQ(sphere.RebuildCount(), 7);
  sphere.UpdateWithSource(nullptr, frame, turned, &cam, false);
  EXPECT_EQ(sphere.RebuildCount(), 7);
  // Changes the data behind a stabiliser that is already linked; the link itself stays the same,
  // so this tests the data check separately.
  std::static_pointer_cast<test::ScriptedStabilizer>(sphere.GetStabilizer())->ChangeData();
  sphere.UpdateWithSource(nullptr, frame, turned, &cam, false);
  EXPECT_EQ(sphere.RebuildCount(), 8);
}

// Recomputes the culling by brute force and compares it face by face with the index list the
// object built.
TEST(SingleFisheyeSphereTest, CullsAgainstTheWidenedFrustum) {
  Sphere sphere(LensSetup());
  ASSERT_TRUE(sphere.SetupDynamicSingleFisheyeSphere());
  Oryol::PerspectiveCamera cam = Camera(0.8f);
  const glm::mat4 view = glm::rotate(glm::mat4(1.0f), 0.5f, glm::vec3(1, 0, 0));
  sphere.UpdateWithSource(nullptr, {0, 0.0}, view, &cam, false);
  Oryol::PerspectiveCamera wide = Camera(0.8f);
  cam.CopyProjectionTo(wide);
  // 0.17453292 radians is 10 degrees, so the reference frustum opens to about 0.975 radians. The
  // object must cull with the same margin, or faces near the border would disagree.
  wide.SetFov(0.8f + 0.17453292f);
  const Oryol::FrustumT<float> frustum(wide.GetProjectionMatrix() * view);
  // A multiset keeps repeats, so a triangle emitted twice gives a count of 2 and fails. The arrays
  // compare in order, so the object must also keep each face's vertex order.
  std::multiset<std::array<uint16_t, 3>> kept;
  const auto& idx = sphere.VisibleIndices();
  ASSERT_EQ(idx.size() % 3, 0u);
  for (size_t i = 0; i < idx.size(); i += 3) kept.insert({idx[i], idx[i + 1], idx[i + 2]});
  size_t expected = 0;
  for (const auto& f : sphere.Faces()) {
    // One vertex inside is enough to keep a face; requiring all three would cut holes along the
    // border of the view.
    const bool in = frustum.Contains(sphere.VertexPositions()[f[0]]) ||
                    frustum.Contains(sphere.VertexPositions()[f[1]]) ||
                    frustum.Contains(sphere.VertexPositions()[f[2]]);
    EXPECT_EQ(kept.count(f), in ? 1u : 0u);
    expected += in;
  }
  EXPECT_EQ(static_cast<size_t>(sphere.VisibleIndexCount()), 3 * expected);
  // Guards against a trivial pass: the frustum must drop some faces and keep some.
  EXPECT_LT(expected, sphere.Faces().size());
  EXPECT_GT(expected, 0u);
}

// The first query samples the sweep to judge how fast the camera turns, the second asks for the
// visible vertices. At 0.002 of half-angle per sample culling stays on; at 0.004 it is given up
// and every face is drawn.
TEST(SingleFisheyeSphereTest, SweepSamplesSortedQueryAndFastTurn) {
  Oryol::PerspectiveCamera cam = Camera(0.8f);
  const struct {
    double maxStep;  // radians of half-angle between neighbouring 0.5 ms samples
    bool allDrawn;
  } rows[] = {{0.002, false}, {0.004, true}};
  for (const auto& r : rows) {
    Sphere sphere(LensSetup());
    ASSERT_TRUE(sphere.SetupDynamicSingleFisheyeSphere());
    ScriptedVertexStabilization source;
    source.timeMs = 100.0;
    source.sweepMs = 10.0;
    source.rotationAt = [&](double t) {
      // Half-angle grows maxStep per 0.5 ms.
      const float half = static_cast<float>((t - 90.0) * 2.0 * r.maxStep);
      // A rotation about y given by its half-angle. With maxStep 0.002, t = 95.0 gives 0.020 and t
      // = 95.5 gives 0.022, one step apart.
      return glm::quat(std::cos(half), 0.0f, std::sin(half), 0.0f);
    };
    sphere.UpdateWithSource(&source, {0, 0.0}, glm::mat4(1.0f), &cam, true);
    ASSERT_EQ(source.queries.size(), 2u);
    const auto& samples = source.queries[0];
    ASSERT_EQ(samples.size(), 20u);
    // A 10 ms sweep centred on 100 ms starts at 95; twenty steps of 0.5 ms end at 104.5, so the
    // end point 105 is not sampled.
    for (int i = 0; i < 20; ++i) EXPECT_DOUBLE_EQ(samples[i], 95.0 + 0.5 * i);
    const auto& times = source.queries[1];
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    std::set<uint16_t> used(sphere.VisibleIndices().begin(), sphere.VisibleIndices().end());
    // One time per distinct vertex in use, not per index: a vertex shared by several triangles is
    // queried once, and equal times are not merged.
    EXPECT_EQ(times.size(), used.size());
    for (double t : times) {
      // Vertex times span the whole sweep, both ends included; the tolerance absorbs rounding.
      EXPECT_GE(t, 95.0 - 1e-9);
      EXPECT_LE(t, 105.0 + 1e-9);
    }
    EXPECT_EQ(sphere.VisibleIndexCount() == static_cast<int>(3 * sphere.Faces().size()),
              r.allDrawn);
  }
}

// Out of boundary overrides the 10 ms sweep, so every vertex is asked for at the frame time. The
// second half shows that an answer of the wrong length changes nothing.
TEST(SingleFisheyeSphereTest, OutOfBoundaryAndShortList) {
  Oryol::PerspectiveCamera cam = Camera(0.8f);
  Sphere sphere(LensSetup());
  ASSERT_TRUE(sphere.SetupDynamicSingleFisheyeSphere());
  ScriptedVertexStabilization source;
  source.sweepMs = 10.0;
  source.outOfBoundary = true;
  source.stabilization = glm::angleAxis(0.2f, glm::vec3(0, 1, 0));
  sphere.UpdateWithSource(&source, {0, 0.0}, glm::mat4(1.0f), &cam, true);
  ASSERT_EQ(source.queries.size(), 1u);  // no sweep: no samples
  for (double t : source.queries[0]) EXPECT_EQ(t, 100.0);
  const int before = sphere.VisibleIndexCount();
  // Held by value, because the later comparison needs the state from before the failed update.
  const auto rotations = sphere.VertexRotations();
  // Picks a vertex that is actually drawn, since only the vertices in use are queried.
  const uint16_t v = sphere.VisibleIndices()[0];
  EXPECT_NE(rotations[v], glm::mat3(1.0f));

  // The identity answer and the view turned by 1 radian would both alter the result if the short
  // list were used, so unchanged rotations and index count show that the update was dropped.
  source.countDelta = -1;
  source.stabilization = glm::quat(1, 0, 0, 0);
  LogCapture capture;
  sphere.UpdateWithSource(&source, {1, 0.0}, glm::rotate(glm::mat4(1.0f), 1.0f, glm::vec3(0, 1, 0)),
                          &cam, true);
  const std::string log = capture.Stop();
  const size_t n = source.queries.back().size();
  EXPECT_NE(log.find("expect quat list size: " + std::to_string(n) + ", got: " +
                     std::to_string(n - 1)),
            std::string::npos)
      << log;
  EXPECT_EQ(sphere.VisibleIndexCount(), before);
  EXPECT_EQ(sphere.VertexRotations(), rotations);
}

// The span is the horizontal angle the grid covers, in radians: 6.2831855 for a full turn,
// 3.1415927 for half.
class Plane : public DynamicVertexSingleFisheyeStitchObject {
 public:
  Plane(const FisheyeObjectSetup& s, float span, size_t lens = 0)
      : DynamicVertexSingleFisheyeStitchObject(s, span, lens, "plane") {}
};

TEST(SingleFisheyePlaneTest, GridDirections) {
  Plane full(LensSetup(), 6.2831855f);
  ASSERT_TRUE(full.SetupDynamicSingleFisheyePlane());
  ASSERT_EQ(full.VertexDirections().size(), 5151u);
  // Rows hold 101 vertices, so this is row 25 of 0..50 and column 50 of 0..100, the exact middle
  // of the grid, which faces -z.
  const glm::vec3 centre = full.VertexDirections()[25 * 101 + 50];
  EXPECT_NEAR(centre.x, 0.0f, 1e-6f);
  EXPECT_NEAR(centre.y, 0.0f, 1e-6f);
  EXPECT_NEAR(centre.z, -1.0f, 1e-6f);

  FisheyeObjectSetup s = LensSetup();
  s.sphereSlices = 50;
  Plane half(s, 3.1415927f);
  ASSERT_TRUE(half.SetupDynamicSingleFisheyePlane());
  // With 50 slices a row holds 51 vertices. The half span stays centred on -z, so its middle row
  // runs from -x at column 0 to +x at column 50.
  const glm::vec3 left = half.VertexDirections()[25 * 51 + 0];
  const glm::vec3 right = half.VertexDirections()[25 * 51 + 50];
  EXPECT_NEAR(left.x, -1.0f, 1e-6f);
  EXPECT_NEAR(right.x, 1.0f, 1e-6f);
  EXPECT_NEAR(left.z, 0.0f, 1e-6f);
  EXPECT_NEAR(right.z, 0.0f, 1e-6f);
}

TEST(SingleFisheyePlaneTest, RebuildsQueriesAndMargin) {
  Plane plane(LensSetup(), 6.2831855f);
  ASSERT_TRUE(plane.SetupDynamicSingleFisheyePlane());
  plane.FillLensParams();
  EXPECT_EQ(plane.VSParam()[20].x, 1.0f);
  // The field of view, picture height and radius that TwoLensModel gives each lens.
  EXPECT_FLOAT_EQ(plane.VSParam()[5].y, 200.0f);
  EXPECT_FLOAT_EQ(plane.VSParam()[5].w, 2880.0f);
  EXPECT_FLOAT_EQ(plane.VSParam()[6].w, 1400.0f);
  // One rebuild is enough here, unlike the sphere's two, as the plane takes neither view nor
  // camera to compare.
  plane.UpdateWithSource(nullptr, {0, 0.0}, false);  // first sync: changed
  EXPECT_EQ(plane.RebuildCount(), 1);
  for (const glm::mat3& r : plane.VertexRotations()) ASSERT_EQ(r, glm::mat3(1.0f));
  plane.UpdateWithSource(nullptr, {1, 0.0}, true);  // no source, no change: no rebuild
  EXPECT_EQ(plane.RebuildCount(), 1);

  // Per vertex: inside 100 + 5 degrees of the lens axis queried (rotation B), beyond it the
  // frame-centre rotation A.
  ScriptedVertexStabilization source;
  // A and B turn about different axes, so a vertex's matrix tells which of the two paths it took.
  const glm::quat a = glm::angleAxis(0.1f, glm::normalize(glm::vec3(1, 2, 0)));
  const glm::quat b = glm::angleAxis(0.4f, glm::vec3(0, 0, 1));
  source.stabilization = a;
  source.rotationAt = [&](double) { return b; };
  source.sweepMs = 8.0;
  plane.UpdateWithSource(&source, {2, 0.0}, true);
  EXPECT_EQ(plane.RebuildCount(), 2);
  // A sweep is set, yet there is no sampling query as on the sphere; the only query is the one for
  // the vertices.
  ASSERT_EQ(source.queries.size(), 1u);
  EXPECT_TRUE(std::is_sorted(source.queries[0].begin(), source.queries[0].end()));
  const glm::quat qL = QuatFromRotationMatrix(plane.LensMatrix());
  const glm::mat3 ma(RotationMatrixOf(a)), mb(RotationMatrixOf(b));
  size_t queried = 0, near104 = 0, near106 = 0;
  for (size_t i = 0; i < plane.VertexDirections().size(); ++i) {
    // Repeats the object's choice: undo the frame-centre rotation A, go to lens space, and measure
    // the angle from the lens axis z. The choice rests on A even for vertices that then receive B.
    const glm::vec3 e = qL * (glm::inverse(a) * plane.VertexDirections()[i]);
    // Clamped because rounding can push the cosine just past 1, where acos returns NaN.
    const float deg = glm::degrees(std::acos(std::max(-1.0f, std::min(1.0f, e.z / glm::length(e)))));
    const glm::mat3& r = plane.VertexRotations()[i];
    // The limit is 200 / 2 + 5 = 105 degrees. Vertices between 104.9 and 105.1 are left unchecked,
    // since rounding may put them on either side.
    if (deg < 104.9f) {
      EXPECT_EQ(r, mb) << deg;
      queried++;
      near104 += deg > 103.5f;
    } else if (deg > 105.1f) {
      EXPECT_EQ(r, ma) << deg;
      near106 += deg < 106.5f;
    }
  }
  EXPECT_EQ(queried > 0, true);
  // Both counters must be non-zero, or the margin could be several degrees off without any vertex
  // showing it.
  EXPECT_GT(near104, 0u);
  EXPECT_GT(near106, 0u);

  for (int delta : {-1, 1}) {
    source.countDelta = delta;
    const auto before = plane.VertexRotations();
    // The identity differs from B, so a queried vertex that took an answer from the wrong-sized
    // list would no longer equal mb.
    source.rotationAt = [&](double) { return glm::quat(1, 0, 0, 0); };
    LogCapture capture;
    plane.UpdateWithSource(&source, {3, 0.0}, true);
    const std::string log = capture.Stop();
    const size_t n = source.queries.back().size();
    // With delta -1 the unsigned sum wraps round to n - 1, so the expression serves both cases.
    EXPECT_NE(log.find("failed get quat list from stabilizer, expect: " + std::to_string(n) +
                       ", got: " + std::to_string(n + delta)),
              std::string::npos)
        << log;
    // The vertices outside the lens took the centre rotation before the check; the queried
    // ones keep their previous rotation.
    for (size_t i = 0; i < before.size(); ++i) {
      if (before[i] == mb) {
        EXPECT_EQ(plane.VertexRotations()[i], mb);
      }
    }
  }
}

// The render size keeps the viewport width and derives the height from the camera aspect: 1920 /
// (4/3) = 1440, even if taller than the viewport. The fitted size is the largest 16:9 area inside
// the viewport: 1440 wide gives 810 high, while 3000 x 1000 is bound by its height and gives
// 1777.8, rounded to 1778.
TEST(PovObjectsTest, SizingTable) {
  const struct {
    float w, h, aspect;
    PovSizes expected;
  } rows[] = {
      {1920, 1080, 4.0f / 3.0f, {1920, 1440, 1920, 1080}},
      {1440, 1080, 4.0f / 3.0f, {1440, 1080, 1440, 810}},
      {3000, 1000, 4.0f / 3.0f, {3000, 2250, 1778, 1000}},
  };
  for (const auto& r : rows) {
    const PovSizes s = ComputePovSizes(r.w, r.h, r.aspect);
    EXPECT_EQ(s.renderWidth, r.expected.renderWidth) << r.w;
    EXPECT_EQ(s.renderHeight, r.expected.renderHeight) << r.w;
    EXPECT_EQ(s.fittedWidth, r.expected.fittedWidth) << r.w;
    EXPECT_EQ(s.fittedHeight, r.expected.fittedHeight) << r.w;
  }
}

// The map holds pixel positions in the pass; the texels hold them divided by its width and height,
// ready as texture coordinates. Each texel has four floats, of which the last two stay zero.
TEST(PovObjectsTest, CompressMapTexels) {
  std::vector<float> texels;
  ASSERT_TRUE(BuildPovCompressTexels(1920, 1440, &texels));
  ASSERT_EQ(texels.size(), 160u * 90u * 4u);
  cv::Mat map(90, 160, CV_32FC2);
  ASSERT_EQ(lumo::isp::GetPOVCompressMap(1920, 1440, map).code, lumo::kErrOk);
  for (int r = 0; r < 90; r += 7) {
    for (int c = 0; c < 160; c += 9) {
      const float* t = texels.data() + (r * 160 + c) * 4;
      EXPECT_FLOAT_EQ(t[0], map.at<cv::Vec2f>(r, c)[0] / 1920.0f);
      EXPECT_FLOAT_EQ(t[1], map.at<cv::Vec2f>(r, c)[1] / 1440.0f);
      EXPECT_EQ(t[2], 0.0f);
      EXPECT_EQ(t[3], 0.0f);
    }
  }
  // A zero width must be refused, as the coordinates are divided by it.
  EXPECT_FALSE(BuildPovCompressTexels(0, 1440, &texels));
}

}  // namespace
}  // namespace zelrender
