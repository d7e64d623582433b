/*
 * Drives HDRProHandle with small ONNX models that are written to a temporary directory on first
 * use; a test that needs one skips when it cannot be made for lack of python3-onnx. The model
 * tests load a file or set a pipeline, hand a picture to RunModel and check the code, the record
 * and the predicted grid. The GL tests go through InitGPUResource with a size, then Process with a
 * texture, and compare the grid and the render texture with the colours put in. Where a record
 * matters, it is read from standard error captured around the call.
 */
#include "Algo/HDRProHandle.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "gl_fixture.h"
#include "hdrpro_models.h"
#include "learnedmodel/mnn_pipeline.h"
#include "vlm_test/test_support.h"

namespace zelrender {
namespace {

using hdrpro_test::Grid;
using orvo::util::MNNPipeline;

// Lets a test choose the tensor names a pipeline asks for while the input shape stays 1 x 3 x 256
// x 256, the shape the generated models declare. The info is owned here and handed out by
// reference, so the description must outlive its readers.
class Description : public orvo::util::ModelDescription {
 public:
  Description(std::vector<std::string> inputs, std::vector<std::string> outputs) {
    info_.input_shapes = {{1, 3, 256, 256}};
    info_.input_names = std::move(inputs);
    info_.output_names = std::move(outputs);
  }
  const orvo::util::ModelInfo& GetModelInfo() const override { return info_; }

 private:
  orvo::util::ModelInfo info_;
};

// Models written once per test program; the tests skip without python3-onnx.
class Models {
 public:
  // The function-local static is built on the first call and shared by the tests of this program,
  // so a model that two tests use, such as identity.onnx, is generated once.
  static Models& Get() {
    static Models models;
    return models;
  }
  // The path of the model of `script`, written on first use; empty when onnx is missing.
  std::string Path(const std::string& name, const std::string& script) {
    const std::string path = dir_ / name;
    // The file name alone is the key. A second script under a name already written would get the
    // first script's model, so different scripts need different names.
    if (written_.count(name) == 0) {
      std::string log;
      const int status = orvo_test::WriteOnnxModel(script, path, &log);
      // Status 77 stands for a missing onnx package. The name is not recorded, so a later request
      // tries again, and the empty path makes MODEL_OR_SKIP skip the test.
      if (status == 77) return "";
      EXPECT_EQ(status, 0) << log;
      written_.insert(name);
    }
    return path;
  }

