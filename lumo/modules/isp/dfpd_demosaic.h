// Directional filtering with an a posteriori decision (CPU only, 128 x 128 tiles).
#pragma once

#include "isp/demosaic.h"
#include "logging/llog.h"

namespace lumo {
namespace isp {

class DFPDDemosaic : public TiledDemosaicImpl {
 public:
  DFPDDemosaic() : TiledDemosaicImpl(128, 128) {}
  void runCPU() override;
  void runOpenCL() override { LLOG(E) << "lumo: not implemented yet"; }
};

}  // namespace isp
}  // namespace lumo
