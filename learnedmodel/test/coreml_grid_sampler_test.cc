/*
 * Tests the feature providers, then the grid sampling layer both on its own and inside a loaded
 * model. Expected samples come from running GridSampler on the same buffers and are compared
 * exactly, so the tests cover how the layer passes on shapes, settings and arrays rather than the
 * interpolation itself. The order of calls matters: outputShapesForInputShapes records the shapes
 * that evaluateOnCPUWithInputs then works with. Fixed seeds make the array contents repeatable.
 */
#include "learnedmodel/coreml_grid_sampler.h"

#include <gtest/gtest.h>

#include <random>

#include "learnedmodel/ml_model_input.h"
#include "onnx_fixtures.h"
#include "vlm_test/test_support.h"

namespace {

using orvo::CoreMLGridSampler;

NSRef<MLMultiArray> Array(std::vector<int64_t> shape, unsigned seed, float lo = 0, float hi = 1) {
  NSRef<MLMultiArray> a = NSRef<MLMultiArray>::Adopt(new MLMultiArray(std::move(shape)));
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  for (int64_t i = 0; i < a->count(); ++i) a->dataPointer()[i] = d(rng);
  return a;
}

// A template, so that both provider classes go through the same checks.
template <typename Provider>
void CheckProviders() {
  // Two separate arrays, so the pointer comparisons below can tell a feature lookup from a
  // dictionary lookup.
  NSRef<MLMultiArray> feature = Array({2}, 1), entry = Array({3}, 2);
  CVPixelBufferRef image = nullptr;
  // The test owns the one reference this creates and gives it back at the end; the retain count of
  // 1 checked below relies on that.
  ASSERT_EQ(CVPixelBufferCreate(nullptr, 4, 2, kCVPixelFormatType_32BGRA, nullptr, &image), 0);
  auto dictionary = std::make_shared<typename Provider::Dictionary>();
  (*dictionary)["d"] = entry;

  Provider none;
  EXPECT_FALSE(none.featureNames().has_value());
  EXPECT_FALSE(none.featureValueForName("x"));

  Provider only_image;
  only_image.setBufferInput(image, "img");
  EXPECT_EQ(only_image.featureNames(), (std::set<std::string>{"img"}));
  EXPECT_EQ(CFGetRetainCount(image), 1);  // not retained by the provider

  // The kinds are added one at a time, so the listing is seen to change from the image's name to
  // the feature's and then to the dictionary's keys.
  Provider all;
  all.setBufferInput(image, "img");
  all.setMLMultiArrayInput(feature.get(), "feat");
  EXPECT_EQ(all.featureNames(), (std::set<std::string>{"feat"}));
  all.setDictionaryInput(dictionary);
  EXPECT_EQ(all.featureNames(), (std::set<std::string>{"d"}));
  // Lookups still find every kind.
  const NSRef<MLFeatureValue> img = all.featureValueForName("img");
  ASSERT_TRUE(img);
  EXPECT_EQ(img->type(), MLFeatureTypeImage);
  EXPECT_EQ(img->imageBufferValue(), image);
  EXPECT_EQ(all.featureValueForName("feat")->multiArrayValue(), feature.get());
  EXPECT_EQ(all.featureValueForName("d")->multiArrayValue(), entry.get());
  EXPECT_FALSE(all.featureValueForName("other"));
  EXPECT_FALSE(all.featureValueForName(""));

  // A dictionary that is set but empty still takes precedence over the feature's name, and the
  // answer is an empty set rather than no value.
  Provider empty_dictionary;
  empty_dictionary.setMLMultiArrayInput(feature.get(), "feat");
  empty_dictionary.setDictionaryInput(std::make_shared<typename Provider::Dictionary>());
  EXPECT_EQ(empty_dictionary.featureNames(), std::set<std::string>());
  CVPixelBufferRelease(image);
}

TEST(MLModelInput, FeatureNamePrecedenceAndLookups) {
  CheckProviders<orvo::OrvoMLModelInput>();
  CheckProviders<orvo::MLModelInput>();
}

TEST(CoreMLGridSampler, ReadsItsParameters) {
  // The rows cover no parameters at all, the engine name alone, all three numeric settings, and a
  // padding mode of 2. That last value has no enumerator and is expected to come through
  // unchanged; GridSampler treats whatever is not kPaddingZeros as border.
  struct Case {
    MLParameterDictionary parameters;
    orvo::InterpMode mode;
    orvo::PaddingMode padding;
    bool align;
    std::string op_type;
  } cases[] = {
      {{}, orvo::kInterpBilinear, orvo::kPaddingZeros, false, ""},
      {{{"engineName", MLParameterValue(std::string("cpu"))}}, orvo::kInterpBilinear,
       orvo::kPaddingZeros, false, "cpu"},
      {{{"mode", MLParameterValue(1.0)}, {"padding_mode", MLParameterValue(1.0)},
        {"align_corners", MLParameterValue(1.0)}},
       orvo::kInterpNearest, orvo::kPaddingBorder, true, ""},
      {{{"mode", MLParameterValue(0.0)}, {"padding_mode", MLParameterValue(2.0)}},
       orvo::kInterpBilinear, static_cast<orvo::PaddingMode>(2), false, ""},
  };
  for (const Case& c : cases) {
    NSError* error = nullptr;
    CoreMLGridSampler layer(c.parameters, &error);
    EXPECT_EQ(error, nullptr);
    const auto s = layer.gridSamplerImpl();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->interp_mode, c.mode);
    EXPECT_EQ(s->padding_mode, c.padding);
    EXPECT_EQ(s->size_offset, c.align ? 1.0f : 0.0f);
    EXPECT_EQ(s->pixel_offset, c.align ? 0.0f : 1.0f);
    EXPECT_EQ(layer.opType(), c.op_type);
    // No shapes have been asked for yet, so the layer still reports its initial ones.
    EXPECT_EQ(layer.inputShape(), (std::vector<int32_t>{1, 1, 1, 1}));
    // Arbitrary weight bytes, and below them a null command buffer with no arrays, must be
    // answered with YES.
    EXPECT_TRUE(layer.setWeightData({{1, 2, 3}}, &error));
    EXPECT_TRUE(layer.encodeToCommandBuffer(nullptr, {}, {}, &error));
  }
}

