// The render models on llvmpipe: the objects each type makes, feeding and stream switching, the
// re-feed after UpdateModel, the aspect tables, the view mapping, and pictures of a test
// panorama beside FFmpeg's v360 filter and cv::rotate.
#include <gtest/gtest.h>

#include <cmath>
#include <glm/gtc/matrix_transform.hpp>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "Gfx/Gfx.h"
#include "MediaTexture/FrameTextureData.h"
#include "MediaTexture/ImageCPUData.h"
#include "MediaTexture/MediaTexture.h"
#include "RenderModel/BaseCameraController.h"
#include "RenderModel/Models/PlaneRenderModel.h"
#include "RenderModel/Models/PlaneStitchingRenderModel.h"
#include "RenderModel/Models/SphereRenderModel.h"
#include "RenderObject/Equirectangular/EquiRenderObject.h"
#include "RenderObject/PlaneRenderObject.h"
#include "Source/ImageAsset/ImageAsset.h"
#include "app_gfx_test.h"
#include "av_toolbox/MediaSample.h"
#include "test_support/render_object_test_support.h"
#include "vlm_test/log_capture.h"
#include "vlm_test/test_support.h"

namespace zelrender {
namespace {

using namespace Oryol;
using T = RenderModelType;
namespace zt = zelrender::test;

constexpr float kPi = 3.14159265358979f;

// The sample wraps a null AVFrame: the pixels come from the texture, and the one thing set on the
// sample is meta->stream, the number that SecondaryStreamFollowsTheSampleStream switches on.
std::shared_ptr<FrameTextureData> Record(const std::shared_ptr<MediaTexture>& texture,
                                         int stream = 0) {
  TextureData entry;
  entry.mediaTexture = texture;
  entry.mediaSample = std::make_shared<vlm::MediaSample>(std::shared_ptr<AVFrame>());
  entry.mediaSample->meta->stream = stream;
  return std::make_shared<FrameTextureData>(std::vector<TextureData>{entry});
}

std::shared_ptr<ImageCPUData> Orientation(const glm::quat& q) {
  std::vector<uint8_t> bytes(16);
  // The components are named one by one, so the bytes go out as w, x, y, z whatever order
  // glm::quat keeps them in memory. The 16 bytes travel as a 1 x 1 image whose usage marks them as
  // a quaternion.
  const float wxyz[4] = {q.w, q.x, q.y, q.z};
  std::memcpy(bytes.data(), wxyz, 16);
  return std::make_shared<ImageCPUData>(ImageCPUData::Usage::RotationQuaternion, 1, 1, bytes);
}

// In decibels over a peak of 255; both pictures must have the same size and type. For scale, 35 dB
// is a root mean square error of about 4.5 levels and 60 dB one of about a quarter of a level.
double Psnr(const cv::Mat& a, const cv::Mat& b) { return cv::PSNR(a, b); }

// A 2 : 1 test panorama: a grid, four labelled quadrants of different colours, a marker.
cv::Mat TestPanorama(int w, int h) {
  cv::Mat pano(h, w, CV_8UC3);
  const cv::Scalar colours[4] = {{200, 60, 60}, {60, 200, 60}, {60, 60, 200}, {200, 200, 60}};
  const char* labels[4] = {"A", "B", "C", "D"};
  for (int q = 0; q < 4; q++) {
    // q % 2 picks the column and q / 2 the row, so q = 2 (label C) starts at x = 0, y = h / 2.
    // Four different quadrants make a mirrored or swapped axis show up in the comparison.
    const cv::Rect r((q % 2) * w / 2, (q / 2) * h / 2, w / 2, h / 2);
    pano(r).setTo(colours[q]);
    cv::putText(pano, labels[q], {r.x + r.width / 3, r.y + 2 * r.height / 3},
                cv::FONT_HERSHEY_SIMPLEX, h / 100.0, {255, 255, 255}, std::max(2, h / 60));
  }
  // A line every w / 16 and h / 8 pixels is one every 22.5 degrees both ways, 32 pixels at 512 x
  // 256. The integer step must not be zero or the loop never ends, so w has to be at least 16 and
  // h at least 8.
  for (int x = 0; x < w; x += w / 16) cv::line(pano, {x, 0}, {x, h - 1}, {20, 20, 20}, 2);
  for (int y = 0; y < h; y += h / 8) cv::line(pano, {0, y}, {w - 1, y}, {20, 20, 20}, 2);
  // The zero kernel size lets OpenCV derive it from sigma, 2.56 pixels at h = 256. With soft
  // edges, a small difference in where two bilinear samplers read costs little PSNR, while a wrong
  // rotation still costs a lot.
  cv::GaussianBlur(pano, pano, {0, 0}, h / 100.0);
  return pano;
}

class ModelsGLTest : public gfx_test::AppGfxTest {
 protected:
  ModelsGLTest() : AppGfxTest(64) {}

