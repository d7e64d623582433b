// The texture-coordinate matrix that undoes the border a padded copy added: it maps the unit
// square of the content (dst sizes) to its place in the padded texture (src sizes). Bad sizes
// are logged and give the identity. Any thread.
#pragma once

#include <cstdint>
#include <glm/mat4x4.hpp>

#include "TextureLoader/Graphics.h"  // PaddingType

namespace zelrender {

glm::mat4 ResolvePaddedTexCropMat(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                                  int32_t dstHeight, PaddingType padding);

}  // namespace zelrender
