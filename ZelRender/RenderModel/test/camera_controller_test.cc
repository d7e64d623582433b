// The sphere camera controller on a replaced clock: presets, wheel zoom, drag, fling, pinch with
// spring-back, animated mode switches, and the animator with its interpolators.
#include "RenderModel/CameraController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Log.h"
#include "Core/Memory.h"
#include "test_clock.h"

namespace zelrender {
namespace {

constexpr float kDeg = 0.017453292f;

// Collects formatted log lines so that a test can compare their exact text. The mutex covers log
// calls from other threads, and a line longer than 511 characters is cut.
class LineCatcher : public Oryol::Logger {
 public:
  void VPrint(int, const char* fmt, va_list args) override {
    char buf[512];
    vsnprintf(buf, sizeof(buf), fmt, args);
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(buf);
  }
  // Hands over the lines and leaves the list empty, so a call whose result is dropped serves to
  // discard earlier output.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    out.swap(lines);
    return out;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// The function-local static registers the logger once per process; one registration per test would
// record a line several times.
LineCatcher* Catcher() {
  static LineCatcher* catcher = [] {
    auto* c = Oryol::Memory::New<LineCatcher>();
    Oryol::Log::AddLogger(Oryol::Ptr<Oryol::Logger>(c));
    return c;
  }();
  return catcher;
}

// Sets the type only. That is enough for the events that carry no data here: a press (5, 11), the
// start of a pinch (16) and its end (18, 19).
Oryol::InputEvent Event(int32_t type) {
  Oryol::InputEvent e;
  e.Type = type;
  return e;
}

// A positive amount zooms in, a negative one zooms out.
Oryol::InputEvent Scroll(float amount) {
  Oryol::InputEvent e = Event(7);
  e.Scroll.y = amount;
  return e;
}

// The movement since the last event, in pixels; the controller turns it into an angle with its
// vertical velocity factor.
Oryol::InputEvent Drag(float dx, float dy) {
  Oryol::InputEvent e = Event(13);
  e.TouchMovement[0].x = dx;
  e.TouchMovement[0].y = dy;
  return e;
}

Oryol::InputEvent Fling(float x, float y, float vx, float vy) {
  Oryol::InputEvent e = Event(20);
  e.FlingEndPosition[0] = {x, y};
  e.Velocity = {vx, vy};
  return e;
}

// Touch points 100 px apart at the start, `ratio` × 100 px now.
Oryol::InputEvent PinchMove(float ratio) {
  Oryol::InputEvent e = Event(17);
  // The first finger stays at the origin, so the distance between the points is just the second
  // one's x: a ratio of 0.5 puts it at 50, fingers closing.
  e.TouchStartPosition[0] = {0, 0};
  e.TouchStartPosition[1] = {100, 0};
  e.TouchPosition[0] = {0, 0};
  e.TouchPosition[1] = {100 * ratio, 0};
  return e;
}

// Time moves only when a test moves the clock. Each test starts at 5 s with no log lines left over
// from the one before.
class CameraControllerTest : public testing::Test {
 protected:
  void SetUp() override {
    test::SetClockUs(5000000);
    Catcher()->Take();
  }
};

TEST_F(CameraControllerTest, PresetsAndGeneralConstructor) {
  struct Row {
    SphereViewMode mode;
    float fov, distance, fovMin, fovMax, distMin, distMax;
    SphereViewMode::Type type;
  };
  const Row rows[] = {
      {SphereViewMode::Fisheye(true), 1.3089969f, 0.6f, 0.87266463f, 2.4434609f, 0.01f, 1.8f,
       SphereViewMode::Type::Fisheye},
      {SphereViewMode::Perspective(true), 1.5707964f, 0.0f, 0.87266463f, 2.4434609f, 0.0f, 0.0f,
       SphereViewMode::Type::Perspective},
      {SphereViewMode::MagicBall(false), 1.3089969f, 1.8f, 0.87266463f, 2.4434609f, 0.01f, 1.8f,
       SphereViewMode::Type::MagicBall},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.type));
    EXPECT_FLOAT_EQ(r.mode.fov, r.fov);
    EXPECT_FLOAT_EQ(r.mode.transform.distance, r.distance);
    EXPECT_EQ(r.mode.transform.yaw, 0.0f);
    EXPECT_EQ(r.mode.transform.pitch, 0.0f);
    EXPECT_EQ(r.mode.transform.roll, 0.0f);
    EXPECT_FLOAT_EQ(r.mode.fovMin, r.fovMin);
    EXPECT_FLOAT_EQ(r.mode.fovMax, r.fovMax);
    EXPECT_FLOAT_EQ(r.mode.distanceMin, r.distMin);
    EXPECT_FLOAT_EQ(r.mode.distanceMax, r.distMax);
    // The presets leave yaw and pitch unbounded; the drag test needs a custom mode to see a clamp.
    EXPECT_EQ(r.mode.yawMin, -FLT_MAX);
    EXPECT_EQ(r.mode.yawMax, FLT_MAX);
    EXPECT_EQ(r.mode.pitchMin, -FLT_MAX);
    EXPECT_EQ(r.mode.pitchMax, FLT_MAX);
    EXPECT_EQ(r.mode.type, r.type);
  }
  EXPECT_TRUE(SphereViewMode::Fisheye(true).animated);
  EXPECT_FALSE(SphereViewMode::MagicBall(false).animated);

