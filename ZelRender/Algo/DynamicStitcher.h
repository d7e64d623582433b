// zelrender::DynamicStitcher: the real-time two-lens stitcher of the render library. Per frame
// group it answers the maps that stitch the two fisheye images into one panorama: a merged UV
// buffer (four floats a pixel), a blend alpha map and the frame's stabilisation quaternion.
#pragma once

#include <cstdint>
#include <glm/gtc/quaternion.hpp>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>

namespace zelrender {

class ImageCPUData;

enum class DynamicStitchType : int32_t {
  IMAGE = 1,     // one still frame group, handed over with setImage
  VIDEO = 2,     // frames handed over with setFrame, temporal state kept between groups
  TEMPLATE = 3,  // no frames handed over; the maps come from the template path
};

class DynamicStitcher {
 public:
  struct Result {
    // Map width × map height, four floats a pixel: left u, left v, right u, right v.
    std::shared_ptr<ImageCPUData> uvMap;
    // Map width × map height, one float a pixel.
    std::shared_ptr<ImageCPUData> alphaMap;
    std::optional<glm::quat> stabQuat;  // empty when the frame has none
  };

  // Splits a merged UV buffer into per-lens H × W CV_32FC2 maps (storage kept when it already
  // has that size and type). `merged`: the buffer holds side-by-side u, turned back into per-lens
  // u. A buffer shorter than W × H × 16 bytes, or W or H not positive, leaves both maps empty.
  static void StitchMapFromImageCPUData(const ImageCPUData* data, bool merged, cv::Mat& leftMap,
                                        cv::Mat& rightMap);
};

}  // namespace zelrender
