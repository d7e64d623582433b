/*
 * Builds a demosaicer for a chosen algorithm and runs it on a Bayer frame, on the CPU for cv::Mat
 * pairs and through OpenCL for cv::UMat pairs. exec binds the arrays in preprocess, hands over to
 * runCPU or runOpenCL, then calls postprocess; errors are logged, not returned. The bound arrays
 * and sizes live in members, so calls on one object must not overlap. Tiled algorithms go through
 * runTiled, which fills the frame's rim, runs the tile bodies phase by phase and settles the
 * channel order last.
 */
#include "isp/demosaic.h"

#include <algorithm>
#include <utility>

#include <opencv2/core/ocl.hpp>

#include "isp/dfpd_demosaic.h"
#include "isp/ldi_demosaic.h"
#include "isp/linear_demosaic.h"
#include "isp/rcd_demosaic.h"
#include "isp/simple_demosaic.h"
#include "isp/tiled_demosaic_simd.h"
#include "kerfabase/parallel_rows.h"
#include "logging/llog.h"

namespace lumo {
namespace isp {

namespace {

// The filter holds 16 two-bit colour codes for a pattern of 8 rows by 2 columns: row 1, column 1
// reads bits 6 and 7. Codes 0, 1 and 2 live in channels 2, 1 and 0 of a B, G, R pixel, hence the 2
// - FC.
const char kMosaicSource[] = R"CLC(
#define FC(row, col, filter) ((int)(((filter) >> (((((row) << 1) & 14) + ((col) & 1)) << 1)) & 3))
inline float clamp01(float v) { return fmin(fmax(v, 0.0f), 1.0f); }

__kernel void kernel_mosaic(__global const ushort* bgr, __global ushort* cfa, int width,
                            int height, uint filter) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  if (x >= width || y >= height) return;
  const int i = x + y * width;
  cfa[i] = bgr[i * 3 + 2 - FC(y, x, filter)];
}
)CLC";

}  // namespace

std::shared_ptr<Demosaic> Demosaic::Create(vlm::RAWTYPE raw_type, float max_value, Algo algo,
                                           OutputType output_type) {
  std::shared_ptr<DemosaicImpl> impl;
  switch (static_cast<int>(algo)) {
    case RCD: impl = std::make_shared<RCDDemosaic>(); break;
    case DFPD: impl = std::make_shared<DFPDDemosaic>(); break;
    case SIMPLE: impl = std::make_shared<SimpleDemosaic>(); break;
    case LDI: impl = std::make_shared<LDIDemosaic>(); break;
    case LINEAR: impl = std::make_shared<LinearDemosaic>(); break;
    default:
      LLOG(E) << "lumo: not implemented yet.";
      return nullptr;
  }
  // The base constructor assumes RGGB, so these settings must be in place before the first exec.
  impl->maxValue_ = max_value;
  impl->rawType_ = static_cast<int>(raw_type);
  impl->filter_ = FilterCodeFromRawType(raw_type);
  impl->outputType_ = static_cast<int>(output_type);
  return std::shared_ptr<Demosaic>(new Demosaic(std::move(impl)));
}

void Demosaic::Exec(cv::InputArray input, cv::OutputArray output) { impl_->exec(input, output); }

DemosaicImpl::DemosaicImpl() : filter_(FilterCodeFromRawType(vlm::RAW_RGGB)) {}

DemosaicImpl::~DemosaicImpl() = default;

void DemosaicImpl::exec(cv::InputArray input, cv::OutputArray output) {
  if (input.kind() == cv::_InputArray::MAT && output.kind() == cv::_InputArray::MAT) {
    dataKind_ = 0;
  } else if (input.kind() == cv::_InputArray::UMAT && output.kind() == cv::_InputArray::UMAT) {
    dataKind_ = 2;
  } else {
    LLOG(E) << "lumo: Unknown input data type, or input out type not matching. ";
    return;
  }
  if (!preprocess(input, output)) return;
  if (dataKind_ == 0) {
    runCPU();
  } else {
    runOpenCL();
  }
  postprocess();
}

