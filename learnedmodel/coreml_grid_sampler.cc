#include "learnedmodel/coreml_grid_sampler.h"

#include <new>

#include "learnedmodel/tensor_format.h"

namespace orvo {
namespace {

int64_t Count(const std::vector<int32_t>& shape) {
  int64_t n = 1;
  for (int32_t d : shape) n *= d > 0 ? d : 0;
  return n;
}

}  // namespace

CoreMLGridSampler::CoreMLGridSampler(const MLParameterDictionary& parameters, NSError**) {
  const auto get = [&parameters](const char* key) {
    const auto it = parameters.find(key);
    return it == parameters.end() ? MLParameterValue() : it->second;
  };
  op_type_ = get("engineName").stringValue();
  const bool align_corners = get("align_corners").boolValue();
  const PaddingMode padding = static_cast<PaddingMode>(get("padding_mode").intValue());
  const InterpMode mode = static_cast<InterpMode>(get("mode").intValue());
  grid_sampler_impl_ = std::make_shared<GridSampler>(mode, padding, align_corners);
}

bool CoreMLGridSampler::setWeightData(const std::vector<std::vector<uint8_t>>&, NSError**) {
  return true;
}

std::vector<std::vector<int64_t>> CoreMLGridSampler::outputShapesForInputShapes(
    const std::vector<std::vector<int64_t>>& inputShapes, NSError** error) {
  if (inputShapes.size() < 2 || inputShapes[0].size() < 5 || inputShapes[1].size() < 5) {
    NSError::Report(error, "CoreMLGridSampler", 1, "needs an image and a grid of five dimensions");
    return {};
  }
  const std::vector<int64_t>& image = inputShapes[0];
  const std::vector<int64_t>& grid = inputShapes[1];
  const std::vector<int64_t> answer = {1, 1, image[2], grid[2], grid[3]};
  std::vector<int32_t> in(4), g(4), out(4);
  for (size_t i = 1; i < 5; ++i) {
    in[i - 1] = static_cast<int32_t>(image[i]);
    g[i - 1] = static_cast<int32_t>(grid[i]);
    out[i - 1] = static_cast<int32_t>(answer[i]);
  }
  setInputShape(in);
  setGridShape(g);
  setOutputShape(out);
  return {answer};
}

bool CoreMLGridSampler::evaluateOnCPUWithInputs(const std::vector<MLMultiArray*>& inputs,
                                                const std::vector<MLMultiArray*>& outputs,
                                                NSError**) try {
  if (inputs.size() < 2 || outputs.empty() || !inputs[0] || !inputs[1] || !outputs[0])
    return false;
  const std::vector<int32_t> in = inputShape(), grid = gridShape(), out = outputShape();
  const std::shared_ptr<GridSampler> sampler = gridSamplerImpl();
  // The output holds one image: a larger batch would be sampled past its end.
  if (in[0] != 1 || out[0] != 1 || grid[0] < 1 || grid[3] != 2 || out[2] != grid[1] ||
      out[3] != grid[2] || out[1] != in[1] || !sampler)
    return false;
  if (inputs[0]->count() < Count(in) || inputs[1]->count() < grid[1] * int64_t(grid[2]) * 2 ||
      outputs[0]->count() < Count(out))
    return false;
  const std::vector<int32_t> packed_in = {in[0], (in[1] + 3) / 4, in[2], 4 * in[3]};
  std::vector<float> image(static_cast<size_t>(Count(packed_in)));
  if (ConvertTensorFormat(inputs[0]->dataPointer(), image.data(), NCHW, NC4HW4, in, packed_in) != 0)
    return false;
  const std::vector<int32_t> packed_out = {out[0], (out[1] + 3) / 4, out[2], 4 * out[3]};
  std::vector<float> result(static_cast<size_t>(Count(packed_out)));
  if (sampler->Execute(image.data(), inputs[1]->dataPointer(), packed_in, grid, packed_out,
                       result.data(), NC4HW4) != 0)
    return false;
  return ConvertTensorFormat(result.data(), outputs[0]->dataPointer(), NC4HW4, NCHW, packed_out,
                             out) == 0;
} catch (const std::bad_alloc&) {
  return false;
}

bool CoreMLGridSampler::encodeToCommandBuffer(void*, const std::vector<MLMultiArray*>&,
                                              const std::vector<MLMultiArray*>&, NSError**) {
  return true;
}

#define ORVO_ATOMIC_PROPERTY(Type, getter, setter, member) \
  Type CoreMLGridSampler::getter() const {                 \
    std::lock_guard<std::mutex> lock(property_lock_);      \
    return member;                                         \
  }                                                        \
  void CoreMLGridSampler::setter(Type value) {             \
    std::lock_guard<std::mutex> lock(property_lock_);      \
    member = std::move(value);                             \
  }
ORVO_ATOMIC_PROPERTY(std::shared_ptr<GridSampler>, gridSamplerImpl, setGridSamplerImpl,
                     grid_sampler_impl_)
ORVO_ATOMIC_PROPERTY(std::vector<int32_t>, inputShape, setInputShape, input_shape_)
ORVO_ATOMIC_PROPERTY(std::vector<int32_t>, gridShape, setGridShape, grid_shape_)
ORVO_ATOMIC_PROPERTY(std::vector<int32_t>, outputShape, setOutputShape, output_shape_)
ORVO_ATOMIC_PROPERTY(MTLSize, threadgroupsPerGrid, setThreadgroupsPerGrid, threadgroups_per_grid_)
ORVO_ATOMIC_PROPERTY(MTLSize, threadsPerThreadgroup, setThreadsPerThreadgroup,
                     threads_per_threadgroup_)
#undef ORVO_ATOMIC_PROPERTY

std::string CoreMLGridSampler::opType() const {
  std::lock_guard<std::mutex> lock(property_lock_);
  return op_type_;
}

void CoreMLGridSampler::setOpType(const std::string& op_type) {
  std::lock_guard<std::mutex> lock(property_lock_);
  op_type_ = op_type;
}

void RegisterCoreMLGridSampler() {
  MLRegisterCustomLayerClass(
      "CoreMLGridSampler", [](const MLParameterDictionary& parameters, NSError** error) {
        return std::make_shared<CoreMLGridSampler>(parameters, error);
      });
}

}  // namespace orvo
