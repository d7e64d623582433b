// The learned HDR look on the render path: each frame is copied off the render pass through the
// buffer queue into CPU memory, a learned network predicts a bilateral grid of 3 x 4 affine
// colour matrices from a 256 x 256 copy of it, and the coefficients are kept for the filter to
// upload. Frames always travel through OpenGL textures and CPU memory. Render thread only; the
// network runs synchronously inside Process.
//
// The player is built without the learned-model runtime: there every operation logs an error
// and answers false, zero or null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "Algo/AlgoTypes.h"
#include "Resource/Id.h"

#if !defined(ZELRENDER_PLAYER_BUILD)
#include "learnedmodel/hdrnet_config.h"
#endif

namespace Oryol {
class AppContext;
class Gfx;
}  // namespace Oryol

namespace orvo {
namespace util {
class MNNPipeline;
}  // namespace util
}  // namespace orvo

namespace zelrender {

class EffectTransfer;

// The per-pixel guide of the shader: guide = dot(sum_i slope_i * max(M * c - shift_i, 0), mix)
// + bias, with c the pixel's (r, g, b, 1).
struct HDRProGuideParams {
  float colorMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // column by column
  float shifts[16][3] = {};
  float slopes[16][3] = {};
  float mixWeights[3] = {};
  float bias = 0.0f;
};

class HDRProHandle {
 public:
  // RunModel answers, besides the pipeline's own 25 and 26.
  static constexpr int kErrNoPipeline = 1;
  static constexpr int kErrEmptyImage = 2;
  static constexpr int kErrGridSize = 54;

  explicit HDRProHandle(CopyMode copyMode);
  ~HDRProHandle();
  HDRProHandle(const HDRProHandle&) = delete;
  HDRProHandle& operator=(const HDRProHandle&) = delete;

  // Builds the queue and the CPU image for this size; the same size again changes nothing.
  bool InitGPUResource(Oryol::AppContext* context, int width, int height);
  // The network on one BGRA frame into `dst` (`count` floats). 0 on success; 1 without a
  // pipeline, 2 for an empty image, 26 or 25 from the pipeline, 54 when the model's
  // "output_coefficients" does not hold the handle's coefficient count.
  int RunModel(const cv::Mat& image, float* dst, size_t count);
  // Copies the frame into the queue, downloads the fetched copy (the previous call's with a
  // double buffer) and runs the network on it; true when new coefficients are held.
  bool Process(Oryol::Gfx& gfx, const Oryol::Id& inputTexture, const Oryol::Id& inputPass);

  // Builds the pipeline of the HDR network from an ONNX file and sizes the coefficients to the
  // grid (24,576). False, with an E record, for a file the runtime refuses.
  bool LoadModel(const std::string& path);
#if !defined(ZELRENDER_PLAYER_BUILD)
  // Takes a pipeline built elsewhere (null drops it); the coefficients are sized to the grid.
  void SetPipeline(std::shared_ptr<orvo::util::MNNPipeline> pipeline);
  const orvo::hdrnet::HdrnetConfig& GetConfig() const { return config_; }
#endif

  // Grid shape entries 3, 4 and 2: 16, 16, 8.
  int GetChannelWidth() const;
  int GetChannelHeight() const;
  int GetChannelDepth() const;
  // The first, second and last third of the coefficients (red, green, blue output channel).
  const float* RedChannelDataPtr() const;
  const float* GreenChannelDataPtr() const;
  const float* BlueChannelDataPtr() const;
  // Bytes of one third: 32,768 once the coefficients are sized, else 0.
  int ChannelDataBytes() const;
  size_t CoefficientCount() const;
  HDRProGuideParams* GuideData();
  Oryol::Id GetRenderTexture() const;
  int GetWidth() const;
  int GetHeight() const;
  CopyMode GetCopyMode() const;

 private:
#if !defined(ZELRENDER_PLAYER_BUILD)
  std::vector<float> coefficients_;
  HDRProGuideParams guide_;
  std::shared_ptr<orvo::util::MNNPipeline> pipeline_;
  orvo::hdrnet::HdrnetConfig config_;
  bool initialised_ = false;
  int width_ = 0;
  int height_ = 0;
  cv::Mat image_;
  Oryol::Id renderTexture_;
  // Owns the buffer queue (capacity by copy mode) and the fill, fetch and release of a frame.
  std::unique_ptr<EffectTransfer> transfer_;
#endif
};

}  // namespace zelrender
