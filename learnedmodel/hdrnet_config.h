// The learned HDR network: its model description and the shape of the coefficient grid it
// predicts (three colour planes of 8 x 16 x 16 cells with four coefficients each).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "learnedmodel/model_description.h"

namespace orvo {
namespace hdrnet {

class HdrnetModelDescription : public util::ModelDescription {
 public:
  HdrnetModelDescription();
  const util::ModelInfo& GetModelInfo() const override { return info_; }

 private:
  util::ModelInfo info_;
};

struct HdrnetConfig {
  HdrnetConfig();

  std::shared_ptr<util::ModelDescription> GetModelDescription() const {
    return model_description;
  }
  const std::vector<int>& GetGridShape() const { return grid_shape; }

  // Generic model settings; nothing in the system reads them.
  bool flag = false;
  int setting0 = 0;
  int setting1 = 0;
  int setting2 = 4;
  int setting3 = 1;
  std::shared_ptr<void> handle;
  std::string text;

  std::shared_ptr<HdrnetModelDescription> model_description;
  std::vector<int> grid_shape;
};

}  // namespace hdrnet
}  // namespace orvo
