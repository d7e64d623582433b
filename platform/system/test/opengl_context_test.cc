// The current NSOpenGLContext and its CGL tokens on real GL contexts (Qt offscreen, GLX) under
// the test command's X server: null without a context, one token per context, per thread.
#include "platform/system/ns_opengl_context.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <memory>
#include <thread>

#include "vlm_test/qt_sanitizer_defaults.h"

namespace {

class OpenGLContextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "platform_system_gl_test";
    static char* argv[] = {name, nullptr};
    app_ = new QGuiApplication(argc, argv);  // lives until the process ends
  }

  // A context and a surface it can be made current on.
  struct Gl {
    std::unique_ptr<QOpenGLContext> context = std::make_unique<QOpenGLContext>();
    std::unique_ptr<QOffscreenSurface> surface = std::make_unique<QOffscreenSurface>();
    bool Create() {
      surface->create();
      return context->create() && surface->isValid();
    }
  };

  static QGuiApplication* app_;
};

QGuiApplication* OpenGLContextTest::app_ = nullptr;

TEST_F(OpenGLContextTest, NoContextGivesNull) {
  EXPECT_EQ(CGLGetCurrentContext(), nullptr);
  EXPECT_EQ(CGLGetPixelFormat(nullptr), nullptr);
  EXPECT_EQ(NSOpenGLContext::currentContext(), nullptr);
}

TEST_F(OpenGLContextTest, TokensFollowTheCurrentContext) {
  Gl a, b;
  ASSERT_TRUE(a.Create());
  ASSERT_TRUE(b.Create());

  ASSERT_TRUE(a.context->makeCurrent(a.surface.get()));
  NSOpenGLContext* first = NSOpenGLContext::currentContext();
  ASSERT_NE(first, nullptr);
  const CGLContextObj tokenA = first->cglContextObj();
  EXPECT_NE(tokenA, nullptr);
  EXPECT_EQ(tokenA, CGLGetCurrentContext());
  ASSERT_NE(first->pixelFormat(), nullptr);
  EXPECT_EQ(first->pixelFormat()->cglPixelFormatObj(), CGLGetPixelFormat(tokenA));
  EXPECT_EQ(NSOpenGLContext::currentContext(), first) << "one object while the context stays";

  ASSERT_TRUE(b.context->makeCurrent(b.surface.get()));
  NSOpenGLContext* second = NSOpenGLContext::currentContext();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->cglContextObj(), tokenA);
  EXPECT_EQ(second->cglContextObj(), CGLGetCurrentContext());

  // Another thread has no context current.
  std::thread([] {
    EXPECT_EQ(CGLGetCurrentContext(), nullptr);
    EXPECT_EQ(NSOpenGLContext::currentContext(), nullptr);
  }).join();

  ASSERT_TRUE(a.context->makeCurrent(a.surface.get()));
  EXPECT_EQ(NSOpenGLContext::currentContext()->cglContextObj(), tokenA);
  a.context->doneCurrent();
  EXPECT_EQ(NSOpenGLContext::currentContext(), nullptr);
}

}  // namespace