  // The order is pitch, fov, distance, then their minima, then their maxima, then the animated
  // flag. Nearly all the values differ, so two swapped arguments would show up below.
  SphereViewMode custom(0.1f, 1.0f, 0.5f, -0.2f, 0.9f, 0.3f, 0.2f, 1.1f, 0.7f, true);
  EXPECT_EQ(custom.type, SphereViewMode::Type::Custom);
  EXPECT_EQ(custom.transform.pitch, 0.1f);
  EXPECT_EQ(custom.fov, 1.0f);
  EXPECT_EQ(custom.transform.distance, 0.5f);
  EXPECT_EQ(custom.pitchMin, -0.2f);
  EXPECT_EQ(custom.fovMin, 0.9f);
  EXPECT_EQ(custom.distanceMin, 0.3f);
  EXPECT_EQ(custom.pitchMax, 0.2f);
  EXPECT_EQ(custom.fovMax, 1.1f);
  EXPECT_EQ(custom.distanceMax, 0.7f);
  custom.SetType(SphereViewMode::Type::TinyPlanet);
  EXPECT_EQ(custom.type, SphereViewMode::Type::TinyPlanet);

  // The constructor applies its mode at once, without an animation.
  CameraController c(SphereViewMode::Fisheye(false));
  EXPECT_TRUE(c.IsActivated());
  EXPECT_FLOAT_EQ(c.GetFov(), 1.3089969f);
  EXPECT_FLOAT_EQ(c.GetDistance(), 0.6f);
  EXPECT_FALSE(c.IsViewAnimating());
  EXPECT_FALSE(c.IsZoomAnimating());
}

// The expected factors agree with fov + 2 asin(distance * sin(fov / 2)), the angle of the sphere
// in view, divided by about 1397.4. Perspective: 1.5708 / 1397.4 = 0.0011241. Fisheye: 75 + 2 *
// 21.42 = 117.8 degrees, or 2.057 rad, gives 0.0014719. For MagicBall the asin argument is 1.8 *
// 0.609 = 1.096, above 1.
TEST_F(CameraControllerTest, VerticalVelocityFactor) {
  const struct {
    SphereViewMode mode;
    float factor;
  } rows[] = {{SphereViewMode::Fisheye(false), 0.0014719f},
              {SphereViewMode::MagicBall(false), 0.0022481f},  // asin out of range: angle pi
              {SphereViewMode::Perspective(false), 0.0011241f}};
  for (const auto& r : rows) {
    CameraController c(r.mode);
    EXPECT_NEAR(c.GetVerticalVelocityFactor(), r.factor, 5e-7) << static_cast<int>(r.mode.type);
  }
}

TEST_F(CameraControllerTest, WheelZoom) {
  {
    CameraController c(SphereViewMode::Fisheye(false));
    c.OnInputEvent(Scroll(1.0f));
    // One wheel unit moves the fov by 0.1 rad, 5.73 degrees. The distance then follows from where
    // the new fov lies in its range: (69.27 - 50) / 90 = 0.2141, and 0.01 + 0.2141 * 1.79 =
    // 0.3933. The distance before the event does not enter into it.
    EXPECT_NEAR(c.GetFov() / kDeg, 69.27f, 0.01f);
    EXPECT_NEAR(c.GetDistance(), 0.3933f, 1e-4f);
  }
  {
    CameraController c(SphereViewMode::Fisheye(false));
    c.OnInputEvent(Scroll(-1.0f));
    EXPECT_NEAR(c.GetFov() / kDeg, 80.73f, 0.01f);
    // The same mapping the other way: (80.73 - 50) / 90 = 0.3414, and 0.01 + 0.3414 * 1.79 =
    // 0.6212.
    EXPECT_NEAR(c.GetDistance(), 0.6212f, 1e-4f);
  }
  {
    // No distance range: only the fov moves, within 50..140 degrees.
    CameraController c(SphereViewMode::Perspective(false));
    // Thirty steps of 0.1 rad are more than the whole range of 1.57 rad, so both loops end on a
    // limit.
    for (int i = 0; i < 30; ++i) c.OnInputEvent(Scroll(-1.0f));
    EXPECT_FLOAT_EQ(c.GetFov(), 2.4434609f);
    EXPECT_EQ(c.GetDistance(), 0.0f);
    for (int i = 0; i < 30; ++i) c.OnInputEvent(Scroll(1.0f));
    EXPECT_FLOAT_EQ(c.GetFov(), 0.87266463f);
    EXPECT_EQ(c.GetDistance(), 0.0f);
  }
  {
    // Empty fov range: each event adds a fifth of the distance range, either way.
    SphereViewMode m(0, 1.0f, 0.0f, -1, 1.0f, 0.0f, 1, 1.0f, 1.0f, false);
    CameraController c(m);
    // Five steps fill the range from 0 to 1; the sixth is clamped at the maximum.
    const float expected[] = {0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 1.0f};
    for (int i = 0; i < 6; ++i) {
      c.OnInputEvent(Scroll(i % 2 == 0 ? 1.0f : -1.0f));
      EXPECT_NEAR(c.GetDistance(), expected[i], 1e-5f) << i;
      EXPECT_EQ(c.GetFov(), 1.0f);
    }
  }
}

TEST_F(CameraControllerTest, DragClampsAndDeactivationIgnores) {
  // Fisheye's fov and distance with pitch limited to -0.5..0.5, so the factor is about 0.00147: 50
  // px give 0.074 and stay inside, 10000 px would give 14.7 and are clamped.
  SphereViewMode m(0, 1.3089969f, 0.6f, -0.5f, 0.87f, 0.01f, 0.5f, 2.44f, 1.8f, false);
  CameraController c(m);
  const float k = c.GetVerticalVelocityFactor();
  c.OnInputEvent(Drag(100, 50));
  EXPECT_FLOAT_EQ(c.GetYaw(), 100 * k);
  EXPECT_FLOAT_EQ(c.GetPitch(), 50 * k);
  c.OnInputEvent(Drag(0, 10000));
  EXPECT_EQ(c.GetPitch(), 0.5f);
  c.OnInputEvent(Drag(0, -100000));
  EXPECT_EQ(c.GetPitch(), -0.5f);

  c.DeActivate();
  EXPECT_FALSE(c.IsActivated());
  const float yaw = c.GetYaw();
  c.OnInputEvent(Drag(100, 0));
  // Ignored like the drag above, although only the yaw is checked.
  c.OnInputEvent(Scroll(1));
  EXPECT_EQ(c.GetYaw(), yaw);
  c.Activate();
  c.OnInputEvent(Drag(100, 0));
  EXPECT_NE(c.GetYaw(), yaw);
}

// Only the axis with the larger speed survives, limited to 4000 either way. The second row is a
// tie, -200 against 200, and there the vertical axis wins.
TEST_F(CameraControllerTest, FlingKeepsDominantAxisClampsAndLogs) {
  const struct {
    float vx, vy, cvx, cvy;
    const char* line;
  } rows[] = {
      {5000, -300, 4000, 0,
       "fling: position: 10.00, 20.00, vx: 5000.00, vy: -300.00, clamped vx: 4000.00, "
       "clamped vy: 0.00\n"},
      {-200, 200, 0, 200,
       "fling: position: 10.00, 20.00, vx: -200.00, vy: 200.00, clamped vx: 0.00, "
       "clamped vy: 200.00\n"},
      {100, -9000, 0, -4000,
       "fling: position: 10.00, 20.00, vx: 100.00, vy: -9000.00, clamped vx: 0.00, "
       "clamped vy: -4000.00\n"},
  };
  for (const auto& r : rows) {
    CameraController c(SphereViewMode::Fisheye(false));
    // Drops whatever the constructor may have logged, so that exactly one line, the fling's, is
    // left to compare.
    Catcher()->Take();
    c.OnInputEvent(Fling(10, 20, r.vx, r.vy));
    ASSERT_TRUE(c.IsFlinging());
    const Oryol::Scroller& s = c.GetScroller();
    EXPECT_EQ(s.GetStartX(), 10.0f);
    EXPECT_EQ(s.GetStartY(), 20.0f);
    // The scroller runs along the clamped velocity only.
    EXPECT_EQ(r.cvx == 0, s.GetFinalX() == 10.0f);
    // Compares two truths: the scroller ends where it started exactly when this axis lost its
    // velocity.
    EXPECT_EQ(r.cvy == 0, s.GetFinalY() == 20.0f);
    if (r.cvx != 0) {
      EXPECT_EQ(r.cvx > 0, s.GetFinalX() > 10.0f);
    }
    if (r.cvy != 0) {
      EXPECT_EQ(r.cvy > 0, s.GetFinalY() > 20.0f);
    }
    const auto lines = Catcher()->Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], r.line);
  }
  // The bigger clamped velocity runs farther.
  CameraController a(SphereViewMode::Fisheye(false)), b(SphereViewMode::Fisheye(false));
  a.OnInputEvent(Fling(0, 0, 4000, 0));
  b.OnInputEvent(Fling(0, 0, 9000, 0));
  // 9000 is clamped to 4000, so both flings end at the same point.
  EXPECT_EQ(a.GetScroller().GetFinalX(), b.GetScroller().GetFinalX());
}