  std::shared_ptr<MediaTexture> Texture(const cv::Mat& rgb) {
    return zt::MediaTextureFromMat(gfx(), rgb, "RGB");
  }
  // A texture that says it is w x h over a small real one.
  std::shared_ptr<MediaTexture> ClaimedTexture(int w, int h, float rotation) {
    // The claimed texture is built on the small one's GetTexture(), so the small one is kept in
    // backing_ until TearDown. The claimed size serves the aspect arithmetic; the picture behind
    // it is one flat colour.
    backing_.push_back(Texture(cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3))));
    auto texture =
        std::make_shared<MediaTexture>(&gfx(), w, h, nullptr, backing_.back()->GetTexture());
    texture->SetRotation(rotation);
    return texture;
  }

  // The model drawn into a fresh w x h RGBA8 pass, as RGB; rows as GL reads them (row 0 at the
  // bottom), which is where row 0 of a picture's memory lands.
  cv::Mat Draw(RenderModel& model, int w, int h) {
    Gfx& g = gfx();
    // Both resources created before PopResourceLabel carry this label, so the one
    // DestroyResources(label) call at the end frees the target and the pass together, and repeated
    // draws do not pile up resources.
    const ResourceLabel label = g.PushResourceLabel();
    const Id target =
        g.CreateResource(TextureSetup::RenderTarget2D(w, h, PixelFormat::RGBA8, PixelFormat::None));
    const Id pass = g.CreateResource(PassSetup::From(target));
    g.PopResourceLabel();
    // The model is handed the address of this local, so the pointer has to be set back to nullptr
    // before the function returns; otherwise a later RenderScene would follow a dead stack
    // address.
    RenderPassTarget item{pass, PassAction::Clear(glm::vec4(0.0f))};
    model.SetRenderPassItem(&item);
    g.BeginFrame();
    // EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a function
    // that returns void. After a failure the frame is still read, committed and cleaned up.
    EXPECT_EQ(model.RenderScene(glm::vec4(0, 0, w, h)), 0);
    // A newly allocated Mat is continuous, so ReadFrame can fill it as one block of w * h * 4
    // bytes. The read names the pass and comes before CommitFrame, while the frame is still open.
    cv::Mat out(h, w, CV_8UC4);
    g.ReadFrame(0, 0, w, h, PixelFormat::RGBA8, out.data, pass);
    g.CommitFrame();
    model.SetRenderPassItem(nullptr);
    g.DestroyResources(label);
    cv::Mat rgb;
    cv::cvtColor(out, rgb, cv::COLOR_RGBA2RGB);
    return rgb;
  }

  void TearDown() override {
    // Handing the release to TearDownGfx ties it to the Gfx teardown. Left to the member's
    // destructor, the textures would go only after TearDown had finished.
    TearDownGfx([this] { backing_.clear(); });
  }

  // Owns the small textures behind ClaimedTexture for the length of one test.
  std::vector<std::shared_ptr<MediaTexture>> backing_;
};

TEST_F(ModelsGLTest, ObjectsPerType) {
  struct Case {
    int type;
    const char* main;
    bool secondary;
  } cases[] = {
      {3, "EquiSphereRenderObject", false},     {3, "EquiSphereRenderObject", true},
      {12, "EquiPlaneRenderObject", false},     {12, "EquiPlaneRenderObject", true},
      {15, "MercatorPlaneRenderObject", false}, {20, "PlaneRenderObject", false},
      {21, "ReMapPlaneRenderObject", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << (c.secondary ? " with secondary" : ""));
    T type(c.type);
    type.builtinSecondaryStreamSupportEnabled = c.secondary;
    std::shared_ptr<RenderModel> model;
    // These point at the slots inside the model, so they can be taken before Init and read after
    // it. They stay null for the plane model, which has no slots and is asked through
    // GetPlaneObject() instead.
    const ModelObjectSlot* mainSlot = nullptr;
    const ModelObjectSlot* secondarySlot = nullptr;
    // Code 3 goes to the sphere model, the other codes below 20 to the plane-stitching model, and
    // 20 and 21 to the plane model. A new row in the table has to fit this split.
    if (c.type == 3) {
      auto sphere = std::make_shared<SphereRenderModel>(
          type, std::make_shared<BaseCameraController>(), false);
      mainSlot = &sphere->MainSlot();
      secondarySlot = &sphere->SecondarySlot();
      model = sphere;
    } else if (c.type < 20) {
      auto plane = std::make_shared<PlaneStitchingRenderModel>(type);
      mainSlot = &plane->MainSlot();
      secondarySlot = &plane->SecondarySlot();
      model = plane;
    } else {
      model = std::make_shared<PlaneRenderModel>(type);
    }
    model->Init(&ctx);
    std::shared_ptr<TextureRenderObject> main =
        mainSlot ? mainSlot->object
                 : std::static_pointer_cast<PlaneRenderModel>(model)->GetPlaneObject();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->Name(), c.main);
    EXPECT_TRUE(main->IsInited());
    if (secondarySlot) {
      // The secondary object must exist exactly when the type asks for it: rows without the flag
      // check that none is made.
      EXPECT_EQ(secondarySlot->object != nullptr, c.secondary);
      EXPECT_EQ(mainSlot->stitcher, nullptr);  // equirectangular content needs no stitcher
      EXPECT_EQ(mainSlot->fusion, nullptr);
    }
    EXPECT_EQ(model->RequiredTextureCount(VideoStream::Main), 1);
  }
}

