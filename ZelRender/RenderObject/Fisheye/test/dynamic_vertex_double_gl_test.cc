// The dynamic-vertex dual-lens programs and objects on llvmpipe: every program links; the
// sphere's seam rules on flat lens colours; the NV12 and YUV variants beside RGB; the plane's
// panorama of a two-lens picture beside a CPU remap through FisheyeModel::MapLeftUV/MapRightUV.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <glm/gtc/quaternion.hpp>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "Engine/Base/Camera.h"
#include "Gfx/Gfx.h"
#include "RenderObject/Fisheye/DynamicVertexDoubleFisheyeObjects.h"
#include "app_gfx_test.h"
#include "fisheye_test_support.h"
#include "test_support/render_object_test_support.h"

using namespace zelrender;
namespace zt = zelrender::test;

namespace {

constexpr int kLens = 512;  // each lens's square in the side-by-side picture
// Width of the seam band in degrees, centred on 90 degrees from -z. With 10 the left lens is drawn
// alone up to 85 degrees, both are mixed from 85 to 95, and the right lens is drawn alone past
// that.
constexpr float kBlend = 10.0f;

// Two equidistant 200-degree lenses side by side in a 2 kLens x kLens picture; the object's
// half turn points the right one along +z.
std::shared_ptr<FisheyeModel> PictureModel() {
  // The circle centres land at x = 256 and x = 768, the middle of each 512-pixel square. A radius
  // of 250 leaves 6 pixels to the edge of the square, so one lens's circle does not run into the
  // other's half.
  auto model = std::make_shared<FisheyeModel>();
  model->lensType = 12;
  for (int i = 0; i < 2; ++i) {
    FisheyeImageModel m;
    m.a1 = 1.0f;
    m.normalizer = 100.0f;
    m.fov = 200.0f;
    m.width = 2 * kLens;
    m.height = kLens;
    m.centerX = kLens / 2.0f + i * kLens;
    m.centerY = kLens / 2.0f;
    m.radius = 250.0f;
    model->lenses.push_back(m);
  }
  return model;
}

FisheyeObjectSetup TwoLensSetup(ImageLayout layout = ImageLayout::Single) {
  FisheyeObjectSetup s;
  s.fisheyeModel = PictureModel();
  s.imageLayout = layout;
  s.preferDynamicVertex = false;
  return s;
}

// Gives a test control of the seam. The base constructor takes no seam, so seam_ is assigned once
// the base is built; that has to be done before the object is added to a scene and drawn.
class Sphere : public DynamicVertexDoubleFisheyeRenderObject {
 public:
  explicit Sphere(const FisheyeObjectSetup& s, DoubleFisheyeSeam seam = {kBlend, false, false})
      : DynamicVertexDoubleFisheyeRenderObject(s, "sphere") {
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

// Drops alpha so that a read-back has the same three channels, in the same order, as the reference
// pictures it is compared with.
cv::Mat Rgb(const cv::Mat& rgba) {
  cv::Mat rgb;
  cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
  return rgb;
}

// Left half red, right half blue.
cv::Mat FlatLenses() {
  // The channel order is R, G, B, matching the "RGB" layout the picture is uploaded with. Red
  // therefore shows the left lens's weight, blue the right lens's, and green should stay at zero.
  cv::Mat picture(kLens, 2 * kLens, CV_8UC3, cv::Scalar(255, 0, 0));
  picture(cv::Rect(kLens, 0, kLens, kLens)).setTo(cv::Scalar(0, 0, 255));
  return picture;
}

class DoubleFisheyeGLTest : public gfx_test::AppGfxTest {
 protected:
  DoubleFisheyeGLTest() : AppGfxTest(64) {}
};

}  // namespace

TEST_F(DoubleFisheyeGLTest, AllTwelveProgramsLink) {
  using SetupFn = Oryol::ShaderSetup (*)();
  // Four families (sphere or plane, one texture or two), each in its RGB, NV12 and YUV variant. A
  // new program has to be added here by hand to be covered.
  const SetupFn setups[] = {
      DynamicVertexDoubleFisheyeRenderProgram::Setup,
      DynamicVertexDoubleFisheyeRenderProgram_NV12::Setup,
      DynamicVertexDoubleFisheyeRenderProgram_YUV::Setup,
      DynamicVertexDoubleFisheye2TexturesRenderProgram::Setup,
      DynamicVertexDoubleFisheye2TexturesRenderProgram_NV12::Setup,
      DynamicVertexDoubleFisheye2TexturesRenderProgram_YUV::Setup,
      DynamicVertexDoubleFisheyeStitchProgram::Setup,
      DynamicVertexDoubleFisheyeStitchProgram_NV12::Setup,
      DynamicVertexDoubleFisheyeStitchProgram_YUV::Setup,
      DynamicVertexDoubleFisheye2TexturesStitchProgram::Setup,
      DynamicVertexDoubleFisheye2TexturesStitchProgram_NV12::Setup,
      DynamicVertexDoubleFisheye2TexturesStitchProgram_YUV::Setup,
  };
  for (SetupFn make : setups) {
    const Oryol::ShaderSetup setup = make();
    const Oryol::Id shader = gfx().CreateResource(setup);
    // EXPECT rather than ASSERT, so one program that fails to link is reported by name and the
    // rest are still tried.
    EXPECT_TRUE(shader.IsValid()) << setup.Locator.Location.AsString();
  }
}

namespace {

// An S-curve from 0 to 1 made of two mirrored powers that meet at 0.5, so AlphaNormalized(x) +
// AlphaNormalized(1 - x) = 1. It is flat at the ends and steep in the middle: 0.25 gives 0.5 *
// 0.5^5.2, about 0.014, and 0.75 gives about 0.986.
float AlphaNormalized(float x) {
  x = std::min(1.0f, std::max(0.0f, x));
  const float lambda = 5.2f;
  if (x <= 0.5f) return 0.5f * std::pow(2.0f * x, lambda);
  return 1.0f - 0.5f * std::pow(2.0f * (1.0f - x), lambda);
}

// Weight of the left lens at a degrees from its axis for a band b degrees wide. For b = 10 and a =
// 88, d is 7 and the curve is read at 0.7, about 0.965. At a = 85 d reaches b and the weight is 1;
// from a = 95 on d is zero or negative and the clamp gives 0.
float Edge(float b, float a) {
  const float d = (b / 2.0f + 90.0f) - a;
  return d < b ? AlphaNormalized(d / b) : 1.0f;
}

float Degrees(float radians) { return radians * (180.0f / 3.1415927f); }

// The seam weight of the left lens for a direction of the blend frame.
float SphereAlpha(const glm::vec3& p, float blend, bool narrowing) {
  // The angle from the left lens's axis, -z, in 0 to 180 degrees. Above the horizon it is used as
  // it is; below, the seam depends on the narrowing flag. At y = 0 the branches agree, because the
  // azimuth equals this angle there and the narrowed band still has its full width.
  const float phi = Degrees(std::atan2(std::sqrt(p.x * p.x + p.y * p.y), -p.z));
  if (p.y > 0.0f) return Edge(blend, phi);
  if (narrowing) {
    const float ny = -glm::normalize(p).y;
    // The band shrinks towards straight down but not under 5 degrees. With blend 10, ny = 0.5
    // gives 9.375 degrees, and ny = 0.9 would give 3.4 and is raised to 5. The outer min keeps a
    // blend that is already below 5 from being widened.
    const float b = std::min(std::max((1.0f - ny * ny * ny * ny) * blend, 5.0f), blend);
    return Edge(b, phi);
  }
  // Without narrowing the lower half uses the azimuth about y alone, so the band edges run
  // straight down as meridians instead of following circles around the lens axis.
  return Edge(blend, std::fabs(Degrees(std::atan2(p.x, -p.z))));
}

// The camera together with the rotation it was built from. PixelDirection needs the same rotation
// to work out what each pixel looks at, so the two must be kept in step.
struct View {
  std::unique_ptr<Oryol::PerspectiveCamera> camera;
  glm::quat turn;
};

// Angles are in radians. The pitch turns first, about the camera's own x axis, and the yaw then
// swings the result about world y. A yaw of half pi turns the view from -z to -x, onto the seam; a
// positive pitch looks up.
View Looking(float yaw, float pitch, float fov, float aspect) {
  View v;
  v.turn = glm::angleAxis(yaw, glm::vec3(0, 1, 0)) * glm::angleAxis(pitch, glm::vec3(1, 0, 0));
  v.camera = std::make_unique<Oryol::PerspectiveCamera>(fov, aspect, "camera", glm::vec3(0, 1, 0));
  v.camera->SetNear(0.01f);
  v.camera->SetFar(100.0f);
  v.camera->SetTransformMatrix(glm::mat4_cast(v.turn));
  return v;
}

// The direction of the centre of read-back pixel (c, r) (row 0 at the bottom).
glm::vec3 PixelDirection(const View& v, float fov, int c, int r, int w, int h) {
  // fov is the vertical angle, so only x is scaled by the aspect ratio. The added 0.5 aims at the
  // pixel's centre: with w = 65, column 32 gives exactly 0.
  const float t = std::tan(fov / 2.0f);
  const float x = ((c + 0.5f) / w * 2.0f - 1.0f) * t * static_cast<float>(w) / h;
  const float y = ((r + 0.5f) / h * 2.0f - 1.0f) * t;
  return v.turn * glm::normalize(glm::vec3(x, y, -1.0f));
}

}  // namespace

// Flat lens colours: the left lens (red) towards -z, the right (blue) towards +z, and between
// them the seam curve: alpha 1 before the band, alphaNormalized inside, 0 past it.
TEST_F(DoubleFisheyeGLTest, SphereSeamOnFlatLensColours) {
  const struct {
    const char* name;
    ImageLayout layout;
    bool narrowing;
    float yaw, pitch;
  } rows[] = {
      {"across the seam at the side", ImageLayout::Single, false, 1.5707964f, 0.0f},
      {"two textures", ImageLayout::SideBySideFisheye, false, 1.5707964f, 0.0f},
      {"narrowing below the horizon", ImageLayout::Single, true, 1.5707964f, -0.8f},
      {"no narrowing below the horizon", ImageLayout::Single, false, 1.5707964f, -0.8f},
      {"left lens only", ImageLayout::Single, false, 0.0f, 0.0f},
      {"right lens only", ImageLayout::Single, false, 3.1415927f, 0.0f},
  };
  const cv::Mat picture = FlatLenses();
  const cv::Mat red(kLens, kLens, CV_8UC3, cv::Scalar(255, 0, 0));
  const cv::Mat blue(kLens, kLens, CV_8UC3, cv::Scalar(0, 0, 255));
  // Each row gets its own scene, sphere and textures, so nothing carries over from the previous
  // layout or seam.
  for (const auto& r : rows) {
    zt::OffscreenScene scene(&ctx);
    auto sphere = std::make_shared<Sphere>(TwoLensSetup(r.layout),
                                           DoubleFisheyeSeam{kBlend, r.narrowing, false});
    ASSERT_EQ(scene.Add(sphere), 0) << r.name;
    std::vector<std::shared_ptr<MediaTexture>> textures;
    // The two-texture layout takes one full picture per lens, left first. Swapping them would
    // exchange red and blue in the result.
    if (r.layout == ImageLayout::SideBySideFisheye) {
      textures = {zt::MediaTextureFromMat(gfx(), red, "RGB"),
                  zt::MediaTextureFromMat(gfx(), blue, "RGB")};
    } else {
      textures = {zt::MediaTextureFromMat(gfx(), picture, "RGB")};
    }
    ASSERT_TRUE(sphere->UpdateMediaTextures(zt::FrameOf(textures), vlm::IdxTimed(0, 0.0)))
        << r.name;
    // Odd sizes put the centre of the middle pixel exactly on the view axis, which the check of
    // the centre colour relies on. The view is about 53 degrees wide, enough to show the 10-degree
    // band with a single lens on both sides of it.
    const int w = 65, h = 33;
    const float fov = 0.5f;
    View view = Looking(r.yaw, r.pitch, fov, static_cast<float>(w) / h);
    const cv::Mat out = Rgb(scene.Render(w, h, Oryol::PixelFormat::RGBA8, view.camera.get()));
    int worst = 0, mixed = 0, wx = 0, wy = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const glm::vec3 d = PixelDirection(view, fov, x, y, w, h);
        const float alpha = SphereAlpha(d, kBlend, r.narrowing);
        const cv::Vec3b got = out.at<cv::Vec3b>(y, x);
        // The largest error of the three channels: red against the left weight, blue against the
        // right weight, and green against zero.
        const int e =
            std::max({std::abs(got[0] - static_cast<int>(std::lround(255.0f * alpha))),
                      std::abs(got[2] - static_cast<int>(std::lround(255.0f * (1.0f - alpha)))),
                      static_cast<int>(got[1])});
        if (e > worst) worst = e, wx = x, wy = y;
        mixed += alpha > 0.01f && alpha < 0.99f;
      }
    }
    EXPECT_LE(worst, 2) << r.name << " at " << wx << ", " << wy << ": " << out.at<cv::Vec3b>(wy, wx)
                        << " alpha "
                        << SphereAlpha(PixelDirection(view, fov, wx, wy, w, h), kBlend,
                                       r.narrowing);
    // The views aimed at the seam must contain a good number of truly mixed pixels. Without this
    // check, a view that missed the band would pass on its single-lens pixels alone.
    if (std::fabs(r.yaw - 1.5707964f) < 1e-3f) {
      EXPECT_GT(mixed, w) << r.name;
    }
    if (r.yaw == 1.5707964f && r.pitch == 0.0f) {
      // The middle of the view lies on the equator 90 degrees from -z: alphaNormalized(0.5).
      const cv::Vec3b centre = out.at<cv::Vec3b>(h / 2, w / 2);
      EXPECT_NEAR(centre[0], 127.5, 1.0) << r.name;
      EXPECT_NEAR(centre[2], 127.5, 1.0) << r.name;
    }
  }
}

