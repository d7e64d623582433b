// Edge-aware green from inverse-gradient weights, red and blue from colour differences
// (CPU only, 128 x 128 tiles).
#pragma once

#include <vector>

#include "isp/demosaic.h"
#include "logging/llog.h"

namespace lumo {
namespace isp {

// 0x30000 weights, entry n = trunc(16 / sqrt(n + 4) * 1024); filled once, then only read.
extern std::vector<int> invgrad;
// Fills `invgrad` on the first call in the process; later calls only wait for it.
void InitInvGrad();

class SimpleDemosaic : public TiledDemosaicImpl {
 public:
  SimpleDemosaic() : TiledDemosaicImpl(128, 128) {}
  void runCPU() override;
  void runOpenCL() override { LLOG(E) << "lumo: not implemented yet"; }
};

}  // namespace isp
}  // namespace lumo
