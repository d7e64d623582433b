// Helpers of the stabilisation path that sit below the sensor-data records.
#pragma once

namespace zelrender {

class StabilizerUtil {
 public:
  // NTSC-style rates: a whole multiple of 30 (within 1e-6) runs at 1000/1001 of its nominal
  // value; any other rate is returned unchanged.
  static double CalculateRealFrameRate(double fps);
};

}  // namespace zelrender
