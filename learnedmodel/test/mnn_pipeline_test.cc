/*
 * Runs MNNPipeline end to end on small ONNX models that the tests generate through Python. A test
 * writes a model, creates a pipeline from its path, a description of its tensor names and an image
 * config, then calls RunImageProcess, RunSession and GetOutputTensorData in that order. Results
 * are checked against hand arithmetic, the bare MNN interpreter or OpenCV's dnn module, and bad
 * images, graphs and files must give their own error answers. The last test covers the layout
 * conversion of MNN::Tensor on its own.
 */
#include "learnedmodel/mnn_pipeline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <opencv2/dnn.hpp>
#include <random>

#include "kerfabase/file_util.h"
#include "learnedmodel/hdrnet_config.h"
#include "onnx_fixtures.h"
#include "vlm_test/test_support.h"

namespace {

using orvo::util::MNNPipeline;
using orvo::util::ModelInfo;

// Carries just the tensor names; the other ModelInfo fields keep their defaults. The returned
// reference is valid only while the object lives.
class Description : public orvo::util::ModelDescription {
 public:
  Description(std::vector<std::string> inputs, std::vector<std::string> outputs) {
    info_.input_names = std::move(inputs);
    info_.output_names = std::move(outputs);
  }
  const ModelInfo& GetModelInfo() const override { return info_; }

 private:
  ModelInfo info_;
};

std::shared_ptr<Description> Describe(std::vector<std::string> inputs,
                                      std::vector<std::string> outputs) {
  return std::make_shared<Description>(std::move(inputs), std::move(outputs));
}

cv::Mat RandomImage(int rows, int cols, int type, unsigned seed) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(seed);
  // The upper bound is exclusive for uniform fills, so 256 is needed to reach byte value 255.
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

class MNNPipelineTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a directory.
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }

  // Writes a model; skips the test when the onnx module is missing.
  std::string Model(const std::string& name, const std::string& script) {
    const std::string path = dir_ / name;
    std::string log;
    const int status = orvo_test::WriteOnnxModel(script, path, &log);
    // Status 77 means the onnx module is missing. The path is still returned, so a caller must use
    // SKIP_WITHOUT_ONNX before it opens the file.
    if (status == 77) {
      skipped_ = true;
      return path;
    }
    // EXPECT is used because the ASSERT macros return without a value and cannot be used in a
    // function that returns a string.
    EXPECT_EQ(status, 0) << log;
    return path;
  }

  vlm_test::TempDir dir_{"learnedmodel"};
  bool skipped_ = false;
};

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would not leave the test body.
#define SKIP_WITHOUT_ONNX() \
  if (skipped_) GTEST_SKIP() << "python3-onnx is not installed (/usr/bin/python3 -c 'import onnx')"