namespace {

// The panorama direction of the centre of read-back pixel (c, r) of a w x h plane output.
glm::vec3 PanoramaDirection(int c, int r, int w, int h) {
  // Row 0 is the bottom, so v near 0 gives phi near pi, which points down to -y. The middle column
  // has theta = pi and looks along -z. The left lens therefore fills the middle of the panorama
  // and the right lens both sides.
  const float u = (c + 0.5f) / w, v = (r + 0.5f) / h;
  const float phi = (1.0f - v) * 3.1415927f;
  const float theta = u * 6.2831855f;
  return {-std::sin(phi) * std::sin(theta), std::cos(phi), std::sin(phi) * std::cos(theta)};
}

// A CPU-made panorama and the masks that say where it may be compared. Pixels near the band edges
// are in neither mask and are left out, because there the interpolation across the grid departs
// most from a per-pixel calculation.
struct PlaneReference {
  cv::Mat expected;     // CV_8UC3
  cv::Mat outsideBand;  // CV_8U, where one lens alone is drawn
  cv::Mat band;         // CV_8U, the blend band (away from its edges)
};

// Maps every output pixel through both lens models and mixes the two cv::remap reads with the
// plane's seam weight (narrowed below the horizon).
PlaneReference RemapPlane(const FisheyeModel& model, const cv::Mat& picture, int w, int h,
                          float blend) {
  // The second argument adds the half turn that points the right lens backwards. Both matrices
  // take a panorama direction into the frame of their own lens.
  const glm::mat3 l(DoubleFisheyeLensMatrix(model.lenses[0], false));
  const glm::mat3 q(DoubleFisheyeLensMatrix(model.lenses[1], true));
  cv::Mat lx(h, w, CV_32F), ly(h, w, CV_32F), rx(h, w, CV_32F), ry(h, w, CV_32F);
  cv::Mat alpha(h, w, CV_32F);
  PlaneReference ref;
  ref.outsideBand = cv::Mat::zeros(h, w, CV_8U);
  ref.band = cv::Mat::zeros(h, w, CV_8U);
  const float cell = 360.0f / 100.0f * 2.0f;  // two grid cells each side of the band edges
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const glm::vec3 p = PanoramaDirection(c, r, w, h);
      float u = 0, v = 0;
      model.MapLeftUV(glm::vec4(l * p, 0), &u, &v);
      // The lens maps give 0 to 1 with v pointing up, while cv::remap counts rows from the top and
      // puts pixel centres on whole numbers. Hence the flip of v and the half-pixel shift: u =
      // 0.25 on 1024 columns becomes 255.5.
      lx.at<float>(r, c) = u * picture.cols - 0.5f;
      ly.at<float>(r, c) = (1.0f - v) * picture.rows - 0.5f;
      model.MapRightUV(glm::vec4(q * p, 0), &u, &v);
      rx.at<float>(r, c) = u * picture.cols - 0.5f;
      ry.at<float>(r, c) = (1.0f - v) * picture.rows - 0.5f;
      const float a = Degrees(std::atan2(std::sqrt(p.x * p.x + p.y * p.y), -p.z));
      float b = blend;
      if (p.y < 0.0f) {
        // p already has unit length, so its y can be used without normalising.
        const float ny = -p.y;
        b = std::min(std::max((1.0f - ny * ny * ny * ny) * blend, 5.0f), blend);
      }
      alpha.at<float>(r, c) =
          AlphaNormalized(std::min(1.0f, std::max(0.0f, ((90.0f - a) + b / 2.0f) / b)));
      const float fromEdge = std::fabs(a - 90.0f);
      // With blend 10 a pixel counts as outside from 5 + 7.2 = 12.2 degrees off the seam, and as
      // in the band only within 5 - 3.6 = 1.4 degrees. Where narrowing takes b to 7.2 or less, the
      // band mask has no pixels.
      if (fromEdge > blend / 2.0f + cell) ref.outsideBand.at<uint8_t>(r, c) = 255;
      if (fromEdge < b / 2.0f - cell / 2.0f && std::fabs(p.y) < 0.9f) {
        ref.band.at<uint8_t>(r, c) = 255;
      }
    }
  }
  cv::Mat left, right;
  // Both lenses are read for every pixel, even where one has no weight. Replicated borders keep
  // such reads, and bilinear reads at the picture's rim, on picture colours instead of black.
  cv::remap(picture, left, lx, ly, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  cv::remap(picture, right, rx, ry, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  ref.expected = cv::Mat(h, w, CV_8UC3);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const float a = alpha.at<float>(r, c);
      for (int k = 0; k < 3; ++k) {
        ref.expected.at<cv::Vec3b>(r, c)[k] = cv::saturate_cast<uint8_t>(
            a * left.at<cv::Vec3b>(r, c)[k] + (1.0f - a) * right.at<cv::Vec3b>(r, c)[k]);
      }
    }
  }
  return ref;
}

