// Colour differences weighted by inverse directional gradients (CPU only, 256 x 256 tiles).
#pragma once

#include "isp/demosaic.h"
#include "logging/llog.h"

namespace lumo {
namespace isp {

class LDIDemosaic : public TiledDemosaicImpl {
 public:
  LDIDemosaic() : TiledDemosaicImpl(256, 256) {}
  void runCPU() override;
  void runOpenCL() override { LLOG(E) << "lumo: not implemented yet"; }
};

}  // namespace isp
}  // namespace lumo