TEST_F(MNNPipelineTest, ChannelOrderAndScaleThroughAnIdentityModel) {
  // An identity graph passes its input through, so the output shows exactly what the image
  // preprocessing produced.
  const std::string path = Model("id.onnx", orvo_test::IdentityModelScript(4, 5, "in", "out"));
  SKIP_WITHOUT_ONNX();
  struct Case {
    MNN::CV::ImageFormat source, dest;
    int type;
    int r, g, b;  // byte positions of red, green, blue in a source pixel
    // Both arrays are indexed by destination channel, after any reordering, not by source byte.
    float mean[3], normal[3];
  } cases[] = {
      {MNN::CV::BGRA, MNN::CV::RGB, CV_8UC4, 2, 1, 0, {0, 0, 0}, {1 / 255.f, 1 / 255.f, 1 / 255.f}},
      {MNN::CV::RGBA, MNN::CV::RGB, CV_8UC4, 0, 1, 2, {1, 2, 3}, {0.5f, 0.25f, 2}},
      {MNN::CV::BGR, MNN::CV::BGR, CV_8UC3, 2, 1, 0, {10, 0, 0}, {1, 1, 1}},
      {MNN::CV::RGB, MNN::CV::BGR, CV_8UC3, 0, 1, 2, {0, 0, 128}, {1, 3, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "source " << c.source << " dest " << c.dest);
    MNN::CV::ImageProcess::Config config;
    config.sourceFormat = c.source;
    config.destFormat = c.dest;
    for (int i = 0; i < 3; ++i) config.mean[i] = c.mean[i], config.normal[i] = c.normal[i];
    const auto pipeline = MNNPipeline::Create(path, Describe({"in"}, {"out"}), config);
    ASSERT_TRUE(pipeline);
    const cv::Mat image = RandomImage(4, 5, c.type, 7);
    ASSERT_EQ(pipeline->RunImageProcess(image, "in"), 0);
    ASSERT_EQ(pipeline->RunSession(), 0);
    MNN::Tensor* out = pipeline->GetOutputTensorData("out");
    ASSERT_TRUE(out);
    ASSERT_EQ(out->shape(), (std::vector<int>{1, 3, 4, 5}));
    const int rgb[3] = {c.r, c.g, c.b};
    for (int ch = 0; ch < 3; ++ch) {
      // Finds the source byte for an output channel. For RGB to BGR, channel 2 gives rgb[0], the
      // red byte at position 0; for BGRA to RGB, channel 0 gives the red byte at position 2.
      const int from = rgb[c.dest == MNN::CV::RGB ? ch : 2 - ch];
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
          const float px = image.ptr<uint8_t>(y)[x * image.channels() + from];
          // The mean is subtracted before scaling: in the RGBA case a red byte of 9 becomes (9 -
          // 1) * 0.5 = 4. The index is planar, with 4 rows of 5 values per channel.
          ASSERT_EQ(out->host<float>()[(ch * 4 + y) * 5 + x], (px - c.mean[ch]) * c.normal[ch])
              << ch << " " << y << " " << x;
        }
    }
  }
}

TEST_F(MNNPipelineTest, InputsAreTakenByTheirPlaceInTheDescription) {
  // The graph computes y = a + 2 * b. The uneven weights make swapped inputs visible: channel 0
  // would give 10 + 2 * 1 = 12 instead of 21.
  const std::string path = Model("two.onnx", R"(
two = numpy_helper.from_array(np.array([2], np.float32), 'two')
nodes = [helper.make_node('Mul', ['b', 'two'], ['b2']), helper.make_node('Add', ['a', 'b2'], ['y'])]
s = [1, 3, 2, 2]
g = helper.make_graph(nodes, 'two',
    [helper.make_tensor_value_info('a', TensorProto.FLOAT, s), helper.make_tensor_value_info('b', TensorProto.FLOAT, s)],
    [helper.make_tensor_value_info('y', TensorProto.FLOAT, s)], [two])
m = helper.make_model(g, opset_imports=[helper.make_opsetid('', 11)])
m.ir_version = 6
onnx.save(m, out)
)");
  SKIP_WITHOUT_ONNX();
  MNN::CV::ImageProcess::Config config;
  config.sourceFormat = MNN::CV::RGB;
  config.destFormat = MNN::CV::RGB;
  // The description lists b before a, the reverse of the graph's declaration, so the pipeline has
  // to match inputs by name and not by graph order.
  const auto pipeline = MNNPipeline::Create(path, Describe({"b", "a"}, {"y"}), config);
  ASSERT_TRUE(pipeline);
  const cv::Mat a(2, 2, CV_8UC3, cv::Scalar(1, 2, 3)), b(2, 2, CV_8UC3, cv::Scalar(10, 20, 30));
  ASSERT_EQ(pipeline->RunImageProcess(a, "a"), 0);
  ASSERT_EQ(pipeline->RunImageProcess(b, "b"), 0);
  ASSERT_EQ(pipeline->RunSession(), 0);
  const float* y = pipeline->GetOutputTensorData("y")->host<float>();
  EXPECT_EQ(y[0], 21);       // channel 0: 1 + 2 * 10
  // A channel holds 2 * 2 = 4 values, so channel 2 starts at index 8.
  EXPECT_EQ(y[4 * 2], 63);   // channel 2: 3 + 2 * 30
}