TEST_F(CameraControllerTest, FlingFramesMoveByScrollerOffsets) {
  CameraController c(SphereViewMode::Fisheye(false));
  c.OnInputEvent(Fling(100, 100, 2000, 0));
  const float k = c.GetVerticalVelocityFactor();
  // Starts at the fling's own position, since the camera moves by the scroller's change from frame
  // to frame, not by its absolute position.
  float prevX = 100.0f;
  float yaw = c.GetYaw();
  for (int frame = 0; frame < 5; ++frame) {
    test::AdvanceClockUs(16667);
    c.OnFrame();
    const float cx = c.GetScroller().GetCurrentX();
    EXPECT_GT(cx, prevX) << frame;
    // The factor read once before the loop holds for every frame, because a fling changes neither
    // fov nor distance.
    EXPECT_NEAR(c.GetYaw() - yaw, (cx - prevX) * k, 1e-5f) << frame;
    EXPECT_EQ(c.GetPitch(), 0.0f);
    prevX = cx;
    yaw = c.GetYaw();
  }
  // A press stops it at once; later frames move nothing.
  c.OnInputEvent(Event(5));
  EXPECT_FALSE(c.IsFlinging());
  test::AdvanceClockUs(16667);
  c.OnFrame();
  EXPECT_EQ(c.GetYaw(), yaw);

  // A press with no fling changes nothing.
  CameraController idle(SphereViewMode::Fisheye(false));
  idle.OnInputEvent(Event(11));
  EXPECT_EQ(idle.GetYaw(), 0.0f);
  EXPECT_FLOAT_EQ(idle.GetFov(), 1.3089969f);
}

