// The Metal template blender on the CPU Metal device: the big alpha maps, the guards and
// resource failures of Init, blendImage, setRotation and setFisheye2SphereMap with their
// records, the shared map textures, the colour step, the transposed big alpha upload, NV12
// blends of six- and eight-lens rigs against the CPU template blender, and rotated blends against
// unrotated ones (an identity turn, the pole rows).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>
#include <utility>
#include <vector>

#include "metal_template_test_util.h"
#include "multilens_stitcher/ColorAdjustment/ColorAdjustment.h"
#include "multilens_stitcher/Geometry/Transform.h"
#include "multilens_stitcher/TemplateBlender/TemplateBlenderNV12.h"
#include "multilens_stitcher/metal/template_blender/TemplateBlenderMetal.h"
#include "template_blender_rig.h"

namespace {

using metal_tb_test::Contains;
using metal_tb_test::LogOf;
using vlm::stitcher_ostra::TemplateBlenderMetal;
using vlm::stitcher_ostra::TemplateBlenderNV12;
using Texs = std::vector<std::shared_ptr<lumo::MetalTexture>>;
using Big = cv::Vec<uint16_t, 2>;

// Builds the offset string that Init and the CPU blender's init read. `frame` only sets the frame
// size in the layout. SplitPoles pairs the default of 256 with 64 x 64 frames, which works because
// the sphere maps hold positions as fractions of a frame and not as pixels.
std::string Ring(int lenses, int frame = 256) {
  tb_test::RingLayout layout;
  layout.lenses = lenses;
  layout.frameSize = frame;
  return tb_test::ringOffset(layout);
}

// Refuses the one resource (member or kernel name) it is told to.
class RefusingBlender : public TemplateBlenderMetal {
 public:
  // Read afresh by the three overrides at each creation, so a test can set it after a good Init to
  // make one later creation fail, and clear it to let a retry through.
  std::string refuse;

 protected:
  // The three overrides share one scheme: a matching name gives a null resource, as a failed
  // creation would, and other names go on to the real maker. Textures kept in a list are asked for
  // under the list's name, so refusing that name fails the list as a whole.
  std::shared_ptr<lumo::MetalTexture> MakeTexture(const char* member, int width, int height,
                                                  lumo::MetalPixelFormat format,
                                                  lumo::MetalTextureUsage usage) override {
    if (refuse == member) return nullptr;
    return TemplateBlenderMetal::MakeTexture(member, width, height, format, usage);
  }
  std::shared_ptr<lumo::MetalBuffer> MakeBuffer(const char* member, uint64_t length) override {
    if (refuse == member) return nullptr;
    return TemplateBlenderMetal::MakeBuffer(member, length);
  }
  // Pipelines are matched by kernel name, not by member, because blend_pl_ holds different kernels
  // over time: Init fills it with a plain one and setRotation swaps in a "flow" one. A test can
  // thus let the first through and refuse the second.
  std::shared_ptr<lumo::MetalComputePipelineState> MakePipeline(
      const std::string& kernel_name) override {
    if (refuse == kernel_name) return nullptr;
    return TemplateBlenderMetal::MakePipeline(kernel_name);
  }
};

// A null pipeline gives a readable name instead of a null dereference, so a failed comparison
// prints which kernel was expected and that there was none.
std::string KernelOf(const std::shared_ptr<lumo::MetalComputePipelineState>& pl) {
  return pl ? pl->mtl_pipeline()->functionName() : std::string("(none)");
}

// ---- big alpha map -----------------------------------------------------------------------

TEST(MetalBigAlphaMap, TwoStrongestLensesAndTheFirstWeight) {
  struct Case {
    const char* what;
    float alphas[3];
    uint8_t mask;
    Big want;
  };
  // The weight is the raw alpha, not its share of the two kept: 0.5 with 0.3 gives 0.5 * 65535 =
  // 32767.5, rounded to 32768, where a share of 0.5 / 0.8 would give about 40959. The weight 5e-6
  // comes to 0.33 and rounds to 0, and its lens number is then dropped as well.
  const Case cases[] = {
      {"three lenses", {0.5f, 0.3f, 0.2f}, 7, Big(32768, 0 * 256 + 1)},
      {"the strongest last", {0.2f, 0.3f, 0.5f}, 7, Big(32768, 2 * 256 + 1)},
      {"a tie keeps the lower index first", {0.2f, 0.4f, 0.4f}, 7, Big(26214, 1 * 256 + 2)},
      {"one lens", {0.0f, 1.0f, 0.0f}, 7, Big(65535, 1 * 256 + 255)},
      {"no lens", {0.0f, 0.0f, 0.0f}, 7, Big(0, 65535)},
      {"a weight that rounds to 0", {0.0f, 5e-6f, 0.0f}, 7, Big(0, 65535)},
      {"lenses outside the mask", {0.9f, 0.3f, 0.2f}, 6, Big(19660, 1 * 256 + 2)},  // rint(19660.5)
      {"an empty mask", {0.9f, 0.3f, 0.2f}, 0, Big(0, 65535)},
  };
  for (const Case& c : cases) {
    TemplateBlenderMetal b;
    b.mapWidth = 2;
    b.mapHeight = 2;
    b.circleNum = 3;
    // Lens alphas are stacked vertically, one band of mapHeight rows per lens: 3 lenses of 2 rows
    // make 6 rows, and lens i starts at row 2 * i.
    b.sphereAlpha.create(6, 2, CV_32FC1);
    for (int i = 0; i < 3; ++i) b.sphereAlpha.rowRange(2 * i, 2 * i + 2).setTo(c.alphas[i]);
    // The index map is a bit mask per map pixel, with bit i standing for lens i. Mask 7 admits
    // lenses 0 to 2; mask 6 leaves out lens 0, so its alpha of 0.9 must not win.
    b.sphereAlphaIndex = cv::Mat(2, 2, CV_8UC1, cv::Scalar(c.mask));
    cv::Mat out;
    ASSERT_EQ(b.GenBigAlphaMap(out, 2, 2).code, 0);
    ASSERT_EQ(out.type(), CV_16UC2);
    ASSERT_EQ(out.size(), cv::Size(2, 2));
    for (int r = 0; r < 2; ++r) {
      for (int col = 0; col < 2; ++col) EXPECT_EQ(out.at<Big>(r, col), c.want) << c.what;
    }
  }
}

// Columns wrap round the sphere while rows run from pole to pole, so the two axes scale
// differently: 4 map columns over 8 give a step of 4 / 8, and 3 map rows over 5 give (3 - 1) / (5
// - 1). Both come to one half here.
TEST(MetalBigAlphaMap, PositionsScaleWrapAndInterpolate) {
  TemplateBlenderMetal b;
  b.mapWidth = 4;
  b.mapHeight = 3;
  b.circleNum = 6;
  // Six bands of 3 rows, of which just lens 0's is filled. Together with a mask of 1 this leaves a
  // single candidate, so the output shows the interpolated alpha without any ranking between
  // lenses.
  b.sphereAlpha = cv::Mat::zeros(18, 4, CV_32FC1);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) b.sphereAlpha.at<float>(r, c) = 0.1f * c + 0.2f * r;
  }
  b.sphereAlphaIndex = cv::Mat(3, 4, CV_8UC1, cv::Scalar(1));
  cv::Mat out(1, 1, CV_8UC1);  // reallocated
  ASSERT_EQ(b.GenBigAlphaMap(out, 8, 5).code, 0);
  ASSERT_EQ(out.size(), cv::Size(8, 5));
  // Column c sits at map x = c / 2, row r at map y = r / 2 (the last rows coincide).
  struct Case {
    int r, c;
    float alpha;
  };
  // Alpha is 0.1 * x + 0.2 * y in map positions. Output (1, 1) is x = 0.5, y = 0.5, so 0.05 + 0.1
  // = 0.15. Output (4, 7) is x = 3.5, y = 2: halfway between column 3 (0.7) and column 0 (0.4), so
  // 0.55.
  const Case cases[] = {
      {0, 0, 0.0f},  {1, 1, 0.15f}, {4, 6, 0.7f},
      {2, 3, 0.35f}, {0, 7, 0.15f},  // x = 3.5 reaches halfway back to column 0
      {4, 7, 0.55f},
  };
  for (const Case& c : cases) {
    const Big got = out.at<Big>(c.r, c.c);
    EXPECT_NEAR(got[0], c.alpha * 65535.0f, 1.0f) << c.r << "," << c.c;
    EXPECT_EQ(got[1], c.alpha > 0 ? 0 * 256 + 255 : 65535) << c.r << "," << c.c;
  }
  // A second header on the same pixels. It also keeps the old allocation alive, so a reallocated
  // `out` could not land on the same address and pass the check by chance.
  cv::Mat same = out;
  ASSERT_EQ(b.GenBigAlphaMap(out, 8, 5).code, 0);
  EXPECT_EQ(out.data, same.data);                    // the right shape is kept
  EXPECT_EQ(b.GenBigAlphaMap(out, 8, 1).code, -10);  // the row step needs two rows
}