TEST_F(MNNPipelineTest, AMisfitImageAnswers26AndRunsNothing) {
  const std::string path = Model("id.onnx", orvo_test::IdentityModelScript(4, 5, "in", "out"));
  SKIP_WITHOUT_ONNX();
  const auto pipeline =
      MNNPipeline::Create(path, Describe({"in"}, {"out"}), MNNPipeline::HdrnetImageConfig());
  ASSERT_TRUE(pipeline);
  // A 5-column view into a 10-column image: its rows are 40 bytes apart but hold 20 bytes of
  // pixels. The view shares ownership of the pixel buffer, so the temporary parent may go away.
  const cv::Mat strided = RandomImage(4, 10, CV_8UC4, 3)(cv::Rect(0, 0, 5, 4));
  // The first entries break size, channel count or pixel depth one at a time; the last two have a
  // fitting image but a name that is not an input.
  struct Case {
    const char* what;
    cv::Mat image;
    std::string name;
  } cases[] = {
      {"wrong size", RandomImage(3, 5, CV_8UC4, 1), "in"},
      {"transposed", RandomImage(5, 4, CV_8UC4, 1), "in"},
      {"empty", cv::Mat(), "in"},
      {"three channels for BGRA", RandomImage(4, 5, CV_8UC3, 1), "in"},
      {"float pixels", cv::Mat(4, 5, CV_32FC4, cv::Scalar::all(1)), "in"},
      {"unknown input", RandomImage(4, 5, CV_8UC4, 1), "lowres_input:0"},
      {"empty name", RandomImage(4, 5, CV_8UC4, 1), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pipeline->RunImageProcess(c.image, c.name), 26) << c.what;
    // The output has no size until a session has run, so 0 shows that the refused image started
    // nothing. One pipeline serves all the cases and must still accept a good image afterwards.
    EXPECT_EQ(pipeline->GetOutputTensorData("out")->size(), 0u) << c.what << ": session ran";
  }
  // A view with padded rows is packed first.
  EXPECT_EQ(pipeline->RunImageProcess(strided, "in"), 0);
}

TEST_F(MNNPipelineTest, ASessionThatCannotRunAnswers25) {
  // The graph names an output that no node makes.
  const std::string path = Model("broken.onnx", R"(
one = numpy_helper.from_array(np.ones([1], np.float32), 'one')
s = [1, 3, 2, 2]
g = helper.make_graph([helper.make_node('Mul', ['x', 'one'], ['y'])], 'broken',
    [helper.make_tensor_value_info('x', TensorProto.FLOAT, s)],
    [helper.make_tensor_value_info('z', TensorProto.FLOAT, s)], [one])
m = helper.make_model(g, opset_imports=[helper.make_opsetid('', 11)])
m.ir_version = 6
onnx.save(m, out)
)");
  SKIP_WITHOUT_ONNX();
  const auto pipeline =
      MNNPipeline::Create(path, Describe({"x"}, {"z"}), MNNPipeline::HdrnetImageConfig());
  // Creation and image input both succeed here; the fault must surface only when the session runs.
  ASSERT_TRUE(pipeline);
  ASSERT_EQ(pipeline->RunImageProcess(cv::Mat(2, 2, CV_8UC4, cv::Scalar::all(9)), "x"), 0);
  EXPECT_EQ(pipeline->RunSession(), 25);
}

TEST_F(MNNPipelineTest, DefaultIsTheUnnamedOutput) {
  const std::string path = Model("id.onnx", orvo_test::IdentityModelScript(2, 3, "in", "out"));
  SKIP_WITHOUT_ONNX();
  const auto pipeline =
      MNNPipeline::Create(path, Describe({"in"}, {"out"}), MNNPipeline::HdrnetImageConfig());
  ASSERT_TRUE(pipeline);
  // Compares pointers: "default" must return the very same tensor as the real name, not a copy.
  EXPECT_EQ(pipeline->GetOutputTensorData("default"), pipeline->GetOutputTensorData("out"));
  EXPECT_EQ(pipeline->GetOutputTensorData("missing"), nullptr);
  // Against the interpreter asked without a name.
  std::unique_ptr<MNN::Interpreter> net(MNN::Interpreter::createFromFile(path.c_str()));
  ASSERT_TRUE(net);
  MNN::Session* session = net->createSession(MNN::ScheduleConfig());
  // A null name asks MNN for the default tensor. This model has one input and one output, so it
  // must match the named lookup.
  EXPECT_EQ(net->getSessionOutput(session, nullptr), net->getSessionOutput(session, "out"));
  EXPECT_EQ(net->getSessionInput(session, nullptr), net->getSessionInput(session, "in"));
  EXPECT_EQ(net->getSessionInput(session, "nope"), nullptr);
}