// Largest difference in any channel under the mask. Both images are viewed as one channel, three
// times as wide (128 x 768 for a 256 x 128 picture), and the mask is tripled so that its entries
// line up with the channels. A mask without set pixels gives 0, so callers have to know that
// theirs is not empty.
int MaxDiff(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  d = d.reshape(1, d.rows);
  cv::Mat m3;
  cv::Mat channels[] = {mask, mask, mask};
  cv::merge(channels, 3, m3);
  m3 = m3.reshape(1, m3.rows);
  double worst = 0;
  cv::minMaxLoc(d, nullptr, &worst, nullptr, nullptr, m3);
  return static_cast<int>(worst);
}

// Draws the pictures, one per texture in lens order, through a fresh scene and plane. It returns a
// value, so it can use only EXPECT; a failed step is recorded but the drawing goes on.
cv::Mat DrawPlane(Oryol::AppContext* ctx, Oryol::Gfx& gfx, const FisheyeObjectSetup& setup,
                  const std::vector<cv::Mat>& pictures, const char* layout, int w, int h) {
  zt::OffscreenScene scene(ctx);
  auto plane = std::make_shared<Plane>(setup);
  EXPECT_EQ(scene.Add(plane), 0);
  std::vector<std::shared_ptr<MediaTexture>> textures;
  for (const cv::Mat& p : pictures) textures.push_back(zt::MediaTextureFromMat(gfx, p, layout));
  EXPECT_TRUE(plane->UpdateMediaTextures(zt::FrameOf(textures), vlm::IdxTimed(0, 0.0)));
  return Rgb(scene.Render(w, h));
}

}  // namespace