// ---- Init ---------------------------------------------------------------------------------

class MetalTemplate : public metal_tb_test::CpuMetal {
 protected:
  // These setters must run before Init, which sizes its maps and picks its kernels and buffers
  // from them. The 200 x 100 map is the size the literal row bands and buffer lengths in the tests
  // below are worked out from.
  static void Configure(TemplateBlenderMetal& b, bool color) {
    b.setMapSize(200, 100);
    b.setColorAdjustment(color);
  }
  // NV12 buffers of the frames (BGR), and the textures over them.
  Texs Inputs(const std::vector<cv::Mat>& frames) {
    Texs texs;
    for (const cv::Mat& f : frames) {
      cv::Mat yuv, half;
      cv::cvtColor(f, yuv, cv::COLOR_BGR2YUV);
      std::vector<cv::Mat> ch;
      cv::split(yuv, ch);
      // `y` holds its own reference to the full-size luma. The second split writes into the same
      // vector, but its half-size planes do not fit the old ones, so OpenCV allocates new ones and
      // the luma survives.
      const cv::Mat y = ch[0];
      cv::resize(yuv, half, cv::Size(f.cols / 2, f.rows / 2), 0, 0, cv::INTER_AREA);
      cv::split(half, ch);
      cv::Mat uv;
      cv::merge(std::vector<cv::Mat>{ch[1], ch[2]}, uv);
      // The host planes are kept so that tests can compare against the exact bytes behind the
      // textures. They pile up from call to call: lens i sits at index i just for the first call,
      // or after both vectors are cleared.
      y_planes_.push_back(y);
      uv_planes_.push_back(uv);
      texs.push_back(Wrap(Nv12(y, uv)));
    }
    return texs;
  }
  // Every byte of both planes starts at `fill`. Tests use that value as a marker: pixels still
  // holding it after a refused call were not touched, and none may hold it after a full blend.
  CVPixelBufferRef Output(int w, int h, uchar fill) {
    return Nv12(cv::Mat(h, w, CV_8UC1, cv::Scalar(fill)),
                cv::Mat(h / 2, w / 2, CV_8UC2, cv::Scalar(fill, fill)));
  }
  // Grey frames, so luma equals the given value and both chroma channels are 128. `values` must
  // have at least `lenses` entries, since it is indexed without a check.
  static std::vector<cv::Mat> Flat(int lenses, int size, const std::vector<int>& values) {
    std::vector<cv::Mat> frames;
    for (int i = 0; i < lenses; ++i) {
      frames.emplace_back(size, size, CV_8UC3, cv::Scalar::all(values[i]));
    }
    return frames;
  }
  std::vector<cv::Mat> y_planes_, uv_planes_;
};

TEST_F(MetalTemplate, InitRefusesSizesLensCountsAndModes) {
  struct Case {
    const char* what;
    int lenses, out_w, out_h;
    bool top_fixer, vr180;
    int code;
    const char* text;
  };
  // Each row breaks one guard and leaves the others satisfied. The size guard is a strict "smaller
  // than": 199 and 99 fail against the 200 x 100 map, while an output of exactly 200 x 100 is
  // accepted, as later tests show.
  const Case cases[] = {
      {"narrow output", 6, 199, 100, false, false, -10, "output_width < mapWidth"},
      {"low output", 6, 200, 99, false, false, -10, "output_height < mapHeight"},
      {"four lenses", 4, 200, 100, false, false, -10, "6 != circleNum && 8 != circleNum"},
      {"top fixer", 6, 200, 100, true, false, -3, "topFixerFlag"},
      {"VR180", 8, 200, 100, false, true, -3, "mVR180Flag"},
  };
  for (const Case& c : cases) {
    TemplateBlenderMetal b;
    Configure(b, false);
    b.setTopFixer(c.top_fixer);
    b.setVR180Flag(c.vr180);
    lumo::aError err;
    const std::string log = LogOf([&] { err = b.Init(Ring(c.lenses), c.out_w, c.out_h); });
    EXPECT_EQ(err.code, c.code) << c.what;
    EXPECT_EQ(err.message, c.text) << c.what;
    EXPECT_EQ(err.module, "lumo");
    EXPECT_TRUE(Contains(log, std::string("lumo: Init: ") + c.text)) << c.what << ": " << log;
    EXPECT_TRUE(Contains(log, "template_blender_metal")) << log;
    // A refused Init must stop before it creates the Metal context, so a null ctx_ tells that
    // these guards come ahead of any device work.
    EXPECT_FALSE(b.ctx_) << c.what;
    // Sizes fail before the offset is read; the lens count after the maps are built.
    if (c.code == -10 && c.lenses == 6) {
      EXPECT_EQ(b.circleNum, 0) << c.what;
    }
    // Four lenses at 100 map rows each give 400 rows. Finding them shows that the base class had
    // already parsed the offset and built its maps when the lens count was turned down.
    if (c.lenses == 4) {
      EXPECT_EQ(b.fisheye2SphereMap.rows, 4 * 100);
    }
  }
}

