// Footage archives are outside input: any bytes must give true, false or the short-stream
// exception, never a crash or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "stabilizer/gyro/camera_pose_detector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  vlm::mem_istream<> in(bytes, bytes + size);
  vlm::CameraPoseDetector detector;
  try {
    if (detector.load(in)) {
      detector.calcPose(Eigen::Quaterniond(0.5, 0.5, -0.5, 0.5));
      vlm::mem_ostream<> out;
      detector.achive(out);
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
