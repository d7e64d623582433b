/*
 * Sets the fixed defaults: one 1 x 3 x 256 x 256 input, one named output without a shape, and a
 * five-entry grid shape.
 */
#include "learnedmodel/hdrnet_config.h"

namespace orvo {
namespace hdrnet {

HdrnetModelDescription::HdrnetModelDescription() {
  info_.flag = false;
  info_.model_name = "unknown";
  info_.input_shapes = {{1, 3, 256, 256}};
  info_.output_shapes = {};
  info_.input_names = {"lowres_input:0"};
  info_.output_names = {"output_coefficients"};
}

HdrnetConfig::HdrnetConfig()
    : model_description(std::make_shared<HdrnetModelDescription>()),
      grid_shape{3, 8, 16, 16, 4} {}

}  // namespace hdrnet
}  // namespace orvo