TEST_F(MNNPipelineTest, HdrShapedModelMatchesOpenCvDnnBitForBit) {
  const std::string path = Model("hdr.onnx", orvo_test::HdrShapedModelScript());
  SKIP_WITHOUT_ONNX();
  const orvo::hdrnet::HdrnetConfig config;
  const auto pipeline = MNNPipeline::Create(path, config.GetModelDescription(),
                                            MNNPipeline::HdrnetImageConfig());
  ASSERT_TRUE(pipeline);
  const cv::Mat frame = RandomImage(256, 256, CV_8UC4, 17);
  const orvo::util::ModelInfo info = config.GetModelDescription()->GetModelInfo();
  ASSERT_EQ(pipeline->RunImageProcess(frame, info.input_names[0]), 0);
  ASSERT_EQ(pipeline->RunSession(), 0);
  MNN::Tensor* out = pipeline->GetOutputTensorData(info.output_names[0]);
  ASSERT_TRUE(out);
  // A host tensor with the same layout as the output; copyToHostTensor then fills it, so the code
  // below does not rely on where the backend keeps its data.
  MNN::Tensor host(out, out->getDimensionType());
  ASSERT_TRUE(out->copyToHostTensor(&host));
  // Both element counts are asserted before memcmp, which reads 24576 floats from each side.
  ASSERT_EQ(host.elementSize(), 24576);

  cv::dnn::Net net = cv::dnn::readNetFromONNX(path);
  const int dims[] = {1, 3, 256, 256};
  cv::Mat blob(4, dims, CV_32F);
  float* b = blob.ptr<float>();
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
      for (int c = 0; c < 3; ++c)
        b[(c * 256 + y) * 256 + x] = frame.ptr<uint8_t>(y)[x * 4 + 2 - c] * (1.0f / 255.0f);
  net.setInput(blob, "lowres_input:0");
  const cv::Mat want = net.forward("output_coefficients");
  ASSERT_EQ(want.total(), 24576u);
  EXPECT_EQ(std::memcmp(want.ptr<float>(), host.host<float>(), 24576 * sizeof(float)), 0);
}