TEST_F(ModelsGLTest, SecondaryStreamFollowsTheSampleStream) {
  T type(T::PLANE_EQUIRECTANGULAR);
  // The flag has to be set before the model is constructed, since the type is passed to the
  // constructor and Init makes the objects from it.
  type.builtinSecondaryStreamSupportEnabled = true;
  PlaneStitchingRenderModel plane(type);
  T sphereType(T::SPHERE_EQUIRECTANGULAR);
  sphereType.builtinSecondaryStreamSupportEnabled = true;
  SphereRenderModel sphere(sphereType, std::make_shared<BaseCameraController>(), false);
  plane.Init(&ctx);
  sphere.Init(&ctx);
  auto texture = Texture(zt::GradientRgb(8, 4));
  // Starting with stream 1 feeds the secondary object before the main one has had a frame; the
  // rest of the sequence then switches in both directions. Each step expects exactly one of the
  // two objects to be visible.
  for (int stream : {1, 0, 1, 0}) {
    SCOPED_TRACE(stream);
    ASSERT_TRUE(plane.UpdateMediaTextures({Record(texture, stream)}, vlm::IdxTimed(0.0)));
    EXPECT_EQ(plane.IsSecondaryActive(), stream == 1);
    EXPECT_EQ(plane.MainSlot().object->visible_, stream == 0);
    EXPECT_EQ(plane.SecondarySlot().object->visible_, stream == 1);
    sphere.UpdateMediaTextures({Record(texture, stream)}, vlm::IdxTimed(0.0));
    EXPECT_EQ(sphere.GetActiveStream(), stream);
    EXPECT_EQ(sphere.MainSlot().object->visible_, stream == 0);
    EXPECT_EQ(sphere.SecondarySlot().object->visible_, stream == 1);
  }
  // Without a secondary object every frame goes to the main one.
  PlaneStitchingRenderModel single{T(T::PLANE_EQUIRECTANGULAR)};
  single.Init(&ctx);
  single.UpdateMediaTextures({Record(texture, 1)}, vlm::IdxTimed(0.0));
  EXPECT_FALSE(single.IsSecondaryActive());
  EXPECT_TRUE(single.MainSlot().object->visible_);
}

