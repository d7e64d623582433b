// Footage-filter archives and viewport states are outside input: any bytes must give true,
// false or the short-record exception, never a crash, a hang or a large allocation. The first
// byte picks the reader: the root record, the FIR record, the viewport state, the rotation-3D
// record (also read by the automatic field of view), or the adaptive viewport's record.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "stabilizer/footage/adaptive_viewport_filter.h"
#include "stabilizer/footage/footage_filter_auto_fov.h"
#include "stabilizer/footage/footage_viewport_filter.h"
#include "stabilizer/footage/spline_smooth_filter.h"

namespace {

void Query(const vlm::FootageFilterBase_FIR& f) {
  Eigen::Quaterniond q;
  std::pair<double, double> angles;
  for (double t : {-1.0, 0.0, 0.5, 1e9}) {
    f.getSmoothedFootageOrient(t, q);
    f.getEulerAngle(t, angles);
  }
  std::vector<double> times, fovs;
  vlm::QuaternionVector orients;
  f.getSmoothedTrack(times, orients, fovs);
  f.getTiltedRatio(Eigen::Vector3d::UnitZ(), 0.3);
  vlm::mem_ostream<> out;
  f.achive(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const char* bytes = reinterpret_cast<const char*>(data) + 1;
  const std::vector<char> record(bytes, bytes + size - 1);
  try {
    switch (data[0] % 6) {
      case 0: {
        vlm::SplineSmoothFilter f;
        vlm::mem_istream<> in(record);
        if (f.FilterInterf::load(in)) Query(f);
        break;
      }
      case 1: {
        vlm::SplineSmoothFilter f;
        vlm::mem_istream<> in(record);
        if (f.load(in)) Query(f);
        break;
      }
      case 3: {
        vlm::FootageRotation3dFilter_FIR f;
        f.stabType_ = static_cast<vlm::Stabilizer::STABTYPE>(data[0] / 6 % 3 == 0 ? 2 : 22);
        vlm::mem_istream<> in(record);
        if (f.load(in)) Query(f);
        break;
      }
      case 4: {
        vlm::FootageFilterAutoFov f;
        vlm::mem_istream<> in(record);
        if (f.load(in)) {
          Query(f);
          f.getAutoFov(0.5);
        }
        break;
      }
      case 5: {
        vlm::AdaptiveViewPortFilter f;
        vlm::mem_istream<> in(record);
        if (f.load(in)) {
          f.ResetEulerAngle(0.5, 0.1, 0.2);
          Query(f);
        }
        break;
      }
      default: {
        vlm::FootageViewportFilter_FIR f;
        f.importState(record);
        Query(f);
        std::vector<char> again;
        f.exportState(again);
        break;
      }
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
