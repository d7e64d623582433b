/*
 * Checks the scene node: how transforms combine down the tree, which matrices are rebuilt after a
 * change, and how attaching, detaching and destroying nodes affect them. Most checks push a point
 * through the world matrix and compare where it lands, and a counting subclass shows how much work
 * was done. Plane normalisation and the assertions of both types are covered at the end.
 */
#include "Engine/Base/Object3D.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include <glm/gtc/matrix_transform.hpp>

#include "Engine/Base/Plane.h"

using namespace Oryol;

namespace {

// For use inside death tests, which match stderr only. The flush comes first so that text already
// buffered goes to the old stdout.
void StdoutToStderr() {
  std::fflush(stdout);
  dup2(2, 1);
}

std::shared_ptr<Object3D> Node(const std::string& name) {
  return std::make_shared<Object3D>(name, glm::vec3(0, 1, 0));
}

// Counts the matrix steps it runs.
class CountingNode : public Object3D {
 public:
  explicit CountingNode(const std::string& name) : Object3D(name, glm::vec3(0, 1, 0)) {}
  int locals = 0;
  int worlds = 0;

 protected:
  // Counts the call, then lets the base class do the work, so the matrices stay those of a plain
  // node.
  void PerformCalculateLocalMatrix(glm::mat4& out) override {
    locals++;
    Object3D::PerformCalculateLocalMatrix(out);
  }
  void PerformCalculateWorldMatrix(glm::mat4& out) override {
    worlds++;
    Object3D::PerformCalculateWorldMatrix(out);
  }
};

void ExpectNear(const glm::vec3& a, const glm::vec3& b) {
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.y, b.y, 1e-5f);
  EXPECT_NEAR(a.z, b.z, 1e-5f);
}

// The fourth component of 1 makes the translation of m count.
glm::vec3 Apply(const glm::mat4& m, const glm::vec3& p) { return glm::vec3(m * glm::vec4(p, 1)); }

