// Drag rotation of the flat view: full and half drags, a restarted drag, moves without a start,
// pan end reports (or not, without a subscriber), the active flag, and degenerate rectangles.
#include <gtest/gtest.h>

#include <cmath>
#include <glm/gtc/matrix_transform.hpp>
#include <vector>

#include "RenderModel/SphereRotateController.h"

using namespace zelrender;
using Oryol::InputEvent;

namespace {

// Keeps the rotation in memory and counts writes, so a test can tell no write at all from a write
// of the same matrix.
struct Model : SphereRotationModel {
  glm::mat4 GetSphereRotation() override { return rotation; }
  void SetSphereRotation(const glm::mat4& r) override {
    rotation = r;
    sets++;
  }
  glm::mat4 rotation{1.0f};
  int sets = 0;
};

// Only PanBegin carries a start position. Later events leave it at its default, so a correct drag
// result depends on what the controller kept from the begin.
InputEvent Pan(int32_t type, float x, float y) {
  InputEvent e;
  e.Type = type;
  e.TouchPosition[0].x = x;
  e.TouchPosition[0].y = y;
  if (type == InputEvent::PanBegin) e.TouchStartPosition[0] = e.TouchPosition[0];
  return e;
}

// glm matrices are indexed by column first, so a failure prints column, then row.
void ExpectNear(const glm::mat4& a, const glm::mat4& b, float eps) {
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(a[c][r], b[c][r], eps) << c << "," << r;
  }
}

// A tilt about y and z together does not commute with the drags about x or y below, so a product
// taken in the wrong order fails. glm::rotate normalises the axis.
glm::mat4 Start() { return glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(0, 1, 1)); }

}  // namespace