// Checks the state Init leaves behind for each pairing of lens count and colour mode. Output is
// twice the map in both directions, so a resource sized from the map where the output was meant,
// or the other way round, shows up.
TEST_F(MetalTemplate, InitMakesTheResourcesOfItsMode) {
  for (int lenses : {6, 8}) {
    for (bool color : {false, true}) {
      const std::string what = std::to_string(lenses) + (color ? " lenses, colour" : " lenses");
      TemplateBlenderMetal b;
      Configure(b, color);
      ASSERT_EQ(b.Init(Ring(lenses), 400, 200).code, 0) << what;
      EXPECT_EQ(KernelOf(b.blend_pl_),
                (color ? "rotate_blend_color_" : "rotate_blend_") + std::to_string(lenses));
      EXPECT_EQ(b.outputWidth(), 400);
      EXPECT_EQ(b.outputHeight(), 200);
      EXPECT_EQ(b.outputUVWidth(), 200);
      EXPECT_EQ(b.outputUVHeight(), 100);
      // Big alpha textures: x along the output rows.
      ASSERT_TRUE(b.big_alpha_map_ && b.big_alpha_map_uv_);
      // The texture is transposed against the 400 x 200 output: its width of 200 counts output
      // rows and its height of 400 counts output columns. The chroma texture follows the same rule
      // for the 200 x 100 chroma plane.
      EXPECT_EQ(b.big_alpha_map_->width(), 200);
      EXPECT_EQ(b.big_alpha_map_->height(), 400);
      EXPECT_EQ(b.big_alpha_map_uv_->width(), 100);
      EXPECT_EQ(b.big_alpha_map_uv_->height(), 200);
      ASSERT_EQ(b.fisheye2sphere_map_texs_.size(), static_cast<size_t>(lenses));
      for (int i = 0; i < lenses; ++i) {
        const cv::Mat got = Download(b.fisheye2sphere_map_texs_[i], CV_32FC2);
        EXPECT_EQ(cv::norm(got, b.fisheye2SphereMap.rowRange(100 * i, 100 * (i + 1)), cv::NORM_INF),
                  0)
            << what << " lens " << i;
      }
      // The sphere points are three floats, stored in a four-float texture. The fourth channel is
      // padding that must be 1, and the first three must equal the base's map bit for bit.
      const cv::Mat sphere = Download(b.shpere_map_tex_, CV_32FC4);
      std::vector<cv::Mat> ch;
      cv::split(sphere, ch);
      EXPECT_EQ(cv::countNonZero(ch[3] != 1.0f), 0);
      cv::Mat xyz;
      cv::merge(std::vector<cv::Mat>{ch[0], ch[1], ch[2]}, xyz);
      EXPECT_EQ(cv::norm(xyz, b.sphereMap, cv::NORM_INF), 0);
      // The buffer for nine floats (36 bytes) exists from Init on, although the unrotated kernel
      // is in place. setRotation refuses to work without it and switches the kernel itself.
      ASSERT_TRUE(b.rotation_buf_);
      EXPECT_EQ(b.rotation_buf_->length(), 36u);
      EXPECT_FALSE(b.rotation_pl_flag_);
      EXPECT_EQ(static_cast<bool>(b.remap_src_f2s_pl_), color) << what;
      EXPECT_EQ(static_cast<bool>(b.remaped_src_y_buf_), color) << what;
      EXPECT_EQ(static_cast<bool>(b.remaped_src_uv_buf_), color) << what;
      EXPECT_EQ(static_cast<bool>(b.color_max_val_buf_), color) << what;
      EXPECT_EQ(b.color_alpha_y_texs_.size(), color ? static_cast<size_t>(lenses) : 0u);
      EXPECT_EQ(b.color_alpha_uv_texs_.size(), color ? static_cast<size_t>(lenses) : 0u);
      if (color) {
        // Buffer lengths are in bytes at map size, with the lenses stacked. For six lenses luma
        // takes 200 * 100 * 6 = 120000 bytes and chroma 240000, because the remap writes a chroma
        // pair for each map pixel and not for each 2 x 2 block.
        EXPECT_EQ(b.remaped_src_y_buf_->length(), 200u * 100u * lenses);
        EXPECT_EQ(b.remaped_src_uv_buf_->length(), 2u * 200u * 100u * lenses);
        float max_val = 0;
        b.color_max_val_buf_->Download(&max_val, sizeof(max_val));
        EXPECT_EQ(max_val, 1.0f);
        ASSERT_EQ(b.remaped_src_y_imgs_.size(), static_cast<size_t>(lenses));
        // Views into the stacked copies.
        EXPECT_EQ(b.remaped_src_y_imgs_[1].data, b.remaped_src_y_img_.ptr(100));
        EXPECT_EQ(b.remaped_src_uv_imgs_[1].data, b.remaped_src_uv_img_.ptr(100));
        EXPECT_EQ(b.remaped_src_uv_img_.type(), CV_8UC2);
      }
    }
  }
}

TEST_F(MetalTemplate, InitFailsOnEveryResourceThatCannotBeMade) {
  struct Case {
    bool color;
    const char* refuse;    // member or kernel
    const char* function;  // the operation whose check failed
    const char* text;
  };
  // The colour flag has to suit the resource: color_alpha_*, remaped_src_* and the remap kernel
  // are made just in colour mode, so refusing them with colour off would let Init succeed. `text`
  // is the failed condition as it appears in the error message.
  const Case cases[] = {
      {false, "rotate_blend_6", "Init", "!blend_pl_"},
      {true, "rotate_blend_color_6", "Init", "!blend_pl_"},
      {false, "big_alpha_map_", "InitMetalMaps", "!big_alpha_map_"},
      {false, "big_alpha_map_uv_", "InitMetalMaps", "!big_alpha_map_uv_"},
      {false, "fisheye2sphere_map_texs_", "InitMetalMaps", "!fisheye2sphere_map_texs_"},
      {false, "shpere_map_tex_", "InitMetalMaps", "!shpere_map_tex_"},
      {true, "color_alpha_y_texs_", "InitMetalMaps", "!color_alpha_y_texs_"},
      {true, "color_alpha_uv_texs_", "InitMetalMaps", "!color_alpha_uv_texs_"},
      {false, "rotation_buf_", "Init", "!rotation_buf_"},
      {true, "remap_src_f2s", "Init", "!remap_src_f2s_pl_"},
      {true, "remaped_src_y_buf_", "Init", "!remaped_src_y_buf_"},
      {true, "remaped_src_uv_buf_", "Init", "!remaped_src_uv_buf_"},
      {true, "color_max_val_buf_", "Init", "!color_max_val_buf_"},
  };
  for (const Case& c : cases) {
    RefusingBlender b;
    Configure(b, c.color);
    b.refuse = c.refuse;
    lumo::aError err;
    const std::string log = LogOf([&] { err = b.Init(Ring(6), 200, 100); });
    EXPECT_EQ(err.code, -30) << c.refuse;
    EXPECT_EQ(err.message, c.text) << c.refuse;
    EXPECT_TRUE(Contains(log, std::string("lumo: ") + c.function + ": " + c.text))
        << c.refuse << ": " << log;
    if (std::string(c.function) == "InitMetalMaps") {
      // Passed up through Init as the printed error.
      EXPECT_TRUE(Contains(log, std::string("lumo: -30:metal error ") + c.text)) << log;
    }
    if (std::string(c.refuse) == "fisheye2sphere_map_texs_") {
      EXPECT_TRUE(b.fisheye2sphere_map_texs_.empty());  // never a list with a missing lens
    }
  }
}

// The texture objects are compared, not their contents. GetFisheye2SphereMap hands these same
// objects out, so replacing them on a second Init would leave an earlier caller holding maps the
// blender no longer reads.
TEST_F(MetalTemplate, RepeatedInitKeepsTheMapTextures) {
  TemplateBlenderMetal b;
  Configure(b, false);
  ASSERT_EQ(b.Init(Ring(6), 200, 100).code, 0);
  // This copy of the list keeps the first textures alive, so a newly made texture cannot reuse an
  // old address and be mistaken for the original.
  const Texs first = b.fisheye2sphere_map_texs_;
  ASSERT_EQ(b.Init(Ring(6), 200, 100).code, 0);
  ASSERT_EQ(b.fisheye2sphere_map_texs_.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(b.fisheye2sphere_map_texs_[i].get(), first[i].get());
  }
}

// ---- setRotation and setFisheye2SphereMap ------------------------------------------------

