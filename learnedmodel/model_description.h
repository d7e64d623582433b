// What a learned model looks like from outside: its name and the shapes and names of its input
// and output tensors.
#pragma once

#include <string>
#include <vector>

namespace orvo {
namespace util {

struct ModelInfo {
  bool flag = false;  // carried along, read by nothing
  std::string model_name;
  std::vector<std::vector<int>> input_shapes;   // N, C, H, W each
  std::vector<std::vector<int>> output_shapes;  // may be empty
  std::vector<std::string> input_names;         // in the order of input_shapes
  std::vector<std::string> output_names;
};

class ModelDescription {
 public:
  virtual ~ModelDescription() = default;
  virtual const ModelInfo& GetModelInfo() const = 0;
};

}  // namespace util
}  // namespace orvo
