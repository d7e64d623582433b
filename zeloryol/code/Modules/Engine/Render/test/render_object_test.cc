/*
 * Tests the life of render objects on an offscreen context: initialisation and label ownership,
 * initialisation on attach, the traversal rules of groups, the scene viewport, and destruction
 * after the Gfx or the whole context has gone. Probe objects stand in for real ones: each creates
 * a texture, so a test can ask whether that still exists, and appends its name to a trace when
 * drawn. Messages are checked by counting log lines, and fatal paths run in death tests.
 */
#include <gtest/gtest.h>

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <string>
#include <vector>

#include "Engine/Render/RenderObject.h"
#include "Engine/Render/RenderObjectGroup.h"
#include "render_test_util.h"

using namespace Oryol;
using render_test::Holds;
using render_test::Lines;
using render_test::RenderTest;

namespace {

// Creates one texture under its label and records its render steps in a shared trace.
class Probe : public RenderObject {
 public:
  // The two results are what InitRenderResource and OnRender will return, so a test can choose
  // which child fails. The trace is borrowed and may be null as long as OnRender is not called.
  Probe(const std::string& name, std::vector<std::string>* trace, int initResult = 0,
        int renderResult = 0)
      : RenderObject(name, glm::vec3(0, 1, 0)),
        trace(trace),
        initResult(initResult),
        renderResult(renderResult) {}
  int OnRender(Camera*) override {
    trace->push_back(Name());
    return renderResult;
  }
  // Stands for a dangling pointer used after the destructor ran.
  void PretendDestructed() { destructed_ = true; }

  std::vector<std::string>* trace;
  int initResult;
  int renderResult;
  int initRuns = 0;
  Id texture;

 protected:
  int InitRenderResource() override {
    initRuns++;
    TextureSetup ts = TextureSetup::RenderTarget2D(4, 4, PixelFormat::RGBA8, PixelFormat::None);
    // Created while Init has a label pushed, so the texture belongs to this probe's label.
    texture = gfx().CreateResource(ts);
    return initResult;
  }
};

// A group whose own resources fail: its children stay uninitialised.
class FailingGroup : public RenderObjectGroup {
 public:
  FailingGroup() : RenderObjectGroup("failing", glm::vec3(0, 1, 0)) {}