TEST_F(ModelsGLTest, UpdateModelRebuildsAndReFeedsWithoutSideData) {
  SphereRenderModel sphere(T(T::SPHERE_EQUIRECTANGULAR), std::make_shared<BaseCameraController>(),
                           false);
  sphere.Init(&ctx);
  auto record = Record(Texture(zt::GradientRgb(8, 4)));
  // The y component of this turn is sin(0.25), about 0.247, which is clearly apart from the 0 of
  // an identity orientation. That makes the check after the rebuild meaningful.
  const glm::quat turn = glm::angleAxis(0.5f, glm::vec3(0, 1, 0));
  record->AddSideData(Orientation(turn));
  sphere.UpdateMediaTextures({record}, vlm::IdxTimed(0.0));
  auto* first = dynamic_cast<EquiSphereRenderObject*>(sphere.MainSlot().object.get());
  ASSERT_NE(first, nullptr);
  EXPECT_NEAR(first->GetPendingOrientation().y, turn.y, 1e-6);

  sphere.UpdateModel(T(T::SPHERE_EQUIRECTANGULAR));  // equal: still rebuilt
  auto* second = dynamic_cast<EquiSphereRenderObject*>(sphere.MainSlot().object.get());
  ASSERT_NE(second, nullptr);
  // From here on the old pointer is only compared as an address and never followed, since the
  // rebuild may have released the object behind it.
  EXPECT_NE(second, first);
  // The group has to hold the new object as well; if only the slot were replaced, the model would
  // go on drawing the old one.
  EXPECT_EQ(sphere.GetGroup()->Children().front().get(), second);
  // The texture is fed again but the quaternion is not, so the new object starts from identity
  // although the record still carries the turn.
  EXPECT_EQ(second->GetPendingOrientation(), glm::quat(1, 0, 0, 0));
  // The model keeps its own records, side data and all.
  EXPECT_EQ(sphere.GetCurrentMediaTextures().front()->GetSideDatas().size(), 1u);
  EXPECT_EQ(sphere.GetCurrentMediaTextures().size(), 1u);

  // The plane-stitching model re-feeds too: the new object draws the frame at once.
  PlaneStitchingRenderModel plane{T(T::PLANE_EQUIRECTANGULAR)};
  plane.Init(&ctx);
  plane.UpdateMediaTextures({Record(Texture(cv::Mat(8, 16, CV_8UC3, cv::Scalar(250, 0, 0))))},
                            vlm::IdxTimed(0.0));
  auto* before = plane.MainSlot().object.get();
  plane.UpdateModel(T(T::PLANE_EQUIRECTANGULAR));
  EXPECT_NE(plane.MainSlot().object.get(), before);
  // No frame is fed between UpdateModel and this draw, so red at the centre can only come from the
  // re-feed. Without it the pixel would show the black the pass is cleared to.
  const cv::Mat picture = Draw(plane, 32, 16);
  EXPECT_GT(picture.at<cv::Vec3b>(8, 16)[0], 240);
}

TEST_F(ModelsGLTest, PlaneAspectTable) {
  // The ratio is width / height, swapped when texture and plane rotation add up to an odd quarter
  // turn, times the camera box's width / height. So 90 + 270 gives 1920 / 1080 again, and a box of
  // 4 x 2 or 2 x 1 doubles it. A rotation of 89.99999 still counts as a quarter turn, 89.9 does
  // not.
  struct Case {
    float textureRotation;
    int planeRotation;
    glm::vec4 box;  // left, right, bottom, top
    float aspect;
  } cases[] = {
      {0, 0, {-1, 1, -1, 1}, 1920.0f / 1080},           {90, 0, {-1, 1, -1, 1}, 1080.0f / 1920},
      {89.99999f, 0, {-1, 1, -1, 1}, 1080.0f / 1920},   {89.9f, 0, {-1, 1, -1, 1}, 1920.0f / 1080},
      {270, 0, {-1, 1, -1, 1}, 1080.0f / 1920},         {90, 270, {-1, 1, -1, 1}, 1920.0f / 1080},
      {0, 90, {-1, 1, -1, 1}, 1080.0f / 1920},          {0, 180, {-1, 1, -1, 1}, 1920.0f / 1080},
      {0, 270, {-1, 1, -1, 1}, 1080.0f / 1920},         {0, 0, {-2, 2, -1, 1}, 2 * 1920.0f / 1080},
      {0, 0, {-1, 1, -0.5f, 0.5f}, 2 * 1920.0f / 1080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.textureRotation << " " << c.planeRotation << " " << c.box.x);
    T type(T::PLANE);
    type.planeRotationDegree = c.planeRotation;
    PlaneRenderModel model(type);
    EXPECT_EQ(model.PreferredContentAspectRatio(), 0.0f);  // no frame
    model.Init(&ctx);
    // The box is changed on the model's own camera through a reference, so the ratio asked for
    // below has to come from the camera's current edges.
    auto& camera = *model.GetOrthographicCamera();
    camera.left_ = c.box.x, camera.right_ = c.box.y, camera.bottom_ = c.box.z,
    camera.top_ = c.box.w;
    model.UpdateMediaTextures({Record(ClaimedTexture(1920, 1080, c.textureRotation))},
                              vlm::IdxTimed(0.0));
    EXPECT_NEAR(model.PreferredContentAspectRatio(), c.aspect, 1e-5);
  }
  PlaneRenderModel empty{T(T::PLANE)};
  empty.Init(&ctx);
  // A texture of zero width answers 0, the same as having no frame at all.
  empty.UpdateMediaTextures({Record(ClaimedTexture(0, 1080, 0))}, vlm::IdxTimed(0.0));
  EXPECT_EQ(empty.PreferredContentAspectRatio(), 0.0f);
}