TEST(SphereRotateController, Drags) {
  struct Case {
    const char* name;
    glm::vec2 from, to;
    glm::mat4 expected;  // applied before the start rotation
  };
  // The whole width stands for a full turn about y and the whole height for half a turn about x,
  // both negative for a positive offset. Moving 100 to 300 is 200 of 400 pixels, so -180 degrees;
  // 300 to 200 is -100 of 400, so +90; 50 to 250 is all 200 pixels of height, so -180 about x.
  const float pi = 3.1415927f;
  // Rectangle (100, 50, 400, 200).
  const Case cases[] = {
      {"full width: a whole turn back to the start", {100, 150}, {500, 150}, glm::mat4(1.0f)},
      {"half width: -180 about y", {100, 150}, {300, 150},
       glm::rotate(glm::mat4(1.0f), -pi, glm::vec3(0, 1, 0))},
      {"full height: -180 about x", {300, 50}, {300, 250},
       glm::rotate(glm::mat4(1.0f), -pi, glm::vec3(1, 0, 0))},
      {"quarter width back: +90 about y", {300, 150}, {200, 150},
       glm::rotate(glm::mat4(1.0f), pi / 2, glm::vec3(0, 1, 0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model model;
    model.rotation = Start();
    SphereRotateController controller(&model);
    controller.updateInteractionArea(glm::vec4(100, 50, 400, 200));
    controller.OnInputEvent(Pan(InputEvent::PanBegin, c.from.x, c.from.y));
    // Intermediate moves do not matter: each applies the whole offset to the start.
    controller.OnInputEvent(Pan(InputEvent::PanMove, 480, 70));
    controller.OnInputEvent(Pan(InputEvent::PanMove, c.to.x, c.to.y));
    // The drag is the left factor, so it turns about the fixed x and y axes and not about the axes
    // of the starting orientation. The tolerance absorbs single-precision error.
    ExpectNear(model.rotation, c.expected * Start(), 1e-5f);
  }
}

TEST(SphereRotateController, PanEndReportsAndInactiveIgnores) {
  Model model;
  SphereRotateController controller(&model);
  controller.updateInteractionArea(glm::vec4(0, 0, 100, 100));
  std::vector<SphereRotateEvent> reports;
  controller.SubscribeUserEvents([&](const SphereRotateEvent& e) { reports.push_back(e); });

  // Moves without a start change nothing; a pan end without a start still reports.
  controller.OnInputEvent(Pan(InputEvent::PanMove, 50, 50));
  EXPECT_EQ(model.sets, 0);
  controller.OnInputEvent(Pan(InputEvent::PanEnd, 50, 50));
  // A fatal check, because the next lines index the report.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].type, 14);
  EXPECT_EQ(reports[0].rotation, glm::mat4(1.0f));

  // A drag, ended: the report carries the model's rotation; later moves are ignored.
  controller.OnInputEvent(Pan(InputEvent::PanBegin, 0, 0));
  // A quarter of the width turns the model by 90 degrees, so the comparison below cannot pass with
  // a stale identity matrix.
  controller.OnInputEvent(Pan(InputEvent::PanMove, 25, 0));
  controller.OnInputEvent(Pan(InputEvent::PanEnd, 25, 0));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].rotation, model.rotation);
  const int sets = model.sets;
  controller.OnInputEvent(Pan(InputEvent::PanMove, 90, 90));
  EXPECT_EQ(model.sets, sets);

  // A second start restarts from the current rotation.
  const glm::mat4 before = model.rotation;
  controller.OnInputEvent(Pan(InputEvent::PanBegin, 10, 10));
  controller.OnInputEvent(Pan(InputEvent::PanBegin, 20, 20));
  // The move ends on the second start, so the offset is zero. Measured from the first start it
  // would be 10 pixels each way, turning 36 degrees about y and 18 about x.
  controller.OnInputEvent(Pan(InputEvent::PanMove, 20, 20));
  ExpectNear(model.rotation, before, 1e-6f);

  // Inactive: nothing at all.
  controller.DeActivate();
  EXPECT_FALSE(controller.IsActivated());
  // An active controller reports a pan end even without a drag, as shown above, so silence here
  // comes from the flag alone.
  controller.OnInputEvent(Pan(InputEvent::PanEnd, 0, 0));
  EXPECT_EQ(reports.size(), 2u);
  controller.Activate();
  controller.OnInputEvent(Pan(InputEvent::Fling, 0, 0));  // other types are ignored
  EXPECT_EQ(reports.size(), 2u);
}

TEST(SphereRotateController, NoSubscriberOnlyEndsTheDrag) {
  Model model;
  SphereRotateController controller(&model);
  controller.updateInteractionArea(glm::vec4(0, 0, 100, 100));
  controller.OnInputEvent(Pan(InputEvent::PanBegin, 0, 0));
  controller.OnInputEvent(Pan(InputEvent::PanEnd, 0, 0));
  // Half the width would be a visible turn if the end had left the drag running.
  controller.OnInputEvent(Pan(InputEvent::PanMove, 50, 0));
  EXPECT_EQ(model.sets, 0);
}

TEST(SphereRotateController, DegenerateRectangleChangesNothing) {
  // Both sides zero, then only the width, then only the height: one usable side is not enough for
  // a drag.
  const glm::vec4 rects[] = {{0, 0, 0, 0}, {10, 10, 0, 100}, {10, 10, 100, 0}};
  for (const glm::vec4& rect : rects) {
    Model model;
    model.rotation = Start();
    SphereRotateController controller(&model);
    controller.updateInteractionArea(rect);
    std::vector<SphereRotateEvent> reports;
    controller.SubscribeUserEvents([&](const SphereRotateEvent& e) { reports.push_back(e); });
    controller.OnInputEvent(Pan(InputEvent::PanBegin, 10, 10));
    // The offset is 50 pixels on both axes, so dividing by a zero side would give an infinite
    // angle and spoil the matrix.
    controller.OnInputEvent(Pan(InputEvent::PanMove, 60, 60));
    controller.OnInputEvent(Pan(InputEvent::PanEnd, 60, 60));
    EXPECT_EQ(model.sets, 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rotation, Start());
  }
}
