// The OpenGL texture cache on a real context (Qt offscreen, GLX) under the test command's X
// server: the texture starts with the buffer's pixels, a lock on the context's thread reads
// the texture back, a write unlock there uploads, and locks on another thread touch no GL.
#include "platform/corevideo/cv_opengl_texture_cache.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <cstring>
#include <memory>
#include <thread>

#include "vlm_test/qt_sanitizer_defaults.h"
#include <vector>

namespace {

class OpenGLTextureCacheTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "platform_corevideo_gl_test";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);  // lives until the process ends
  }
  void SetUp() override {
    surface_.create();
    ASSERT_TRUE(context_.create());
    ASSERT_TRUE(context_.makeCurrent(&surface_));
    const CGLContextObj cgl = CGLGetCurrentContext();
    ASSERT_EQ(CVOpenGLTextureCacheCreate(nullptr, nullptr, cgl, CGLGetPixelFormat(cgl), nullptr,
                                         &cache_),
              kCVReturnSuccess);
    CFDictionaryRef ioSurface = CFDictionaryCreate(nullptr, nullptr, nullptr, 0,
                                                   &kCFTypeDictionaryKeyCallBacks,
                                                   &kCFTypeDictionaryValueCallBacks);
    const void* keys[] = {kCVPixelBufferIOSurfacePropertiesKey};
    const void* values[] = {ioSurface};
    CFDictionaryRef attributes = CFDictionaryCreate(
        nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    ASSERT_EQ(CVPixelBufferCreate(nullptr, kW, kH, kCVPixelFormatType_32BGRA, attributes,
                                  &buffer_),
              kCVReturnSuccess);
    CFRelease(attributes);
    CFRelease(ioSurface);
    Fill(0x11);
    ASSERT_EQ(CVOpenGLTextureCacheCreateTextureFromImage(nullptr, cache_, buffer_, nullptr,
                                                         &texture_),
              kCVReturnSuccess);
  }
  void TearDown() override {
    if (texture_) CVBufferRelease(texture_);
    if (cache_) CVOpenGLTextureCacheRelease(cache_);
    if (buffer_) CVPixelBufferRelease(buffer_);
    context_.doneCurrent();
  }

  // Writes `value` into every byte under a write lock.
  void Fill(uint8_t value) {
    CVPixelBufferLockBaseAddress(buffer_, 0);
    std::memset(CVPixelBufferGetBaseAddress(buffer_), value,
                CVPixelBufferGetBytesPerRow(buffer_) * kH);
    CVPixelBufferUnlockBaseAddress(buffer_, 0);
  }
  uint8_t FirstByteOfBuffer() {
    CVPixelBufferLockBaseAddress(buffer_, kCVPixelBufferLock_ReadOnly);
    const uint8_t v = *static_cast<uint8_t*>(CVPixelBufferGetBaseAddress(buffer_));
    CVPixelBufferUnlockBaseAddress(buffer_, kCVPixelBufferLock_ReadOnly);
    return v;
  }
  std::vector<uint8_t> Texture() {
    std::vector<uint8_t> out(size_t(kW) * kH * 4);
    glBindTexture(GL_TEXTURE_RECTANGLE, CVOpenGLTextureGetName(texture_));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_RECTANGLE, 0, GL_BGRA, GL_UNSIGNED_BYTE, out.data());
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    return out;
  }
  // Sets the texture's bytes straight through GL, as a draw into it would.
  void DrawIntoTexture(uint8_t value) {
    const std::vector<uint8_t> bytes(size_t(kW) * kH * 4, value);
    glBindTexture(GL_TEXTURE_RECTANGLE, CVOpenGLTextureGetName(texture_));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, kW, kH, GL_BGRA, GL_UNSIGNED_BYTE,
                    bytes.data());
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  }

  static constexpr int kW = 10, kH = 6;  // rows shorter than the 64-byte aligned stride
  QOffscreenSurface surface_;
  QOpenGLContext context_;
  CVOpenGLTextureCacheRef cache_ = nullptr;
  CVPixelBufferRef buffer_ = nullptr;
  CVOpenGLTextureRef texture_ = nullptr;
};

TEST_F(OpenGLTextureCacheTest, LocksMirrorTheTextureOnTheContextThread) {
  EXPECT_EQ(CVOpenGLTextureGetTarget(texture_), uint32_t(GL_TEXTURE_RECTANGLE));
  EXPECT_EQ(Texture(), std::vector<uint8_t>(size_t(kW) * kH * 4, 0x11)) << "starts as the buffer";
  Fill(0x22);
  EXPECT_EQ(Texture(), std::vector<uint8_t>(size_t(kW) * kH * 4, 0x22)) << "write unlock uploads";
  DrawIntoTexture(0x33);
  EXPECT_EQ(FirstByteOfBuffer(), 0x33) << "a lock reads the texture back";
}

TEST_F(OpenGLTextureCacheTest, OtherThreadsSeeTheLastCopyAndTouchNoGL) {
  DrawIntoTexture(0x44);
  EXPECT_EQ(FirstByteOfBuffer(), 0x44);
  DrawIntoTexture(0x55);
  uint8_t seen = 0;
  std::thread([&] {
    seen = FirstByteOfBuffer();  // no context here: the pixels of the last copy back
    Fill(0x66);                  // stays in the buffer: no GL here
  }).join();
  EXPECT_EQ(seen, 0x44);
  EXPECT_EQ(Texture(), std::vector<uint8_t>(size_t(kW) * kH * 4, 0x55));
  // The next lock here copies the texture over what the other thread wrote.
  CVPixelBufferLockBaseAddress(buffer_, 0);
  EXPECT_EQ(*static_cast<uint8_t*>(CVPixelBufferGetBaseAddress(buffer_)), 0x55);
  CVPixelBufferUnlockBaseAddress(buffer_, 0);
}

}  // namespace
