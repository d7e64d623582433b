// The colour pass of the previewer's window: the job's colour adjustments, the logo, the
// conversion to RGB, the region the render view shows and the histogram picture. GUI thread.
#pragma once

#include <array>
#include <functional>

#include <opencv2/core.hpp>

#include "stitch/stitch_param.h"

namespace lumo {
class Dng;
}

namespace previewer {

// The projection mode in which a stereo job's preview is shown whole.
constexpr int kFlatProjection = 3;

// What the pass hands on.
struct ColorPassOutput {
  cv::Mat frame;      // for the render view: RGB (8-bit)
  cv::Mat histogram;  // 128 x 256, three channels in red, green, blue order
};

// One adjustment of the chain: src into dst with the job's colour values; 0 on success.
using ColorStep = std::function<int(cv::InputArray src, cv::InputOutputArray dst,
                                    const ColorParam& color)>;
using ColorSteps = std::array<ColorStep, 5>;
// Brightness and contrast, highlight and shadow, saturation, tint and temperature, sharpening.
const ColorSteps& colorSteps();

// The steps in order, each only after the previous one succeeded, alternating between `frame`
// and a scratch image. Returns the image the chain last filled: `frame` itself when the first
// step failed. `frame` may be overwritten.
cv::Mat applyColorAdjustments(cv::Mat& frame, const ColorParam& color,
                              const ColorSteps& steps = colorSteps());

// A deep preview (16-bit samples, full range) as 8 bits, each sample / 257 rounded; every other
// frame is returned as it is.
cv::Mat toEightBit(const cv::Mat& frame);

// Paints the job's logo into `frame` in place under the preview's rotation; nothing when the
// job has no logo, the path is empty or the picture cannot be read.
void addLogo(cv::Mat& frame, const StitchParam& param, const cv::Mat& previewRotation);

// A raw preview as the eye sees it: each plane's black and white levels, gains that bring the
// as-shot neutral to grey (the plane of the largest neutral keeps gain 1; a missing or unusable
// neutral gives 1, 1, 1), then the sRGB curve, as 8-bit RGB. An image that is not three planes
// of 16-bit samples is returned as read. The DNG itself is left as it is.
cv::Mat developRawPreview(const lumo::Dng& dng);

// The part of the pass result the render view shows: the whole frame, or for stereo jobs
// (separate eyes always, the others unless the projection is flat) the upper region of the
// output width and half of it, clamped to the frame.
cv::Rect shownRegion(const cv::Size& frameSize, const StitchParam& param, int projectionMode);

// The whole pass over `frame` (its pixels may be overwritten: pass a copy). A raw job reads
// its preview back from the DNG at the output destination and shows it developed, without the
// colour adjustments. False when
// nothing is to change on screen: an empty frame or a raw preview that cannot be read.
bool postColorProcess(cv::Mat frame, const StitchParam& param, const cv::Mat& previewRotation,
                      int projectionMode, ColorPassOutput* out);

}  // namespace previewer
