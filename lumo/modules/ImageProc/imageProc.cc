/*
 * Turns integer slider positions into the factors and tables the back ends work with, and picks
 * the back end by container. Each adjustment clamps its sliders, derives its parameters and calls
 * dispatch() with one lambda for the CPU and one for OpenCL. dispatch() copies the source into the
 * destination before either runs, and the back ends lean on that copy for pixels or types they
 * leave alone.
 */
#include "ImageProc/imageProc.h"

#include <algorithm>

#include "ImageProc/ImageProc_OPENCL/imageProc_opencl.h"
#include "ImageProc/imageProc_cpu.h"
#include "logging/llog.h"

namespace lumo {
namespace imageProc {
namespace {

int clampSlider(int v) { return std::max(-100, std::min(100, v)); }

// Copies src into dst and, unless neutral, runs the back end that fits src's container.
template <typename Cpu, typename Ocl>
int dispatch(cv::InputArray src, cv::InputOutputArray dst, bool neutral, int otherKind, Cpu cpu,
             Ocl ocl) {
  if (src.kind() == cv::_InputArray::MAT) {
    // The header is taken before the copy and keeps a reference to the source pixels. The copy
    // precedes the neutral test, so a neutral slider still delivers the picture.
    cv::Mat in = src.getMat();
    src.copyTo(dst);
    if (neutral) return 0;
    // Fetched only after the copy, because copyTo() may have allocated new memory for dst.
    cv::Mat out = dst.getMat();
    return cpu(in, out);
  }
  if (src.kind() == cv::_InputArray::UMAT) {
    cv::UMat in = src.getUMat();
    src.copyTo(dst);
    if (neutral) return 0;
    cv::UMat out = dst.getUMat();
    return ocl(in, out);
  }
  return otherKind;
}

void logFailure(const char* function, int line, const char* text, int code) {
  vlm::LLogMessage("imageProc", function, line, vlm::LOG_LEVEL_E).stream() << text << code;
}

}  // namespace

int brightnessConstrast(cv::InputArray src, cv::InputOutputArray dst, int brightness,
                        int contrast) {
  brightness = clampSlider(brightness);
  contrast = clampSlider(contrast);
  const float b = static_cast<float>(brightness);
  const float f = static_cast<float>(contrast) / 100.f * 0.4f;
  // Opposite sliders give reciprocal factors: contrast 100 makes f = 0.4 and the factor 1 / 0.6 =
  // 1.667, while -100 gives 0.6. Zero gives exactly 1.
  const float factor = f >= 0.f ? 1.f / (1.f - f) : 1.f + f;
  const int rc = dispatch(
      src, dst, brightness == 0 && contrast == 0, -1,
      [&](cv::Mat& in, cv::Mat& out) { return cpuImageProc::brightnessConstrast(in, out, b, factor); },
      [&](cv::UMat& in, cv::UMat& out) {
        return openclImageProc::brightnessConstrast(in, out, b, factor);
      });
  if (rc != 0) logFailure(__func__, 74, "lumo: BrightnessConstrast Error code : ", rc);
  return rc;
}

int colortTintAndTemperature(cv::InputArray src, cv::InputOutputArray dst, int tint,
                             int temperature) {
  tint = clampSlider(tint);
  temperature = clampSlider(temperature);
  // tp spans -5..5, which the back ends multiply by 0.05226 for a shift of Q up to 0.2613. cp
  // spans -0.5..0.5, so at most half of the overlay is mixed in.
  const float tp = static_cast<float>(tint) / 10.f * 0.5f;
  const float cp = static_cast<float>(temperature) / 100.f * 0.5f;
  const int rc = dispatch(
      src, dst, tint == 0 && temperature == 0, -1,
      [&](cv::Mat& in, cv::Mat& out) {
        return cpuImageProc::colortTintAndTemperature(in, out, tp, cp);
      },
      [&](cv::UMat& in, cv::UMat& out) {
        return openclImageProc::colortTintAndTemperature(in, out, tp, cp);
      });
  if (rc != 0) logFailure(__func__, 187, "lumo: ColortTintAndTemperature Error code : ", rc);
  return rc;
}

int highlightAndShadow(cv::InputArray src, cv::InputOutputArray dst, int highlight, int shadow) {
  highlight = clampSlider(highlight);
  shadow = clampSlider(shadow);
  float table[256];
  // The shadow slider is negated because its curve is mirrored inside controlBrightnessMap(): a
  // negative value there lifts the dark levels. Full sliders give +-64.
  cpuImageProc::controlBrightnessMap(0.f, 0.f, static_cast<float>(highlight) * 0.64f,
                                     static_cast<float>(-shadow) * 0.64f, table);
  const int rc = dispatch(
      src, dst, highlight == 0 && shadow == 0, -1,
      [&](cv::Mat& in, cv::Mat& out) { return cpuImageProc::highlightAndShadow(in, out, table); },
      [&](cv::UMat& in, cv::UMat& out) {
        return openclImageProc::highlightAndShadow(in, out, table);
      });
  if (rc != 0) logFailure(__func__, 242, "lumo: HighlightAndShadow Error code : ", rc);
  return rc;
}

int saturation(cv::InputArray src, cv::InputOutputArray dst, int saturation) {
  saturation = clampSlider(saturation);
  const float percent = static_cast<float>(saturation) / 100.f;
  // The lambdas capture percent and the other parameters by reference, which holds because
  // dispatch() calls them before it returns.
  const int rc = dispatch(
      src, dst, percent == 0.f, -1,
      [&](cv::Mat& in, cv::Mat& out) { return cpuImageProc::saturation(in, out, percent); },
      [&](cv::UMat& in, cv::UMat& out) { return openclImageProc::saturation(in, out, percent); });
  if (rc != 0) logFailure(__func__, 293, "lumo: Saturation Error code : ", rc);
  return rc;
}

int unsharpMask(cv::InputArray src, cv::InputOutputArray dst, int sharpness) {
  sharpness = clampSlider(sharpness);
  // A negative amount softens instead: at -1 the sharpened value is the blur itself, still blended
  // with the source by brightness.
  const float amount = static_cast<float>(sharpness) / 100.f;
  // With this sigma the five weights are almost equal, so the blur is close to a plain 5 x 5
  // average. Only grey differences of 11 or more are altered.
  const int kernelSize = 5, threshold = 10;
  const float sigma = 8.15445709f;
  const int rc = dispatch(
      src, dst, sharpness == 0, -5,
      [&](cv::Mat& in, cv::Mat& out) {
        return cpuImageProc::unsharpMask(in, out, kernelSize, amount, sigma, threshold);
      },
      [&](cv::UMat& in, cv::UMat& out) {
        return openclImageProc::unsharpMask(in, out, kernelSize, amount, sigma, threshold);
      });
  if (rc != 0) logFailure(__func__, 358, "lumo: unsharpMask Error code : ", rc);
  return rc;
}

int histogram(const cv::Mat& src, std::vector<cv::Vec4f>& bins, cv::Mat& histogramImage) {
  return cpuImageProc::histogram(src, bins, histogramImage);
}

}  // namespace imageProc
}  // namespace lumo