TEST_F(ModelsGLTest, PlaneUpdateModelTurnsTheCameraOnlyForANewType) {
  T type(T::PLANE);
  type.planeRotationDegree = 90;
  type.fixedBoxFilteringSize = 2.5f;
  PlaneRenderModel model(type);
  model.Init(&ctx);
  // The reference and the object pointer below are held across the UpdateModel calls on purpose:
  // the plane model changes its camera and object in place, where the sphere and plane-stitching
  // models build a new object.
  const auto& camera = *model.GetOrthographicCamera();
  EXPECT_EQ(camera.position_, glm::vec3(0, 0, 100));
  EXPECT_NEAR(glm::angle(camera.rotation_), kPi / 2, 1e-5);
  EXPECT_EQ(model.GetPlaneObject()->fixedBoxFilteringSize_, 2.5f);

  const auto* object = model.GetPlaneObject().get();
  model.UpdateModel(type);  // the same model: nothing changes
  EXPECT_NEAR(glm::angle(camera.rotation_), kPi / 2, 1e-5);

  type.planeRotationDegree = 180;
  type.fixedBoxFilteringSize = 1.0f;
  model.UpdateModel(type);
  // Turning on from the earlier 90 degrees would come to 270, so an angle of 180 shows that the
  // rotation starts afresh from the new type's value.
  EXPECT_NEAR(glm::angle(camera.rotation_), kPi, 1e-5);  // reset, then turned once
  EXPECT_EQ(model.GetPlaneObject().get(), object);
  EXPECT_EQ(model.GetPlaneObject()->fixedBoxFilteringSize_, 1.0f);

  // Only the first record reaches the object.
  auto red = Texture(cv::Mat(4, 8, CV_8UC3, cv::Scalar(250, 0, 0)));
  auto blue = Texture(cv::Mat(4, 8, CV_8UC3, cv::Scalar(0, 0, 250)));
  // Red is on stream 0 and blue on stream 1. Red at the centre of the 32 x 16 picture shows that
  // the second record neither replaces the first nor covers it.
  model.UpdateMediaTextures({Record(red), Record(blue, 1)}, vlm::IdxTimed(0.0));
  const cv::Mat picture = Draw(model, 32, 16);
  EXPECT_GT(picture.at<cv::Vec3b>(8, 16)[0], 240);
  EXPECT_LT(picture.at<cv::Vec3b>(8, 16)[2], 10);
}

TEST_F(ModelsGLTest, ViewPointRoundTripsForRandomRotations) {
  PlaneStitchingRenderModel model{T(T::PLANE_EQUIRECTANGULAR)};
  model.Init(&ctx);
  glm::vec3 d;
  // The view centre looks along -z.
  ASSERT_TRUE(model.ViewPointToSpherePos({0.5f, 0.5f}, d));
  EXPECT_NEAR(glm::distance(d, glm::vec3(0, 0, -1)), 0, 1e-6);
  // v = 0 is the upper pole, where every u gives the same direction, +y.
  ASSERT_TRUE(model.ViewPointToSpherePos({0.25f, 0.0f}, d));
  EXPECT_NEAR(glm::distance(d, glm::vec3(0, 1, 0)), 0, 1e-6);

  std::mt19937 random(77);
  // v stays between 0.02 and 0.98 because u is lost at the poles: all view points there share one
  // direction, and the way back could not tell which u it started from.
  std::uniform_real_distribution<float> angle(-kPi, kPi), unit(0.0f, 1.0f), inner(0.02f, 0.98f);
  for (int i = 0; i < 200; i++) {
    // The small offset is added before normalising, so that a draw of exactly 0.5 three times does
    // not leave a zero axis, which normalize cannot handle.
    const glm::mat4 u = glm::rotate(
        glm::mat4(1.0f), angle(random),
        glm::normalize(glm::vec3(unit(random) - 0.5f, unit(random) - 0.5f, unit(random) - 0.5f) +
                       glm::vec3(1e-3f)));
    model.SetSphereRotation(u);  // on the render thread: applied now
    const glm::vec2 p(unit(random), inner(random));
    glm::vec2 back;
    ASSERT_TRUE(model.ViewPointToSpherePos(p, d));
    ASSERT_TRUE(model.SpherePosToViewPoint(d, back));
    // u wraps at the seam.
    const float du = std::fabs(back.x - p.x);
    EXPECT_LT(std::min(du, 1.0f - du), 1e-4f) << i;
    EXPECT_NEAR(back.y, p.y, 1e-4f) << i;
  }
}