// The panorama of a two-lens picture beside the CPU remap: one lens alone outside the seam
// band (within 2 levels), the mix inside it.
TEST_F(DoubleFisheyeGLTest, PlanePanoramaBesideRemapReference) {
  const FisheyeObjectSetup setup = TwoLensSetup();
  const cv::Mat picture = zt::GradientRgb(2 * kLens, kLens);
  const int w = 256, h = 128;
  const cv::Mat out = DrawPlane(&ctx, gfx(), setup, {picture}, "RGB", w, h);
  const PlaneReference ref = RemapPlane(*setup.fisheyeModel, picture, w, h, kBlend);
  // MaxDiff reports 0 for an empty mask, so these floors make sure that the two limits below
  // compare something.
  ASSERT_GT(cv::countNonZero(ref.outsideBand), w * h / 2);
  ASSERT_GT(cv::countNonZero(ref.band), w);
  const int outside = MaxDiff(out, ref.expected, ref.outsideBand);
  const int inside = MaxDiff(out, ref.expected, ref.band);
  RecordProperty("max_diff_outside_band", outside);
  RecordProperty("max_diff_in_band", inside);
  EXPECT_LE(outside, 2);
  // The limit is wider than outside because the weight curve is steep: at the middle of a
  // 10-degree band it changes by 0.52 per degree. A tenth of a degree of interpolation error
  // already moves the mix by 5 percent of the difference between the two lens colours.
  EXPECT_LE(inside, 12);
}