TEST(Object3DTest, WorldMatrices) {
  struct Case {
    const char* what;
    glm::vec3 parentPosition;
    glm::vec3 childPosition;
    glm::vec3 childScale;
    float childRotateZ;
    glm::vec3 point;     // in the child's frame
    glm::vec3 expected;  // in the world
  };
  const float quarter = float(M_PI / 2);
  // In the third case the quarter turn takes (1, 0, 0) to (0, 1, 0), which an x scale of 2 leaves
  // alone; scaling first would give (0, 2, 0). In the last, (0, 1, 0) turns to (-1, 0, 0), scales
  // to (-2, 0, 0), moves to (-1, 0, 0) and gets z = 5 from the parent.
  const Case cases[] = {
      {"fresh nodes", {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, 0, {1, 2, 3}, {1, 2, 3}},
      {"child translation adds to the parent's", {10, 0, 0}, {1, 2, 3}, {1, 1, 1}, 0, {0, 0, 0},
       {11, 2, 3}},
      {"rotated first, then scaled", {0, 0, 0}, {0, 0, 0}, {2, 1, 1}, quarter, {1, 0, 0},
       {0, 1, 0}},
      {"then translated", {0, 0, 5}, {1, 0, 0}, {2, 1, 1}, quarter, {0, 1, 0}, {-1, 0, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto parent = Node("parent");
    auto child = Node("child");
    parent->AddChild(child);
    parent->SetPosition(c.parentPosition);
    child->SetPosition(c.childPosition);
    // A direct write raises no flag; the RotateZ that follows marks the local matrix dirty.
    child->scale_ = c.childScale;
    child->RotateZ(c.childRotateZ);
    ExpectNear(Apply(child->GetWorldMatrix(), c.point), c.expected);
  }
  EXPECT_EQ(Node("n")->GetWorldMatrix(), glm::mat4(1.0f));
}

TEST(Object3DTest, RecomputesOnlyWhatChanged) {
  auto parent = std::make_shared<CountingNode>("parent");
  auto child = std::make_shared<CountingNode>("child");
  parent->AddChild(child);

  // Asking the child alone also brings the parent up to date, since the update climbs first.
  child->GetWorldMatrix();
  EXPECT_EQ(parent->locals, 1);
  EXPECT_EQ(child->locals, 1);
  EXPECT_EQ(child->worlds, 1);
  EXPECT_FALSE(child->UpdateWorldMatrix());
  child->GetWorldMatrix();
  // One local and one world step for each of the two nodes; the repeated calls have added none.
  EXPECT_EQ(parent->locals + parent->worlds + child->locals + child->worlds, 4);

  // A moved parent makes the child take its new world matrix without a new local one.
  parent->SetPosition({1, 0, 0});
  EXPECT_TRUE(child->UpdateWorldMatrix());
  EXPECT_EQ(parent->locals, 2);
  EXPECT_EQ(child->locals, 1);
  EXPECT_EQ(child->worlds, 2);
  ExpectNear(Apply(child->GetWorldMatrix(), {0, 0, 0}), {1, 0, 0});

  // A change of the child alone leaves the parent's matrices as they are.
  child->SetPosition({0, 1, 0});
  EXPECT_TRUE(child->UpdateWorldMatrix());
  EXPECT_EQ(parent->locals, 2);
  // The second world step dates from the parent's move above, not from the child's.
  EXPECT_EQ(parent->worlds, 2);
  EXPECT_EQ(child->locals, 2);

  // Detaching is a change: the child's world matrix becomes its local one.
  parent->RemoveChild(child);
  EXPECT_EQ(child->Parent(), nullptr);
  EXPECT_TRUE(child->UpdateWorldMatrix());
  // The parent's shift of 1 along x is gone and only the child's own position remains.
  ExpectNear(Apply(child->GetWorldMatrix(), {0, 0, 0}), {0, 1, 0});
}

TEST(Object3DTest, ChildrenAndFindChild) {
  auto root = Node("root");
  auto a = Node("a");
  auto b = Node("b");
  auto deepX = Node("x");
  auto x = Node("x");
  root->AddChild(a);
  root->AddChild(b);
  // deepX is attached before x and lies under the first child, so a plain depth-first search would
  // meet it first.
  a->AddChild(deepX);
  root->AddChild(x);

  EXPECT_EQ(root->FindChild("x"), x);  // a direct child before a grandchild
  EXPECT_EQ(a->FindChild("x"), deepX);
  EXPECT_EQ(root->FindChild("b"), b);
  // Names are compared exactly, including case.
  EXPECT_EQ(root->FindChild("X"), nullptr);
  // The search covers descendants only, not the node it starts from.
  EXPECT_EQ(root->FindChild("root"), nullptr);

  // Removal goes by pointer, so another node with an equal name leaves the list as it was.
  root->RemoveChild(Node("a"));  // not a child, same name
  ASSERT_EQ(root->Children().size(), 3u);
  root->RemoveChild(a);
  ASSERT_EQ(root->Children().size(), 2u);
  EXPECT_EQ(root->Children()[0], b);
  EXPECT_EQ(root->Children()[1], x);
  EXPECT_EQ(root->FindChild("x"), x);
  EXPECT_EQ(x->Parent(), root.get());
}

TEST(Object3DTest, AChildOutlivingItsParentIsDetached) {
  auto child = Node("child");
  {
    auto parent = Node("parent");
    parent->SetPosition({5, 0, 0});
    parent->AddChild(child);
    // Makes the child store a copy of the parent's matrix, which must no longer count once the
    // parent is destroyed at the end of this block.
    ExpectNear(Apply(child->GetWorldMatrix(), {0, 0, 0}), {5, 0, 0});
  }
  EXPECT_EQ(child->Parent(), nullptr);
  ExpectNear(Apply(child->GetWorldMatrix(), {0, 0, 0}), {0, 0, 0});
}

TEST(Object3DTest, SetTransformMatrixDecomposes) {
  // The decomposition reads a matrix as T * R * S, the node builds T * S * R: the two agree
  // for a uniform scale, or a scale without rotation.
  struct Case {
    const char* what;
    glm::vec3 translation, scale;
    float angle;
  };
  const Case cases[] = {
      {"uniform scale with rotation", {1, 2, 3}, {2, 2, 2}, 0.5f},
      {"non-uniform scale", {-4, 0, 1}, {2, 3, 4}, 0.0f},
      {"rotation only", {0, 0, 0}, {1, 1, 1}, -2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto n = Node("n");
    // Gives the node an earlier transform and filled caches, so anything SetTransformMatrix failed
    // to replace would show in the comparisons.
    n->RotateZ(1.0f);
    n->SetPosition({9, 9, 9});
    n->GetWorldMatrix();
    const glm::mat4 m = glm::translate(glm::mat4(1), c.translation) *
                        glm::scale(glm::mat4(1), c.scale) *
                        glm::rotate(glm::mat4(1), c.angle, glm::vec3(0, 0, 1));
    n->SetTransformMatrix(m);
    ExpectNear(n->position_, c.translation);
    ExpectNear(n->scale_, c.scale);
    // glm::angle has no negative results, so a turn of -2 reads as 2; the matrix comparison below
    // checks the direction.
    EXPECT_NEAR(glm::angle(n->rotation_), std::fabs(c.angle), 1e-5f);
    const glm::mat4 w = n->GetWorldMatrix();
    for (int col = 0; col < 4; col++) {
      for (int r = 0; r < 4; r++) EXPECT_NEAR(w[col][r], m[col][r], 1e-5f);
    }
  }

  auto n = Node("n");
  n->SetPosition({1, 1, 1});
  glm::mat4 flat(1.0f);
  // glm::decompose refuses a matrix whose last element is 0, so the node ends at the identity and
  // its earlier position (1, 1, 1) is lost too.
  flat[3][3] = 0.0f;
  n->SetTransformMatrix(flat);
  EXPECT_EQ(n->GetWorldMatrix(), glm::mat4(1.0f));
}

TEST(Object3DTest, ToString) {
  auto n = Node("node");
  EXPECT_EQ(n->ToString(),
            "[node position: vec3(0.000000, 0.000000, 0.000000) quaternion: quat(1.000000, "
            "{0.000000, 0.000000, 0.000000}) scale: vec3(1.000000, 1.000000, 1.000000) upAxis: "
            "vec3(0.000000, 1.000000, 0.000000)]");
  n->SetPosition({1.5f, -2, 0.25f});
  // The constructor takes w first, and the expected text prints it first as well, ahead of x, y
  // and z in braces.
  n->rotation_ = glm::quat(0.5f, 0.5f, -0.5f, 0.5f);
  EXPECT_EQ(n->ToString(),
            "[node position: vec3(1.500000, -2.000000, 0.250000) quaternion: quat(0.500000, "
            "{0.500000, -0.500000, 0.500000}) scale: vec3(1.000000, 1.000000, 1.000000) upAxis: "
            "vec3(0.000000, 1.000000, 0.000000)]");
}

TEST(PlaneTest, SetNormalises) {
  Plane p;
  // The normal has length 2, so distance is scaled along with it: 4 / 2 = 2.
  p.Set(0, 0, 2, 4);
  EXPECT_EQ(p.normal, glm::vec3(0, 0, 1));
  EXPECT_EQ(p.distance, 2.0f);
  // The length is 5, giving (3 / 5, 4 / 5, 0) and -10 / 5 = -2.
  p.Set(3, 4, 0, -10);
  ExpectNear(p.normal, {0.6f, 0.8f, 0});
  EXPECT_FLOAT_EQ(p.distance, -2.0f);
}

TEST(Object3DDeathTest, Assertions) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // c still belongs to a when b tries to take it; a node has to be removed from one parent before
  // another may add it.
  EXPECT_DEATH(
      {
        StdoutToStderr();
        auto a = Node("a");
        auto b = Node("b");
        auto c = Node("c");
        a->AddChild(c);
        b->AddChild(c);
      },
      "ORYOL ASSERT: child->parent_ == nullptr\n");
  EXPECT_DEATH(
      {
        StdoutToStderr();
        Plane p;
        p.Set(0, 0, 0, 1);
      },
      "ORYOL ASSERT: length != 0\n  msg=plane set, invalid parameters\n");
}

}  // namespace
