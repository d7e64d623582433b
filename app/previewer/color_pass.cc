/*
 * Turns a preview frame into what the window displays: an RGB picture cut to the shown region, and
 * a histogram. postColorProcess drives it. An ordinary job goes through toEightBit,
 * applyColorAdjustments and addLogo, then is converted to RGB; a raw job is read from its DNG and
 * developed by developRawPreview, which does its own reordering to RGB. Both paths meet at the
 * histogram, which is taken over the whole picture before shownRegion picks the cut.
 */
#include "previewer/color_pass.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QString>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ImageProc/imageProc.h"
#include "dng/dng.h"
#include "isp/curve.h"
#include "kerfabase/logging/llog.h"
#include "logo/logo.h"

namespace previewer {

// Built once on first use and shared afterwards. Each entry passes on the status of its library
// call, where applyColorAdjustments takes 0 as success. The array order is the order in which the
// adjustments are applied.
const ColorSteps& colorSteps() {
  namespace ip = lumo::imageProc;
  static const ColorSteps steps = {
      [](cv::InputArray src, cv::InputOutputArray dst, const ColorParam& c) {
        return ip::brightnessConstrast(src, dst, c.brightness, c.contrast);
      },
      [](cv::InputArray src, cv::InputOutputArray dst, const ColorParam& c) {
        return ip::highlightAndShadow(src, dst, c.highlight, c.shadow);
      },
      [](cv::InputArray src, cv::InputOutputArray dst, const ColorParam& c) {
        return ip::saturation(src, dst, c.saturation);
      },
      [](cv::InputArray src, cv::InputOutputArray dst, const ColorParam& c) {
        return ip::colortTintAndTemperature(src, dst, c.tint, c.tempture);
      },
      [](cv::InputArray src, cv::InputOutputArray dst, const ColorParam& c) {
        return ip::unsharpMask(src, dst, c.sharpness);
      },
  };
  return steps;
}

cv::Mat applyColorAdjustments(cv::Mat& frame, const ColorParam& color, const ColorSteps& steps) {
  cv::Mat scratch;
  cv::Mat result;
  // frame -> scratch -> frame -> scratch -> frame -> result; a failed step leaves the image
  // of the step before it.
  cv::Mat* from[5] = {&frame, &scratch, &frame, &scratch, &frame};
  cv::Mat* to[5] = {&scratch, &frame, &scratch, &frame, &result};
  for (size_t i = 0; i < steps.size(); ++i) {
    // If step 3 fails, from[3] is scratch, which holds the output of step 2. When the image
    // returned is `frame`, it shares its pixels with the caller's, so painting on one changes the
    // other.
    if (steps[i](*from[i], *to[i], color) != 0) return *from[i];
  }
  return result;
}

// 65535 / 257 is exactly 255, so full range maps onto full range. A frame of another depth comes
// back as a second header on the same pixels, and later writes reach the caller's image.
cv::Mat toEightBit(const cv::Mat& frame) {
  if (frame.depth() != CV_16U) return frame;
  cv::Mat out;
  frame.convertTo(out, CV_8U, 1.0 / 257.0);
  return out;
}

void addLogo(cv::Mat& frame, const StitchParam& param, const cv::Mat& previewRotation) {
  if (param.logo.isDefault || param.logo.src.empty() || frame.empty()) return;
  // The job holds the path as UTF-8, while imread is given the local 8-bit encoding.
  const QByteArray path = QString::fromUtf8(param.logo.src.c_str()).toLocal8Bit();
  // IMREAD_UNCHANGED keeps an alpha channel, which the default mode would drop.
  const cv::Mat picture = cv::imread(path.toStdString(), cv::IMREAD_UNCHANGED);
  if (picture.empty()) {
    LLOG(W) << "Failed to read the logo image " << param.logo.src;
    return;
  }
  vlm::Logo logo(vlm::Logo::LOGO_CPU_BGR);
  logo.setRotation(previewRotation);
  logo.setTransformType(vlm::Logo::TRANSFORM_EQUIRECT);
  logo.setPanoType(param.blend.mode == 0 ? vlm::Logo::PANO_SINGLE : vlm::Logo::PANO_STACKED);
  logo.setBitType(frame.depth() == CV_16U && frame.channels() == 3 ? vlm::Logo::BIT_10
                                                                    : vlm::Logo::BIT_8);
  logo.setLogoImage(picture, param.logo.angle);
  logo.postLogo(frame);
}

cv::Mat developRawPreview(const lumo::Dng& dng) {
  cv::Mat image = dng.GetImage();  // planes in B, G, R order
  if (image.type() != CV_16UC3 || !dng.negative) return image;
  const dng_negative& negative = *dng.negative;
  double neutral[3] = {1, 1, 1};
  const std::vector<double>& shot = negative.fAsShotNeutral;
  // Each neutral is a divisor below, so a single zero, negative or non-finite entry puts all three
  // back to 1.
  if (shot.size() == 3 &&
      std::all_of(shot.begin(), shot.end(), [](double v) { return std::isfinite(v) && v > 0; })) {
    std::copy(shot.begin(), shot.end(), neutral);
  }
  const double largest = std::max({neutral[0], neutral[1], neutral[2]});
  constexpr int kSteps = 65535;
  lumo::LUT<unsigned char> srgb;
  lumo::isp::MakeGammaCurveSRGB(kSteps, srgb, false);
  // One table per plane from the stored sample to the shown 8-bit value.
  std::vector<cv::Vec3b> table(65536);
  for (int plane = 0; plane < 3; ++plane) {
    const double black = negative.BlackLevel(0, 0, static_cast<uint32_t>(plane));
    const double white = negative.WhiteLevel(static_cast<uint32_t>(plane));
    // Neutrals 0.5, 1 and 0.8 give gains 2, 1 and 1.25. For the first of them, with black 1000 and
    // white 5000, scale is 2 / 4000 = 0.0005: sample 2000 becomes 0.5, and samples from 3000 up
    // clip to 1. A white level not above black gives scale 0 instead of a division by zero.
    const double scale = white > black ? largest / neutral[plane] / (white - black) : 0;
    for (int v = 0; v < 65536; ++v) {
      const double linear = std::clamp((v - black) * scale, 0.0, 1.0);
      table[static_cast<size_t>(v)][plane] =
          srgb.data[static_cast<int>(std::lround(linear * kSteps))];
    }
  }
  cv::Mat shown(image.size(), CV_8UC3);
  for (int y = 0; y < image.rows; ++y) {
    const cv::Vec<uint16_t, 3>* in = image.ptr<cv::Vec<uint16_t, 3>>(y);
    cv::Vec3b* out = shown.ptr<cv::Vec3b>(y);
    for (int x = 0; x < image.cols; ++x) {
      // The stored samples run B, G, R while the table's planes start at red, so in[x][2] is
      // looked up in plane 0 and the output comes out as RGB.
      out[x] = cv::Vec3b(table[in[x][2]][0], table[in[x][1]][1], table[in[x][0]][2]);
    }
  }
  return shown;
}

cv::Rect shownRegion(const cv::Size& frameSize, const StitchParam& param, int projectionMode) {
  const cv::Rect whole(0, 0, frameSize.width, frameSize.height);
  const int mode = param.blend.mode;
  const bool vr180 = mode == 6 || mode == 7;
  if (mode == 0 || vr180) return whole;
  if (mode != 5 && projectionMode == kFlatProjection) return whole;
  // A preview smaller than the region the output width asks for shows what it has.
  const int w = std::max(0, param.output.width);
  // An output width of 1920 asks for 1920 x 960; on a 1000 x 1000 frame the intersection leaves
  // 1000 x 960. Without it the cut in postColorProcess could reach outside the picture, which
  // OpenCV answers with an error.
  return cv::Rect(0, 0, w, w / 2) & whole;
}

// `out` must not be null. It is written only at the end, so after false it still holds the
// previous picture and histogram.
bool postColorProcess(cv::Mat frame, const StitchParam& param, const cv::Mat& previewRotation,
                      int projectionMode, ColorPassOutput* out) {
  cv::Mat result;
  if (param.input.type == 5) {
    lumo::Dng dng;
    if (lumo::Dng::Read(param.output.dst, dng) != 0) {
      LLOG(E) << "Failed to load raw file to stitch";
      return false;
    }
    try {
      result = developRawPreview(dng);
    } catch (const std::exception& e) {
      LLOG(E) << "Failed to load raw file to stitch: " << e.what();
      return false;
    }
  } else {
    if (frame.empty()) return false;
    // The adjustments and the logo work on 8-bit samples.
    cv::Mat eight = toEightBit(frame);
    result = applyColorAdjustments(eight, param.color);
    addLogo(result, param, previewRotation);
    if (result.channels() == 3) {
      cv::cvtColor(result, result, cv::COLOR_BGR2RGB);
    } else if (result.channels() == 4) {
      cv::cvtColor(result, result, cv::COLOR_BGRA2RGB);
    } else {
      cv::cvtColor(result, result, cv::COLOR_GRAY2RGB);
    }
  }
  if (result.empty()) return false;
  std::vector<cv::Vec4f> bins;
  lumo::imageProc::histogram(result, bins, out->histogram);
  // A view into `result`, not a copy: it keeps the whole picture's pixels alive, and when the cut
  // is narrower its rows are not contiguous, so readers must go by the row step.
  out->frame = result(shownRegion(result.size(), param, projectionMode));
  return true;
}

}  // namespace previewer