// Each lens in its own texture draws the same panorama as both in one.
TEST_F(DoubleFisheyeGLTest, PlaneTwoTexturesMatchesOneTexture) {
  const cv::Mat picture = zt::GradientRgb(2 * kLens, kLens);
  const int w = 256, h = 128;
  const cv::Mat one = DrawPlane(&ctx, gfx(), TwoLensSetup(), {picture}, "RGB", w, h);
  // clone() gives each half its own tightly packed rows; a bare sub-rectangle would keep the row
  // stride of the double-width picture.
  const cv::Mat two = DrawPlane(&ctx, gfx(), TwoLensSetup(ImageLayout::SideBySideFisheye),
                                {picture(cv::Rect(0, 0, kLens, kLens)).clone(),
                                 picture(cv::Rect(kLens, 0, kLens, kLens)).clone()},
                                "RGB", w, h);
  // Only the masks of the reference are used. Both images come from the GPU and share its
  // interpolation, so the limit of 2 holds in the band as well.
  const PlaneReference ref = RemapPlane(*TwoLensSetup().fisheyeModel, picture, w, h, kBlend);
  EXPECT_LE(MaxDiff(one, two, ref.outsideBand), 2);
  EXPECT_LE(MaxDiff(one, two, ref.band), 2);
}

// NV12 and three-plane YUV draw what RGB draws of the same picture after the conversion.
TEST_F(DoubleFisheyeGLTest, PlaneYuvVariantsMatchRgb) {
  const cv::Mat picture = zt::GradientRgb(2 * kLens, kLens);
  // Going to I420 and back loses chroma detail. The RGB drawing starts from the converted picture
  // so that this loss is on both sides and the comparison is left with the shaders' own
  // differences.
  const cv::Mat converted = zt::RgbFromI420(zt::I420FromRgb(picture));
  const int w = 256, h = 128;
  // Two GPU drawings are compared, so no pixel has to be left out, band edges included.
  const cv::Mat all = cv::Mat(h, w, CV_8U, cv::Scalar(255));
  const cv::Mat rgb = DrawPlane(&ctx, gfx(), TwoLensSetup(), {converted}, "RGB", w, h);
  for (const char* layout : {"NV12", "YUV"}) {
    const cv::Mat yuv = DrawPlane(&ctx, gfx(), TwoLensSetup(), {picture}, layout, w, h);
    EXPECT_LE(MaxDiff(rgb, yuv, all), 2) << layout;
  }
}