TEST_F(ModelsGLTest, SphereAspectFollowsTheViewportInFullViewMode) {
  // The picture is 192 x 108, the same ratio as 1920 x 1080. DEFAULT behaves like
  // SPHERE_FULL_VIEW, the mode the sphere model names as its default, while ASPECT_FIT leaves the
  // aspect at 1.
  struct Case {
    T::ContentMode mode;
    float aspect;
  } cases[] = {
      {T::DEFAULT, 1920.0f / 1080}, {T::SPHERE_FULL_VIEW, 1920.0f / 1080}, {T::ASPECT_FIT, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto controller = std::make_shared<BaseCameraController>();
    T type(T::SPHERE_EQUIRECTANGULAR);
    type.contentMode = c.mode;
    SphereRenderModel model(type, controller, false);
    model.Init(&ctx);
    // Drawn for its viewport alone: no frame has been fed and the picture is dropped. RenderScene
    // is where the viewport's ratio reaches the controller and the camera.
    Draw(model, 192, 108);
    EXPECT_NEAR(controller->GetAspect(), c.aspect, 1e-6);
    EXPECT_NEAR(model.GetPerspectiveCamera()->GetAspect(), c.aspect, 1e-6);
  }
}

TEST_F(ModelsGLTest, SetStabilizerAfterTheStartTips) {
  SphereRenderModel sphere(T(T::SPHERE_EQUIRECTANGULAR), std::make_shared<BaseCameraController>(),
                           false);
  PlaneStitchingRenderModel plane{T(T::PLANE_EQUIRECTANGULAR)};
  auto texture = Texture(zt::GradientRgb(8, 4));
  // The list type is spelled out because &sphere and &plane are different pointer types. Each
  // model then goes through three calls: one before the first frame, one after it with the same
  // stabiliser, and one after it with another. Only the last may log the tip.
  for (RenderModel* model : std::initializer_list<RenderModel*>{&sphere, &plane}) {
    auto* feature = dynamic_cast<StabilizerFeature*>(model);
    model->Init(&ctx);
    auto first = std::make_shared<zt::ScriptedStabilizer>();
    EXPECT_FALSE(vlm_test::Contains(vlm_test::CapturedLog([&] { feature->SetStablizer(first); }),
                                    "tip:usually"));
    model->UpdateMediaTextures({Record(texture)}, vlm::IdxTimed(0.0));
    EXPECT_FALSE(vlm_test::Contains(vlm_test::CapturedLog([&] { feature->SetStablizer(first); }),
                                    "tip:usually"));  // the same one
    const std::string log = vlm_test::CapturedLog(
        [&] { feature->SetStablizer(std::make_shared<zt::ScriptedStabilizer>()); });
    EXPECT_TRUE(vlm_test::Contains(log,
                                   "tip:usually,shouldn't set stabilizer after render model "
                                   "started,only if you generate video based on pictures"))
        << log;
  }
}

// FFmpeg's answer for the same panorama: `filter` applied once in planar RGB (no chroma
// subsampling on the way), as RGB.
cv::Mat FFmpeg(const cv::Mat& rgb, const std::string& filter) {
  vlm_test::TempDir dir;
  cv::Mat bgr;
  // imwrite and imread work in BGR, so the channels are swapped on the way out and again on the
  // way back. PNG is lossless, so the files add no error of their own.
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  EXPECT_TRUE(cv::imwrite(dir / "in.png", bgr));
  std::string output;
  const int status = vlm_test::RunProgram(
      {"/usr/bin/ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", dir / "in.png", "-vf",
       "format=gbrp," + filter, "-frames:v", "1", dir / "out.png"},
      &output);
  EXPECT_EQ(status, 0) << output;
  cv::Mat out = cv::imread(dir / "out.png", cv::IMREAD_COLOR);
  // imread answers a missing or unreadable file with an empty Mat, and cvtColor throws on one.
  if (!out.empty()) cv::cvtColor(out, out, cv::COLOR_BGR2RGB);
  return out;
}

glm::mat4 Rot(float degrees, const glm::vec3& axis) {
  return glm::rotate(glm::mat4(1.0f), degrees * kPi / 180.0f, axis);
}

// v360's yaw, pitch and roll (degrees) as the flat panorama's user rotation U.
glm::mat4 UFromYawPitchRoll(float yaw, float pitch, float roll) {
  // The product acts from right to left on a direction: yaw about y first, then pitch about x,
  // then roll about z. Roll alone changes sign, so a filter roll of 90 becomes a turn of -90 about
  // z.
  return Rot(-roll, {0, 0, 1}) * Rot(pitch, {1, 0, 0}) * Rot(yaw, {0, 1, 0});
}

TEST_F(ModelsGLTest, PlaneStitchingPictureMatchesV360Equirect) {
  const cv::Mat pano = TestPanorama(512, 256);
  PlaneStitchingRenderModel model{T(T::PLANE_EQUIRECTANGULAR)};
  model.Init(&ctx);
  model.UpdateMediaTextures({Record(Texture(pano))}, vlm::IdxTimed(0.0));
  // No flip is needed: row 0 of the panorama's memory lands in row 0 of what Draw returns, and the
  // files FFmpeg reads and writes keep that row order too.
  EXPECT_GT(Psnr(Draw(model, 512, 256), pano), 60);  // identity: the panorama itself
  const struct {
    float yaw, pitch, roll;
  } cases[] = {{30, 20, 10}, {-75, 40, -25}, {180, 0, 0}, {0, -60, 0}, {0, 0, 90}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.yaw << " " << c.pitch << " " << c.roll);
    // This sets the whole rotation rather than adding to it, so each case starts from identity and
    // not from the case before.
    model.SetSphereRotation(UFromYawPitchRoll(c.yaw, c.pitch, c.roll));
    char filter[128];
    std::snprintf(filter, sizeof(filter), "v360=e:e:yaw=%g:pitch=%g:roll=%g:interp=line", c.yaw,
                  c.pitch, c.roll);
    EXPECT_GE(Psnr(Draw(model, 512, 256), FFmpeg(pano, filter)), 35.0);
  }
}