TEST_F(MetalTemplate, SetRotationTakesNineFloatsAndSwitchesOnce) {
  struct Case {
    const char* what;
    cv::Mat m;
    const char* refusal;  // nullptr: taken
  };
  // Not a real rotation: nine distinct values make a transposed or shifted upload visible, and the
  // matrix must arrive in row order.
  const float nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Rows of 1 2 3 4, 4 5 6 7 and 7 8 9 10. The left three columns hold 1 to 9 but are not
  // contiguous in memory, so copying 36 bytes straight from the view would yield 1 2 3 4 4 5 6 7 7
  // instead.
  cv::Mat wide(3, 4, CV_32FC1);
  for (int k = 0; k < 12; ++k)
    wide.at<float>(k / 4, k % 4) = static_cast<float>(k / 4 * 3 + k % 4 + 1);
  const Case cases[] = {
      {"3 x 3", cv::Mat(3, 3, CV_32FC1, const_cast<float*>(nine)).clone(), nullptr},
      {"1 x 9", cv::Mat(1, 9, CV_32FC1, const_cast<float*>(nine)).clone(), nullptr},
      {"9 x 1", cv::Mat(9, 1, CV_32FC1, const_cast<float*>(nine)).clone(), nullptr},
      {"3 x 3 view of a wider matrix", wide.colRange(0, 3), nullptr},
      {"double", cv::Mat::eye(3, 3, CV_64FC1), "rot_mat.type() != CV_32FC1"},
      {"3 x 4", cv::Mat::eye(3, 4, CV_32FC1), "rot_mat.cols * rot_mat.rows != 9"},
  };
  for (bool color : {false, true}) {
    for (const Case& c : cases) {
      TemplateBlenderMetal b;
      Configure(b, color);
      ASSERT_EQ(b.Init(Ring(6), 200, 100).code, 0);
      const auto plain = b.blend_pl_;
      // Init's own contents are overwritten with zeros first. After a refused matrix the buffer
      // must still read zero, which shows that the checks come before the upload.
      const float zeros[9] = {0};
      b.rotation_buf_->Upload(zeros, sizeof(zeros));
      const std::string log = LogOf([&] { b.setRotation(c.m); });
      float got[9];
      b.rotation_buf_->Download(got, sizeof(got));
      if (c.refusal) {
        EXPECT_TRUE(Contains(log, std::string("lumo: setRotation: ") + c.refusal)) << log;
        EXPECT_EQ(b.blend_pl_, plain) << c.what;
        EXPECT_FALSE(b.rotation_pl_flag_);
        for (float v : got) EXPECT_EQ(v, 0) << c.what;
        continue;
      }
      for (int k = 0; k < 9; ++k) EXPECT_EQ(got[k], nine[k]) << c.what << " " << k;
      EXPECT_TRUE(b.rotation_pl_flag_);
      EXPECT_EQ(KernelOf(b.blend_pl_), color ? "rotate_blend_flow_color_6" : "rotate_blend_flow_6");
      const auto rotated = b.blend_pl_;
      // The second call has to replace the nine floats while leaving the pipeline alone: got[1]
      // goes from 2 to 0, yet the pipeline pointer stays the same.
      b.setRotation(cv::Mat::eye(3, 3, CV_32FC1));
      EXPECT_EQ(b.blend_pl_, rotated) << "a second call keeps the pipeline";
      b.rotation_buf_->Download(got, sizeof(got));
      EXPECT_EQ(got[0], 1.0f);
      EXPECT_EQ(got[1], 0.0f);
    }
  }
}

// setRotation returns nothing, so its log line and the state it leaves are all a caller can
// observe. The test goes from no buffer, through a kernel that cannot be made, to a retry that
// works.
TEST_F(MetalTemplate, SetRotationBeforeInitAndAFailedSwitch) {
  RefusingBlender b;
  Configure(b, false);
  std::string log = LogOf([&] { b.setRotation(cv::Mat::eye(3, 3, CV_32FC1)); });
  EXPECT_TRUE(Contains(log, "lumo: setRotation: !rotation_buf_")) << log;
  EXPECT_FALSE(b.blend_pl_);
  ASSERT_EQ(b.Init(Ring(8), 200, 100).code, 0);
  // Set after Init so that the plain kernel is already in place. The failed switch drops that
  // kernel too: blend_pl_ ends up null and does not fall back to the unrotated blend, which would
  // silently show the wrong orientation.
  b.refuse = "rotate_blend_flow_8";
  log = LogOf([&] { b.setRotation(cv::Mat::eye(3, 3, CV_32FC1)); });
  EXPECT_TRUE(Contains(log, "lumo: setRotation: !blend_pl_")) << log;
  EXPECT_FALSE(b.blend_pl_);
  EXPECT_FALSE(b.rotation_pl_flag_);
  // Without a pipeline nothing is blended, and the caller hears of it.
  const Texs inputs = Inputs(Flat(8, 64, {10, 20, 30, 40, 50, 60, 70, 80}));
  CVPixelBufferRef out = Output(200, 100, 7);
  EXPECT_EQ(b.blendImage(inputs, Wrap(out)).code, -11);
  EXPECT_EQ(cv::countNonZero(Plane(out, 0) != 7), 0);
  // The flag stayed false after the failure, so the next setRotation tries the switch again. Had
  // it been set, the blender would have been stuck without a pipeline until another Init.
  b.refuse.clear();
  b.setRotation(cv::Mat::eye(3, 3, CV_32FC1));
  EXPECT_TRUE(b.rotation_pl_flag_);
  EXPECT_EQ(KernelOf(b.blend_pl_), "rotate_blend_flow_8");
}

TEST_F(MetalTemplate, SetFisheye2SphereMapUploadsLensBandsOnly) {
  TemplateBlenderMetal b;
  Configure(b, false);
  // Before Init there are no lenses and no map to match.
  std::string log = LogOf([&] { b.setFisheye2SphereMap(cv::Mat(600, 200, CV_32FC2), true); });
  EXPECT_TRUE(
      Contains(log, "lumo: setFisheye2SphereMap: f2s_map.size() != fisheye2SphereMap.size()"))
      << log;
  ASSERT_EQ(b.Init(Ring(6), 200, 100).code, 0);
  // Five textures for six lenses. The map passed next has the right size, so the refusal comes
  // from the list check.
  b.fisheye2sphere_map_texs_.pop_back();
  log = LogOf([&] { b.setFisheye2SphereMap(b.fisheye2SphereMap, true); });
  EXPECT_TRUE(
      Contains(log, "lumo: setFisheye2SphereMap: fisheye2sphere_map_texs_.size() != circleNum"))
      << log;
  // Emptying the list makes InitMetalMaps build the six textures again, which the cases below read
  // back lens by lens.
  b.fisheye2sphere_map_texs_.clear();
  ASSERT_EQ(b.InitMetalMaps().code, 0);
  // A deep copy, because a plain assignment would share pixels with the blender's map and the
  // later comparison would then hold even if that map had been changed.
  const cv::Mat original = b.fisheye2SphereMap.clone();
  auto lens = [&](int i) { return Download(b.fisheye2sphere_map_texs_[i], CV_32FC2); };
  struct Case {
    const char* what;
    cv::Mat map;
    const char* refusal;
  };
  cv::Mat ramp(600, 200, CV_32FC2);
  cv::randu(ramp, 0.0, 1.0);
  // The first two maps fail the size guard. The one-channel map has the right 600 x 200 size and
  // gets past it, since size() ignores the element type; the texture upload then refuses its
  // 4-byte elements where two floats need 8.
  const Case cases[] = {
      {"one band short", cv::Mat(500, 200, CV_32FC2, cv::Scalar(0.3, 0.3)),
       "f2s_map.size() != fisheye2SphereMap.size()"},
      {"narrow", cv::Mat(600, 100, CV_32FC2, cv::Scalar(0.3, 0.3)),
       "f2s_map.size() != fisheye2SphereMap.size()"},
      {"one channel", cv::Mat(600, 200, CV_32FC1, cv::Scalar(0.3)),
       "-30:metal error mat.elemSize() != format_size_"},
  };
  for (const Case& c : cases) {
    log = LogOf([&] { b.setFisheye2SphereMap(c.map, true); });
    EXPECT_TRUE(Contains(log, c.refusal)) << c.what << ": " << log;
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(cv::norm(lens(i), original.rowRange(100 * i, 100 * (i + 1)), cv::NORM_INF), 0)
          << c.what;
    }
  }
  // The map is halved for the second pass, so the textures cannot match merely because the first
  // upload is still in them. Both flag values must upload.
  for (bool flag : {true, false}) {
    cv::Mat map = ramp * (flag ? 1.0 : 0.5);
    b.setFisheye2SphereMap(map, flag);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(cv::norm(lens(i), map.rowRange(100 * i, 100 * (i + 1)), cv::NORM_INF), 0);
    }
    // The base's own map is not touched.
    EXPECT_EQ(cv::norm(b.fisheye2SphereMap, original, cv::NORM_INF), 0);
  }
}