TEST(CoreMLGridSampler, RecordsTheShapesItAnswers) {
  CoreMLGridSampler layer({}, nullptr);
  // Shapes come in with five entries and are recorded with four, without the leading 1. The answer
  // takes its 3 channels from the image and its 64 x 64 size from the grid.
  const auto answer = layer.outputShapesForInputShapes({{1, 1, 3, 256, 256}, {1, 1, 64, 64, 2}}, nullptr);
  EXPECT_EQ(answer, (std::vector<std::vector<int64_t>>{{1, 1, 3, 64, 64}}));
  EXPECT_EQ(layer.inputShape(), (std::vector<int32_t>{1, 3, 256, 256}));
  EXPECT_EQ(layer.gridShape(), (std::vector<int32_t>{1, 64, 64, 2}));
  EXPECT_EQ(layer.outputShape(), (std::vector<int32_t>{1, 3, 64, 64}));
}

TEST(CoreMLGridSampler, EvaluatesOneImageLikeTheSamplerAndRefusesBatches) {
  const int c = 3, h = 9, w = 7, hg = 5, wg = 6;
  CoreMLGridSampler layer({{"padding_mode", MLParameterValue(1.0)}}, nullptr);
  // Both arrays hold two images although the first shapes speak of one. The first evaluation thus
  // uses only the front half, and the later batch of two is not refused for want of input data.
  // The grid range goes past -1 and +1 so that points can fall into the padding.
  NSRef<MLMultiArray> image = Array({2, c, h, w}, 5), grid = Array({2, hg, wg, 2}, 6, -1.2f, 1.2f);
  // Filled with random values, so that an output left untouched can be told from one that was
  // written.
  NSRef<MLMultiArray> out = Array({1, c, hg, wg}, 7);
  // Has to come before the evaluation, which uses the shapes recorded here.
  layer.outputShapesForInputShapes({{1, 1, c, h, w}, {1, 1, hg, wg, 2}}, nullptr);
  ASSERT_TRUE(layer.evaluateOnCPUWithInputs({image.get(), grid.get()}, {out.get()}, nullptr));
  std::vector<float> want(size_t(c) * hg * wg);
  ASSERT_EQ(layer.gridSamplerImpl()->Execute(image->dataPointer(), grid->dataPointer(), {1, c, h, w},
                                             {1, hg, wg, 2}, {1, c, hg, wg}, want.data(), orvo::NCHW),
            0);
  EXPECT_EQ(std::vector<float>(out->dataPointer(), out->dataPointer() + out->count()), want);

  // Two images would be sampled into an output of one.
  layer.outputShapesForInputShapes({{1, 2, c, h, w}, {1, 2, hg, wg, 2}}, nullptr);
  // A refusal must also leave the output as it was, so its contents are kept for comparison.
  const std::vector<float> before(out->dataPointer(), out->dataPointer() + out->count());
  EXPECT_FALSE(layer.evaluateOnCPUWithInputs({image.get(), grid.get()}, {out.get()}, nullptr));
  EXPECT_EQ(std::vector<float>(out->dataPointer(), out->dataPointer() + out->count()), before);
  // Arrays smaller than the recorded shapes.
  layer.outputShapesForInputShapes({{1, 1, c, h, w + 20}, {1, 1, hg, wg, 2}}, nullptr);
  EXPECT_FALSE(layer.evaluateOnCPUWithInputs({image.get(), grid.get()}, {out.get()}, nullptr));
  EXPECT_FALSE(layer.evaluateOnCPUWithInputs({image.get()}, {out.get()}, nullptr));
  // A single shape of three entries describes neither an image nor a grid, and the answer is
  // empty.
  EXPECT_TRUE(layer.outputShapesForInputShapes({{1, 2, 3}}, nullptr).empty());
}