 private:
  vlm_test::TempDir dir_{"hdrpro_handle"};
  std::set<std::string> written_;
};

// A macro rather than a function because GTEST_SKIP returns from the function it stands in, which
// must be the test body itself. It expands to a declaration and an if, so it has to be used as a
// statement of its own at block level.
#define MODEL_OR_SKIP(var, name, script)                               \
  const std::string var = Models::Get().Path(name, script);            \
  if (var.empty()) GTEST_SKIP() << "python3-onnx is not installed"

// Runs `call` and answers what it wrote to standard error (E and W records).
std::string StderrOf(const std::function<void()>& call) {
  // Google Test allows one capture of standard error at a time, so `call` must not start another,
  // and StderrOf must not be nested.
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

// cv::Mat takes rows before columns, hence the height first; Solid(40, 30, ...) is 40 wide and 30
// high.
cv::Mat Solid(int w, int h, cv::Scalar bgra) { return cv::Mat(h, w, CV_8UC4, bgra); }

TEST(HDRProHandleModel, RunModelAnswersEachFailureWithItsCodeAndRecord) {
  MODEL_OR_SKIP(identity, "identity.onnx", hdrpro_test::GridModelScript(Grid::kIdentity));
  // A full grid is 16 x 16 x 8 cells x 4 coefficients x 3 channels = 24,576 values; this model
  // predicts one fewer, so the run works but the size check refuses its output.
  MODEL_OR_SKIP(short_grid, "short.onnx",
                hdrpro_test::GridModelScript(Grid::kIdentity, 24575));
  MODEL_OR_SKIP(unrunnable, "unrunnable.onnx", hdrpro_test::UnrunnableModelScript());
  MODEL_OR_SKIP(other_name, "other_name.onnx",
                hdrpro_test::GridModelScript(Grid::kIdentity, 24576, "y"));
  // A pipeline that reads another output: the handle finds no "output_coefficients".
  const auto without_output = [&](HDRProHandle& h) {
    // The pipeline is set directly instead of through LoadModel, because the output name it reads
    // has to differ from the one the handle looks up.
    h.SetPipeline(MNNPipeline::Create(other_name, std::make_shared<Description>(
                                                      std::vector<std::string>{"lowres_input:0"},
                                                      std::vector<std::string>{"y"}),
                                      MNNPipeline::HdrnetImageConfig()));
    return true;
  };
  const auto load = [](const std::string& path) {
    // The path is captured by value: the returned lambda is stored in the table and runs after
    // `load` has returned.
    return [path](HDRProHandle& h) { return h.LoadModel(path); };
  };
  const cv::Mat frame = Solid(40, 30, {10, 20, 30, 255});
  // Each row prepares a new handle, then gives the picture, the code RunModel must return and a
  // part of the record it must write. An empty record marks the success row, where the word
  // "error" must not appear at all.
  const struct {
    const char* what;
    std::function<bool(HDRProHandle&)> setUp;
    cv::Mat image;
    int code;
    const char* record;
  } cases[] = {
      {"no pipeline", [](HDRProHandle&) { return true; }, frame, 1, "model pipeline is empty."},
      {"empty image", load(identity), cv::Mat(), 2, "image is empty."},
      {"three channels", load(identity), cv::Mat(30, 40, CV_8UC3, cv::Scalar::all(9)), 26,
       "RunImageProcess error. errorCode:26"},
      {"session cannot run", load(unrunnable), frame, 25, "RunSession error. errorCode:25"},
      {"24,575 outputs", load(short_grid), frame, 54, "grid size error."},
      {"no output_coefficients", without_output, frame, 54, "grid size error."},
      {"identity grid", load(identity), frame, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HDRProHandle handle(CopyMode::DOUBLEBUFFER_COPY);
    ASSERT_TRUE(c.setUp(handle));
    // Sized after the set-up, since the count depends on the pipeline: with none loaded it is 0
    // and `dst` stays empty, which is why the check on dst[0] below is guarded. The value -1
    // occurs in no identity grid, so a write would show.
    std::vector<float> dst(handle.CoefficientCount(), -1.0f);
    int code = -1;
    const std::string err = StderrOf([&] { code = handle.RunModel(c.image, dst.data(), dst.size()); });
    EXPECT_EQ(code, c.code);
    if (*c.record != '\0') {
      EXPECT_NE(err.find(c.record), std::string::npos) << err;
    } else {
      EXPECT_EQ(err.find("error"), std::string::npos) << err;
    }
    // A failure leaves the destination untouched.
    if (c.code != 0 && !dst.empty()) {
      EXPECT_EQ(dst[0], -1.0f);
    }
  }
}

TEST(HDRProHandleModel, LoadModelSizesTheGridAndSplitsItByChannel) {
  MODEL_OR_SKIP(identity, "identity.onnx", hdrpro_test::GridModelScript(Grid::kIdentity));
  HDRProHandle handle(CopyMode::DIRECTLY_COPY);
  // The grid's dimensions are fixed and known before a model is loaded, whereas the coefficient
  // count and the byte size stay 0 until one is.
  EXPECT_EQ(handle.GetChannelWidth(), 16);
  EXPECT_EQ(handle.GetChannelHeight(), 16);
  EXPECT_EQ(handle.GetChannelDepth(), 8);
  EXPECT_EQ(handle.CoefficientCount(), 0u);
  EXPECT_EQ(handle.ChannelDataBytes(), 0);
  EXPECT_FALSE(handle.GetRenderTexture().IsValid());
  // A failed load must name the path in its record and leave the handle as empty as before, so
  // that the load after it starts from the same state.
  const std::string err = StderrOf([&] { EXPECT_FALSE(handle.LoadModel(identity + ".missing")); });
  EXPECT_NE(err.find(".missing"), std::string::npos) << err;
  EXPECT_EQ(handle.CoefficientCount(), 0u);

  ASSERT_TRUE(handle.LoadModel(identity));
  ASSERT_EQ(handle.CoefficientCount(), 24576u);
  // The byte size covers one channel, not the whole grid: 8,192 floats x 4 bytes = 32,768. The
  // channel pointers lie 8,192 floats apart in one block.
  EXPECT_EQ(handle.ChannelDataBytes(), 32768);
  EXPECT_EQ(handle.GreenChannelDataPtr(), handle.RedChannelDataPtr() + 8192);
  EXPECT_EQ(handle.BlueChannelDataPtr(), handle.RedChannelDataPtr() + 16384);
  std::vector<float> grid(24576);
  ASSERT_EQ(handle.RunModel(Solid(8, 8, {1, 2, 3, 255}), grid.data(), grid.size()), 0);
  // Channel-major, then slice, row, column and the four coefficients of a cell.
  for (int k = 0; k < 3; k++) {
    // The first cell, its neighbour and the last of the 2,048 cells of a channel. For channel 2,
    // cell 2047, coefficient 3 the index is 16384 + 8188 + 3 = 24575, the last value of the grid.
    for (int cell : {0, 1, 2047}) {
      for (int j = 0; j < 4; j++) {
        EXPECT_EQ(grid[size_t(k) * 8192 + cell * 4 + j], j == k ? 1.0f : 0.0f)
            << "channel " << k << " cell " << cell << " coefficient " << j;
      }
    }
  }
  // The default guide: identity colour matrix, everything else 0.
  const HDRProGuideParams* guide = handle.GuideData();
  // In a 4 x 4 matrix stored flat, the diagonal lies at 0, 5, 10 and 15, the multiples of 5.
  for (int i = 0; i < 16; i++) EXPECT_EQ(guide->colorMatrix[i], i % 5 == 0 ? 1.0f : 0.0f);
  EXPECT_EQ(guide->slopes[15][2], 0.0f);
  EXPECT_EQ(guide->bias, 0.0f);
}

class HDRProHandleGlTest : public algo_test::AlgoGlTest {
 protected:
  // A w x h render target of one colour, given in GL's byte order.
  Target SolidTarget(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    // The cast comes before the products, so the byte count is computed in size_t rather than int.
    algo_test::Bytes px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
      px[i] = r;
      px[i + 1] = g;
      px[i + 2] = b;
      px[i + 3] = 255;
    }
    return FilledTarget(w, h, px);
  }
};

TEST_F(HDRProHandleGlTest, InitGPUResourceBuildsTheQueueOnlyForAUsableModeAndSize) {
  // Both usable modes are tried at full size and one at a small odd size; the refused rows have no
  // copy mode, a zero width or a negative height.
  const struct {
    CopyMode mode;
    int w, h;
    bool ok;
  } cases[] = {
      {CopyMode::DIRECTLY_COPY, 1920, 1080, true},
      {CopyMode::DOUBLEBUFFER_COPY, 1920, 1080, true},
      {CopyMode::DOUBLEBUFFER_COPY, 3, 5, true},
      {CopyMode::NONE, 64, 64, false},
      {CopyMode::DIRECTLY_COPY, 0, 64, false},
      {CopyMode::DIRECTLY_COPY, 64, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.w << " x " << c.h);
    HDRProHandle handle(c.mode);
    const std::string err = StderrOf([&] { EXPECT_EQ(handle.InitGPUResource(&ctx, c.w, c.h), c.ok); });
    if (c.ok) {
      EXPECT_EQ(handle.GetWidth(), c.w);
      // The size is checked on success only, and the queue's own record only for CopyMode::NONE;
      // for a bad size the false answer is what counts.
      EXPECT_EQ(handle.GetHeight(), c.h);
    } else if (c.mode == CopyMode::NONE) {
      EXPECT_NE(err.find("bufferQueue_ init failed."), std::string::npos) << err;
    }
  }
}

// The coefficients of the means grid are the network's channel means: red, green and blue of
// the frame when the channels enter in order.
cv::Vec3f MeansOf(const HDRProHandle& h) {
  // Index 3 is the constant offset, the fourth coefficient of the first cell. The means model sets
  // the same offset in each cell of a channel, so one cell is enough.
  return {h.RedChannelDataPtr()[3], h.GreenChannelDataPtr()[3], h.BlueChannelDataPtr()[3]};
}

TEST_F(HDRProHandleGlTest, ProcessRunsTheFetchedFrameWithItsChannelsInOrder) {
  MODEL_OR_SKIP(means, "means.onnx", hdrpro_test::GridModelScript(Grid::kMeans));
  const int w = 48, h = 32;
  // Red and blue differ in each frame, and the frames differ from each other, so both a swapped
  // channel order and a frame shown too early or late change the numbers.
  const Target frames[] = {SolidTarget(w, h, 200, 100, 30), SolidTarget(w, h, 10, 60, 250),
                           SolidTarget(w, h, 90, 240, 140)};
  const cv::Vec3f rgb[] = {{200, 100, 30}, {10, 60, 250}, {90, 240, 140}};
  // DIRECTLY_COPY shows each call's own frame; a double buffer the previous call's (the first
  // call its own).
  for (const auto& [mode, lag] : {std::pair{CopyMode::DIRECTLY_COPY, 0},
                                  std::pair{CopyMode::DOUBLEBUFFER_COPY, 1}}) {
    SCOPED_TRACE(testing::Message() << mode);
    HDRProHandle handle(mode);
    ASSERT_TRUE(handle.LoadModel(means));
    ASSERT_TRUE(handle.InitGPUResource(&ctx, w, h));
    for (int call = 0; call < 3; call++) {
      ASSERT_TRUE(handle.Process(gfx(), frames[call].texture, frames[call].pass));
      // With a lag of 1, calls 0, 1 and 2 show frames 0, 0 and 1; with a lag of 0 they show 0, 1
      // and 2. The first call is singled out because 0 - 1 would index before the array.
      const int shown = call == 0 ? 0 : call - lag;
      // The network sees channel values scaled to 0..1, so the means are multiplied by 255 to
      // compare them with the bytes drawn; half a step of tolerance absorbs rounding.
      const cv::Vec3f got = MeansOf(handle) * 255.0f;
      for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], rgb[shown][c], 0.5) << "call " << call;
      // The texture the filter draws holds that same frame.
      const algo_test::Bytes px = ReadTexture(handle.GetRenderTexture(), w, h);
      EXPECT_EQ(px[0], uint8_t(rgb[shown][0])) << "call " << call;
      EXPECT_EQ(px[2], uint8_t(rgb[shown][2])) << "call " << call;
    }
  }
}

TEST_F(HDRProHandleGlTest, AFailedRunKeepsTheFrameAndReportsItsCode) {
  // No model is loaded on purpose: the network step then fails with code 1, the "no pipeline" code
  // of RunModel, and Process must pass that number on in its own record.
  HDRProHandle handle(CopyMode::DIRECTLY_COPY);
  ASSERT_TRUE(handle.InitGPUResource(&ctx, 16, 16));
  const Target frame = SolidTarget(16, 16, 1, 2, 3);
  bool ok = true;
  const std::string err = StderrOf([&] { ok = handle.Process(gfx(), frame.texture, frame.pass); });
  EXPECT_FALSE(ok);
  EXPECT_NE(err.find("HDR process error. errorNo:1"), std::string::npos) << err;
  // The frame was fetched before the network ran: the filter still draws it.
  ASSERT_TRUE(handle.GetRenderTexture().IsValid());
  EXPECT_EQ(ReadTexture(handle.GetRenderTexture(), 16, 16)[2], 3);
}

TEST_F(HDRProHandleGlTest, OnlyANewSizeRebuildsTheQueue) {
  HDRProHandle handle(CopyMode::DIRECTLY_COPY);
  ASSERT_TRUE(handle.InitGPUResource(&ctx, 16, 16));
  const Target frame = SolidTarget(16, 16, 1, 2, 3);
  // Without a model Process fails, but it still fetches the frame, which is all this test needs.
  // StderrOf is used here only to keep the expected error out of the test output.
  StderrOf([&] { handle.Process(gfx(), frame.texture, frame.pass); });
  const Oryol::Id shown = handle.GetRenderTexture();
  ASSERT_TRUE(shown.IsValid());
  EXPECT_TRUE(handle.InitGPUResource(&ctx, 16, 16));
  EXPECT_EQ(handle.GetRenderTexture(), shown) << "the same size rebuilt the queue";
  // Changing the width alone must be enough for a rebuild. The new queue has no frame yet, so the
  // texture id is invalid until the next Process.
  EXPECT_TRUE(handle.InitGPUResource(&ctx, 32, 16));
  EXPECT_FALSE(handle.GetRenderTexture().IsValid()) << "a stale buffer would be drawn";
  EXPECT_EQ(handle.GetWidth(), 32);
}

}  // namespace
}  // namespace zelrender