TEST_F(MNNPipelineTest, HostileModelFilesAreRefusedNamingTheFile) {
  const std::string good = Model("id.onnx", orvo_test::IdentityModelScript(2, 3, "in", "out"));
  SKIP_WITHOUT_ONNX();
  std::string bytes;
  ASSERT_TRUE(kerfa::ReadFileToString(good, &bytes));
  std::mt19937 rng(73);
  std::string noise(4096, '\0');
  for (char& ch : noise) ch = static_cast<char>(rng());
  // The first four entries damage the file contents. The last two keep a valid model but describe
  // a tensor name it does not have, so Create must check names as well.
  struct Case {
    std::string name, contents;
    std::vector<std::string> inputs, outputs;
  } cases[] = {
      {"empty.onnx", "", {"in"}, {"out"}},
      {"truncated.onnx", bytes.substr(0, bytes.size() / 2), {"in"}, {"out"}},
      {"tail.onnx", bytes.substr(0, bytes.size() - 3), {"in"}, {"out"}},
      {"random.onnx", noise, {"in"}, {"out"}},
      {"no_input.onnx", bytes, {"lowres_input:0"}, {"out"}},
      {"no_output.onnx", bytes, {"in"}, {"output_coefficients"}},
  };
  for (const Case& c : cases) {
    const std::string path = dir_ / c.name;
    ASSERT_TRUE(kerfa::WriteFile(path, c.contents.data(), static_cast<int64_t>(c.contents.size())));
    // Capture starts just before Create and is read once after it; googletest allows one stderr
    // capture at a time.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(MNNPipeline::Create(path, Describe(c.inputs, c.outputs),
                                     MNNPipeline::HdrnetImageConfig()))
        << c.name;
    // The message must contain the path, so that a log tells which model was refused.
    EXPECT_NE(testing::internal::GetCapturedStderr().find(path), std::string::npos) << c.name;
  }
  const std::string sparse = dir_ / "huge.onnx";
  // 300 << 20 bytes is 300 MiB, with the shift done in 64 bits. The file is large but has no model
  // in it.
  ASSERT_EQ(kerfa::CreateEmptyFile(sparse, int64_t(300) << 20), 0);
  const std::string missing = dir_ / "missing.onnx";
  // The three paths are an oversized file, a file that does not exist and a directory.
  for (const std::string& path : {sparse, missing, dir_.path()}) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(MNNPipeline::Create(path, Describe({"in"}, {"out"}),
                                     MNNPipeline::HdrnetImageConfig()))
        << path;
    EXPECT_NE(testing::internal::GetCapturedStderr().find(path), std::string::npos) << path;
  }
  // The same inputs go straight to the interpreter, which must return null by itself without the
  // pipeline's checks in front.
  EXPECT_FALSE(MNN::Interpreter::createFromFile(sparse.c_str()));
  EXPECT_FALSE(MNN::Interpreter::createFromBuffer(noise.data(), noise.size()));
}

TEST(MNNTensor, HostCopiesConvertLayouts) {
  MNN::Tensor planar(std::vector<int>{1, 6, 2, 3}, MNN::Tensor::CAFFE);
  // Values run from 1 to 36, all distinct and none zero, so a misplaced element or a zero padding
  // lane can be told apart from data.
  for (int i = 0; i < planar.elementSize(); ++i) planar.host<float>()[i] = float(i + 1);
  // These constructors take the shape from planar and allocate their own storage; the values
  // arrive with copyToHostTensor.
  MNN::Tensor packed(&planar, MNN::Tensor::CAFFE_C4), nhwc(&planar, MNN::Tensor::TENSORFLOW);
  ASSERT_TRUE(planar.copyToHostTensor(&packed));
  ASSERT_TRUE(planar.copyToHostTensor(&nhwc));
  EXPECT_EQ(nhwc.shape(), (std::vector<int>{1, 2, 3, 6}));
  EXPECT_EQ(packed.shape(), planar.shape());
  // Six channels round up to two blocks of four lanes over 2 * 3 = 6 pixels: 48 floats, although
  // the reported shape still says 6 channels.
  EXPECT_EQ(packed.size(), 2u * 4 * 6 * sizeof(float));
  // Channel 5, row 1, column 2.
  EXPECT_EQ(nhwc.host<float>()[(1 * 3 + 2) * 6 + 5], planar.host<float>()[(5 * 2 + 1) * 3 + 2]);
  // Channel 5 is block 1, lane 1, so the index is 11 * 4 + 1 = 45, while the planar index is 35;
  // both hold 36.
  EXPECT_EQ(packed.host<float>()[((1 * 2 + 1) * 3 + 2) * 4 + 1], planar.host<float>()[(5 * 2 + 1) * 3 + 2]);
  // Lane 3 of block 1 would be channel 7, which does not exist, so it must be zero.
  EXPECT_EQ(packed.host<float>()[((1 * 2 + 1) * 3 + 2) * 4 + 3], 0.0f);
  MNN::Tensor back(&planar, MNN::Tensor::CAFFE);
  ASSERT_TRUE(packed.copyToHostTensor(&back));
  EXPECT_EQ(std::memcmp(back.host<float>(), planar.host<float>(), planar.size()), 0);
  MNN::Tensor other(std::vector<int>{1, 6, 3, 2}, MNN::Tensor::CAFFE);
  // Both tensors have 36 elements, but height and width are swapped, so a matching element count
  // alone must not let the copy through.
  EXPECT_FALSE(planar.copyToHostTensor(&other));
}

}  // namespace