TEST_F(ModelsGLTest, SpherePictureMatchesV360Flat) {
  const cv::Mat pano = TestPanorama(1024, 512);
  auto controller = std::make_shared<BaseCameraController>();
  SphereRenderModel model(T(T::SPHERE_EQUIRECTANGULAR), controller, false);
  model.Init(&ctx);
  model.UpdateMediaTextures({Record(Texture(pano))}, vlm::IdxTimed(0.0));
  const struct {
    float yaw, pitch, fov;  // degrees; fov vertical
  } cases[] = {{40, 25, 70}, {-120, -10, 95}, {170, 60, 50}, {0, 0, 95}};
  const int w = 320, h = 240;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.yaw << " " << c.pitch << " " << c.fov);
    // The camera turns the other way round from the filter's view direction.
    controller->SetYaw(-c.yaw * kPi / 180);
    controller->SetPitch(-c.pitch * kPi / 180);
    controller->SetFov(c.fov * kPi / 180);
    // The filter wants both angles, the controller only the vertical one. fov * kPi / 360 is half
    // the angle in radians, and the tangent scales with w / h: 70 degrees vertical gives 2 *
    // atan(0.700 * 4 / 3), about 86.1 degrees horizontal.
    const float hfov = 2 * std::atan(std::tan(c.fov * kPi / 360) * w / h) * 180 / kPi;
    char filter[160];
    std::snprintf(filter, sizeof(filter),
                  "v360=e:flat:yaw=%g:pitch=%g:h_fov=%.4f:v_fov=%g:w=%d:h=%d:interp=line", c.yaw,
                  c.pitch, hfov, c.fov, w, h);
    EXPECT_GE(Psnr(Draw(model, w, h), FFmpeg(pano, filter)), 35.0);
  }
}

