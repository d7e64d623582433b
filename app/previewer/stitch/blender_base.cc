/*
 * Supplies the parts around the engine adapters: the choice between the two kinds, the lens masks
 * per eye, the engine bit type and the stitch code of a caught exception. Masks and bit type are
 * worked out from StitchParam on each call, with no state kept here.
 */
#include "stitch/blender_base.h"

#include <algorithm>

#include "logging/llog.h"
#include "stitch/seamless_blender_base.h"
#include "stitch/stitch_param.h"
#include "stitch/stitch_strategy.h"
#include "stitch/template_blender_base.h"

namespace {

// Lenses past the end of the selection stay on, and surplus entries are ignored: 4 lenses with
// {false, true} give {false, true, true, true}.
std::vector<bool> LensMask(int lensCount, const std::vector<bool>& selection) {
  std::vector<bool> mask(static_cast<size_t>(std::max(lensCount, 0)), true);
  const size_t n = std::min(mask.size(), selection.size());
  std::copy(selection.begin(), selection.begin() + static_cast<std::ptrdiff_t>(n), mask.begin());
  return mask;
}

bool HasTwoEyes(int mode) {
  return mode == 1 || mode == 2 || mode == 5 || mode == 6 || mode == 7;
}

}  // namespace

IBlenderBase* BlenderBaseFactory::CreateBlender(bool seamless) {
  if (seamless) return new SeamlessBlenderBase();
  return new TemplateBlenderBase();
}

std::vector<std::vector<bool>> buildAvailableIndexVect(const StitchParam& param) {
  std::vector<std::vector<bool>> masks;
  masks.push_back(LensMask(param.input.lensCount, param.blend.leftEyeSelection));
  if (HasTwoEyes(param.blend.mode)) {
    masks.push_back(LensMask(param.input.lensCount, param.blend.rightEyeSelection));
  }
  return masks;
}

namespace blender_base_detail {

bool RefineTopFixer(const StitchParam& param) {
  return param.input.type != 1 || !param.gyro.enable;
}

vlm::BITTYPE StrategyBitType(const StitchParam& param, vlm::BLENDERTYPE blenderType) {
  const auto* strategy = dynamic_cast<const DefaultStitchStrategy*>(param.strategy.get());
  // A null strategy also ends here, since dynamic_cast of null gives null.
  if (!strategy) return vlm::BIT8;
  const bool raw = blenderType >= 13 && blenderType <= 16;
  return static_cast<vlm::BITTYPE>(raw ? strategy->rawBitType : strategy->bitType);
}

int BlendExceptionCode(const char* function) {
  try {
    // Rethrows the exception in flight to sort it by type, so this must run inside a catch block;
    // with none in flight the program terminates. An OpenCV code of -215 becomes 2215.
    throw;
  } catch (const cv::Exception& e) {
    vlm::LLogMessage record(__FILE__, function, __LINE__, vlm::LOG_LEVEL_I);
    record.stream() << "blend image error; code:" << e.code << ";message:";
    vlm::WriteCStringOrNull(record.stream(), e.what());
    return 2000 - e.code;
  } catch (...) {
    vlm::LLogMessage(__FILE__, function, __LINE__, vlm::LOG_LEVEL_E).stream()
        << "blend image error; other exception";
    return 1016;
  }
}

}  // namespace blender_base_detail