// ---- blendImage ---------------------------------------------------------------------------

TEST_F(MetalTemplate, BlendImageRefusals) {
  struct Case {
    const char* what;
    int inputs;
    bool null_output;
    int instances;
    vlm::TRANSFORMTYPE transform;
    bool vr180;
    int code;
    const char* text;
  };
  // Each case spoils one condition of an otherwise valid call, and the messages name the guard
  // that should answer. A count above the lens number is refused just like one below it, so extra
  // inputs are not silently ignored.
  const Case cases[] = {
      {"five inputs", 5, false, 1, vlm::SPHERE, false, -10, "input_texs.size() != circleNum"},
      {"seven inputs", 7, false, 1, vlm::SPHERE, false, -10, "input_texs.size() != circleNum"},
      {"two outputs", 6, false, 2, vlm::SPHERE, false, -3, "outNum != 1"},
      {"cube", 6, false, 1, vlm::CUBE, false, -3, "transformType != TRANSFORMTYPE::SPHERE"},
      {"VR180", 6, false, 1, vlm::SPHERE, true, -3, "mVR180Flag"},
      {"no output", 6, true, 1, vlm::SPHERE, false, -10, "!dst_tex"},
  };
  const Texs all = Inputs(Flat(7, 64, {10, 20, 30, 40, 50, 60, 70}));
  for (bool color : {false, true}) {
    for (const Case& c : cases) {
      TemplateBlenderMetal b;
      Configure(b, color);
      ASSERT_EQ(b.Init(Ring(6), 200, 100).code, 0);
      // Instances, transform and VR180 are set after Init on purpose. Init refuses the VR180 flag
      // itself, so setting it earlier would keep the test from reaching blendImage's own guard.
      b.setInstanceIndex(0, c.instances);
      b.setTransformType(c.transform);
      b.setVR180Flag(c.vr180);
      CVPixelBufferRef out = Output(200, 100, 9);
      const Texs inputs(all.begin(), all.begin() + c.inputs);
      lumo::aError err;
      const std::string log =
          LogOf([&] { err = b.blendImage(inputs, c.null_output ? nullptr : Wrap(out)); });
      EXPECT_EQ(err.code, c.code) << c.what;
      EXPECT_EQ(err.message, c.text) << c.what;
      EXPECT_TRUE(Contains(log, std::string("lumo: blendImage: ") + c.text)) << log;
      EXPECT_EQ(cv::countNonZero(Plane(out, 0) != 9), 0) << c.what << ": output untouched";
    }
  }
  TemplateBlenderMetal before;
  Configure(before, false);
  CVPixelBufferRef out = Output(200, 100, 9);
  // Zero inputs equal the zero lenses of a blender without Init, so the count guard lets the call
  // through and a later check has to catch it.
  EXPECT_EQ(before.blendImage(Texs(), Wrap(out)).code, -11);  // no lens before Init
}

TEST_F(MetalTemplate, CommandBufferGuards) {
  TemplateBlenderMetal b;
  Configure(b, true);
  const Texs seven = Inputs(Flat(7, 64, {10, 20, 30, 40, 50, 60, 70}));
  CVPixelBufferRef out = Output(200, 100, 9);
  std::shared_ptr<lumo::MetalCommandBuffer> cmd;
  struct Case {
    const char* what;
    bool init;
    int inputs;
    int code;
    const char* text;
  };
  // The order matters because the cases share one blender: the first needs it without Init, and
  // the loop runs Init once when the second begins. With no lenses yet, zero sources pass the
  // count check and the missing command buffer is what gets reported.
  const Case cases[] = {
      {"before Init", false, 0, -30, "!cmd_buf"},
      {"five sources", true, 5, -10, "src_texs.size() != circleNum"},
      {"seven sources", true, 7, -10, "src_texs.size() != circleNum"},
      {"six sources", true, 6, 0, ""},
  };
  for (const Case& c : cases) {
    if (c.init && !b.ctx_) {
      ASSERT_EQ(b.Init(Ring(6), 200, 100).code, 0);
    }
    const Texs inputs(seven.begin(), seven.begin() + c.inputs);
    for (const char* function : {"ConfigBlendCmdBuf", "ConfigRemapf2sCmdBuf"}) {
      lumo::aError err;
      // Dropping the previous buffer makes sure that the one found afterwards was created by this
      // call.
      cmd.reset();
      const std::string log = LogOf([&] {
        err = std::string(function) == "ConfigBlendCmdBuf"
                  ? b.ConfigBlendCmdBuf(cmd, inputs, Wrap(out))
                  : b.ConfigRemapf2sCmdBuf(cmd, inputs);
      });
      EXPECT_EQ(err.code, c.code) << c.what << " " << function;
      EXPECT_EQ(err.message, c.text) << c.what << " " << function;
      if (c.code != 0) {
        EXPECT_TRUE(Contains(log, std::string("lumo: ") + function + ": " + c.text)) << log;
      } else {
        // Encoded, not committed: the caller commits.
        ASSERT_TRUE(cmd);
        EXPECT_EQ(cmd->Commit().code, 0);
        EXPECT_EQ(cmd->WaitUntilCompleted().code, 0);
      }
    }
  }
  EXPECT_GT(cv::countNonZero(Plane(out, 0) != 9), 0);  // the committed blend wrote
  cv::Mat big;
  TemplateBlenderMetal empty;
  EXPECT_EQ(empty.GenBigAlphaMap(big, 8, 4).code, -11);  // no alphas before Init
}

