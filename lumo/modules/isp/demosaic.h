// Demosaicing of 16-bit Bayer frames into 16-bit three-channel images: the front that picks an
// algorithm, the base that binds and checks the arrays, and the tiled CPU frame shared by the
// DFPD, LDI, Linear and Simple demosaicers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "isp/common.h"
#include "isp/simd_level.h"

namespace lumo {
namespace isp {

class DemosaicImpl;

class Demosaic {
 public:
  enum Algo : int { RCD = 0, DFPD = 1, SIMPLE = 2, LDI = 3, LINEAR = 4 };
  // 1 gives R, G, B order; every other value B, G, R.
  enum OutputType : int { OUTPUT_BGR = 0, OUTPUT_RGB = 1 };

  // An empty pointer for an unknown algorithm.
  static std::shared_ptr<Demosaic> Create(vlm::RAWTYPE raw_type, float max_value, Algo algo,
                                          OutputType output_type);

  // cv::Mat in and out (CPU) or cv::UMat in and out (OpenCL). An empty output is created.
  void Exec(cv::InputArray input, cv::OutputArray output);

  DemosaicImpl* impl() const { return impl_.get(); }

 private:
  explicit Demosaic(std::shared_ptr<DemosaicImpl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<DemosaicImpl> impl_;
};

class DemosaicImpl {
 public:
  DemosaicImpl();
  virtual ~DemosaicImpl();
  DemosaicImpl(const DemosaicImpl&) = delete;
  DemosaicImpl& operator=(const DemosaicImpl&) = delete;

  void exec(cv::InputArray input, cv::OutputArray output);

  // Binds and checks the arrays; false (logged) when the run must not go on.
  virtual bool preprocess(cv::InputArray input, cv::OutputArray output);
  virtual void postprocess() {}
  virtual void runCPU() = 0;
  // Re-mosaics a B, G, R colour image into an existing one-channel 16-bit image of its size.
  virtual void mosaic(cv::Mat color, cv::Mat raw);
  virtual void runOpenCL() = 0;
  virtual void mosaic(cv::UMat color, cv::UMat raw);

  uint32_t filter() const { return filter_; }

  // The vector code of the CPU path, lowered to what the processor runs; kScalar is the
  // reference the vector forms are checked against. Every level gives the same result.
  void setSimdLevel(SimdLevel level) { simdLevel_ = UsableSimdLevel(level); }
  SimdLevel simdLevel() const { return simdLevel_; }

 protected:
  friend class Demosaic;

  // Fills the band of `band` pixels along the frame edges with 3 x 3 means of the raw input,
  // in B, G, R order (R, G, B when swap_rb); serial.
  void borderMeans(int band, bool swap_rb);
  // Swaps channels 0 and 2 of every output pixel.
  void swapRedBlue();

  int outputType_ = Demosaic::OUTPUT_BGR;
  int rawType_ = vlm::RAW_RGGB;
  int dataKind_ = 0;  // 0 cv::Mat, 2 cv::UMat
  float maxValue_ = 0.f;
  uint32_t filter_ = 0;
  int rows_ = 0;
  int cols_ = 0;
  cv::Mat inMat_;
  cv::Mat outMat_;
  cv::UMat inUMat_;
  cv::UMat outUMat_;
  SimdLevel simdLevel_ = SupportedSimdLevel();
};

// The tiled CPU frame: a 4-pixel border of 3 x 3 means, tiles overlapping by two pixels inside
// it, then the channel-order pass. Each pixel belongs to exactly one tile, which alone writes it;
// a tile body runs in phases, every tile finishing a phase before any starts the next, so that
// reads of neighbouring output pixels see finished values whatever the thread count. (The
// vector forms of LDI and Simple compute what they read around their tile themselves and run
// in one phase.)
class TiledDemosaicImpl : public DemosaicImpl {
 public:
  struct Tile {
    int x, y, width, height;  // the tile rectangle
    int ownedWidth, ownedHeight;  // the part of it, from (x, y), that this tile writes
  };

  TiledDemosaicImpl(int tile_width, int tile_height)
      : tileWidth_(tile_width), tileHeight_(tile_height) {}

  int tileWidth() const { return tileWidth_; }
  int tileHeight() const { return tileHeight_; }

  // The tile grid over the recorded size, row of tiles by row of tiles.
  std::vector<Tile> makeTiles() const;

 protected:
  // Border pass, `phases` parallel passes of body(phase, tile index, tile), channel-order pass.
  void runTiled(int phases, const std::function<void(int, int, const Tile&)>& body);

  int tileWidth_;
  int tileHeight_;
};

}  // namespace isp
}  // namespace lumo