TEST_F(CameraControllerTest, FlingRunsOutAndStops) {
  CameraController c(SphereViewMode::Fisheye(false));
  c.OnInputEvent(Fling(0, 0, 0, 500));
  const int64_t duration = c.GetScroller().GetDuration();
  ASSERT_GT(duration, 0);
  // Goes past the end in one jump: the next frame must still apply the whole remaining way.
  test::AdvanceClockUs(duration + 1000);
  c.OnFrame();
  const float pitch = c.GetPitch();
  // The fling began at y = 0, so the final y times the factor is the entire travel. Fisheye has no
  // pitch limit that could cut it short.
  EXPECT_NEAR(pitch, c.GetScroller().GetFinalY() * c.GetVerticalVelocityFactor(), 1e-4f);
  // A further frame finds the scroller finished, ends the fling and moves nothing.
  c.OnFrame();
  EXPECT_FALSE(c.IsFlinging());
  EXPECT_EQ(c.GetPitch(), pitch);
}

TEST_F(CameraControllerTest, PinchOvershootsAndSpringsBack) {
  CameraController c(SphereViewMode::Fisheye(false));
  const float fovMax = 2.4434609f, fovMin = 0.87266463f;
  c.OnInputEvent(PinchMove(0.5f));  // no pinch begun: ignored
  EXPECT_FLOAT_EQ(c.GetFov(), 1.3089969f);

  c.OnInputEvent(Event(16));
  EXPECT_TRUE(c.IsPinching());
  // Fingers closing: zoom out up to 1.05 x the maxima.
  c.OnInputEvent(PinchMove(std::exp(-6.0f)));
  EXPECT_FLOAT_EQ(c.GetFov(), 1.05f * fovMax);
  EXPECT_FLOAT_EQ(c.GetDistance(), 1.05f * 1.8f);
  // A small step: s = ln(r) / 6 scaled by 1.05 max / 0.4 min.
  const float r = 1.01f;
  // Measured from the camera at the start of the pinch, not from the overshoot just reached: s =
  // 0.00995 / 6 = 0.001658 takes about 0.0122 off the initial fov. The distance would fall by
  // 0.78, more than its 0.6, and stops at 0.4 x the minimum.
  c.OnInputEvent(PinchMove(r));
  const float s = std::log(r) / 6.0f;
  EXPECT_NEAR(c.GetFov(), 1.3089969f - s * (1.05f * fovMax) / (0.4f * fovMin), 1e-5f);
  EXPECT_FLOAT_EQ(c.GetDistance(), 0.4f * 0.01f);  // 472.5 per unit of s
  // Back to the overshoot, so that lifting the fingers leaves something to spring back from.
  c.OnInputEvent(PinchMove(std::exp(-6.0f)));
  c.OnInputEvent(Event(18));
  EXPECT_FALSE(c.IsPinching());
  ASSERT_TRUE(c.IsZoomAnimating());

  // Input is ignored during the spring-back.
  const float startFov = 1.05f * fovMax, startDist = 1.05f * 1.8f;
  c.OnInputEvent(Scroll(1));
  c.OnInputEvent(Drag(100, 0));
  EXPECT_FLOAT_EQ(c.GetFov(), startFov);
  EXPECT_EQ(c.GetYaw(), 0.0f);

  const struct {
    int64_t atUs;
    // Eased as 1 - (1 - x)^2 over 300 ms: 75 ms is x = 0.25 and gives 0.4375, 150 ms gives 0.75.
    // The -1 marks a sample without a value check, there only to show that the animation still
    // runs at 299 ms.
    float eased;
  } samples[] = {{0, 0.0f}, {75000, 1 - 0.75f * 0.75f}, {150000, 0.75f}, {299000, -1}};
  const int64_t t0 = test::ClockUs();
  for (const auto& smp : samples) {
    test::SetClockUs(t0 + smp.atUs);
    c.OnFrame();
    if (smp.eased < 0) continue;
    EXPECT_NEAR(c.GetFov(), startFov + smp.eased * (fovMax - startFov), 1e-5f) << smp.atUs;
    EXPECT_NEAR(c.GetDistance(), startDist + smp.eased * (1.8f - startDist), 1e-5f) << smp.atUs;
  }
  EXPECT_TRUE(c.IsZoomAnimating());
  test::SetClockUs(t0 + 300000);
  c.OnFrame();
  EXPECT_FALSE(c.IsZoomAnimating());
  // The end values are exact, not merely near, so no rest of the overshoot remains.
  EXPECT_EQ(c.GetFov(), fovMax);
  EXPECT_EQ(c.GetDistance(), 1.8f);
  // Input counts again once the spring-back is over.
  c.OnInputEvent(Scroll(1));
  EXPECT_LT(c.GetFov(), fovMax);
}