// One NV12 blend on each side: the CPU template blender and the Metal one on the same offset.
class MetalTemplateRig : public MetalTemplate {
 protected:
  struct Result {
    cv::Mat cpu_y, cpu_uv, metal_y, metal_uv;
  };
  // Frames must share one size, as the offset is built from the first. Clear y_planes_ and
  // uv_planes_ before a second call in one test, since the CPU blender is given those vectors
  // whole. A caller may pass its own blender, configured beforehand, to inspect it afterwards; the
  // map size is set here either way.
  Result BlendBoth(int lenses, const std::vector<cv::Mat>& frames, const cv::Mat& rotation,
                   TemplateBlenderMetal* metal = nullptr) {
    Result r;
    const int map_w = 400, map_h = 200, out_w = 800, out_h = 400;
    const std::string offset = Ring(lenses, frames[0].cols);
    TemplateBlenderNV12 cpu;
    cpu.setMapSize(map_w, map_h);
    // EXPECT is used throughout because this helper returns a value, and gtest's ASSERT macros
    // compile only in functions returning void. A failure here therefore does not stop the steps
    // after it.
    EXPECT_EQ(cpu.init(offset).code, 0);
    if (!rotation.empty()) cpu.setRotation(rotation);
    TemplateBlenderMetal own;
    TemplateBlenderMetal& b = metal ? *metal : own;
    b.setMapSize(map_w, map_h);
    EXPECT_EQ(b.Init(offset, out_w, out_h).code, 0);
    if (!rotation.empty()) b.setRotation(rotation);
    const Texs inputs = Inputs(frames);
    // Kept past the return so that a test can encode another remap of the same textures.
    inputs_ = inputs;
    r.cpu_y = cv::Mat(out_h, out_w, CV_8UC1, cv::Scalar(3));
    r.cpu_uv = cv::Mat(out_h / 2, out_w / 2, CV_8UC2, cv::Scalar(3, 3));
    // One entry per plane, each wrapping a vector with one image per lens. The wrappers refer to
    // the fixture's vectors and to r.cpu_y and r.cpu_uv without owning them, so the CPU blend
    // writes straight into the result.
    std::vector<cv::_InputArray> in = {cv::_InputArray(y_planes_), cv::_InputArray(uv_planes_)};
    std::vector<cv::_InputOutputArray> out = {cv::_InputOutputArray(r.cpu_y),
                                              cv::_InputOutputArray(r.cpu_uv)};
    EXPECT_EQ(cpu.blendImage(in, out), 0);
    CVPixelBufferRef dst = Output(out_w, out_h, 3);
    EXPECT_EQ(b.blendImage(inputs, Wrap(dst)).code, 0);
    r.metal_y = Plane(dst, 0);
    r.metal_uv = Plane(dst, 1);
    return r;
  }
  // Lens 0 alone in the upper half of the map, lens 1 alone in the lower half: an alpha that
  // is not north–south symmetric. Luma and chroma of a 400 x 200 blend of six flat lenses of
  // the colours (BGR), rotated by `rotation` when it is given.
  Result SplitPoles(const cv::Mat& rotation, const std::vector<cv::Scalar>& colours) {
    TemplateBlenderMetal b;
    b.setMapSize(200, 100);
    EXPECT_EQ(b.Init(Ring(6), 400, 200).code, 0);
    // Alphas are stacked in bands of 100 rows, so the rectangle at row 150 is row 50 of lens 1.
    // The index map has a single band and holds masks: 1 is the bit of lens 0 and 2 the bit of
    // lens 1. Alphas and masks have to agree for a lens to count.
    b.sphereAlpha.setTo(0);
    b.sphereAlphaIndex.setTo(0);
    b.sphereAlpha(cv::Rect(0, 0, 200, 50)).setTo(1.0f);
    b.sphereAlpha(cv::Rect(0, 100 + 50, 200, 50)).setTo(1.0f);
    b.sphereAlphaIndex.rowRange(0, 50).setTo(1);
    b.sphereAlphaIndex.rowRange(50, 100).setTo(2);
    // Init has already uploaded the big alpha built from the real lens layout. The maps must be
    // made again for the edited alphas to reach the textures the blend reads.
    EXPECT_EQ(b.InitMetalMaps().code, 0);
    if (!rotation.empty()) b.setRotation(rotation);
    std::vector<cv::Mat> frames;
    for (const cv::Scalar& colour : colours) frames.emplace_back(64, 64, CV_8UC3, colour);
    const Texs inputs = Inputs(frames);
    CVPixelBufferRef dst = Output(400, 200, 3);
    EXPECT_EQ(b.blendImage(inputs, Wrap(dst)).code, 0);
    Result r;
    r.metal_y = Plane(dst, 0);
    r.metal_uv = Plane(dst, 1);
    return r;
  }
  Texs inputs_;
};

TEST_F(MetalTemplateRig, Nv12BlendsMatchTheCpuTemplateBlender) {
  struct Case {
    int lenses;
    double yaw, pitch;  // a global rotation when either is set
  };
  // The plain and the rotated kernels are both covered. 25 and 10 degrees turn about two axes, so
  // a swapped axis or an inverted matrix would not cancel out.
  const Case cases[] = {{6, 0, 0}, {8, 0, 0}, {6, 25, 10}};
  // The frames of a lens count, rendered once: the rotated case blends the same six. Both
  // blenders read the same frames; a splat grid of 800 still puts about two entries on each
  // frame pixel each way and leaves no pixel of the image circle empty.
  std::map<int, std::vector<cv::Mat>> rendered;
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.lenses) + " lenses, rotation " +
                             std::to_string(c.yaw) + "/" + std::to_string(c.pitch);
    // A reference into the map: the first use of a lens count creates an empty entry, which is
    // filled in place and reused by a later case.
    std::vector<cv::Mat>& frames = rendered[c.lenses];
    if (frames.empty()) {
      tb_test::RingLayout layout;
      layout.lenses = c.lenses;
      layout.frameSize = 256;
      frames = tb_test::renderRing(layout, 800);
    }
    cv::Mat rotation;
    if (c.yaw != 0 || c.pitch != 0) {
      rotation = cv::Mat::eye(3, 3, CV_32F);
      vlm::stitcher_ostra::Transform::rotYaw(static_cast<float>(c.yaw), rotation.ptr<float>());
      vlm::stitcher_ostra::Transform::rotPitch(static_cast<float>(c.pitch), rotation.ptr<float>());
    }
    // Planes of the previous case would otherwise stay in front, and the CPU blender would be
    // handed the wrong lenses.
    y_planes_.clear();
    uv_planes_.clear();
    const Result r = BlendBoth(c.lenses, frames, rotation);
    const double psnr_y = cv::PSNR(r.metal_y, r.cpu_y);
    const double psnr_uv = cv::PSNR(r.metal_uv, r.cpu_uv);
    // The two blenders need not agree bit for bit. 35 dB corresponds to a mean squared error of
    // 255 * 255 / 10^3.5, about 20.6, or roughly 4.5 grey levels per pixel.
    EXPECT_GE(psnr_y, 35.0) << what;
    EXPECT_GE(psnr_uv, 35.0) << what;
    // Every output pixel was written by both.
    EXPECT_EQ(cv::countNonZero(r.metal_y == 3), 0) << what;
    RecordProperty("psnr_y " + what, std::to_string(psnr_y));
    RecordProperty("psnr_uv " + what, std::to_string(psnr_uv));
  }
}

// Reading the map turned by a quarter instead of transposed would mirror the rows, and the halves
// of 50 and 200 would trade places. An alpha that is symmetric north to south could not show this.
TEST_F(MetalTemplateRig, BigAlphaIsReadTransposedNotRotated) {
  // Flat grey lenses of 50 and 200 (the others 90).
  std::vector<cv::Scalar> greys;
  for (int v : {50, 200, 90, 90, 90, 90}) greys.push_back(cv::Scalar::all(v));
  const Result blend = SplitPoles(cv::Mat(), greys);
  const cv::Mat &y = blend.metal_y, &uv = blend.metal_uv;
  // The sampled rows stay clear of the seam. Output row r reads map row r * 99 / 199, so rows 99
  // and 100 fall at 49.25 and 49.75, between the two halves, and mix both lenses.
  for (int r : {0, 40, 90}) {
    for (int c : {0, 150, 399}) EXPECT_NEAR(y.at<uchar>(r, c), 50, 1) << r << "," << c;
  }
  for (int r : {110, 160, 199}) {
    for (int c : {0, 150, 399}) EXPECT_NEAR(y.at<uchar>(r, c), 200, 1) << r << "," << c;
  }
  // Grey has no colour, so U and V are 128 in both halves whichever lens is chosen.
  EXPECT_NEAR(uv.at<cv::Vec2b>(10, 10)[0], 128, 1);
  EXPECT_NEAR(uv.at<cv::Vec2b>(90, 10)[1], 128, 1);
}

// Output pixels differing by more than 1 between a and b, and the largest difference.
std::pair<int, double> Apart(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  cv::absdiff(a, b, diff);
  // Channels are laid side by side because countNonZero takes one channel. For chroma the count is
  // therefore of single U or V values, and a pair that differs in both counts twice. A difference
  // of 1 is let through as rounding.
  diff = diff.reshape(1);
  return {cv::countNonZero(diff > 1), cv::norm(diff, cv::NORM_INF)};
}