// The sphere's NV12 and YUV variants on the same footing.
TEST_F(DoubleFisheyeGLTest, SphereYuvVariantsMatchRgb) {
  const cv::Mat picture = zt::GradientRgb(2 * kLens, kLens);
  const cv::Mat converted = zt::RgbFromI420(zt::I420FromRgb(picture));
  const int w = 96, h = 64;
  const float fov = 1.2f;
  // The view centre lies about 69 degrees from -z and the view reaches some 46 degrees to either
  // side, so one drawing covers the left lens, the whole seam band and part of the right lens.
  auto draw = [&](const cv::Mat& p, const char* layout) {
    zt::OffscreenScene scene(&ctx);
    auto sphere = std::make_shared<Sphere>(TwoLensSetup());
    EXPECT_EQ(scene.Add(sphere), 0);
    const auto texture = zt::MediaTextureFromMat(gfx(), p, layout);
    EXPECT_TRUE(sphere->UpdateMediaTextures(zt::FrameOf({texture}), vlm::IdxTimed(0, 0.0)));
    View view = Looking(1.2f, 0.2f, fov, static_cast<float>(w) / h);
    return Rgb(scene.Render(w, h, Oryol::PixelFormat::RGBA8, view.camera.get()));
  };
  const cv::Mat all = cv::Mat(h, w, CV_8U, cv::Scalar(255));
  const cv::Mat rgb = draw(converted, "RGB");
  for (const char* layout : {"NV12", "YUV"}) {
    EXPECT_LE(MaxDiff(rgb, draw(picture, layout), all), 2) << layout;
  }
}