TEST_F(CameraControllerTest, PinchInsideRangeStartsNothingAndEmptyRangeTakesLowerBound) {
  CameraController c(SphereViewMode::Fisheye(false));
  c.OnInputEvent(Event(16));
  // A tiny step: s = 0.000167 moves the distance by about 0.079 to 0.521 and the fov by 0.0012.
  // Both stay within the limits, so the end of the pinch has nothing to undo.
  c.OnInputEvent(PinchMove(1.001f));
  c.OnInputEvent(Event(19));
  EXPECT_FALSE(c.IsZoomAnimating());

  CameraController p(SphereViewMode::Perspective(false));
  p.OnInputEvent(Event(16));
  // With both distance limits 0, the scale of 1.05 max / 0.4 min would be 0 / 0. The distance must
  // take the lower bound and no NaN may reach the fov, which ends near 1.35, inside its range.
  p.OnInputEvent(PinchMove(1.2f));
  EXPECT_EQ(p.GetDistance(), 0.0f);
  EXPECT_FALSE(std::isnan(p.GetFov()));
  p.OnInputEvent(Event(18));
  EXPECT_FALSE(p.IsZoomAnimating());
}

// The expected easing, computed apart from the animator: 0 gives 0, 0.25 gives 0.1464, 0.5 gives
// 0.5 and 1 gives 1.
float Ease(float x) { return static_cast<float>(std::cos((x + 1) * M_PI) * 0.5 + 0.5); }