 protected:
  // Non-zero, so the group's Init returns before it reaches the children.
  int InitRenderResource() override { return 7; }
};

// A node that is not a render object, for checking that groups skip it and that the search for an
// ancestor passes through it.
std::shared_ptr<Object3D> Plain(const std::string& name) {
  return std::make_shared<Object3D>(name, glm::vec3(0, 1, 0));
}

class RenderObjectTest : public RenderTest {
 protected:
  std::shared_ptr<Probe> MakeProbe(const std::string& name, int initResult = 0,
                                   int renderResult = 0) {
    return std::make_shared<Probe>(name, &trace, initResult, renderResult);
  }
  std::vector<std::string> trace;
};

TEST_F(RenderObjectTest, InitRunsOncePerContextUnderItsOwnLabel) {
  auto probe = MakeProbe("p", 3);
  EXPECT_EQ(probe->Init(ctx.get()), 3);
  EXPECT_TRUE(probe->IsInited());
  EXPECT_EQ(probe->GetAppContext(), ctx.get());
  EXPECT_TRUE(probe->GetResourceLabel().IsValid());
  // The same context again: the stored 3 comes back and initRuns stays at 1.
  EXPECT_EQ(probe->Init(ctx.get()), 3);
  EXPECT_EQ(probe->initRuns, 1);
  ASSERT_TRUE(Holds(gfx(), probe->texture));

  // The label holds what InitRenderResource made: destroying the object frees it.
  const Id texture = probe->texture;
  probe.reset();
  EXPECT_FALSE(Holds(gfx(), texture));
  EXPECT_EQ(Lines().Count("destruct after gfx discarded"), 0);
}

TEST_F(RenderObjectTest, SecondContextInitialisesAgainAndKeepsTheFirstLabel) {
  auto other = render_test::OffscreenContext();
  auto probe = MakeProbe("p");
  probe->Init(ctx.get());
  const Id first = probe->texture;
  const ResourceLabel firstLabel = probe->GetResourceLabel();
  probe->Init(other.get());
  EXPECT_EQ(probe->initRuns, 2);
  EXPECT_EQ(probe->GetAppContext(), other.get());
  EXPECT_TRUE(Holds(gfx(), first));
  probe.reset();
  EXPECT_TRUE(Holds(gfx(), first));  // only the label of the current context goes
  // The probe let go of this label when it was initialised for the other context, so the test
  // frees the texture itself.
  gfx().DestroyResources(firstLabel);
  render_test::DiscardContext(*other);
}

TEST_F(RenderObjectTest, AttachingBelowAnInitialisedObjectInitialises) {
  auto scene = std::make_shared<Scene>("scene", glm::vec3(0, 1, 0));
  scene->Init(ctx.get());

  auto direct = MakeProbe("direct");
  // The scene is initialised already, so attaching is enough to initialise the child.
  scene->AddChild(direct);
  EXPECT_TRUE(direct->IsInited());
  EXPECT_EQ(direct->GetAppContext(), ctx.get());
  EXPECT_EQ(Lines().Count("RenderObject(direct) OnObjectAdded: Init\n", Log::Level::Info), 1);

  // Through a plain node and an uninitialised group, up to the scene.
  auto plain = Plain("plain");
  scene->AddChild(plain);
  auto group = std::make_shared<RenderObjectGroup>("group", glm::vec3(0, 1, 0));
  plain->AddChild(group);
  EXPECT_TRUE(group->IsInited());
  auto deep = MakeProbe("deep");
  auto loose = std::make_shared<RenderObjectGroup>("loose", glm::vec3(0, 1, 0));
  loose->AddChild(deep);
  EXPECT_FALSE(deep->IsInited());
  // Until now loose had no initialised ancestor, so deep stayed idle. Attaching loose finds group,
  // and the virtual Init then carries on down to deep.
  group->AddChild(loose);
  EXPECT_TRUE(loose->IsInited());
  EXPECT_TRUE(deep->IsInited());  // the group initialises its subtree

  // Below an uninitialised group nothing happens.
  auto idle = std::make_shared<RenderObjectGroup>("idle", glm::vec3(0, 1, 0));
  auto waiting = MakeProbe("waiting");
  idle->AddChild(waiting);
  EXPECT_FALSE(waiting->IsInited());
  EXPECT_EQ(Lines().Count("RenderObject(waiting)"), 0);

  // The search climbs from deep through loose, group and plain to the scene; the scene itself has
  // no ancestor and gets null.
  EXPECT_EQ(deep->GetScene(), scene.get());
  EXPECT_EQ(waiting->GetScene(), nullptr);
  EXPECT_EQ(scene->GetScene(), nullptr);
}

TEST_F(RenderObjectTest, GroupRules) {
  auto group = std::make_shared<RenderObjectGroup>("group", glm::vec3(0, 1, 0));
  // Would return 5 from OnRender; while it is hidden that result must not show in the group's.
  auto a = MakeProbe("A", 0, 5);
  a->visible_ = false;
  auto b = Plain("B");
  auto c = MakeProbe("C", 0, 0);
  auto d = MakeProbe("D", 0, 9);
  group->AddChild(a);
  group->AddChild(b);
  group->AddChild(c);

  EXPECT_EQ(group->Init(ctx.get()), 0);
  EXPECT_TRUE(a->IsInited());  // invisible children are initialised too
  EXPECT_TRUE(c->IsInited());

  const glm::vec4 viewport(1, 2, 30, 40);
  group->OnBeforeRender(nullptr, viewport);
  EXPECT_EQ(c->GetViewport(), viewport);
  EXPECT_EQ(a->GetViewport(), glm::vec4(0.0f));
  EXPECT_EQ(group->GetViewport(), viewport);
  // A is hidden and B is a plain node, so only C draws, and its result is 0.
  EXPECT_EQ(group->OnRender(nullptr), 0);
  EXPECT_EQ(trace, std::vector<std::string>{"C"});
  group->OnAfterRender(nullptr);
  EXPECT_EQ(c->GetViewport(), glm::vec4(0.0f));
  EXPECT_EQ(group->GetViewport(), glm::vec4(0.0f));

  // The last non-zero result of the visible children.
  group->AddChild(d);
  a->visible_ = true;
  trace.clear();
  // The children return 5, 0 and 9 in order; the last non-zero one wins.
  EXPECT_EQ(group->OnRender(nullptr), 9);
  EXPECT_EQ(trace, (std::vector<std::string>{"A", "C", "D"}));

  // An invisible group runs no step at all.
  group->visible_ = false;
  trace.clear();
  group->OnBeforeRender(nullptr, viewport);
  EXPECT_EQ(group->OnRender(nullptr), 0);
  EXPECT_TRUE(trace.empty());
  // The earlier after-render step had cleared this viewport, so zero shows that the hidden group
  // passed nothing on.
  EXPECT_EQ(c->GetViewport(), glm::vec4(0.0f));
}

TEST_F(RenderObjectTest, GroupInitResults) {
  auto group = std::make_shared<RenderObjectGroup>("group", glm::vec3(0, 1, 0));
  group->AddChild(MakeProbe("x", 4));
  group->AddChild(MakeProbe("y", 0));
  group->AddChild(MakeProbe("z", 6));
  group->AddChild(MakeProbe("w", 0));
  // Tells the rule apart from its neighbours: 6 is neither the first failure, 4, nor the last
  // result, 0.
  EXPECT_EQ(group->Init(ctx.get()), 6);

  auto failing = std::make_shared<FailingGroup>();
  auto child = MakeProbe("child");
  failing->AddChild(child);
  EXPECT_EQ(failing->Init(ctx.get()), 7);
  EXPECT_FALSE(child->IsInited());
}

TEST_F(RenderObjectTest, UninitialisedObjectWarnsEveryFrame) {
  auto scene = std::make_shared<Scene>("scene", glm::vec3(0, 1, 0));
  auto failing = std::make_shared<FailingGroup>();
  auto lost = MakeProbe("lost");
  failing->AddChild(lost);
  scene->AddChild(failing);
  // The failing group counts as initialised despite its result 7, but its child was never reached.
  // So lost alone warns, once per frame in the before-render step.
  scene->Init(ctx.get());
  ASSERT_FALSE(lost->IsInited());
  const std::string warning = "RenderObject not init, can't render RenderObject: ";
  for (int frame = 1; frame <= 3; frame++) {
    scene->OnBeforeRender(nullptr, glm::vec4(0, 0, 64, 64));
    scene->OnRender(nullptr);
    scene->OnAfterRender(nullptr);
    EXPECT_EQ(Lines().Count(warning, Log::Level::Warn), frame);
  }
  EXPECT_EQ(Lines().Count(", name: lost). You must call Init() after Render Object constructed\n"),
            3);
  EXPECT_EQ(lost->GetViewport(), glm::vec4(0.0f));
}

TEST_F(RenderObjectTest, SceneAppliesItsViewportBeforeItsChildrenDraw) {
  auto scene = std::make_shared<Scene>("scene", glm::vec3(0, 1, 0));
  EXPECT_TRUE(scene->IsScene());
  scene->Init(ctx.get());
  // Reads the viewport from OpenGL at the moment it draws. The -1 values would remain if OnRender
  // did not run.
  struct ViewportProbe : RenderObject {
    ViewportProbe() : RenderObject("vp", glm::vec3(0, 1, 0)) {}
    int OnRender(Camera*) override {
      QOpenGLContext::currentContext()->functions()->glGetIntegerv(GL_VIEWPORT, seen);
      return 0;
    }
    int InitRenderResource() override { return 0; }
    GLint seen[4] = {-1, -1, -1, -1};
  };
  auto probe = std::make_shared<ViewportProbe>();
  scene->AddChild(probe);
  // Four different numbers, so that swapped components would be noticed.
  scene->renderViewport_[0] = 3;
  scene->renderViewport_[1] = 4;
  scene->renderViewport_[2] = 20;
  scene->renderViewport_[3] = 10;
  gfx().BeginFrame();
  gfx().BeginPass();
  EXPECT_EQ(scene->OnRender(nullptr), 0);
  gfx().EndPass();
  gfx().CommitFrame();
  EXPECT_EQ(probe->seen[0], 3);
  EXPECT_EQ(probe->seen[1], 4);
  EXPECT_EQ(probe->seen[2], 20);
  EXPECT_EQ(probe->seen[3], 10);
}

TEST_F(RenderObjectTest, DestructorAfterDiscardOnlyWarns) {
  auto probe = MakeProbe("late");
  probe->Init(ctx.get());
  // The context object still exists here; only its Gfx is gone, so the weak reference yields null
  // and the destructor takes the warning branch.
  render_test::DiscardGfx(*ctx);
  probe.reset();
  EXPECT_EQ(Lines().Count("RenderObject destruct after gfx discarded! (RenderObject: ",
                           Log::Level::Warn),
            1);
  EXPECT_EQ(Lines().Count(", name: late)\n"), 1);

  // Nothing to free, nothing to say.
  auto never = MakeProbe("never");
  never.reset();
  // Still 1, the warning from the first probe: one that was never initialised adds none.
  EXPECT_EQ(Lines().Count("destruct after gfx discarded"), 1);
}

// Kept past its whole context (a model its caller holds after the render loop has gone): the
// destructor reads nothing of the freed context and only warns.
TEST_F(RenderObjectTest, DestructorAfterTheContextIsFreedOnlyWarns) {
  auto probe = MakeProbe("orphan");
  probe->Init(ctx.get());
  render_test::DiscardContext(*ctx);
  // The context is freed before the probe, so the probe's appContext_ points to freed memory when
  // its destructor runs.
  ctx.reset();
  probe.reset();
  EXPECT_EQ(Lines().Count("RenderObject destruct after gfx discarded! (RenderObject: ",
                           Log::Level::Warn),
            1);
  EXPECT_EQ(Lines().Count(", name: orphan)\n"), 1);
}

using RenderObjectDeathTest = RenderObjectTest;

// Suites whose names end in DeathTest are run first by GoogleTest, hence the alias for the
// fixture.
TEST_F(RenderObjectDeathTest, UseAfterDestructionIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    // The step text as it appears in the message, which for the two render steps differs from the
    // method name.
    const char* step;
    void (*call)(Probe&, AppContext*);
  };
  const Case cases[] = {
      {"Init", [](Probe& p, AppContext* c) { p.Init(c); }},
      {"OnBeforeRenderPass", [](Probe& p, AppContext*) { p.OnBeforeRender(nullptr, {}); }},
      {"OnAfterRenderPass", [](Probe& p, AppContext*) { p.OnAfterRender(nullptr); }},
      {"IsCamera", [](Probe& p, AppContext*) { p.IsCamera(); }},
      {"IsRenderObject", [](Probe& p, AppContext*) { p.IsRenderObject(); }},
      {"OnObjectAdded", [](Probe& p, AppContext*) { p.OnObjectAdded(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // The pattern is a regular expression, so the brackets and the question mark of the message
    // are escaped.
    const std::string expected = std::string("\\[oryol 1\\] FATAL ERROR: RenderObject ") +
                                 c.step +
                                 ": after destructing. Maybe object destruct without removing "
                                 "from object group\\?\n";
    // The flag is set on a living probe, which reaches the check without touching freed memory.
    // The null trace is fine, as none of the cases draws.
    EXPECT_DEATH(
        {
          Probe probe("gone", nullptr);
          probe.PretendDestructed();
          c.call(probe, ctx.get());
        },
        expected);
  }
}

TEST_F(RenderObjectDeathTest, Assertions) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A new scene is visible but has no context, so OnRender gets as far as gfx() and its assertion.
  EXPECT_DEATH(
      {
        auto scene = std::make_shared<Scene>("scene", glm::vec3(0, 1, 0));
        scene->OnRender(nullptr);
      },
      "this->appContext_.*Oryol::RenderObject::gfx\\(\\)");
  // Called by hand on a probe without a parent, which breaks the precondition of OnObjectAdded.
  EXPECT_DEATH(
      {
        Probe probe("orphan", nullptr);
        probe.OnObjectAdded();
      },
      "Parent\\(\\) != nullptr");
}

}  // namespace