bool DemosaicImpl::preprocess(cv::InputArray input, cv::OutputArray output) {
  if (dataKind_ != 0 && dataKind_ != 2) {
    LLOG(E) << "lumo: Data Type not supported. Make sure CUDA or OpenCL is enabled. ";
    return false;
  }
  if (input.type() != CV_16UC1) {
    LLOG(E) << "lumo: input must be CV_16UC1";
    return false;
  }
  const cv::Size size = input.size();
  // Only an empty output is allocated; one with another size or type is refused, not replaced.
  if (output.empty()) output.create(size, CV_16UC3);
  if (output.type() != CV_16UC3 || output.size() != size) {
    LLOG(E) << "lumo: output must be CV_16UC3 with same size as input";
    return false;
  }
  if (dataKind_ == 0) {
    // Both headers share the caller's pixels, so writes to outMat_ land directly in the output.
    inMat_ = input.getMat();
    outMat_ = output.getMat();
  } else {
    inUMat_ = input.getUMat();
    outUMat_ = output.getUMat();
  }
  rows_ = size.height;
  cols_ = size.width;
  return true;
}

// Keeps each pixel's own sample and takes the other two colours as truncated means over the 3 x 3
// window, clipped at the frame edge. At the top left corner of an RGGB frame the window is 2 x 2:
// red is copied, green is the mean of two samples and blue comes from one.
void DemosaicImpl::borderMeans(int band, bool swap_rb) {
  const int H = rows_, W = cols_;
  if (H <= 0 || W <= 0) return;
  const uint32_t filter = filter_;
  auto fill = [&](int y, int x) {
    uint32_t sum[3] = {0, 0, 0};
    int count[3] = {0, 0, 0};
    for (int yy = std::max(0, y - 1); yy <= std::min(H - 1, y + 1); ++yy) {
      const uint16_t* row = inMat_.ptr<uint16_t>(yy);
      for (int xx = std::max(0, x - 1); xx <= std::min(W - 1, x + 1); ++xx) {
        const int c = FC(yy, xx, filter);
        sum[c] += row[xx];
        ++count[c];
      }
    }
    uint16_t* px = outMat_.ptr<uint16_t>(y) + 3 * x;
    const int own = FC(y, x, filter);
    for (int c = 0; c < 3; ++c) {
      const int ch = swap_rb ? c : 2 - c;
      if (c == own) {
        px[ch] = inMat_.ptr<uint16_t>(y)[x];
      } else if (count[c] > 0) {
        px[ch] = static_cast<uint16_t>(sum[c] / count[c]);
      }
    }
  };
  for (int y = 0; y < H; ++y) {
    if (y < band || y >= H - band) {
      for (int x = 0; x < W; ++x) fill(y, x);
    } else {
      for (int x = 0; x < std::min(band, W); ++x) fill(y, x);
      // Starting no earlier than `band` keeps narrow frames from being filled twice: with W = 8
      // and band = 5 the loops cover 0 to 4, then 5 to 7.
      for (int x = std::max(band, W - band); x < W; ++x) fill(y, x);
    }
  }
}

void DemosaicImpl::swapRedBlue() {
  kerfa::ParallelRows(0, rows_, 1, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      uint16_t* px = outMat_.ptr<uint16_t>(y);
      for (int x = 0; x < cols_; ++x, px += 3) std::swap(px[0], px[2]);
    }
  });
}

void DemosaicImpl::mosaic(cv::Mat color, cv::Mat raw) {
  // The raw image is the caller's; a mismatched one is left alone rather than overrun.
  if (color.type() != CV_16UC3 || raw.type() != CV_16UC1 || raw.size() != color.size()) return;
  const uint32_t filter = filter_;
  kerfa::ParallelRows(0, color.rows, 1, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const uint16_t* src = color.ptr<uint16_t>(y);
      uint16_t* dst = raw.ptr<uint16_t>(y);
      for (int x = 0; x < color.cols; ++x) dst[x] = src[3 * x + 2 - FC(y, x, filter)];
    }
  });
}