TEST_F(CameraControllerTest, AnimatedSwitchFollowsEasing) {
  CameraController c(SphereViewMode::Fisheye(false));
  c.SetRoll(0.3f);
  c.SetYaw(0.7f);
  SphereViewMode target = SphereViewMode::MagicBall(true);
  target.transform.yaw = 2.0f;
  target.transform.pitch = -0.4f;
  const int64_t t0 = test::ClockUs();
  c.SetViewMode(target, /*applyYaw=*/true);
  EXPECT_TRUE(c.IsViewAnimating());
  EXPECT_FLOAT_EQ(c.GetLimits().distanceMin, 0.01f);
  const float fromYaw = 0.7f, fromFov = 1.3089969f, fromDist = 0.6f;
  // A switch lasts one second. At 0.25 s the yaw is 0.7 + 0.1464 * 1.3 = 0.890. Both presets have
  // the same fov, so that one stays put.
  for (double at : {0.0, 0.25, 0.5, 1.0}) {
    test::SetClockUs(t0 + static_cast<int64_t>(at * 1e6));
    c.OnFrame();
    const float e = Ease(static_cast<float>(at));
    EXPECT_NEAR(c.GetYaw(), fromYaw + e * (2.0f - fromYaw), 1e-5f) << at;
    EXPECT_NEAR(c.GetPitch(), e * -0.4f, 1e-5f) << at;
    EXPECT_NEAR(c.GetDistance(), fromDist + e * (1.8f - fromDist), 1e-5f) << at;
    EXPECT_NEAR(c.GetFov(), fromFov + e * (1.3089969f - fromFov), 1e-5f) << at;
    // Roll is not part of a mode switch: the user's value stays through each frame.
    EXPECT_EQ(c.GetRoll(), 0.3f);
  }
  EXPECT_NEAR(Ease(0.25f), 0.1464466f, 1e-6f);
  EXPECT_FALSE(c.IsViewAnimating());
  EXPECT_EQ(c.GetYaw(), 2.0f);
}

TEST_F(CameraControllerTest, SwitchRestartsKeepsYawAndImmediateModes) {
  CameraController c(SphereViewMode::Fisheye(false));
  c.SetYaw(1.25f);
  const int64_t t0 = test::ClockUs();
  // Without applyYaw the target's yaw of 0 is ignored, and 1.25 must last through both switches.
  c.SetViewMode(SphereViewMode::MagicBall(true), /*applyYaw=*/false);
  test::SetClockUs(t0 + 500000);
  c.OnFrame();
  const float midDist = c.GetDistance();
  EXPECT_NEAR(midDist, 0.6f + 0.5f * 1.2f, 1e-5f);
  // Restart from the current camera with the full second.
  c.SetViewMode(SphereViewMode::Fisheye(true), false);
  test::SetClockUs(t0 + 1000000);
  c.OnFrame();
  EXPECT_TRUE(c.IsViewAnimating());
  // Half of the second run: 1.2 + 0.5 * (0.6 - 1.2) = 0.9. Had the first run's start time been
  // kept, the animation would be over by now.
  EXPECT_NEAR(c.GetDistance(), midDist + Ease(0.5f) * (0.6f - midDist), 1e-5f);
  test::SetClockUs(t0 + 1500000);
  c.OnFrame();
  EXPECT_FALSE(c.IsViewAnimating());
  EXPECT_FLOAT_EQ(c.GetDistance(), 0.6f);
  EXPECT_EQ(c.GetYaw(), 1.25f);

  SphereViewMode flat = SphereViewMode::Perspective(false);
  flat.transform.yaw = -1.0f;
  c.SetRoll(0.2f);
  // A mode that is not animated takes effect inside the call, without a frame; its yaw of -1
  // counts only in the second call, which applies yaw.
  c.SetViewMode(flat, false);
  EXPECT_FALSE(c.IsViewAnimating());
  EXPECT_EQ(c.GetYaw(), 1.25f);
  EXPECT_EQ(c.GetDistance(), 0.0f);
  EXPECT_FLOAT_EQ(c.GetFov(), 1.5707964f);
  EXPECT_EQ(c.GetRoll(), 0.2f);
  c.SetViewMode(flat, true);
  EXPECT_EQ(c.GetYaw(), -1.0f);
  EXPECT_EQ(c.GetLimits().distanceMax, 0.0f);
}