TEST_F(MetalTemplateRig, AnIdentityRotationKeepsTheUnrotatedBlend) {
  // The same object blends the same frames before and after an identity setRotation: the
  // rotation kernels must find every output pixel's own lenses, weight and map position again.
  // Each lens is flat in a colour of its own, so a neighbour's lens pair shows. The pole rows
  // are left out: each is one point, whose turned longitude is arbitrary (see the next test).
  struct Case {
    int lenses;
    bool color;
  };
  for (const Case& c : {Case{6, false}, Case{8, false}, Case{8, true}}) {
    const std::string what = std::to_string(c.lenses) + (c.color ? " lenses, colour" : " lenses");
    std::vector<cv::Mat> frames;
    for (int i = 0; i < c.lenses; ++i) {
      // Blue rises by 25 and green falls by 20 from lens to lens, so no two lenses share a colour.
      // Red wraps: lens 3 gets (60 + 210) % 256 = 14.
      const cv::Scalar colour(20 + 25 * i, 200 - 20 * i, (60 + 70 * i) % 256);
      frames.emplace_back(64, 64, CV_8UC3, colour);
    }
    const Texs inputs = Inputs(frames);
    TemplateBlenderMetal b;
    b.setMapSize(400, 200);
    b.setColorAdjustment(c.color);
    ASSERT_EQ(b.Init(Ring(c.lenses, 64), 800, 400).code, 0) << what;
    CVPixelBufferRef plain = Output(800, 400, 3), turned = Output(800, 400, 3);
    ASSERT_EQ(b.blendImage(inputs, Wrap(plain)).code, 0) << what;
    b.setRotation(cv::Mat::eye(3, 3, CV_32FC1));
    ASSERT_EQ(KernelOf(b.blend_pl_), (c.color ? "rotate_blend_flow_color_" : "rotate_blend_flow_") +
                                         std::to_string(c.lenses));
    ASSERT_EQ(b.blendImage(inputs, Wrap(turned)).code, 0) << what;
    for (size_t p : {0u, 1u}) {
      const cv::Mat got = Plane(turned, p), want = Plane(plain, p);
      // The first and last row of each plane are skipped: rows 1 to 398 of luma and 1 to 198 of
      // chroma are compared.
      const cv::Range inside(1, got.rows - 1);
      const auto [count, worst] = Apart(got.rowRange(inside), want.rowRange(inside));
      EXPECT_EQ(count, 0) << what << ", plane " << p << ": largest difference " << worst;
    }
  }
}

TEST_F(MetalTemplateRig, PoleRowsTakeTheirOwnLensesUnderARotation) {
  // The split rig sees the north pole with a blue lens 0 and the south pole with a red lens 1.
  // An identity rotation keeps the unrotated picture; a half turn about x swaps the poles, so
  // output row r shows the unrotated row H − 1 − r.
  const std::vector<cv::Scalar> colours = {cv::Scalar(190, 60, 40), cv::Scalar(30, 70, 210),
                                           cv::Scalar::all(90),     cv::Scalar::all(90),
                                           cv::Scalar::all(90),     cv::Scalar::all(90)};
  // This call has to come first, as it fills the planes that the expected lens values are read
  // from. Later calls append copies of the same frames, so indices 0 and 1 stay valid.
  const Result plain = SplitPoles(cv::Mat(), colours);
  // Each lens's own NV12 values, as its planes hold them.
  const uchar y0 = y_planes_[0].at<uchar>(0, 0), y1 = y_planes_[1].at<uchar>(0, 0);
  const cv::Vec2b uv0 = uv_planes_[0].at<cv::Vec2b>(0, 0), uv1 = uv_planes_[1].at<cv::Vec2b>(0, 0);
  // Guards the test itself: were the two lenses alike, a swap of the poles would pass unnoticed.
  // Luma is about 69 for the blue lens and 107 for the red one, a gap of 38.
  ASSERT_GT(std::abs(y0 - y1), 20);
  ASSERT_GT(std::abs(uv0[0] - uv1[0]) + std::abs(uv0[1] - uv1[1]), 40);
  cv::Mat flipped_y, flipped_uv;
  // Reversing the rows is enough to predict the half turn. It changes longitudes too, but the
  // split picture is constant along a row, so that has no visible effect.
  cv::flip(plain.metal_y, flipped_y, 0);
  cv::flip(plain.metal_uv, flipped_uv, 0);
  struct Case {
    const char* what;
    cv::Matx33f rotation;
    bool swapped;
  };
  // A default Matx33f is all zeros, which is no rotation matrix, so it serves as the mark for "do
  // not call setRotation". The half turn maps (x, y, z) to (x, -y, -z).
  const Case cases[] = {
      {"no rotation", cv::Matx33f(), false},
      {"identity", cv::Matx33f::eye(), false},
      {"half turn about x", cv::Matx33f(1, 0, 0, 0, -1, 0, 0, 0, -1), true},
  };
  for (const Case& c : cases) {
    const bool rotated = c.rotation != cv::Matx33f();
    const Result turned = SplitPoles(rotated ? cv::Mat(c.rotation) : cv::Mat(), colours);
    const uchar north_y = c.swapped ? y1 : y0, south_y = c.swapped ? y0 : y1;
    const cv::Vec2b north_uv = c.swapped ? uv1 : uv0, south_uv = c.swapped ? uv0 : uv1;
    const cv::Mat &y = turned.metal_y, &uv = turned.metal_uv;
    // The pole rows are checked against the lens's own NV12 bytes, at both ends of the row and in
    // the middle, so a pole pixel that picks the wrong lens is caught without relying on the plain
    // blend.
    for (int col : {0, 1, 150, 399}) {
      EXPECT_NEAR(y.at<uchar>(0, col), north_y, 1) << c.what << ", column " << col;
      EXPECT_NEAR(y.at<uchar>(199, col), south_y, 1) << c.what << ", column " << col;
      for (int k : {0, 1}) {
        EXPECT_NEAR(uv.at<cv::Vec2b>(0, col / 2)[k], north_uv[k], 1) << c.what << ", " << col;
        EXPECT_NEAR(uv.at<cv::Vec2b>(99, col / 2)[k], south_uv[k], 1) << c.what << ", " << col;
      }
    }
    // The whole picture is compared here, pole rows included, unlike in the test before: with one
    // colour per half, the arbitrary longitude at a pole cannot change the result.
    const auto [count_y, worst_y] = Apart(y, c.swapped ? flipped_y : plain.metal_y);
    EXPECT_EQ(count_y, 0) << c.what << ": largest luma difference " << worst_y;
    const auto [count_uv, worst_uv] = Apart(uv, c.swapped ? flipped_uv : plain.metal_uv);
    EXPECT_EQ(count_uv, 0) << c.what << ": largest chroma difference " << worst_uv;
  }
}