// Layout 1 crops: a lens coordinate above or below its picture reads black for that lens.
TEST_F(DoubleFisheyeGLTest, SphereCropFlagBlacksOutRowsOutsideThePicture) {
  // Single runs as the control: it has the same geometry and the same textures, but must show no
  // black.
  for (const ImageLayout layout : {ImageLayout::Layout1, ImageLayout::Single}) {
    FisheyeObjectSetup setup = TwoLensSetup(layout);
    // The circles reach past the first row of the picture.
    for (auto& lens : setup.fisheyeModel->lenses) lens.centerY = 120.0f;
    zt::OffscreenScene scene(&ctx);
    auto sphere = std::make_shared<Sphere>(setup);
    ASSERT_EQ(scene.Add(sphere), 0);
    const auto texture = zt::MediaTextureFromMat(gfx(), FlatLenses(), "RGB");
    ASSERT_TRUE(sphere->UpdateMediaTextures(zt::FrameOf({texture}), vlm::IdxTimed(0, 0.0)));
    const int w = 65, h = 65;
    const float fov = 1.0f;
    // Up and to the side: the top of both lens circles, across the seam.
    View view = Looking(1.5707964f, 0.9f, fov, 1.0f);
    const cv::Mat out = Rgb(scene.Render(w, h, Oryol::PixelFormat::RGBA8, view.camera.get()));
    const glm::mat4 l = DoubleFisheyeLensMatrix(setup.fisheyeModel->lenses[0], false);
    const glm::mat4 q = DoubleFisheyeLensMatrix(setup.fisheyeModel->lenses[1], true);
    const bool crop = layout == ImageLayout::Layout1;
    int checked = 0, black = 0, worst = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const glm::vec3 d = PixelDirection(view, fov, x, y, w, h);
        // Both calls overwrite u, which is not looked at: only v decides whether a lens is
        // cropped.
        float u = 0, vl = 0, vr = 0;
        setup.fisheyeModel->MapLeftUV(l * glm::vec4(d, 0), &u, &vl);
        setup.fisheyeModel->MapRightUV(q * glm::vec4(d, 0), &u, &vr);
        // Per-vertex coordinates move the crop edge by up to a mesh cell.
        auto nearEdge = [](float v) { return std::fabs(v) < 0.03f || std::fabs(v - 1.0f) < 0.03f; };
        // 0.03 of a 512-row picture is about 15 rows. A pixel is skipped when either lens is this
        // close to the first or last row, since its expected colour could go either way.
        if (nearEdge(vl) || nearEdge(vr)) continue;
        // Each lens is cropped on its own, and the other keeps its seam weight without making up
        // for the loss. In the band a pixel can therefore turn darker without turning black.
        const bool leftOut = crop && (vl < 0.0f || vl > 1.0f);
        const bool rightOut = crop && (vr < 0.0f || vr > 1.0f);
        const float alpha = SphereAlpha(d, kBlend, false);
        const float red = leftOut ? 0.0f : 255.0f * alpha;
        const float blue = rightOut ? 0.0f : 255.0f * (1.0f - alpha);
        const cv::Vec3b got = out.at<cv::Vec3b>(y, x);
        worst = std::max({worst, std::abs(got[0] - static_cast<int>(std::lround(red))),
                          std::abs(got[2] - static_cast<int>(std::lround(blue)))});
        ++checked;
        black += got[0] == 0 && got[2] == 0;
      }
    }
    // Guards against the skip above removing so many pixels that the comparison means little.
    EXPECT_GT(checked, w * h / 2) << int(layout.GetValue());
    EXPECT_LE(worst, 2) << int(layout.GetValue());
    // Checks both directions: layout 1 must give at least one fully black pixel, and Single none
    // at all.
    EXPECT_EQ(black > 0, crop) << int(layout.GetValue());
  }
}