// A factor f gives 1 - (1 - x)^(2f): at x = 0.5, factor 1 gives 0.75 and factor 2 gives 0.9375.
TEST(InterpolatorTest, Formulas) {
  Oryol::DecelerateInterpolator one(1.0f), two(2.0f);
  Oryol::AccelerateDecelerateInterpolator ad;
  for (float x : {0.0f, 0.1f, 0.25f, 0.5f, 0.9f, 1.0f}) {
    EXPECT_FLOAT_EQ(one.GetInterpolation(x), 1 - (1 - x) * (1 - x)) << x;
    EXPECT_NEAR(two.GetInterpolation(x), 1 - std::pow(1 - x, 4.0f), 1e-6f) << x;
    EXPECT_NEAR(ad.GetInterpolation(x), std::cos((x + 1) * M_PI) * 0.5 + 0.5, 1e-6) << x;
  }
}

TEST(AnimatorTest, SegmentsAndShareInterpolators) {
  using V = std::tuple<float, float>;
  Oryol::Animator<V> a;
  EXPECT_EQ(a.GetDuration(), 300000);
  Oryol::Ptr<Oryol::TimeInterpolator> ease = Oryol::MakeDecelerateInterpolator(1.0f);
  a.From(V(0, 10));
  // A keyframe's interpolator shapes the segment that ends at it; null means linear. So t = 0.25
  // is halfway to (1, 20) and gives (0.5, 15), while t = 0.75 is eased to 0.75 of the second
  // segment and gives (2.5, 5).
  a.AddKeyframe(0.5f, V(1, 20), nullptr);
  a.AddKeyframe(1.0f, V(3, 0), ease);
  // One reference is the test's own, the other the animator's: the interpolator is shared, not
  // copied.
  EXPECT_EQ(ease->GetRefCount(), 2);
  const struct {
    float t, x, y;
  } rows[] = {{0.0f, 0, 10}, {0.25f, 0.5f, 15}, {0.5f, 1, 20}, {0.75f, 1 + 2 * 0.75f, 20 - 20 * 0.75f},
              {1.0f, 3, 0}};
  for (const auto& r : rows) {
    const V v = a.Evaluate(r.t);
    EXPECT_NEAR(std::get<0>(v), r.x, 1e-5f) << r.t;
    EXPECT_NEAR(std::get<1>(v), r.y, 1e-5f) << r.t;
  }
  test::SetClockUs(100);
  a.Start();
  EXPECT_TRUE(a.IsActive());
  // Started at 100, so 150100 is 150000 of 300000 us, one half. Later times are held at 1.
  EXPECT_FLOAT_EQ(a.Step(Oryol::TimePoint(150100)), 0.5f);
  EXPECT_FALSE(a.IsFinished());
  EXPECT_EQ(a.Step(Oryol::TimePoint(999999)), 1.0f);
  EXPECT_TRUE(a.IsFinished());
  // A new start value drops the old keyframes and stops the run, which also gives back the
  // animator's reference to the interpolator.
  a.From(V(0, 0));
  EXPECT_FALSE(a.IsRunning());
  EXPECT_EQ(ease->GetRefCount(), 1);
}

}  // namespace
}  // namespace zelrender