TEST_F(MetalTemplateRig, TheSharedMapTexturesAreWhatTheBlendSamples) {
  TemplateBlenderMetal b;
  b.setMapSize(200, 100);
  ASSERT_EQ(b.Init(Ring(6, 64), 200, 100).code, 0);
  Texs maps;
  // The objects handed out must be the ones the blender holds, since the uploads below go through
  // this list and are expected to change the next blend.
  b.GetFisheye2SphereMap(maps);
  ASSERT_EQ(maps.size(), 6u);
  for (size_t i = 0; i < maps.size(); ++i)
    EXPECT_EQ(maps[i].get(), b.fisheye2sphere_map_texs_[i].get());
  // Frames dark on the left, bright on the right; every map then points into the left.
  std::vector<cv::Mat> frames;
  for (int i = 0; i < 6; ++i) {
    cv::Mat f(64, 64, CV_8UC3, cv::Scalar::all(220));
    f.colRange(0, 32).setTo(cv::Scalar::all(40));
    frames.push_back(f);
  }
  const Texs inputs = Inputs(frames);
  CVPixelBufferRef before = Output(200, 100, 3);
  ASSERT_EQ(b.blendImage(inputs, Wrap(before)).code, 0);
  const cv::Mat y0 = Plane(before, 0);
  // Shows that bright pixels were there to lose; otherwise the dark result after the upload would
  // prove nothing.
  EXPECT_GT(cv::countNonZero(y0 > 200), 1000);
  // The position (0.25, 0.5) lies a quarter of the way across the frame. In a 64-pixel frame that
  // is near column 16, well inside the dark columns 0 to 31.
  for (const auto& t : maps)
    ASSERT_EQ(t->Upload(cv::Mat(100, 200, CV_32FC2, cv::Scalar(0.25, 0.5))).code, 0);
  CVPixelBufferRef after = Output(200, 100, 3);
  ASSERT_EQ(b.blendImage(inputs, Wrap(after)).code, 0);
  const cv::Mat y1 = Plane(after, 0);
  // Pixels of luma 0 are kept out of the range check, but more than 18000 of the 20000 must be
  // non-zero. A pixel the blend skipped would still hold 3 and break the lower limit of 39.
  const cv::Mat covered = y1 > 0;
  EXPECT_GT(cv::countNonZero(covered), 200 * 100 * 9 / 10);
  double lo, hi;
  cv::minMaxLoc(y1, &lo, &hi, nullptr, nullptr, covered);
  EXPECT_GE(lo, 39);
  EXPECT_LE(hi, 40);
}

TEST_F(MetalTemplateRig, ColourStepUploadsTheFactorsOfTheDownloadedRemaps) {
  tb_test::RingLayout layout;
  layout.frameSize = 256;
  std::vector<cv::Mat> frames = tb_test::renderRing(layout, 1600);
  // Lenses of unequal brightness, so that the factors differ from 1.
  for (int i = 0; i < 6; ++i) frames[i].convertTo(frames[i], -1, 0.8 + 0.08 * i);
  TemplateBlenderMetal b;
  // Set before BlendBoth runs Init, because the remap kernel, its buffers and the factor textures
  // are created just for a blender in colour mode.
  b.setColorAdjustment(true);
  Result r = BlendBoth(6, frames, cv::Mat(), &b);
  ASSERT_TRUE(b.colorAdjustment);
  const int map_w = b.mapWidth, map_h = b.mapHeight;
  // The colour step smooths the downloaded remaps in place: remap once more for the raw bytes.
  std::shared_ptr<lumo::MetalCommandBuffer> cmd;
  ASSERT_EQ(b.ConfigRemapf2sCmdBuf(cmd, inputs_).code, 0);
  ASSERT_EQ(cmd->Commit().code, 0);
  ASSERT_EQ(cmd->WaitUntilCompleted().code, 0);
  cv::Mat raw_y(6 * map_h, map_w, CV_8UC1), raw_uv(6 * map_h, map_w, CV_8UC2);
  // The freshly allocated images are continuous, so the whole stack can be fetched through one
  // pointer. total() counts pixels, hence the factor of 2 for the two bytes of a chroma pair.
  b.remaped_src_y_buf_->Download(raw_y.data, raw_y.total());
  b.remaped_src_uv_buf_->Download(raw_uv.data, raw_uv.total() * 2);
  // The remap: lens i's planes at the nearest pixel of its map, one chroma pair per map pixel.
  for (int i = 0; i < 6; ++i) {
    const cv::Mat map = b.fisheye2SphereMap.rowRange(i * map_h, (i + 1) * map_h);
    const cv::Mat& y = y_planes_[i];
    const cv::Mat& uv = uv_planes_[i];
    int wrong = 0;
    for (int row = 0; row < map_h; ++row) {
      for (int col = 0; col < map_w; ++col) {
        const cv::Vec2f m = map.at<cv::Vec2f>(row, col);
        // Maps hold fractions, so one map position serves both planes. 0.5 picks luma index
        // floor(0.5 * 255) = 127 of 256 and chroma index floor(0.5 * 127) = 63 of 128. Positions
        // outside 0 to 1 are clamped to the edge pixel.
        auto pick = [&](float v, int n) {
          return std::min(std::max(static_cast<int>(std::floor(v * (n - 1))), 0), n - 1);
        };
        // Bytes go through the unit float of the texture and back, truncated.
        auto byte = [](uchar v) {
          return static_cast<uchar>(static_cast<float>(v) / 255.0f * 255.0f);
        };
        const uchar want_y = byte(y.at<uchar>(pick(m[1], y.rows), pick(m[0], y.cols)));
        const cv::Vec2b p = uv.at<cv::Vec2b>(pick(m[1], uv.rows), pick(m[0], uv.cols));
        wrong += raw_y.at<uchar>(i * map_h + row, col) != want_y;
        wrong += raw_uv.at<cv::Vec2b>(i * map_h + row, col) != cv::Vec2b(byte(p[0]), byte(p[1]));
      }
    }
    EXPECT_EQ(wrong, 0) << "lens " << i;
  }
  std::vector<cv::Mat> ys, uvs;
  for (int i = 0; i < 6; ++i) {
    // Cloned because the colour step smooths its inputs in place; without the copy, raw_y and
    // raw_uv would be altered through the shared rows.
    ys.push_back(raw_y.rowRange(i * map_h, (i + 1) * map_h).clone());
    uvs.push_back(raw_uv.rowRange(i * map_h, (i + 1) * map_h).clone());
  }
  cv::Mat want_y, want_uv;
  // The expected factors come from the blender's own colour adjustment object, run on the raw
  // remaps. What is tested is thus that the right bytes were downloaded and the right factors
  // uploaded, not how the factors are computed.
  b.colorAdjustment->getScaledColorAlpha(ys, want_y, 255);
  b.colorAdjustment->getScaledColorAlpha(uvs, want_uv, 255);
  ASSERT_EQ(want_y.rows, 6 * map_h);
  double spread = 0;
  for (int i = 0; i < 6; ++i) {
    const cv::Rect band(0, i * map_h, map_w, map_h);
    EXPECT_EQ(cv::norm(Download(b.color_alpha_y_texs_[i], CV_32FC1), want_y(band), cv::NORM_INF),
              0);
    EXPECT_EQ(cv::norm(Download(b.color_alpha_uv_texs_[i], CV_32FC2), want_uv(band), cv::NORM_INF),
              0);
    // Without this measure the comparison could pass on factors that are all 1, which would hide a
    // colour step that does nothing.
    spread = std::max(spread, cv::norm(want_y(band) - 1.0, cv::NORM_INF));
  }
  EXPECT_GT(spread, 0.01);  // the factors did change the lenses
  EXPECT_EQ(cv::countNonZero(r.metal_y == 3), 0);
}

// ---- no device ----------------------------------------------------------------------------

TEST(MetalTemplateNoDevice, InitFailsWithoutAContext) {
  // In this style gtest starts the test binary anew for the statement below, so no fixture of an
  // earlier test has set up a device in that process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code carries the verdict, because expectations that fail inside the child process are
  // not reported by the parent. The child exits with 0 when code, message and log all match, and
  // with 1 otherwise.
  EXPECT_EXIT(
      {
        TemplateBlenderMetal b;
        b.setMapSize(200, 100);
        lumo::aError err;
        const std::string log = LogOf([&] { err = b.Init(Ring(6), 200, 100); });
        const bool ok =
            err.code == -30 && err.message == "!ctx_" && Contains(log, "lumo: Init: !ctx_");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
