// Bilinear demosaicing (CPU only, 64 x 64 tiles); a cv::UMat run leaves the output as created.
#pragma once

#include "isp/demosaic.h"

namespace lumo {
namespace isp {

class LinearDemosaic : public TiledDemosaicImpl {
 public:
  LinearDemosaic() : TiledDemosaicImpl(64, 64) {}
  void runCPU() override;
  void runOpenCL() override {}
};

}  // namespace isp
}  // namespace lumo