// Runs the whole path: a model file whose node type is the layer's class name, registration,
// loading, prediction from a dictionary, and comparison with a sampler set up by hand.
TEST(CoreMLGridSampler, PredictsThroughAModelThatNamesIt) {
  vlm_test::TempDir dir("coreml");
  const std::string path = dir / "sampler.onnx";
  std::string log;
  const int status = orvo_test::WriteOnnxModel(R"(
node = helper.make_node('CoreMLGridSampler', ['image', 'grid'], ['sampled'],
                        engineName='cpu', mode=0, padding_mode=1, align_corners=1)
g = helper.make_graph([node], 'sampler',
    [helper.make_tensor_value_info('image', TensorProto.FLOAT, [1, 3, 12, 10]),
     helper.make_tensor_value_info('grid', TensorProto.FLOAT, [1, 5, 6, 2])],
    [helper.make_tensor_value_info('sampled', TensorProto.FLOAT, [1, 3, 5, 6])])
m = helper.make_model(g, opset_imports=[helper.make_opsetid('', 11)])
m.ir_version = 6
onnx.save(m, out)
)", path, &log);
  if (status == 77) GTEST_SKIP() << "python3-onnx is not installed";
  ASSERT_EQ(status, 0) << log;

  NSError* error = nullptr;
  // This attempt must precede the registration below: the node names a class that is not known
  // yet, so loading has to fail with an error.
  EXPECT_FALSE(MLModel::modelWithContentsOfFile(path, &error)) << "class not yet registered";
  ASSERT_TRUE(error);
  error->release();
  // The released error must not be looked at again; the message of the next assertion reads
  // `error` when it is not null.
  error = nullptr;
  orvo::RegisterCoreMLGridSampler();
  NSRef<MLModel> model = MLModel::modelWithContentsOfFile(path, &error);
  ASSERT_TRUE(model) << (error ? error->localizedDescription() : "");
  EXPECT_EQ(model->inputNames(), (std::vector<std::string>{"image", "grid"}));

  // The keys have to equal the graph's input names, since the provider finds an array by its exact
  // name.
  auto inputs = std::make_shared<orvo::OrvoMLModelInput::Dictionary>();
  (*inputs)["image"] = Array({1, 3, 12, 10}, 8);
  (*inputs)["grid"] = Array({1, 5, 6, 2}, 9, -1.1f, 1.1f);
  orvo::OrvoMLModelInput provider;
  provider.setDictionaryInput(inputs);
  NSRef<MLDictionaryFeatureProvider> result = model->predictionFromFeatures(provider, &error);
  ASSERT_TRUE(result) << (error ? error->localizedDescription() : "");
  const NSRef<MLFeatureValue> sampled = result->featureValueForName("sampled");
  ASSERT_TRUE(sampled && sampled->multiArrayValue());
  MLMultiArray* got = sampled->multiArrayValue();
  EXPECT_EQ(got->shape(), (std::vector<int64_t>{1, 3, 5, 6}));

  // Same settings as the node's attributes: mode 0, padding_mode 1 and align_corners 1.
  const orvo::GridSampler reference(orvo::kInterpBilinear, orvo::kPaddingBorder, true);
  std::vector<float> want(3 * 5 * 6);
  ASSERT_EQ(reference.Execute((*inputs)["image"]->dataPointer(), (*inputs)["grid"]->dataPointer(),
                              {1, 3, 12, 10}, {1, 5, 6, 2}, {1, 3, 5, 6}, want.data(), orvo::NCHW),
            0);
  // Exact equality of floats is expected because the layer should run the same sampling on the
  // same inputs.
  EXPECT_EQ(std::vector<float>(got->dataPointer(), got->dataPointer() + got->count()), want);

  // A provider lacking an input fails the prediction.
  orvo::OrvoMLModelInput partial;
  // The array is offered under its right name, so the missing grid is what makes the prediction
  // fail.
  partial.setMLMultiArrayInput((*inputs)["image"].get(), "image");
  EXPECT_FALSE(model->predictionFromFeatures(partial, &error));
  ASSERT_TRUE(error);
  error->release();

  // Hostile files.
  const std::string missing = dir / "missing.onnx";
  // One path does not exist and the other is a directory; either way the error text must contain
  // the path.
  for (const std::string& bad : {missing, dir.path()}) {
    // Cleared on each round, because the error of the round before has been released.
    error = nullptr;
    EXPECT_FALSE(MLModel::modelWithContentsOfFile(bad, &error));
    ASSERT_TRUE(error);
    EXPECT_NE(error->localizedDescription().find(bad), std::string::npos);
    error->release();
  }
}

}  // namespace
