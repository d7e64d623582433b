// The Core ML custom layer "CoreMLGridSampler": samples an image (N, C, H, W) at a grid
// (N, Hg, Wg, 2) with GridSampler, in the packed NC4HW4 layout. Core ML creates it by class
// name; RegisterCoreMLGridSampler makes the class known.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "learnedmodel/grid_sampler.h"
#include "platform/coreml/coreml.h"

namespace orvo {

struct MTLSize {
  uint64_t width = 0, height = 0, depth = 0;
};

class CoreMLGridSampler : public MLCustomLayer {
 public:
  // Reads "engineName", "align_corners", "padding_mode" and "mode"; missing keys read as
  // nothing, false, 0 and 0. Never fails.
  CoreMLGridSampler(const MLParameterDictionary& parameters, NSError** error);

  bool setWeightData(const std::vector<std::vector<uint8_t>>& weights, NSError** error) override;
  std::vector<std::vector<int64_t>> outputShapesForInputShapes(
      const std::vector<std::vector<int64_t>>& inputShapes, NSError** error) override;
  // One image at a time: a batch above 1, or arrays smaller than the recorded shapes, answer
  // NO with nothing written.
  bool evaluateOnCPUWithInputs(const std::vector<MLMultiArray*>& inputs,
                               const std::vector<MLMultiArray*>& outputs,
                               NSError** error) override;
  bool encodeToCommandBuffer(void* commandBuffer, const std::vector<MLMultiArray*>& inputs,
                             const std::vector<MLMultiArray*>& outputs, NSError** error);

  std::string opType() const;
  void setOpType(const std::string& op_type);
  const void* computePipelineState() const { return nullptr; }
  const void* params() const { return params_; }
  void setParams(const void* params) { params_ = params; }
  std::shared_ptr<GridSampler> gridSamplerImpl() const;
  void setGridSamplerImpl(std::shared_ptr<GridSampler> impl);
  std::vector<int32_t> inputShape() const;
  void setInputShape(std::vector<int32_t> shape);
  std::vector<int32_t> gridShape() const;
  void setGridShape(std::vector<int32_t> shape);
  std::vector<int32_t> outputShape() const;
  void setOutputShape(std::vector<int32_t> shape);
  MTLSize threadgroupsPerGrid() const;
  void setThreadgroupsPerGrid(MTLSize size);
  MTLSize threadsPerThreadgroup() const;
  void setThreadsPerThreadgroup(MTLSize size);

 private:
  mutable std::mutex property_lock_;  // the atomic properties copy whole values under it
  std::string op_type_;
  const void* params_ = nullptr;
  std::shared_ptr<GridSampler> grid_sampler_impl_;
  std::vector<int32_t> input_shape_{1, 1, 1, 1};
  std::vector<int32_t> grid_shape_{1, 1, 1, 1};
  std::vector<int32_t> output_shape_{1, 1, 1, 1};
  MTLSize threadgroups_per_grid_;
  MTLSize threads_per_threadgroup_;
};

// Registers the class "CoreMLGridSampler" with Core ML.
void RegisterCoreMLGridSampler();

}  // namespace orvo
