/*
 * Picks the orientation filter: the recording mode is tested first, and the filter type counts
 * only in mode 1.
 */
#include <memory>

#include "stabilizer/gyro_filter_base.h"
#include "stabilizer/orientation_akf.h"
#include "stabilizer/orientation_akf_plus.h"

namespace vlm {
namespace Stabilizer {

std::shared_ptr<IGyroFilterBase> IGyroFilterBase::create(FILTERTYPE filterType,
                                                         VIDEOMODE videoMode) {
  if (static_cast<int>(videoMode) != 1) return std::make_shared<OrientationAKF>();
  // As unsigned, a negative type becomes large, so -1 yields OrientationAKF, not nullptr.
  const unsigned type = static_cast<unsigned>(filterType);
  if (type <= 5) return nullptr;
  if (type == 13) return std::make_shared<OrientationAKFPlus>();
  return std::make_shared<OrientationAKF>();
}

}  // namespace Stabilizer
}  // namespace vlm
