#include "stitch/input_limits.h"

#include <utility>

#include "lens/offset_parser.h"
#include "logging/llog.h"
#include "stitch/stitch_param.h"

namespace input_limits {

namespace {

thread_local std::string t_refusal;

std::string Size(int64_t width, int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

std::string outputSizeProblem(int64_t width, int64_t height) {
  // An empty output is left to the blenders, which report it; only sizes that would allocate
  // beyond the maxima, or cannot be sizes, are refused here.
  if (width >= 0 && height >= 0 && width <= kMaxOutputWidth && height <= kMaxOutputHeight) {
    return std::string();
  }
  return "output size " + Size(width, height) + " is outside 0 x 0 to " +
         Size(kMaxOutputWidth, kMaxOutputHeight);
}

std::string imageSizeProblem(const std::string& what, int64_t width, int64_t height) {
  // A size the header does not give is left to the decoder. Both sides are below 2^31, so the
  // product cannot overflow.
  if (width < 1 || height < 1 || width * height <= kMaxImagePixels) return std::string();
  return what + " of " + Size(width, height) + " pixels is over the limit of " +
         std::to_string(kMaxImagePixels) + " pixels (2^28) for one image";
}

std::string lensCountProblem(int lensCount, const std::string& offset) {
  if (lensCount < kMinLensCount || lensCount > kMaxLensCount) {
    return "lens count " + std::to_string(lensCount) + " is outside " +
           std::to_string(kMinLensCount) + " to " + std::to_string(kMaxLensCount);
  }
  if (offset.empty()) return std::string();
  VelmoraLens::CameraParamsVec lenses;
  if (VelmoraLens::OffsetParser::Parse(offset, lenses) != 0) return std::string();
  if (lenses.size() == lensCount) return std::string();
  return "lens count " + std::to_string(lensCount) + " differs from the offset's " +
         std::to_string(lenses.size()) + " lenses";
}

std::string jobProblem(const StitchParam& param) {
  std::string problem = outputSizeProblem(param.output.width, param.output.height);
  if (problem.empty()) problem = lensCountProblem(param.input.lensCount, param.blend.panoOffset);
  return problem;
}

int refuse(const std::string& reason, int code) {
  LLOG(E) << reason;
  t_refusal = reason;
  return code;
}

std::string takeRefusal() { return std::exchange(t_refusal, std::string()); }

}  // namespace input_limits
