#include "Algo/BufferPadding.h"

#include <glm/gtc/matrix_transform.hpp>

#include "logging/llog.h"

namespace zelrender {

glm::mat4 ResolvePaddedTexCropMat(int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                                  int32_t dstHeight, PaddingType padding) {
  const glm::mat4 identity(1.0f);
  switch (padding) {
    case PaddingType::None: return identity;
    case PaddingType::Mirror: {
      if (srcWidth < dstWidth || srcHeight < dstHeight) {
        LLOG(E) << "mirror-padding cropMat-resolve failed, dstSize should be smaller than "
                   "srcSize.";
        return identity;
      }
      // The content sits at the origin; the mirrored border follows it.
      return glm::scale(identity, glm::vec3(float(dstWidth) / float(srcWidth),
                                            float(dstHeight) / float(srcHeight), 1.0f));
    }
    case PaddingType::Repeat: {
      // Widened before subtracting: the sizes come from callers and may be extreme.
      if (srcWidth == 0 || int64_t(srcWidth) - int64_t(dstWidth) < -1) {
        LLOG(E) << "repeat-padding cropMat-resolve failed, error setting of src-width or "
                   "dst-width.";
        return identity;
      }
      // Centred: the wrapped border is split evenly left and right.
      const float offset = float((int64_t(srcWidth) - int64_t(dstWidth)) / 2) / float(srcWidth);
      const glm::mat4 scale =
          glm::scale(identity, glm::vec3(float(dstWidth) / float(srcWidth), 1.0f, 1.0f));
      return glm::translate(identity, glm::vec3(offset, 0.0f, 0.0f)) * scale;
    }
  }
  LLOG(W) << "unknown paddingType,no need do texture-crop.";
  return identity;
}

}  // namespace zelrender
