/*
 * Turns CPU pictures into GL textures and drawn scenes back into CPU pictures, so that a test can
 * compare pixels. A cv::Mat passes through Upload into the planes of a TextureFrame, then into a
 * MediaTexture and, with FrameOf, into frame data; OffscreenScene draws the objects added to it
 * and reads the target back. ScriptedStabilizer returns preset orientations and logs the times
 * asked for. FenceCounter redirects the global GL table pointer while it lives, so its state sits
 * at file level and fences made outside its lifetime go uncounted.
 */
#include "test_support/render_object_test_support.h"

#include <GL/gl.h>

#include <opencv2/imgproc.hpp>

#include "Core/App/AppContext.h"
#include "Gfx/Gfx.h"
#include "Gfx/private/gl/glTable.h"
#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/MediaTexture.h"
#include "TextureLoader/TextureFrame.h"
#include "logging/llog.h"

namespace zelrender {
namespace test {

using namespace Oryol;

namespace {

std::unique_ptr<STex> Upload(int w, int h, GLenum internalFormat, GLenum format,
                             const void* data) {
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  // Only level 0 is uploaded, while GL's default minifying filter expects mipmaps; without
  // GL_LINEAR the texture would be incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Rows are tightly packed. A 6-pixel-wide picture has 3-byte chroma rows; with GL's default
  // alignment of 4 the upload would step 4 bytes per row and skew the plane.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GLint(internalFormat), w, h, 0, format, GL_UNSIGNED_BYTE, data);
  glBindTexture(GL_TEXTURE_2D, 0);
  return std::make_unique<STex>(name, TextureType::Texture2D);
}

// Kept at file level because CountedFenceSync is installed as a plain function pointer, which can
// carry no object.
std::atomic<uint64_t> fences{0};
_priv::glTable countingFences;
const _priv::glTable* realTable = nullptr;

// Forwards through realTable, because _priv::glt points at the counting table meanwhile and would
// lead back here.
GLsync APIENTRY CountedFenceSync(GLenum condition, GLbitfield flags) {
  fences.fetch_add(1);
  return realTable->FenceSync(condition, flags);
}

}  // namespace

cv::Mat GradientRgb(int width, int height) {
  cv::Mat m(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The last column or row reaches 255: at width 5, x = 2 gives 2 * 255 / 4 = 127 and x = 4
      // gives 255. The max with 1 avoids a division by zero when a side is one pixel.
      m.at<cv::Vec3b>(y, x) =
          cv::Vec3b(uchar(x * 255 / std::max(1, width - 1)),
                    uchar(y * 255 / std::max(1, height - 1)),
                    uchar((x + y) * 255 / std::max(1, width + height - 2)));
    }
  }
  return m;
}

cv::Mat I420FromRgb(const cv::Mat& rgb) {
  cv::Mat i420;
  cv::cvtColor(rgb, i420, cv::COLOR_RGB2YUV_I420);
  return i420;
}

cv::Mat RgbFromI420(const cv::Mat& i420) {
  cv::Mat rgb;
  cv::cvtColor(i420, rgb, cv::COLOR_YUV2RGB_I420);
  return rgb;
}

std::shared_ptr<MediaTexture> MediaTextureFromMat(Gfx& gfx, const cv::Mat& rgb,
                                                  const std::string& layout) {
  LCHECK(rgb.type() == CV_8UC3 && rgb.isContinuous());
  const int w = rgb.cols, h = rgb.rows;
  std::vector<std::unique_ptr<STex>> planes;
  ColorFormat format = ColorFormat::RGBA32;
  if (layout == "RGB") {
    cv::Mat rgba;
    cv::cvtColor(rgb, rgba, cv::COLOR_RGB2RGBA);
    planes.push_back(Upload(w, h, GL_RGBA8, GL_RGBA, rgba.data));
  } else {
    LCHECK(w % 2 == 0 && h % 2 == 0) << "YUV layouts need even sides";
    const cv::Mat i420 = I420FromRgb(rgb);
    // The three planes lie one after another in a single buffer: for a 4x2 picture Y takes bytes 0
    // to 7, U bytes 8 and 9, V bytes 10 and 11.
    const uint8_t* y = i420.data;
    const uint8_t* u = y + size_t(w) * h;
    const uint8_t* v = u + size_t(w / 2) * (h / 2);
    planes.push_back(Upload(w, h, GL_R8, GL_RED, y));
    if (layout == "NV12") {
      // Interleaves the chroma as U0 V0 U1 V1 so that one two-channel texel holds both samples; w
      // * (h / 2) bytes is twice one chroma plane.
      std::vector<uint8_t> uv(size_t(w) * (h / 2));
      for (size_t i = 0; i < size_t(w / 2) * (h / 2); ++i) {
        uv[2 * i] = u[i];
        uv[2 * i + 1] = v[i];
      }
      planes.push_back(Upload(w / 2, h / 2, GL_RG8, GL_RG, uv.data()));
      format = ColorFormat::NV12_Video;
    } else {
      // An unknown layout name is caught here, after the Y plane has been uploaded.
      LCHECK(layout == "YUV") << layout;
      planes.push_back(Upload(w / 2, h / 2, GL_R8, GL_RED, u));
      planes.push_back(Upload(w / 2, h / 2, GL_R8, GL_RED, v));
      format = ColorFormat::YUV420P_Video;
    }
  }
  auto frame = std::make_shared<TextureFrame>(std::move(planes), w, h, format, ColorSpace::BT601,
                                              TextureFrame::ContextShared::NotShared, false, false);
  return std::make_shared<MediaTexture>(&gfx, w, h, frame);
}

std::shared_ptr<MediaTexture> InvalidMediaTexture(Gfx& gfx,
                                                  const std::shared_ptr<TextureFrame>& frame) {
  // One label covers all the filler textures, so a single DestroyResources call releases them.
  const ResourceLabel filler = gfx.PushResourceLabel();
  TextureSetup tiny = TextureSetup::FromPixelData2D(1, 1, 1, PixelFormat::RGBA8, TextureSetup());
  const uint32_t pixel = 0;
  tiny.ImageData.Sizes[0][0] = 4;
  while (gfx.CreateResource(tiny, &pixel, 4).IsValid()) {
  }
  // Popped before the texture under test is built, so that destroying the filler cannot take that
  // texture's resources with it.
  gfx.PopResourceLabel();
  auto texture = std::make_shared<MediaTexture>(&gfx, frame->GetWidth(), frame->GetHeight(), frame);
  gfx.DestroyResources(filler);
  gfx.GarbageCollect();  // the slots come free at the collection point
  LCHECK(!texture->GetTexture().IsValid());
  return texture;
}

std::shared_ptr<FrameTextureData> FrameOf(
    const std::vector<std::shared_ptr<MediaTexture>>& textures) {
  std::vector<TextureData> entries;
  for (const auto& t : textures) {
    TextureData d;
    d.mediaTexture = t;
    entries.push_back(d);
  }
  return std::make_shared<FrameTextureData>(entries);
}

OffscreenScene::OffscreenScene(AppContext* context)
    : context_(context),
      scene_(std::make_shared<Scene>("TestScene", glm::vec3(0.0f, 1.0f, 0.0f))),
      ortho_(std::make_shared<OrthographicCamera>()) {
  // The position is written straight into the field, so the camera has to be marked dirty by hand.
  ortho_->position_ = glm::vec3(0.0f, 0.0f, 1.0f);
  ortho_->SetLocalDirty();
  scene_->Init(context_);
}

OffscreenScene::~OffscreenScene() = default;

int OffscreenScene::Add(const std::shared_ptr<RenderObject>& object) {
  scene_->AddChild(object);
  return object->Init(context_);  // the first result, as the engine keeps it
}

cv::Mat OffscreenScene::Render(int w, int h, PixelFormat::Code format, Camera* camera,
                               int* result) {
  Gfx& gfx = *context_->gfx();
  Camera* cam = camera != nullptr ? camera : ortho_.get();
  // Target and pass share a label and live for this call alone, so calls with different sizes or
  // formats do not affect each other.
  const ResourceLabel label = gfx.PushResourceLabel();
  const Id target =
      gfx.CreateResource(TextureSetup::RenderTarget2D(w, h, format, PixelFormat::None));
  const Id pass = gfx.CreateResource(PassSetup::From(target));
  gfx.PopResourceLabel();
  scene_->renderViewport_[0] = 0;
  scene_->renderViewport_[1] = 0;
  scene_->renderViewport_[2] = w;
  scene_->renderViewport_[3] = h;
  gfx.BeginFrame();
  gfx.BeginPass(pass, PassAction::Clear(glm::vec4(0.0f)));
  scene_->OnBeforeRender(cam, glm::vec4(0.0f, 0.0f, float(w), float(h)));
  const int r = scene_->OnRender(cam);
  scene_->OnAfterRender(cam);
  gfx.EndPass();
  // The matrix must match the bytes read: 16 per pixel for RGBA32F, 4 for the RGBA8 case.
  const bool isFloat = format == PixelFormat::RGBA32F;
  cv::Mat out(h, w, isFloat ? CV_32FC4 : CV_8UC4);
  gfx.ReadFrame(0, 0, w, h, format, out.data, pass);
  gfx.CommitFrame();
  gfx.DestroyResources(label);
  if (result != nullptr) *result = r;
  return out;
}

glm::quat ScriptedStabilizer::GetStabilizationQuatAt(double timeMs) {
  askedTimesMs.push_back(timeMs);
  return stabilization;
}

glm::quat ScriptedStabilizer::GetDirectionalQuatAt(double timeMs) {
  askedTimesMs.push_back(timeMs);
  return directional;
}

// Goes through the quaternion getter, so a matrix request is logged in askedTimesMs too.
glm::mat4 ScriptedStabilizer::GetStabilizationMatrixAt(double timeMs) {
  return glm::mat4_cast(GetStabilizationQuatAt(timeMs));
}

glm::mat4 ScriptedStabilizer::GetDirectionalMatrixAt(double timeMs) {
  return glm::mat4_cast(GetDirectionalQuatAt(timeMs));
}

double ScriptedStabilizer::GetLensTimeMs(int, const vlm::IdxTimed& frame) {
  return lensTimeOffsetMs + frame.time_ms;
}

// Writes the current version whether or not it changed. After one ChangeData from 0, a caller
// passing 0 gets true and 1; passing 1 next time gives false.
bool ScriptedStabilizer::CheckVersion(int64_t lastVersion, int64_t* currentVersion) {
  *currentVersion = version;
  return lastVersion != version;
}

FenceCounter::FenceCounter() {
  LCHECK(realTable == nullptr) << "one fence counter at a time";
  realTable = _priv::glt;
  // The whole table is copied first, so calls other than FenceSync still reach the real functions;
  // the global pointer moves last, once the copy is complete.
  countingFences = *realTable;
  countingFences.FenceSync = &CountedFenceSync;
  fences = 0;
  _priv::glt = &countingFences;
}

// Clearing realTable is what lets the next counter pass the check in the constructor.
FenceCounter::~FenceCounter() {
  _priv::glt = realTable;
  realTable = nullptr;
}

uint64_t FenceCounter::Count() const { return fences.load(); }
void FenceCounter::Reset() { fences = 0; }

}  // namespace test
}  // namespace zelrender