TEST_F(ModelsGLTest, PlaneModelTurnedAQuarterMatchesCvRotate) {
  const cv::Mat picture = TestPanorama(128, 64);
  T type(T::PLANE);
  type.planeRotationDegree = 90;
  PlaneRenderModel model(type);
  model.Init(&ctx);
  model.UpdateMediaTextures({Record(Texture(picture))}, vlm::IdxTimed(0.0));
  // The 128 x 64 picture turned a quarter is 64 x 128, hence 0.5. The picture below is drawn at
  // that size so that it fits the rotated one pixel for pixel.
  EXPECT_FLOAT_EQ(model.PreferredContentAspectRatio(), 0.5f);
  cv::Mat turned;
  // GL rows go up: the camera's quarter turn to the left shows the picture turned right on
  // screen, which is a left turn of the rows as stored.
  cv::rotate(picture, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
  EXPECT_GE(Psnr(Draw(model, 64, 128), turned), 35.0);
}

TEST_F(ModelsGLTest, StickerAndLogoLandOnTheirViewRectangles) {
  vlm_test::TempDir dir;
  cv::imwrite(dir / "red.png", cv::Mat(32, 32, CV_8UC3, cv::Scalar(0, 0, 255)));  // BGR
  auto red = std::make_shared<ImageAsset>(dir / "red.png");
  const cv::Mat grey(256, 512, CV_8UC3, cv::Scalar(40, 40, 40));
  PlaneStitchingRenderModel model{T(T::PLANE_EQUIRECTANGULAR)};
  StickerSetup sticker;
  sticker.size = 0.5f;
  // A quarter turn to the side of the logo, which sits straight ahead at -z, and somewhat above
  // the horizon.
  sticker.position = glm::normalize(glm::vec3(1, 0.3f, 0));
  sticker.image = red;
  model.AddSticker(sticker);  // before Init: the object comes with the group
  model.EnableLogoFeature(true);
  model.SetLogoSize(0.6f);
  model.SetLogoPosition({0, 0, -1});
  model.UpdateLogoImage(red);
  model.Init(&ctx);
  model.UpdateMediaTextures({Record(Texture(grey))}, vlm::IdxTimed(0.0));
  // Fatal, because the table below reads stickers[0].
  ASSERT_EQ(model.GetStickerFeatureState().stickers.size(), 1u);

  // The sticker object takes no user rotation: it is checked at U = identity; the logo follows
  // U through its transform.
  StickerSetup logo;
  // The logo is put into a StickerSetup so that MapStickerToViewFrame can answer for it and one
  // loop can check both.
  logo.size = model.GetLogoFeatureState().size;
  logo.position = model.GetLogoFeatureState().position;
  const struct {
    StickerSetup setup;
    glm::mat4 u;
  } cases[] = {{model.GetStickerFeatureState().stickers[0], glm::mat4(1.0f)},
               {logo, glm::mat4(1.0f)},
               {logo, UFromYawPitchRoll(50, 20, 0)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup.id);
    model.SetSphereRotation(c.u);
    // View v runs down the screen; GL rows run up it.
    cv::Mat picture;
    cv::flip(Draw(model, 512, 256), picture, 0);
    glm::vec4 rect;
    ASSERT_TRUE(model.MapStickerToViewFrame(c.setup, rect));
    // The rectangle comes as x, y, width and height in fractions of the view, so x and width scale
    // by 512 and y and height by 256.
    const cv::Rect box(int(rect.x * 512), int(rect.y * 256), int(rect.z * 512), int(rect.w * 256));
    SCOPED_TRACE(testing::Message() << box);
    const cv::Vec3b centre = picture.at<cv::Vec3b>(box.y + box.height / 2, box.x + box.width / 2);
    // The first channel is red. The grey background is 40 in each channel, so it fails this line,
    // and the limit on green below rules out white.
    EXPECT_GT(centre[0], 200);
    EXPECT_LT(centre[1], 60);
    // Just outside the rectangle, left and right of the centre: the background.
    for (int x : {box.x - 4, box.x + box.width + 4}) {
      // The view closes on itself sideways: for a box starting at x = 0, the left probe at -4 is
      // read at 508, on the other side of the seam.
      const cv::Vec3b outside = picture.at<cv::Vec3b>(box.y + box.height / 2, (x + 512) % 512);
      EXPECT_LT(outside[0], 60) << x;
    }
  }
}

using ModelsGLDeathTest = ModelsGLTest;

TEST_F(ModelsGLDeathTest, UpdateModelKeepsTheImageLayout) {
  // In this style the death test starts the test program again and runs the fixture there, so the
  // child sets up graphics of its own instead of going on with a forked copy of the parent's
  // threads and context.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  T other(T::PLANE_EQUIRECTANGULAR);
  other.imageLayout = ImageLayout(ImageLayout::Value(1));
  EXPECT_DEATH(
      {
        PlaneStitchingRenderModel model{T(T::PLANE_EQUIRECTANGULAR)};
        model.Init(&ctx);
        model.UpdateModel(other);
      },
      "ImageLayout cannot be updated via UpdateModel\\(\\)! Create new RenderModel instead.");
  T sphereOther(T::SPHERE_EQUIRECTANGULAR);
  // The layout is the only difference from the type the model is built with. Init comes first in
  // the block, because UpdateModel also dies on a model that is not initialised, with another
  // message.
  sphereOther.imageLayout = ImageLayout(ImageLayout::Value(1));
  EXPECT_DEATH(
      {
        SphereRenderModel model(T(T::SPHERE_EQUIRECTANGULAR),
                                std::make_shared<BaseCameraController>(), false);
        model.Init(&ctx);
        model.UpdateModel(sphereOther);
      },
      "type.GetImageLayout\\(\\) == modelType_.GetImageLayout\\(\\)");
}

}  // namespace
}  // namespace zelrender