void DemosaicImpl::mosaic(cv::UMat color, cv::UMat raw) {
  // The kernel finds a pixel at x + y * width and is given no row step, so images with padded rows
  // are turned away.
  if (color.type() != CV_16UC3 || raw.type() != CV_16UC1 || raw.size() != color.size() ||
      !color.isContinuous() || !raw.isContinuous()) {
    return;
  }
  static const cv::ocl::ProgramSource source(kMosaicSource);
  cv::ocl::Kernel kernel("kernel_mosaic", source, "");
  if (kernel.empty()) {
    LLOG(E) << "lumo: Opencl Kernel Error: kernel_mosaic Create Kernel  error!";
    return;
  }
  kernel.args(cv::ocl::KernelArg::PtrReadOnly(color), cv::ocl::KernelArg::PtrWriteOnly(raw),
              color.cols, color.rows, static_cast<unsigned int>(filter_));
  size_t global[2] = {static_cast<size_t>(color.cols), static_cast<size_t>(color.rows)};
  // OpenCV rounds the global size up to a multiple of the local one, so a width of 100 runs 112
  // items per row; the bounds test in the kernel drops the surplus.
  size_t local[2] = {16, 16};
  if (!kernel.run(2, global, local, true)) {
    LLOG(E) << "lumo: Opencl Kernel Error : kernel_mosaic run error\n";
  }
}

std::vector<TiledDemosaicImpl::Tile> TiledDemosaicImpl::makeTiles() const {
  const int a = tileWidth_, b = tileHeight_, W = cols_, H = rows_;
  // Rounds (W - 10) / (a - 2) up, which keeps the last tile between 3 and a pixels wide. With a =
  // 32, W = 100 gives tiles at 4, 34 and 64, each 32 wide and ending at 96; W = 101 adds a fourth
  // at 94, 3 wide. Below 11 pixels there are no tiles, and the 5-pixel border pass covers the
  // whole frame.
  const int nx = W >= 11 ? (W + a - 13) / (a - 2) : 0;
  const int ny = H >= 11 ? (H + b - 13) / (b - 2) : 0;
  std::vector<Tile> tiles;
  tiles.reserve(static_cast<size_t>(nx) * ny);
  for (int j = 0; j < ny; ++j) {
    const bool last_row = j == ny - 1;
    const int h = last_row ? H - (b - 2) * (ny - 1) - 8 : b;
    for (int i = 0; i < nx; ++i) {
      const bool last_col = i == nx - 1;
      const int w = last_col ? W - (a - 2) * (nx - 1) - 8 : a;
      // Tiles advance by two pixels less than their size, so a tile leaves its last two columns
      // and rows to the next one; the last tile has no successor and owns them itself.
      tiles.push_back(Tile{(a - 2) * i + 4, (b - 2) * j + 4, w, h, last_col ? w : a - 2,
                           last_row ? h : b - 2});
    }
  }
  return tiles;
}

void TiledDemosaicImpl::runTiled(int phases,
                                 const std::function<void(int, int, const Tile&)>& body) {
  const std::vector<Tile> tiles = makeTiles();
  // The band is 5 wide although tiles start at 4: the innermost ring is provisional and gets
  // overwritten by the tiles. It stays in B, G, R order because the swap below covers the whole
  // frame, border included.
  borderMeans(5, false);
  for (int phase = 0; phase < phases; ++phase) {
    kerfa::ParallelRows(0, static_cast<int>(tiles.size()), 1, [&](int begin, int end) {
      for (int t = begin; t < end; ++t) body(phase, t, tiles[t]);
    });
  }
  if (outputType_ == Demosaic::OUTPUT_RGB) swapRedBlue();
}

// The scratch planes belong to the thread and only grow, so they still hold the previous tile's
// values: `run` must not expect zeros, nor keep the pointer after it returns. A nested call on the
// same thread would share the same planes.
void tiled_simd::RunWithPlanes(TileRows rows, const std::function<void(const TileRows&)>& run) {
  thread_local std::vector<uint16_t> planes;
  const size_t need = PlaneScratch(rows.width, rows.height);
  if (planes.size() < need) planes.resize(need, 0);
  rows.planes = planes.data();
  run(rows);
}

}  // namespace isp
}  // namespace lumo
