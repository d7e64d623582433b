// Ratio-corrected demosaicing: 64 x 64 tiles on the CPU (whole-row bands in the vector forms),
// five kernels on OpenCL.
#pragma once

#include "isp/demosaic.h"

namespace lumo {
namespace isp {

class RCDDemosaic : public DemosaicImpl {
 public:
  RCDDemosaic() = default;
  ~RCDDemosaic() override;

  bool preprocess(cv::InputArray input, cv::OutputArray output) override;
  void postprocess() override;
  void runCPU() override { RunCPU(); }
  void runOpenCL() override;

  void RunCPU();

  struct Tile {
    int x, y, width, height;
  };
  // The CPU tile list over the recorded size; every tile window stays inside the image.
  std::vector<Tile> makeTiles() const;

 private:
  // The scalar tile body, the reference of the vector forms.
  void runTile(const Tile& tile) const;
  // The vector forms: whole-width bands of rows, the same values as the tiles.
  void runRowsSimd(SimdLevel level) const;

  cv::UMat cfa_;
  cv::UMat bgr_;
  int tileWidth_ = 64;
  int tileHeight_ = 64;
  float eps_ = 1e-5f;
  float epssq_ = 1e-10f;
  cv::UMat vhDir_;
  cv::UMat pqDir_;
  cv::UMat lpf_;
};

}  // namespace isp
}  // namespace lumo
